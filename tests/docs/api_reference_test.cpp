// The script API reference (docs/api/*.md) against the API itself
// (runtime/script/api/**/*.wren), both ways: every public method a game can
// call has an entry, and every entry names a method that exists, once.
//
// What the pages hold, as docs/api/README.md tells a writer:
//  - a class section opens with a `## ` heading; its first line of the form
//    `import "MODULE" for CLASS` (backticked, alone on its line) names the
//    module and the class of the entries up to the next `## ` heading;
//  - an entry is a backticked signature in a `### ` heading (several may
//    share one heading) or in the first cell of a table row;
//  - signatures: `Class.name(a, b)` (static), `Class.name` (static getter),
//    `Class.name=(value)` (static setter), `Class.new(a)` (constructor),
//    `class.name(a)`, `class.name`, `class.name=(value)` (instance members,
//    the class name's first letter in lower case). Names ending in `_` are
//    the API files' own helpers and have no entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace api_reference {

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream s(text);
  std::string line;
  while (std::getline(s, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

std::string trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace((unsigned char)s[b])) ++b;
  while (e > b && std::isspace((unsigned char)s[e - 1])) --e;
  return s.substr(b, e - b);
}

bool is_word_char(char c) { return std::isalnum((unsigned char)c) || c == '_'; }

// One method as a game calls it: where it lives and its signature as the
// reference writes it ("Control.create(entity)", "bytes.get(index)").
struct Method {
  std::string module;  // "vexa: ui/control"
  std::string cls;     // "Control"
  std::string signature;
  std::string where;  // "ui/control.wren:27" or "docs/api/ui.md:40"
  bool operator<(const Method& o) const {
    return std::tie(module, cls, signature) < std::tie(o.module, o.cls, o.signature);
  }
};

std::string lower_first(std::string name) {
  if (!name.empty()) name[0] = (char)std::tolower((unsigned char)name[0]);
  return name;
}

// The parameter list "(a,  b )" as "(a, b)"; empty stays empty (a getter).
std::string normal_params(const std::string& params) {
  if (params.empty()) return params;
  std::string inner = params.substr(1, params.size() - 2), out = "(";
  std::stringstream s(inner);
  std::string part;
  bool first = true;
  while (std::getline(s, part, ',')) {
    part = trim(part);
    if (part.empty()) continue;
    out += (first ? "" : ", ") + part;
    first = false;
  }
  return out + ")";
}

// A line of Wren with its comment and the insides of its string literals
// taken out, so that braces in either are not counted.
std::string code_of(const std::string& line, bool& in_block_comment) {
  std::string out;
  for (size_t i = 0; i < line.size(); ++i) {
    if (in_block_comment) {
      if (line.compare(i, 2, "*/") == 0) {
        in_block_comment = false;
        ++i;
      }
      continue;
    }
    if (line.compare(i, 2, "//") == 0) break;
    if (line.compare(i, 2, "/*") == 0) {
      in_block_comment = true;
      ++i;
      continue;
    }
    if (line[i] == '"') {
      out += '"';
      for (++i; i < line.size() && line[i] != '"'; ++i)
        if (line[i] == '\\') ++i;
      out += '"';
      continue;
    }
    out += line[i];
  }
  return out;
}

// The public methods an API file's classes declare: every declaration at the
// top level of a class body.
std::vector<Method> declared_methods(const fs::path& file, const std::string& module, const std::string& shown) {
  std::vector<Method> out;
  int depth = 0;
  bool in_comment = false;
  std::string cls;
  const std::vector<std::string> lines = split_lines(read_all(file));
  for (size_t n = 0; n < lines.size(); ++n) {
    const std::string code = trim(code_of(lines[n], in_comment));
    if (depth == 0) {
      std::stringstream s(code);
      std::string word, name;
      s >> word;
      if (word == "foreign") s >> word;
      if (word == "class" && (s >> name)) {
        while (!name.empty() && !is_word_char(name.back())) name.pop_back();
        cls = name;
      }
    } else if (depth == 1 && !cls.empty() && !code.empty() && code[0] != '}' && code[0] != '#') {
      std::string rest = code;
      bool is_static = false;
      for (bool more = true; more;) {
        more = false;
        for (const std::string word : {"foreign ", "static ", "construct "}) {
          if (rest.rfind(word, 0) != 0) continue;
          // A constructor is called on the class, as a static method is.
          if (word != "foreign ") is_static = true;
          rest = trim(rest.substr(word.size()));
          more = true;
        }
      }
      size_t end = 0;
      while (end < rest.size() && (is_word_char(rest[end]) || rest[end] == '=')) ++end;
      std::string name = rest.substr(0, end);
      if (name.empty()) {
        // An operator: everything up to its parameters or body.
        while (end < rest.size() && rest[end] != '(' && rest[end] != '{' && !std::isspace((unsigned char)rest[end]))
          ++end;
        name = rest.substr(0, end);
      }
      std::string params;
      size_t at = end;
      while (at < rest.size() && rest[at] == ' ') ++at;
      if (at < rest.size() && rest[at] == '(') {
        const size_t close = rest.find(')', at);
        if (close != std::string::npos) params = rest.substr(at, close - at + 1);
      }
      const std::string bare = name.back() == '=' ? name.substr(0, name.size() - 1) : name;
      if (!name.empty() && bare.back() != '_')
        out.push_back({module, cls, (is_static ? cls : lower_first(cls)) + "." + name + normal_params(params),
                       shown + ":" + std::to_string(n + 1)});
    }
    for (char c : code) depth += c == '{' ? 1 : c == '}' ? -1 : 0;
    if (depth == 0) {
      // A class ends where its body's braces close.
      if (code.find('}') != std::string::npos) cls.clear();
    }
  }
  return out;
}

std::vector<Method> api_methods() {
  const fs::path api = fs::path(VEXA_SOURCE_DIR) / "runtime/script/api";
  std::vector<Method> out;
  for (const auto& entry : fs::recursive_directory_iterator(api)) {
    if (entry.path().extension() != ".wren") continue;
    std::string rel = fs::relative(entry.path(), api).generic_string();
    const std::string module = "vexa: " + rel.substr(0, rel.size() - 5);
    for (Method& m : declared_methods(entry.path(), module, rel)) out.push_back(m);
  }
  return out;
}

// The backticked texts of a line.
std::vector<std::string> backticked(const std::string& line) {
  std::vector<std::string> out;
  size_t at = 0;
  while ((at = line.find('`', at)) != std::string::npos) {
    const size_t close = line.find('`', at + 1);
    if (close == std::string::npos) break;
    out.push_back(line.substr(at + 1, close - at - 1));
    at = close + 1;
  }
  return out;
}

// "Class.name(a,b)" as the signature the API's side is written in; empty
// when the text is no signature of the class `cls`.
std::string entry_signature(const std::string& text, const std::string& cls) {
  const size_t dot = text.find('.');
  if (dot == std::string::npos) return {};
  const std::string owner = text.substr(0, dot);
  if (owner != cls && owner != lower_first(cls)) return {};
  std::string rest = text.substr(dot + 1);
  const size_t open = rest.find('(');
  const std::string name = trim(open == std::string::npos ? rest : rest.substr(0, open));
  if (name.empty()) return {};
  std::string params;
  if (open != std::string::npos) {
    if (rest.back() != ')') return {};
    params = rest.substr(open);
  }
  return owner + "." + name + normal_params(params);
}

struct Reference {
  std::vector<Method> entries;
  std::vector<std::string> faults;  // entries the reader cannot place
};

Reference reference_entries() {
  const fs::path root = VEXA_SOURCE_DIR;
  Reference ref;
  std::vector<fs::path> pages;
  for (const auto& entry : fs::directory_iterator(root / "docs/api"))
    if (entry.path().extension() == ".md") pages.push_back(entry.path());
  std::sort(pages.begin(), pages.end());
  for (const fs::path& page : pages) {
    const std::string shown = fs::relative(page, root).generic_string();
    std::string module, cls;
    bool in_fence = false;
    const std::vector<std::string> lines = split_lines(read_all(page));
    for (size_t n = 0; n < lines.size(); ++n) {
      const std::string& line = lines[n];
      const std::string where = shown + ":" + std::to_string(n + 1);
      if (line.rfind("```", 0) == 0) in_fence = !in_fence;
      if (in_fence) continue;
      if (line.rfind("## ", 0) == 0) {
        module.clear();
        cls.clear();
        continue;
      }
      if (line.rfind("`import \"", 0) == 0 && line.back() == '`' && cls.empty()) {
        const size_t close = line.find('"', 9);
        const size_t for_at = line.find(" for ", close);
        if (close == std::string::npos || for_at == std::string::npos) continue;
        module = line.substr(9, close - 9);
        std::string names = line.substr(for_at + 5, line.size() - for_at - 6);
        // The section's class: the one name after `for` (several are allowed
        // for the import to read as a game writes it; the first is the class).
        cls = trim(names.substr(0, names.find(',')));
        continue;
      }
      const bool heading = line.rfind("### ", 0) == 0;
      std::string first_cell;
      if (line.rfind("|", 0) == 0) {
        const size_t second = line.find('|', 1);
        if (second != std::string::npos) first_cell = line.substr(1, second - 1);
      }
      if (!heading && first_cell.empty()) continue;
      for (const std::string& text : backticked(heading ? line : first_cell)) {
        // Prose in backticks ("world units", "a.b c") is no signature.
        if (text.find('.') == std::string::npos ||
            (text.find(' ') != std::string::npos && text.find('(') == std::string::npos))
          continue;
        if (cls.empty()) {
          if (heading) ref.faults.push_back(where + ": `" + text + "` stands outside a class section");
          continue;
        }
        const std::string signature = entry_signature(text, cls);
        if (signature.empty()) {
          if (heading) ref.faults.push_back(where + ": `" + text + "` is no signature of " + cls);
          continue;
        }
        ref.entries.push_back({module, cls, signature, where});
      }
    }
  }
  return ref;
}

std::string describe(const Method& m) { return m.where + ": " + m.signature + " (" + m.module + ")"; }

TEST(ApiReference, EveryMethodOfTheScriptApiHasOneEntryAndEveryEntryNamesAMethod) {
  const std::vector<Method> api = api_methods();
  ASSERT_GT(api.size(), 1000u) << "the API files' declarations were not read";
  const Reference ref = reference_entries();
  for (const std::string& fault : ref.faults) ADD_FAILURE() << fault;

  std::map<Method, const Method*> declared;
  for (const Method& m : api) declared.emplace(m, &m);
  std::map<Method, const Method*> documented;
  for (const Method& e : ref.entries) {
    const auto [at, fresh] = documented.emplace(e, &e);
    if (!fresh) ADD_FAILURE() << describe(e) << ": a second entry (the first at " << at->second->where << ")";
  }
  std::vector<std::string> missing, unknown;
  for (const auto& [m, where] : declared)
    if (!documented.count(m)) missing.push_back(describe(*where));
  for (const auto& [e, where] : documented)
    if (!declared.count(e)) unknown.push_back(describe(*where));
  std::string list;
  for (size_t i = 0; i < missing.size() && i < 200; ++i) list += "  " + missing[i] + "\n";
  EXPECT_TRUE(missing.empty()) << missing.size() << " of " << declared.size()
                               << " methods have no entry in docs/api:\n"
                               << list;
  list.clear();
  for (const std::string& u : unknown) list += "  " + u + "\n";
  EXPECT_TRUE(unknown.empty()) << unknown.size() << " entries name no method of the API files:\n" << list;
}

// The reader of the check itself: a small API file and page, with each kind
// of declaration and entry, and the faults it must report.
TEST(ApiReference, TheReaderSeesEveryKindOfDeclarationAndEntry) {
  const fs::path dir = fs::temp_directory_path() / ("vexa-api-reference-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path file = dir / "thing.wren";
  std::ofstream(file) << "// vexa: thing\n"
                         "//   import \"vexa: thing\" for Thing\n"
                         "class Thing {\n"
                         "  foreign static create(entity)\n"
                         "  static count { count_() }\n"
                         "  foreign static count_()\n"
                         "  static label=(text) { __label = text }\n"
                         "  static path(a, b) {\n"
                         "    if (a) { return \"}\" }\n"
                         "    return b\n"
                         "  }\n"
                         "}\n"
                         "foreign class Bits {\n"
                         "  construct new(count) {}\n"
                         "  foreign get(index)\n"
                         "  length { 3 }\n"
                         "  width=(value) { _w = value }\n"
                         "}\n";
  std::vector<std::string> got;
  for (const Method& m : declared_methods(file, "vexa: thing", "thing.wren")) got.push_back(m.cls + " " + m.signature);
  fs::remove_all(dir);
  EXPECT_EQ(got, (std::vector<std::string>{"Thing Thing.create(entity)", "Thing Thing.count",
                                           "Thing Thing.label=(text)", "Thing Thing.path(a, b)",
                                           "Bits Bits.new(count)", "Bits bits.get(index)", "Bits bits.length",
                                           "Bits bits.width=(value)"}));
  EXPECT_EQ(entry_signature("Thing.path(a,b)", "Thing"), "Thing.path(a, b)");
  EXPECT_EQ(entry_signature("bits.length", "Bits"), "bits.length");
  EXPECT_EQ(entry_signature("Other.path(a)", "Thing"), "");
}

// Every page of the reference opens with an example (a ```wren block before
// its first class section, run by the examples' test) and is listed in the
// reference's index, which the README and the guide link to.
TEST(ApiReference, EveryPageOpensWithAnExampleAndIsListedInTheIndex) {
  const fs::path root = VEXA_SOURCE_DIR;
  const std::string index = read_all(root / "docs/api/README.md");
  ASSERT_FALSE(index.empty()) << "docs/api/README.md";
  int pages = 0;
  for (const auto& entry : fs::directory_iterator(root / "docs/api")) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() != ".md" || name == "README.md") continue;
    ++pages;
    EXPECT_NE(index.find("(" + name + ")"), std::string::npos) << name << " is not linked from docs/api/README.md";
    bool example = false;
    for (const std::string& line : split_lines(read_all(entry.path()))) {
      if (line.rfind("## ", 0) == 0) break;
      if (line == "```wren") example = true;
    }
    EXPECT_TRUE(example) << name << " has no ```wren example before its first class section";
  }
  EXPECT_GE(pages, 10);
  for (const char* page : {"README.md", "docs/guide.md"})
    EXPECT_NE(read_all(root / page).find("api/README.md"), std::string::npos) << page << " does not link the reference";
}

}  // namespace api_reference

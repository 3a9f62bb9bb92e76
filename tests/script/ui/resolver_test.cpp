// The UI control modules' lookup: every method the twelve Wren sources
// declare resolves under its own module and class and nowhere else, every
// binding is declared, the host's dispatch hands "vexa: ui/" modules to it,
// the signatures that several classes share are one binding, and the
// world's `UI` class has its 53 methods.
#include <fstream>
#include <map>
#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "script/vexa.script.h"
#include "script/vexa.script.ui.h"
#include "script/vexa.script.world.h"

namespace ui_script_test {
namespace {

namespace su = vexa::script::ui;

// One foreign method found in a Wren source. The signature has the form the lookup takes, with an
// underscore for each parameter, such as "set_text(_,_)".
struct Declared {
  std::string module, klass, signature;
};

// Scans a Wren source line by line and returns its foreign static methods in file order. A file
// that cannot be opened gives an empty result and no error here; the callers notice through their
// expected counts.
std::vector<Declared> declared(const char* module, const std::string& file) {
  std::vector<Declared> out;
  // The sources are read from the source tree when the test runs, so the tree must still be at the
  // path built into the binary.
  std::ifstream in(std::string(VEXA_SOURCE_DIR) + "/runtime/script/api/" + file);
  // Anchored to the start of the line, so an indented or prefixed class declaration does not
  // change the current class.
  const std::regex class_line("^class (\\w+)");
  // Needs the whole parameter list on one line. A declaration split over several lines would be
  // missed.
  const std::regex foreign_line("foreign static (\\w+)\\(([^)]*)\\)");
  std::string line, klass;
  std::smatch m;
  while (std::getline(in, line)) {
    // The name stays in klass until the next class line, so the methods that follow are credited
    // to it.
    if (std::regex_search(line, m, class_line)) klass = m[1];
    if (!std::regex_search(line, m, foreign_line)) continue;
    const std::string params = m[2];
    // Parameters are counted by their commas: "a, b, c" has two, which makes three parameters and
    // the ending "(_,_,_)". An empty list is handled apart, as it would otherwise count as one.
    const int arity = params.empty() ? 0 : (int)std::count(params.begin(), params.end(), ',') + 1;
    std::string signature = std::string(m[1]) + "(";
    for (int i = 0; i < arity; ++i) signature += i ? ",_" : "_";
    out.push_back({module, klass, signature + ")"});
  }
  return out;
}

// The order matters: the first test compares entry i with row i of the binding table.
const char* const kKinds[] = {"button", "scroll", "list",     "slider", "panel", "window",
                              "check",  "image",  "progress", "text",   "label", "control"};

// Gathers the declarations of all twelve kinds, deriving both the module name and the file name
// from the kind.
std::vector<Declared> declared_ui() {
  std::vector<Declared> all;
  for (const char* kind : kKinds) {
    const std::string module = std::string("vexa: ui/") + kind;
    for (Declared& d : declared(module.c_str(), std::string("ui/") + kind + ".wren")) {
      d.module = module;
      all.push_back(d);
    }
  }
  return all;
}

// Checks both directions. Each declaration must resolve, and each row of the binding table must
// appear among the declarations, so a method added on one side alone fails.
TEST(UILookup, EveryDeclaredMethodResolvesAndEveryBindingIsDeclared) {
  const std::vector<Declared> methods = declared_ui();
  std::map<std::string, int> per_class;
  std::set<std::string> seen;
  for (const Declared& d : methods) {
    // The lookup must find the method whichever way the static flag is set, so the flag plays no
    // part in the match.
    for (bool is_static : {true, false})
      EXPECT_NE(su::bind_method(nullptr, d.module.c_str(), d.klass.c_str(), is_static, d.signature.c_str()), nullptr)
          << d.module << " " << d.klass << "." << d.signature;
    // The host's dispatch hands the module to this lookup.
    EXPECT_EQ(vexa::script::bind_foreign_method(nullptr, d.module.c_str(), d.klass.c_str(), true, d.signature.c_str()),
              su::bind_method(nullptr, d.module.c_str(), d.klass.c_str(), true, d.signature.c_str()));
    // Under any other module of the family, the class is not found.
    EXPECT_EQ(su::bind_method(nullptr, "vexa: ui/other", d.klass.c_str(), true, d.signature.c_str()), nullptr);
    ++per_class[d.klass];
    seen.insert(d.klass + "." + d.signature);
  }
  // Counts per class as declared in the Wren sources, 214 in all. Adding or removing a foreign
  // method means changing its number here.
  const std::map<std::string, int> expected = {
      {"UIButton", 14}, {"UIScroll", 20}, {"UIList", 21},  {"UISlider", 11}, {"UIPanel", 5},  {"UIWindow", 18},
      {"UICheck", 3},   {"UIImage", 8},   {"UIProgress", 3}, {"UIText", 15},  {"UILabel", 25}, {"Control", 71}};
  EXPECT_EQ(per_class, expected);
  int rows = 0;
  const su::ClassRow* table = su::class_rows(&rows);
  // Asserts, since the loop indexes kKinds with the row number and that array has twelve entries.
  ASSERT_EQ(rows, 12);
  for (int i = 0; i < rows; ++i) {
    EXPECT_EQ(std::string(table[i].module), std::string("vexa: ui/") + kKinds[i]);
    std::set<std::string> in_row;
    for (int k = 0; k < table[i].count; ++k) {
      const std::string name = std::string(table[i].class_name) + "." + table[i].methods[k].signature;
      // insert reports false in second when the name is already there, which exposes a signature
      // listed twice in one row.
      EXPECT_TRUE(in_row.insert(name).second) << "twice: " << name;
      EXPECT_TRUE(seen.count(name)) << "bound but not declared: " << name;
    }
  }
}

TEST(UILookup, ExactPairsOnly) {
  struct Case {
    const char* module;
    const char* klass;
    const char* signature;
    bool found;
  };
  // The misses differ from a real entry in one detail, such as a trailing space, a capital letter
  // or the number of parameters. set_flex_width with two parameters exists for the list but not
  // for the scroll.
  const Case cases[] = {
      {"vexa: ui/button", "UIButton", "create(_)", true},
      {"vexa: ui/button", "UILabel", "create(_)", false},
      {"vexa: ui/label", "UILabel", "set_loc_with_args(_,_,_,_)", true},
      {"vexa: ui/buttons", "UIButton", "create(_)", false},
      {"vexa: ui/button ", "UIButton", "create(_)", false},
      {"vexa: ui/Button", "UIButton", "create(_)", false},
      {"vexa: ui/button", "UIButton", "create()", false},
      {"vexa: ui/button", "UIButton", "set_text(_)", false},
      {"vexa: ui/control", "Control", "get(_)", true},
      {"vexa: ui/control", "UIButton", "create(_)", false},
      {"vexa: ui/list", "UIList", "set_flex_width(_,_)", true},
      {"vexa: ui/scroll", "UIScroll", "set_flex_width(_,_)", false},
      {"vexa: world", "UIButton", "create(_)", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(su::bind_method(nullptr, c.module, c.klass, false, c.signature) != nullptr, c.found)
        << c.module << " " << c.klass << "." << c.signature;
  // A null module name must give a plain miss.
  EXPECT_EQ(su::bind_method(nullptr, nullptr, "UIButton", true, "create(_)"), nullptr);
}

// Compares function pointers. Two misses would also compare equal, so the first test is what
// establishes that the declared methods are bound.
TEST(UILookup, SharedSignaturesAreOneBinding) {
  auto fn = [](const char* kind, const char* klass, const char* signature) {
    return su::bind_method(nullptr, (std::string("vexa: ui/") + kind).c_str(), klass, true, signature);
  };
  EXPECT_EQ(fn("button", "UIButton", "set_color(_,_)"), fn("image", "UIImage", "set_color(_,_)"));
  EXPECT_EQ(fn("button", "UIButton", "get_color(_)"), fn("image", "UIImage", "get_color(_)"));
  // Kept as the reference for the label, scroll and slider getters below, and for the text entry's
  // separate one at the end.
  const auto size = fn("button", "UIButton", "get_text_size(_)");
  EXPECT_EQ(size, fn("label", "UILabel", "get_text_size(_)"));
  EXPECT_EQ(size, fn("scroll", "UIScroll", "get_scroll_v(_)"));
  EXPECT_EQ(size, fn("slider", "UISlider", "get_min(_)"));
  const auto progress = fn("progress", "UIProgress", "get_progress(_)");
  EXPECT_EQ(progress, fn("scroll", "UIScroll", "get_scroll_h(_)"));
  EXPECT_EQ(progress, fn("slider", "UISlider", "get_value(_)"));
  for (const char* s : {"set_align(_,_)", "get_align(_)", "set_align_vertical(_,_)", "get_align_vertical(_)"})
    EXPECT_EQ(fn("button", "UIButton", s), fn("label", "UILabel", s)) << s;
  EXPECT_EQ(fn("label", "UILabel", "set_color(_,_)"), fn("window", "UIWindow", "set_text_color(_,_)"));
  EXPECT_EQ(fn("check", "UICheck", "get_state(_)"), fn("window", "UIWindow", "get_bring_to_front(_)"));
  // Methods that only look alike are not shared.
  EXPECT_NE(fn("panel", "UIPanel", "set_color(_,_)"), fn("button", "UIButton", "set_color(_,_)"));
  // A text entry has its own getter, although the signature matches the button's.
  EXPECT_NE(fn("text", "UIText", "get_text_size(_)"), size);
}

TEST(UILookup, TheWorldUIClass) {
  // A set, so an overload declared twice would count once.
  std::set<std::string> ui;
  for (const Declared& d : declared("vexa: world", "world.wren"))
    if (d.klass == "UI") ui.insert(d.signature);
  EXPECT_EQ(ui.size(), 53u);
  // The constant on the C++ side has to change together with the declarations in world.wren.
  EXPECT_EQ(vexa::script::world::kUIMethodCount, 53);
  for (const std::string& s : ui)
    EXPECT_NE(vexa::script::world::bind_method(nullptr, "vexa: world", "UI", true, s.c_str()), nullptr) << s;
  // render_ui_ belongs to the World class and is bound under a different module name from the UI
  // class.
  EXPECT_NE(vexa::script::world::bind_method(nullptr, "vexa: world/world", "World", true, "render_ui_(_)"), nullptr);
}

}  // namespace
}  // namespace ui_script_test

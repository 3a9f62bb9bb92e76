// The io module's lookup: every foreign method that vexa/io declares resolves
// to a binding under its own class, and the host's dispatch hands the module
// to that lookup.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <string>
#include <vector>

#include "script/vexa.script.h"

namespace {

struct IoDeclared {
  std::string klass;
  bool is_static = false;
  std::string signature;
};

// The foreign methods of runtime/script/modules/io.wren with their classes,
// as the VM asks for them: `name(_,_)` by arity, or the bare name of a getter.
std::vector<IoDeclared> declared_io() {
  std::vector<IoDeclared> out;
  std::ifstream in(std::string(VEXA_SOURCE_DIR) + "/runtime/script/modules/io.wren");
  std::string line, klass;
  while (std::getline(in, line)) {
    const size_t first = line.find_first_not_of(' ');
    if (first == std::string::npos) continue;
    std::string text = line.substr(first);
    for (const char* opening : {"class ", "foreign class "})
      if (first == 0 && text.rfind(opening, 0) == 0) {
        const size_t from = std::string(opening).size();
        klass = text.substr(from, text.find_first_of(" {", from) - from);
      }
    if (text.rfind("foreign ", 0) != 0 || text.rfind("foreign class ", 0) == 0) continue;
    text = text.substr(8);
    IoDeclared d{klass, text.rfind("static ", 0) == 0, ""};
    if (d.is_static) text = text.substr(7);
    size_t end = 0;
    while (end < text.size() && (std::isalnum((unsigned char)text[end]) || text[end] == '_')) ++end;
    d.signature = text.substr(0, end);
    if (end < text.size() && text[end] == '(') {
      const size_t close = text.find(')', end);
      const std::string params = text.substr(end + 1, close - end - 1);
      const bool none = params.find_first_not_of(' ') == std::string::npos;
      const int arity = none ? 0 : (int)std::count(params.begin(), params.end(), ',') + 1;
      d.signature += "(";
      for (int i = 0; i < arity; ++i) d.signature += i ? ",_" : "_";
      d.signature += ")";
    }
    out.push_back(d);
  }
  return out;
}

TEST(IoLookup, EveryDeclaredMethodResolvesUnderItsClass) {
  const std::vector<IoDeclared> methods = declared_io();
  // The module declares its statics in IO and its streams, sets, processes,
  // patterns and HTTP classes beside it: a parse that found far fewer missed
  // lines.
  ASSERT_GT(methods.size(), 140u);
  int in_io = 0;
  for (const IoDeclared& d : methods) {
    SCOPED_TRACE(d.klass + "." + d.signature);
    const WrenForeignMethodFn fn =
        vexa::script::io::bind_method(nullptr, d.klass.c_str(), d.is_static, d.signature.c_str());
    EXPECT_NE(fn, nullptr);
    EXPECT_EQ(vexa::script::bind_foreign_method(nullptr, "vexa/io", d.klass.c_str(), d.is_static,
                                                d.signature.c_str()),
              fn);
    in_io += d.klass == "IO";
  }
  EXPECT_GT(in_io, 90);
}

}  // namespace

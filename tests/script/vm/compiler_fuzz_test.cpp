// A bounded, deterministic fuzz run of the compiler: mutated programs and
// random bytes compile or fail with errors, never crash, hang or leak (the
// sanitizers of the test build watch for the last three).

#include <chrono>
#include <random>

#include "vm_test_support.h"

using vm_test::reportedErrors;
using vm_test::VmTest;

namespace {

const char* const kSeeds[] = {
    "class A is B {\n  #!x = 1\n  var s: Num = 1\n  construct new(a: Num) { _a = a }\n  static count { __count }\n"
    "  foo(a, b) { a + b * 2 }\n  [i]=(v) { _l[i] = v }\n  - { 0 }\n}\nclass B {}\n",
    "import \"m\" for A as B, C\nvar x = [1, 2, {\"a\": 3}]\nfor (i in 1..3) {\n  if (i > 1) break else continue\n}\n"
    "while (x) {\n  x = x ? null : \"s%(x)t\"\n}\n",
    "var F = 1\nvar f = F.new {|a, b| a && b || !a }\nf.call(1, 2).map { |x| x }\nvar r = \"\"\"\n  raw\n\"\"\"\n"
    "0xff + 1e3 - 1.5 * -3 / ~4\n",
    "foreign class P {\n  construct new() {}\n  foreign static pid(proc: Proc) : Num\n}\n#group(a = 1, b)\n"
    "class Q {\n  foo {\n    return super.foo\n  }\n}\n",
};

const char* const kFragments[] = {"class", "construct", "foreign", "static", "import", "for", "while", "if", "else",
                                   "break", "continue", "return", "var", "super", "this", "is", "in", "as", "null",
                                   "%(", "\"\"\"", "#!", "_x", "__s", "{", "}", "(", ")", "[", "]", "|", "\n", ":",
                                   "<", ">", "=", ".", ",", "?", "\"", "\\u", "/*", "*/", "0x", "1e"};

std::string mutate(std::mt19937& random, std::string text) {
  int edits = 1 + (int)(random() % 8);
  for (int e = 0; e < edits; e++) {
    size_t at = text.empty() ? 0 : random() % (text.size() + 1);
    switch (random() % 5) {
      case 0:  // insert a fragment
        text.insert(at, kFragments[random() % (sizeof(kFragments) / sizeof(kFragments[0]))]);
        break;
      case 1:  // delete a run
        if (!text.empty() && at < text.size()) text.erase(at, 1 + random() % 16);
        break;
      case 2:  // random byte (never zero: the source ends at the first zero)
        if (at < text.size()) text[at] = (char)(1 + random() % 255);
        break;
      case 3:  // duplicate a piece
        if (!text.empty() && at < text.size()) text.insert(at, text.substr(at, 1 + random() % 32));
        break;
      default:  // truncate
        text.resize(at);
        break;
    }
  }
  return text;
}

class CompilerFuzzTest : public VmTest {
 protected:
  void compileBoth(const std::string& source, bool collectAlways) {
    if (collectAlways) {
      vm->config.minHeapSize = 0;
      vm->config.heapGrowthPercent = 0;
      vm->nextGC = 0;
    } else {
      vm->config.minHeapSize = 1024 * 1024;
      vm->config.heapGrowthPercent = 8;
    }
    module = nullptr;
    compile(source);
    compile(source, true);
    // Every compile leaves the VM without a compiler in progress and without
    // temporary roots.
    ASSERT_EQ(vm->compiler, nullptr) << source;
    ASSERT_EQ(vm->numTempRoots, 0) << source;
    reportedErrors().clear();
  }
};

TEST_F(CompilerFuzzTest, MutatedProgramsNeverCrash) {
  std::mt19937 random(20261213);
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 3000; i++) {
    std::string source = mutate(random, kSeeds[random() % (sizeof(kSeeds) / sizeof(kSeeds[0]))]);
    compileBoth(source, i % 16 == 0);
    // Keep the VM small: a fresh one now and then.
    if (i % 200 == 199) resetVm();
    if (std::chrono::steady_clock::now() - start > std::chrono::seconds(60)) break;
  }
}

TEST_F(CompilerFuzzTest, RandomBytesNeverCrash) {
  std::mt19937 random(7);
  for (int i = 0; i < 500; i++) {
    std::string source(random() % 256, ' ');
    for (char& c : source) c = (char)(1 + random() % 255);
    compileBoth(source, i % 8 == 0);
  }
}

}  // namespace

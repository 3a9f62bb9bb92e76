// Regular expressions from scripts: global exec, replace_str and split over a
// 64 KB text of ASCII words and over the same text with accented and wide
// characters, and a pattern made and tested once per call over a short text
// (the cost of compiling a pattern), and a long text split into lines.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/script_host.h"

#include "script/vexa.script.h"
#include "vexa.log.h"

namespace {

// Runs `B.run()` of a module whose class B holds `__ascii` and `__wide`, two
// texts of about 64 KB, and whose run() returns the number given by `body`.
void run_script(benchmark::State& state, const char* body) {
  vexa::bench::ScriptHost host;
  const std::string source = std::string(
                                 "import \"vexa/io\" for Regex\n"
                                 "class B {\n"
                                 "  static init() {\n"
                                 "    __ascii = \"alpha beta, gamma delta; epsilon zeta eta theta.\\n\" * 1300\n"
                                 "    __wide = \"älpha bêta, gämma délta; épsilon zéta ήτα θήτα.\\n\" * 1100\n"
                                 "  }\n"
                                 "  static run() {\n") +
                             body +
                             "\n  }\n"
                             "}\n"
                             "B.init()\n";
  if (wrenInterpret(host.vm, "bench", source.c_str()) != WREN_RESULT_SUCCESS) {
    state.SkipWithError("the bench script does not run");
    return;
  }
  WrenHandle* run = wrenMakeCallHandle(host.vm, "run()");
  for (auto _ : state) {
    wrenEnsureSlots(host.vm, 1);
    wrenGetVariable(host.vm, "bench", "B", 0);
    if (wrenCall(host.vm, run) != WREN_RESULT_SUCCESS || wrenGetSlotType(host.vm, 0) != WREN_TYPE_NUM) {
      state.SkipWithError("the bench script fails");
      break;
    }
    benchmark::DoNotOptimize(wrenGetSlotDouble(host.vm, 0));
  }
  wrenReleaseHandle(host.vm, run);
}

void BM_ScriptRegexExecAscii(benchmark::State& state) {
  run_script(state, "return Regex.new(\"[a-z]+\", Regex.g).exec(__ascii).match.count");
}
BENCHMARK(BM_ScriptRegexExecAscii)->Unit(benchmark::kMillisecond);

void BM_ScriptRegexExecWide(benchmark::State& state) {
  run_script(state, "return Regex.new(\"[^ ,;.\\n]+\", Regex.g).exec(__wide).match.count");
}
BENCHMARK(BM_ScriptRegexExecWide)->Unit(benchmark::kMillisecond);

void BM_ScriptRegexReplaceAscii(benchmark::State& state) {
  run_script(state, "return Regex.new(\"(e)(t)\", Regex.g).replace_str(__ascii, \"<$2$1>\").count");
}
BENCHMARK(BM_ScriptRegexReplaceAscii)->Unit(benchmark::kMillisecond);

void BM_ScriptRegexReplaceWide(benchmark::State& state) {
  run_script(state, "return Regex.new(\"(é)(l)\", Regex.g).replace_str(__wide, \"<$2$1>\").count");
}
BENCHMARK(BM_ScriptRegexReplaceWide)->Unit(benchmark::kMillisecond);

void BM_ScriptRegexSplitAscii(benchmark::State& state) {
  run_script(state, "return Regex.new(\"[,;] \", Regex.g).split(__ascii).count");
}
BENCHMARK(BM_ScriptRegexSplitAscii)->Unit(benchmark::kMillisecond);

void BM_ScriptRegexSplitWide(benchmark::State& state) {
  run_script(state, "return Regex.new(\"[,;] \", Regex.g).split(__wide).count");
}
BENCHMARK(BM_ScriptRegexSplitWide)->Unit(benchmark::kMillisecond);

// A 900 KB text of 50,000 lines split at line ends, once as it is and once
// with one byte that is not UTF-8 at its end.
void BM_ScriptRegexSplitLines(benchmark::State& state) {
  run_script(state, "return Regex.new(\"\\n\", Regex.g).split(\"line of text here\\n\" * 50000).count");
}
BENCHMARK(BM_ScriptRegexSplitLines)->Unit(benchmark::kMillisecond);

void BM_ScriptRegexSplitLinesNotUtf8(benchmark::State& state) {
  run_script(state,
             "return Regex.new(\"\\n\", Regex.g).split(\"line of text here\\n\" * 50000 + String.fromByte(0xFF)).count");
}
BENCHMARK(BM_ScriptRegexSplitLinesNotUtf8)->Unit(benchmark::kMillisecond);

// 100 patterns made and each tested once on a short text.
void BM_ScriptRegexCompileAndTest(benchmark::State& state) {
  run_script(state,
             "var n = 0\n"
             "for (i in 0...100) if (Regex.new(\"^(\\\\w+)@([a-z]+)\\\\.(com|org)$\", Regex.i).test(\"name%(i)@host.org\")) n = n + 1\n"
             "return n");
}
BENCHMARK(BM_ScriptRegexCompileAndTest)->Unit(benchmark::kMicrosecond);

}  // namespace

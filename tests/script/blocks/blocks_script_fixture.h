#pragma once
// A script host with the data blocks started, for the tests of "vexa: blocks":
// blocks are made from C++ and handed to the script as numbers, so a test can
// check from both sides what a binding did.
#include <string>

#include "script/host/host_fixture.h"
#include "script/vexa.script.blocks.h"
#include "vexa.blocks.h"
#include "vexa.names.h"
#include "vexa.runtime.tick.h"

namespace blocks_script_test {

using vexa::blocks::BlockInstance;
using vexa::blocks::BlockStruct;

class BlockScriptTest : public HostTest {
 protected:
  void before_init() override { vexa::blocks::init(); }
  void TearDown() override {
    vexa::script::shutdown();
    run_queue();
    vexa::blocks::shutdown();
    HostTest::TearDown();
  }

  // Runs the tick queue, as the frame does between its sections.
  static void run_queue() { vexa::runtime::run_sections(0.0); }

  static BlockStruct define_and_create(const char* type, const std::string& text) {
    vexa::blocks::define_block(vexa::id32(type), text.c_str(), (int)text.size());
    return vexa::blocks::create(vexa::id32(type));
  }

  // Runs `body` in a module of its own after the import; `B` names `block` and
  // `I` names `instance`. Answers what it printed.
  std::string script(const std::string& body, BlockStruct block = 0, BlockInstance instance = 0) {
    const std::string name = "case" + std::to_string(++modules_);
    const std::string source = "import \"vexa: blocks\" for Block\nvar B = " + std::to_string(block) +
                               "\nvar I = " + std::to_string(instance) + "\n" + body;
    return run_ok(source, name.c_str());
  }

  // The error a call raises, run inside Fiber.try(); "null" when none.
  std::string error_of(const std::string& call, BlockStruct block = 0, BlockInstance instance = 0) {
    return script("var f = Fiber.new { " + call + " }\nf.try()\nSys.print(f.error)\n", block, instance);
  }

  int modules_ = 0;
};

}  // namespace blocks_script_test

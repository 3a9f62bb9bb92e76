#pragma once
// Shared set-up of the block tests: the process services the blocks need
// (memory, names, random numbers, the tick queue) for the whole program, and a
// fresh block store and blocks state for every test.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_folder.h"
#include "io/vexa.random.h"
#include "vexa.block.h"
#include "vexa.blocks.h"
#include "vexa.names.h"
#include "vexa.runtime.tick.h"
#include "vx/memory.h"

namespace blocks_test {

// Collects what the engine logs (before the logger is set up, messages go to
// standard output).
class LogCapture {
 public:
  LogCapture() {
    std::fflush(stdout);
    testing::internal::CaptureStdout();
  }
  ~LogCapture() {
    if (!taken_) take();
  }
  std::string take() {
    std::fflush(stdout);
    taken_ = true;
    return testing::internal::GetCapturedStdout();
  }

 private:
  bool taken_ = false;
};

inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A folder of a test's own for the files it writes, removed with its content
// when the test ends; concurrent runs of the tests never share a file.
using TempFolder = vexa::test::TempFolder;

// One change event as a listener received it.
struct Event {
  vexa::ID32 kind;
  vexa::blocks::BlockStruct block;
  vexa::blocks::BlockInstance instance;
  int field;
  int index;
  bool transient;
  bool operator==(const Event&) const = default;
};

class BlocksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vexa::block::init();
    vexa::blocks::init();
  }
  void TearDown() override {
    run_queue();
    vexa::blocks::shutdown();
    vexa::block::shutdown();
  }

  // Runs the tick queue (between the frame's sections).
  static void run_queue() { vexa::runtime::run_sections(0.0); }

  static vexa::blocks::BlockStruct define(const char* type, const std::string& text) {
    return vexa::blocks::define_block(vexa::id32(type), text.c_str(), (int)text.size());
  }

  // Registers a listener that records every delivery into `events`.
  static u32 record(vexa::blocks::BlockStruct block, std::vector<Event>& events) {
    return vexa::blocks::listen(block, [&events](vexa::ID32 kind, vexa::blocks::BlockStruct b,
                                                 vexa::blocks::BlockInstance i, int field, int index, bool transient) {
      events.push_back(Event{kind, b, i, field, index, transient});
    });
  }
};

}  // namespace blocks_test

#pragma once
// A script host in-process, with the runtime stores it uses: names, plots,
// ticks, events, settings, sets, assets and the random generator.
//
// Script code that is expected to fail runs inside Fiber.try(): an uncaught
// runtime error requests the runtime's shutdown (every test starts with the
// runtime's process state reset).
#include <gtest/gtest.h>

#include <string>

#include "support/script_services.h"
#include "assets/vexa.assets.h"
#include "io/vexa.random.h"
#include "script/vexa.script.h"
#include "script/vexa.script.internal.h"
#include "tools/pack/script_modules.h"
#include "vexa.bytereader.h"
#include "vexa.names.h"
#include "vexa.plot.h"
#include "vexa.runtime.h"
#include "vexa.runtime.events.h"
#include "vexa.runtime.tick.h"
#include "vexa.set.h"
#include "vexa.settings.h"
#include "vx/memory.h"

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // No shutdown request or exit code of an earlier test carries over.
    vexa::runtime::reset_process_state();
    vexa::test::start_script_services();
    load_api_modules();
    before_init();
    vexa::script::init();
    vm = vexa::script::get_vm();
  }

  void TearDown() override {
    vexa::script::shutdown();
    vexa::test::stop_script_services();
  }

  // The engine's script API modules, as a game's release parcel carries them.
  void load_api_modules() {
    api_parcel = vexa::pack::write_api_release_parcel();
    vexa::ByteReader reader(api_parcel.data(), api_parcel.size());
    testing::internal::CaptureStdout();
    vexa::assets::load_release_parcel(reader);
    testing::internal::GetCapturedStdout();
  }

  // Settings for the VM's creation.
  virtual void before_init() {}

  // Runs `source` as module `name`; the printed output comes back.
  WrenInterpretResult run(const std::string& source, std::string* out = nullptr, const char* name = "main") {
    testing::internal::CaptureStdout();
    const WrenInterpretResult r = wrenInterpret(vm, name, source.c_str());
    const std::string text = testing::internal::GetCapturedStdout();
    if (out) *out = text;
    return r;
  }

  // Runs `source`, which must succeed, and returns what it printed.
  std::string run_ok(const std::string& source, const char* name = "main") {
    std::string out;
    EXPECT_EQ(run(source, &out, name), WREN_RESULT_SUCCESS) << out;
    return out;
  }

  WrenVM* vm = nullptr;
  vexa::pack::Bytes api_parcel;
};

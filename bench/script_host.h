// A script host without a game for benchmarks: the script services, the
// API's release parcel and the VM, started and stopped around a bench's runs;
// scripts run through wrenInterpret and calls.
#pragma once

#include "tests/support/script_services.h"
#include "assets/vexa.assets.h"
#include "script/vexa.script.h"
#include "tools/pack/script_modules.h"
#include "vexa.bytereader.h"
#include "vexa.log.h"

namespace vexa::bench {

struct ScriptHost {
  vexa::pack::Bytes release_bytes;
  WrenVM* vm = nullptr;

  ScriptHost() {
    vexa::test::start_script_services();
    vexa::runtime::set_log_level("warn");
    release_bytes = vexa::pack::write_api_release_parcel();
    vexa::ByteReader reader(release_bytes.data(), release_bytes.size());
    vexa::assets::load_release_parcel(reader);
    vexa::script::init();
    vm = vexa::script::get_vm();
  }
  ~ScriptHost() {
    vexa::script::shutdown();
    vexa::test::stop_script_services();
  }
  ScriptHost(const ScriptHost&) = delete;
  ScriptHost& operator=(const ScriptHost&) = delete;
};

}  // namespace vexa::bench

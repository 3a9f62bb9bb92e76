// What the host checks before it acts for a script: engine events raised from
// inside a foreign call, self-containing and deeply nested values written as
// vx or JSON, numbers taken as integers, the receivers of foreign methods,
// String lengths through the embedding interface, and settings assets applied
// and unapplied from a parcel.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <type_traits>

#include "host_fixture.h"
#include "script/vm/wren_runtime.h"
#include "tools/pack/settings_item.h"
#include "tools/pack/vexa.pack.h"
#include "vexa.runtime.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

using BindingChecks = HostTest;

// A temporary folder of the test's own, removed at the end.
struct TempDir {
  fs::path path;
  TempDir() {
    std::string tmpl = vexa::test::temp_template("vexa-bindings");
    path = mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path); }
};

// --- engine events raised by a script -----------------------------------------------

TEST_F(BindingChecks, EventsEmittedByAScriptWaitUntilTheForeignCallHasReturned) {
  vexa::id32("engine.runtime.event");
  run_ok(
      "import \"vexa/io\" for IO\n"
      "IO.on(\"engine.runtime.event\") {|name, data| Sys.print(\"handler %(name)\") }\n");
  vexa::script::io::ready();
  // The io module listens to this very event: delivering it inside the
  // foreign call of emit would start a second call into the VM there.
  const std::string during = run_ok(
      "import \"vexa/io\" for IO\n"
      "IO.emit(\"engine.runtime.event\")\n"
      "Sys.print(\"after emit\")\n",
      "emitter");
  EXPECT_EQ(during, "after emit\n");

  // The host's next call delivers it, once; the frame end then delivers the
  // queued copy as for any emitted event.
  testing::internal::CaptureStdout();
  vexa::script::tick(0.0);
  const std::string tick = testing::internal::GetCapturedStdout();
  EXPECT_EQ(tick, "handler engine.runtime.event\n");
  testing::internal::CaptureStdout();
  vexa::script::tick(0.0);
  vexa::runtime::flush_events();
  const std::string frame_end = testing::internal::GetCapturedStdout();
  EXPECT_EQ(frame_end, "handler engine.runtime.event\n");
}

TEST_F(BindingChecks, NoEngineCallEntersTheVmWhileAScriptRuns) {
  EXPECT_FALSE(vexa::script::vm_running(vm));
  EXPECT_TRUE(vexa::script::may_call(vm, "test"));
  // A script that is suspended inside a foreign call is simulated by a fiber
  // with a frame: the guard refuses and says so.
  run_ok("var F = Fiber.new { Fiber.yield(1) }\nF.call()\n");
  wrenEnsureSlots(vm, 1);
  wrenGetVariable(vm, "main", "F", 0);
  ObjFiber* suspended = AS_FIBER(wrenGetSlotValue(vm, 0));
  ASSERT_GT(suspended->numFrames, 0);
  ObjFiber* saved = vm->fiber;
  vm->fiber = suspended;
  testing::internal::CaptureStdout();
  EXPECT_TRUE(vexa::script::vm_running(vm));
  EXPECT_FALSE(vexa::script::may_call(vm, "Runtime.tick(_)"));
  // The VM itself refuses a call made then: the running fiber keeps its
  // frames and stack and fails with an error instead.
  const int frames = suspended->numFrames;
  Value* top = suspended->stackTop;
  WrenHandle* call = wrenMakeCallHandle(vm, "call()");
  EXPECT_EQ(wrenCall(vm, call), WREN_RESULT_RUNTIME_ERROR);
  EXPECT_EQ(suspended->numFrames, frames);
  EXPECT_EQ(suspended->stackTop, top);
  ASSERT_TRUE(IS_STRING(suspended->error));
  EXPECT_STREQ(AS_CSTRING(suspended->error), "Cannot call into the VM from inside a foreign method.");
  wrenReleaseHandle(vm, call);
  const std::string log = testing::internal::GetCapturedStdout();
  vm->fiber = saved;
  EXPECT_NE(log.find("vexa / script / Runtime.tick(_) refused"), std::string::npos) << log;
}

// --- vx and JSON text of values that contain themselves or nest deeply ---------------

TEST_F(BindingChecks, StringifyRefusesCyclesAndDeepNestingWithAScriptError) {
  const std::string out = run_ok(
      "import \"vexa/io\" for IO\n"
      "var write = Fn.new {|root, json|\n"
      "  var f = Fiber.new { IO.stringify_vx(root, 2, \" \", false, json) }\n"
      "  var text = f.try()\n"
      "  Sys.print(f.error == null ? \"ok %(text.count)\" : f.error)\n"
      "}\n"
      "var list = [1]\n"
      "list.add(list)\n"
      "var map = {}\n"
      "map[\"self\"] = map\n"
      "var inner = {\"a\": [map]}\n"
      "var deep = []\n"
      "var at = deep\n"
      "for (i in 0...200000) {\n"
      "  var next = []\n"
      "  at.add(next)\n"
      "  at = next\n"
      "}\n"
      "var shared = [1, 2]\n"
      "for (json in [false, true]) {\n"
      "  write.call(list, json)\n"
      "  write.call(map, json)\n"
      "  write.call([inner], json)\n"
      "  write.call(deep, json)\n"
      "  write.call([shared, shared], json)\n"
      "}\n");
  const std::string cycle = "cannot write a list or map that contains itself\n";
  const std::string depth = "cannot write lists and maps nested more than 512 deep\n";
  // A list met twice but not inside itself is written both times.
  EXPECT_EQ(out, cycle + cycle + cycle + depth + "ok 19\n" + cycle + cycle + cycle + depth + "ok 22\n");
}

// --- numbers taken as integers --------------------------------------------------------

TEST_F(BindingChecks, IntegerArgumentsOutsideTheirRangeAreScriptErrors) {
  TempDir dir;
  const std::string file = (dir.path / "data.bin").string();
  const std::string folder = (dir.path / "made").string();
  struct Case {
    std::string call;
    std::string error;
  };
  const Case cases[] = {
      {"Set.add(s, -1)", "Set.add handle expects an integer from 0 to 9007199254740992, got -1"},
      {"Set.add(s, 0/0)", "Set.add handle expects an integer from 0 to 9007199254740992, got nan"},
      {"Set.remove(s, 1e300)", "Set.remove handle expects an integer from 0 to 9007199254740992, got 1e+300"},
      {"Set.create(1e300)", "Set.create tag expects an integer from 0 to 4294967295, got 1e+300"},
      {"Set.create(-1)", "Set.create tag expects an integer from 0 to 4294967295, got -1"},
      {"Set.reserve(s, -5)", "Set.reserve count expects an integer from 0 to 9007199254740992, got -5"},
      {"Regex.new(\"a\", 1e300)", "Regex.new flags expects an integer from 0 to 255, got 1e+300"},
      {"Source.new(\"" + file + "\", \"w\").seek(1e300, 0)",
       "Source.seek offset expects an integer from -9007199254740992 to 9007199254740992, got 1e+300"},
      {"Source.new(\"" + file + "\", \"w\").seek(0, 7)", "Source.seek origin expects an integer from 0 to 2, got 7"},
      {"Source.new(\"" + file + "\", \"w\").write(\"abc\", 1e300)",
       "Source.write length expects an integer from 0 to 9007199254740992, got 1e+300"},
      {"IO.make_directory(\"" + folder + "\", -1)", "IO.make_directory mode expects an integer from 0 to 4095, got -1"},
      {"ID.index(1e300)", "ID.index expects an integer from -2147483648 to 4294967295, got 1e+300"},
      {"ID.index(-1e10)", "ID.index expects an integer from -2147483648 to 4294967295, got -10000000000"},
  };
  int module = 0;
  for (const Case& c : cases) {
    // Each case in a module of its own.
    const std::string name = "case" + std::to_string(module++);
    const std::string out = run_ok(
        "import \"vexa/io\" for IO, Set, Regex, Source\n"
        "import \"vexa: id\" for ID\n"
        "var s = Set.create(1)\n"
        "var f = Fiber.new { " +
        c.call +
        " }\n"
        "f.try()\n"
        "Sys.print(f.error)\n"
        "Set.destroy(s)\n",
        name.c_str());
    EXPECT_EQ(out, c.error + "\n") << c.call;
  }
  // Nothing was made with a refused mode.
  EXPECT_FALSE(fs::exists(folder));
}

// A number that must be whole is refused with a fraction too, and a value of
// another kind than the call takes is refused, instead of being taken as some
// other value: a fraction truncated, a pair out of range wrapped, a number
// for a path opening nothing, a flag that is no Bool read as false, a
// command's arguments that are no List left out.
TEST_F(BindingChecks, FractionsAndValuesOfAnotherKindAreScriptErrorsThatNameTheCall) {
  TempDir dir;
  const std::string file = (dir.path / "data.bin").string();
  const std::string folder = (dir.path / "made").string();
  const std::string copy = (dir.path / "copy.bin").string();
  std::ofstream(file) << "abc";
  struct Case {
    std::string call;
    std::string error;
  };
  const std::string exact = "from -9007199254740992 to 9007199254740992";
  const Case cases[] = {
      {"IO.make_directory(\"" + folder + "\", 1.5)", "IO.make_directory mode expects an integer from 0 to 4095, got 1.5"},
      {"Source.new(\"" + file + "\", \"rb\").read(1.5)", "Source.read length expects an integer " + exact + ", got 1.5"},
      {"Source.new(\"" + file + "\", \"rb\").read(0/0)", "Source.read length expects an integer " + exact + ", got nan"},
      {"Process.new(\"true\", [], true).read_out(1.5)",
       "Process.read_out length expects an integer from 0 to 67108864, got 1.5"},
      {"Process.new(\"true\", [], true).read_err(0.5)",
       "Process.read_err length expects an integer from 0 to 67108864, got 0.5"},
      {"Regex.new(\"a\", 1.5)", "Regex.new flags expects an integer from 0 to 255, got 1.5"},
      {"IO.zip_decompress(\"\", 5.5)", "IO.zip_decompress max_bytes expects an integer from 0 to 4294967295, got 5.5"},
      {"IO.pair_16(40000, 0)", "IO.pair_16 x expects an integer from -32768 to 32767, got 40000"},
      {"IO.pair_16(1.5, 0)", "IO.pair_16 x expects an integer from -32768 to 32767, got 1.5"},
      {"IO.pair_16(0, -32769)", "IO.pair_16 y expects an integer from -32768 to 32767, got -32769"},
      {"Source.new(5, \"rb\")", "Source.new path must be a String"},
      {"Source.new(\"" + file + "\", 7)", "Source.new mode must be a String"},
      {"IO.copy_path(\"" + file + "\", \"" + copy + "\", \"yes\")", "IO.copy_path overwrite must be a Bool"},
      {"Process.exec(\"echo\", \"notalist\")", "Process.exec: process arguments must be a list of strings"},
      // The other whole numbers of the module.
      {"Source.new(\"" + file + "\", \"rb\").seek(1.5, 0)", "Source.seek offset expects an integer " + exact + ", got 1.5"},
      {"Source.new(\"" + file + "\", \"wb\").write(\"abc\", 2.5)",
       "Source.write length expects an integer from 0 to 9007199254740992, got 2.5"},
      {"Process.new(\"true\", [], true).write_in(\"abc\", 2.5)",
       "Process.write_in length expects an integer from 0 to 9007199254740992, got 2.5"},
      {"IO.shutdown(1.5)", "IO.shutdown exit code expects an integer from -2147483648 to 2147483647, got 1.5"},
      {"IO.zip_extract(\"" + file + "\", \"" + folder + "\", 1.5)",
       "IO.zip_extract max_bytes expects an integer from 0 to 1125899906842624, got 1.5"},
      {"IO.isatty(0.5)", "IO.isatty fd expects an integer from -2147483648 to 2147483647, got 0.5"},
      {"IO.hash_32_combine(1.5, 2)", "IO.hash_32_combine a expects an integer from 0 to 4294967295, got 1.5"},
      {"IO.hash_64_combine(1, 2.5)", "IO.hash_64_combine b expects a number from 0 to 2^64"},
      {"IO.unpair_16(1.5, [0, 0])", "IO.unpair_16 key expects an integer from -2147483648 to 4294967295, got 1.5"},
      {"IO.image_load(\"\", 1.5)", "IO.image_load req_components expects an integer from 0 to 4, got 1.5"},
      {"IO.image_save(\"\", \"" + file + "\", 1.5, 1, 4)", "IO.image_save w expects an integer from 0 to 65536, got 1.5"},
      {"IO.pack_rects([], [64.5, 64], 0, false)", "IO.pack_rects size expects two integers from 0 to 2147483647"},
      {"IO.pack_rects([], [64, 64], 0.5, false)", "IO.pack_rects pad expects an integer from 0 to 1048576, got 0.5"},
      {"IO.get_log(1.5)", "IO.get_log count expects an integer from 0 to 1024, got 1.5"},
      {"Set.create(1.5)", "Set.create tag expects an integer from 0 to 4294967295, got 1.5"},
      {"Set.reserve(s, 2.5)", "Set.reserve count expects an integer from 0 to 9007199254740992, got 2.5"},
      {"Set.add(s, 1.5)", "Set.add handle expects an integer from 0 to 9007199254740992, got 1.5"},
      {"Client.get(1.5, \"/\")", "Client.request client expects an integer from 0 to 4294967295, got 1.5"},
      {"Server.destroy(1.5)", "Server.destroy server expects an integer from 0 to 4294967295, got 1.5"},
  };
  int module = 0;
  for (const Case& c : cases) {
    const std::string name = "fraction" + std::to_string(module++);
    const std::string out = run_ok(
        "import \"vexa/io\" for IO, Set, Regex, Source, Process, Client, Server\n"
        "var s = Set.create(1)\n"
        "var f = Fiber.new { " +
            c.call +
            " }\n"
            "f.try()\n"
            "Sys.print(f.error)\n"
            "Set.destroy(s)\n",
        name.c_str());
    // The engine's own log lines (a Process started) are not the script's.
    std::string printed;
    for (size_t at = 0; at < out.size();) {
      size_t end = out.find('\n', at);
      if (end == std::string::npos) end = out.size();
      const std::string line = out.substr(at, end - at);
      if (line.rfind("vexa / ", 0) != 0) printed += line + "\n";
      at = end + 1;
    }
    EXPECT_EQ(printed, c.error + "\n") << c.call;
  }
  // Nothing was made or copied by a refused call.
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_FALSE(fs::exists(copy));
}

TEST_F(BindingChecks, IntegerArgumentsInRangeAndDocumentedClampsStillWork) {
  TempDir dir;
  const std::string file = (dir.path / "data.bin").string();
  const std::string out = run_ok(
      "import \"vexa/io\" for IO, Set, Source\n"
      "import \"vexa: id\" for ID\n"
      "var s = Set.create(9)\n"
      "Set.reserve(s, 4294967295)\n"  // capped, not a process-ending request
      "Set.add(s, 27 * 4294967296 + 6)\n"
      "Sys.print([Set.count(s), Set.get(s, 0) % 4294967296, Set.get(s, 1e300), Set.get(s, -1), Set.get(s, 0/0)])\n"
      "Sys.print(ID.index(-1) == ID.index(4294967295))\n"
      "Sys.print(ID.unique(-3).count)\n"
      "Sys.print(IO.stringify_vx([[1]], 1e300, \" \", false, false).count)\n"
      "Sys.print(IO.stringify_vx([[1]], -1e300, \" \", false, false))\n"
      "Sys.print(IO.stringify_vx([[1]], 0/0, \" \", false, false))\n"
      "var src = Source.new(\"" +
      file +
      "\", \"w+\")\n"
      "Sys.print(src.write(\"abcdef\", 1e9))\n"
      "Sys.print(src.seek(2, 0))\n"
      "Sys.print(src.read(4))\n"
      "Sys.print(src.read(-5))\n"
      "src.close()\n"
      "Set.destroy(s)\n");
  EXPECT_EQ(out,
            "[1, 6, 0, 0, 0]\ntrue\n0\n" + std::to_string(1 + 1 + 64 + 3 + 1 + 1) +
                "\n[\n[1]\n]\n[\n[1]\n]\n6\n2\ncdef\nnull\n");
}

// --- receivers of foreign methods --------------------------------------------------

// A script can unload the io module and compile a module of that name whose
// foreign classes bind the io methods by signature to objects of another kind.
TEST_F(BindingChecks, ForeignMethodsRefuseReceiversOfAnotherForeignClass) {
  run_ok("import \"vexa/io\" for IO\nSys.unloadModule_(\"vexa/io\")\n");
  const std::string forged =
      "foreign class Regex {\n"
      "  construct new(pattern, flags) {}\n"
      "  foreign read_(length)\n"
      "  foreign write_(data, length)\n"
      "  foreign seek_(offset, origin)\n"
      "  foreign tell_()\n"
      "  foreign close_()\n"
      "}\n"
      "var r = Regex.new(\"a\", 0)\n"
      "for (call in [Fn.new { r.read_(8) }, Fn.new { r.write_(\"ab\", 2) }, Fn.new { r.seek_(0, 0) },\n"
      "              Fn.new { r.tell_() }, Fn.new { r.close_() }]) {\n"
      "  var f = Fiber.new { call.call() }\n"
      "  f.try()\n"
      "  Sys.print(f.error)\n"
      "}\n";
  std::string out;
  ASSERT_EQ(run(forged, &out, "vexa/io"), WREN_RESULT_SUCCESS) << out;
  const std::string source = "expected a Source as the receiver\n";
  EXPECT_EQ(out, source + source + source + source + source);
}

// --- String lengths through the embedding interface ---------------------------------

TEST_F(BindingChecks, StringLengthsAreSizeTAndOverlongStringsAreRefused) {
  static_assert(std::is_same_v<decltype(wrenGetSlotBytes), const char*(WrenVM*, int, size_t*)>);
  wrenEnsureSlots(vm, 2);
  wrenSetSlotBytes(vm, 0, "a\0b", 3);
  size_t length = 0;
  wrenGetSlotBytes(vm, 0, &length);
  EXPECT_EQ(length, 3u);
  // Longer than the VM's 32-bit length: refused before a byte is read, so a
  // short buffer is enough to show it.
  wrenSetSlotDouble(vm, 1, 1);
  wrenSetSlotBytes(vm, 1, "x", WREN_MAX_STRING_LENGTH + 1);
  EXPECT_EQ(wrenGetSlotType(vm, 1), WREN_TYPE_NULL);
  wrenSetSlotBytes(vm, 1, "x", (size_t)1 << 32);
  EXPECT_EQ(wrenGetSlotType(vm, 1), WREN_TYPE_NULL);
}

// --- settings assets ------------------------------------------------------------------

TEST_F(BindingChecks, SettingsAssetsFromAParcelApplyAndUnapply) {
  vexa::pack::SettingsItemWriter settings;
  settings.add_number("game.volume", 0.25);
  settings.add_string("game.title", "parcel title");
  settings.add_bool("game.fullscreen", true);
  const vexa::pack::Item item{vexa::hash32("game_settings"), vexa::pack::AssetType::settings, settings.finish()};
  const auto parcel = vexa::pack::write_asset_parcel({{item.id, "game_settings"}}, {item});
  testing::internal::CaptureStdout();
  ASSERT_TRUE(vexa::assets::load_parcel(parcel.data(), parcel.size()));
  testing::internal::GetCapturedStdout();

  std::string log;
  ASSERT_EQ(run("import \"vexa: settings\" for Settings\n"
                "Settings.set_number(\"game.volume\", 1)\n"
                "Settings.set_number(\"game.other\", 7)\n"
                "Settings.apply(\"game_settings\")\n"
                "Sys.print([Settings.get(\"game.volume\", 0), Settings.get(\"game.title\", \"\"),\n"
                "           Settings.get(\"game.fullscreen\", false), Settings.get(\"game.other\", 0)])\n"
                "Settings.set_number(\"game.volume\", 0.5)\n"
                "Settings.unapply(\"game_settings\")\n"
                "Sys.print([Settings.has(\"game.volume\"), Settings.has(\"game.title\"),\n"
                "           Settings.has(\"game.fullscreen\"), Settings.get(\"game.other\", 0)])\n"
                "Settings.apply(\"no_such_settings\")\n"
                "Sys.print(Settings.has(\"game.title\"))\n",
                &log),
            WREN_RESULT_SUCCESS)
      << log;
  const std::string id = std::to_string(vexa::hash32("game_settings"));
  EXPECT_NE(log.find("vexa / settings / applying `game_settings` (`" + id + "`)"), std::string::npos) << log;
  EXPECT_NE(log.find("[0.25, parcel title, true, 7]\n"), std::string::npos) << log;
  // Unapplying forgets every key the block lists, also one changed since.
  EXPECT_NE(log.find("[false, false, false, 7]\n"), std::string::npos) << log;
  EXPECT_NE(log.find("no settings named `no_such_settings` (`" + std::to_string(vexa::hash32("no_such_settings")) +
                     "`)"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("false\n", log.find("no settings named")), std::string::npos) << log;
}

}  // namespace

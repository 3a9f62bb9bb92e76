// The plug-in registry with a sample plug-in library built beside the tests:
// loading, hooks, a foreign method called from a script, a queued call, the
// API tables, unloading (the method no longer reaches the closed library),
// and the empty records of a missing file or export; the world table moving
// entities and reading and writing block fields.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "plugin/vexa.plugin.h"
#include "script/host/host_fixture.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait.h"
#include "vexa.block.h"
#include "vexa.log.h"
#include "world/vexa.world.h"

namespace {

class PluginTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    vexa::plugin::init();
  }
  void TearDown() override {
    vexa::plugin::shutdown();
    HostTest::TearDown();
  }

  // Runs `fn` and returns what it logged.
  template <typename F>
  std::string logged(F fn) {
    testing::internal::CaptureStdout();
    fn();
    vexa::log::flush();
    return testing::internal::GetCapturedStdout();
  }
};

const uint32_t kSample = vexa::hash32("sample");
const char* kModule =
    "class Sample {\n"
    "  foreign static add(a, b)\n"
    "  foreign static updates()\n"
    "}\n";

TEST_F(PluginTest, LoadsBindsQueuesLogsAndUnloads) {
  std::string out = logged([&] {
    const vexa::plugin::Plugin p = vexa::plugin::load(VEXA_SAMPLE_PLUGIN, kSample);
    EXPECT_EQ(p.id, kSample);
    EXPECT_NE(p.handle, nullptr);
    EXPECT_EQ(p.methods.size(), 2u);
  });
  EXPECT_NE(out.find("sample: init"), std::string::npos) << out;
  EXPECT_EQ(out.find("sample: ready"), std::string::npos) << out;
  out = logged([] { vexa::plugin::ready(); });
  EXPECT_NE(out.find("sample: ready"), std::string::npos) << out;

  // The module named after the plug-in binds its methods.
  EXPECT_EQ(run_ok(std::string(kModule) + "Sys.print(Sample.add(2, 3.5))\n", "sample"), "5.5\n");
  // The call it queued runs at the next tick-queue pass, not at once.
  out = logged([] { vexa::runtime::run_sections(0.016); });
  EXPECT_NE(out.find("sample: queued call ran"), std::string::npos) << out;
  vexa::plugin::update();
  vexa::plugin::update();
  EXPECT_EQ(run_ok("import \"sample\" for Sample\nSys.print(Sample.updates())\n", "m2"), "2\n");

  out = logged([] { EXPECT_TRUE(vexa::plugin::unload(kSample)); });
  EXPECT_NE(out.find("sample: unload"), std::string::npos) << out;
  EXPECT_EQ(vexa::plugin::count(), 0u);
  EXPECT_FALSE(vexa::plugin::unload(kSample));
  EXPECT_EQ(vexa::plugin::bind_method("sample", "Sample", true, "add(_,_)"), nullptr);
  // The class that bound the method still has it; calling it now fails the
  // script call instead of jumping into the closed library.
  EXPECT_EQ(run_ok("import \"sample\" for Sample\n"
                   "var f = Fiber.new { Sample.add(1, 2) }\n"
                   "f.try()\n"
                   "Sys.print(f.error)\n",
                   "m3"),
            "this foreign method's plug-in was unloaded\n");
}

// Scripts load and unload plug-ins through the io module, by path and name.
TEST_F(PluginTest, ScriptsLoadAndUnloadThroughTheIoModule) {
  const std::string load = std::string("import \"vexa/io\" for IO\nIO.plugin_load_(\"") + VEXA_SAMPLE_PLUGIN +
                           "\", \"sample\")\n";
  EXPECT_EQ(run_ok(load, "load"), "sample: init");
  EXPECT_EQ(vexa::plugin::count(), 1u);
  EXPECT_EQ(run_ok(std::string(kModule) + "Sys.print(Sample.add(1, 2))\n", "sample"), "3\n");
  // The unload hook logs, and so does the second unload of a plug-in that is gone.
  EXPECT_EQ(run_ok("import \"vexa/io\" for IO\n"
                   "Sys.print(IO.plugin_unload_(\"sample\"))\n"
                   "Sys.print(IO.plugin_unload_(\"sample\"))\n"
                   "var f = Fiber.new { IO.plugin_load_(1, \"x\") }\n"
                   "f.try()\n"
                   "Sys.print(f.error)\n",
                   "unload"),
            "sample: unloadtrue\nplugin not found to have been loaded? " + std::to_string(kSample) +
                "\nfalse\nIO.plugin_load_ expects a path and a plug-in name, both Strings\n");
  EXPECT_EQ(vexa::plugin::count(), 0u);
}

TEST_F(PluginTest, ModuleNamesAndReadyAfterLoad) {
  vexa::plugin::ready();
  const std::string out = logged([] { vexa::plugin::load(VEXA_SAMPLE_PLUGIN, kSample); });
  // Ready already happened: the hook runs right after init.
  EXPECT_LT(out.find("sample: init"), out.find("sample: ready")) << out;
  struct Case {
    const char* module;
    bool found;
  } cases[] = {{"sample", true}, {"sample: extra words", true}, {"  sample  : x", true},
               {"samples", false}, {"other: sample", false}};
  for (const Case& c : cases)
    EXPECT_EQ(vexa::plugin::bind_method(c.module, "Sample", false, "add(_,_)") != nullptr, c.found) << c.module;
  EXPECT_EQ(vexa::plugin::bind_method("sample", "Sample", false, "add(_)"), nullptr);
  EXPECT_EQ(vexa::plugin::bind_method("sample", "Other", false, "add(_,_)"), nullptr);
  // Loading again under the same id replaces the record, unloading the first.
  const std::string again = logged([] { vexa::plugin::load(VEXA_SAMPLE_PLUGIN, kSample); });
  EXPECT_LT(again.find("sample: unload"), again.find("sample: init")) << again;
  EXPECT_EQ(vexa::plugin::count(), 1u);
}

TEST_F(PluginTest, MissingFileOrExportGivesAnEmptyRecord) {
  struct Case {
    const char* path;
    const char* log;
  } cases[] = {
      {"/nonexistent/folder/libnothing.so", "failed to load plugin `/nonexistent/folder/libnothing.so`"},
      {VEXA_NO_EXPORT_PLUGIN, "vexa_plugin_init not found"},
  };
  for (const Case& c : cases) {
    vexa::plugin::Plugin p;
    const std::string out = logged([&] { p = vexa::plugin::load(c.path, kSample); });
    EXPECT_EQ(p.id, 0u) << c.path;
    EXPECT_EQ(p.handle, nullptr) << c.path;
    EXPECT_EQ(p.descriptor, nullptr) << c.path;
    EXPECT_FALSE(p.error.empty()) << c.path;
    EXPECT_NE(out.find(c.log), std::string::npos) << out;
    EXPECT_EQ(vexa::plugin::count(), 0u);
  }
}

// A path that names no regular file (a FIFO that no process writes, a
// folder) is refused before the loader opens it, never waited on.
TEST_F(PluginTest, APathThatNamesNoRegularFileIsRefusedAtOnce) {
  vexa::test::TempFolder folder;
  ASSERT_TRUE(folder.ok());
  const std::string fifo = folder.file("plugin.so");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Lets a loader waiting in its opening go after the tests' wait bound, and
  // says so.
  std::atomic<bool> done{false}, rescued{false};
  std::thread rescuer([&] {
    if (vexa::test::wait_until([&] { return done.load(); }, std::chrono::milliseconds(50))) return;
    rescued = true;
    while (!done) {
      const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  for (const std::string& path : {fifo, folder.path().string()}) {
    vexa::plugin::Plugin p;
    const std::string out = logged([&] { p = vexa::plugin::load(path.c_str(), kSample); });
    EXPECT_EQ(p.handle, nullptr) << path;
    EXPECT_NE(out.find("vexa / plugin / `" + path + "` is not a regular file"), std::string::npos) << out;
    EXPECT_EQ(vexa::plugin::count(), 0u);
  }
  done = true;
  rescuer.join();
  EXPECT_FALSE(rescued);
}

TEST_F(PluginTest, ApiTables) {
  EXPECT_EQ(vexa::plugin::get_api(2, 1), nullptr);
  EXPECT_EQ(vexa::plugin::get_api(5, 0), nullptr);
  EXPECT_EQ(vexa::plugin::get_api(0, 0), nullptr);
  EXPECT_EQ(vexa::plugin::get_api(3, 1), nullptr);
  EXPECT_NE(vexa::plugin::get_api(3, 0), nullptr);
  void* script = vexa::plugin::get_api(2, 0);
  ASSERT_NE(script, nullptr);
  EXPECT_EQ(vexa::plugin::get_api(2, 0), script);
  EXPECT_NE(vexa::plugin::get_api(1, 0), nullptr);
  EXPECT_NE(vexa::plugin::get_api(4, 0), nullptr);

  // More than the most methods a plug-in may register: the rest are ignored.
  vexa::plugin::Plugin record;
  auto* api = static_cast<const vexa::plugin::ScriptAPI*>(script);
  testing::internal::CaptureStdout();
  for (uint32_t i = 0; i < vexa::plugin::kMaxPluginMethods + 5; ++i)
    api->add_method(&record, "C", ("m" + std::to_string(i) + "()").c_str(), nullptr);
  api->add_method(nullptr, "C", "m()", nullptr);
  vexa::log::flush();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(record.methods.size(), vexa::plugin::kMaxPluginMethods);
}

// The plug-in registry with the universe and the block store running.
class PluginWorldTest : public PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    vexa::block::init();
    universe_ = vexa::world::init();
    ASSERT_NE(universe_, nullptr);
    api_ = static_cast<const vexa::plugin::WorldAPI*>(vexa::plugin::get_api(3, 0));
    ASSERT_NE(api_, nullptr);
  }
  void TearDown() override {
    if (universe_) vexa::world::shutdown(universe_);
    vexa::block::shutdown();
    PluginTest::TearDown();
  }
  vexa::world::Universe* universe_ = nullptr;
  const vexa::plugin::WorldAPI* api_ = nullptr;
};

TEST_F(PluginWorldTest, WorldTableMovesEntitiesThroughTheirTransforms) {
  EXPECT_EQ(vexa::plugin::get_api(3, 0), api_);
  const vexa::world::World w = vexa::world::create_world(vexa::hash32("plugin world"));
  const uint32_t parent = vexa::world::create_entity(w), e = vexa::world::create_entity(w);
  ASSERT_TRUE(vexa::world::transform_create(nullptr, {w, parent}, {100, 200, 0}, {}, {1, 1, 1}));
  ASSERT_TRUE(vexa::world::transform_create(nullptr, {w, e}, {1, 2, 3}, {}, {1, 1, 1}));
  vexa::world::Transforms& store = vexa::world::world_find(w)->transforms;
  ASSERT_TRUE(store.link(e, parent, false, vexa::world::TransformSource::user));

  api_->set_pos_x(e, 7.5f);
  api_->set_pos_y(e, -4.0f);
  // The local position changes (z stays) and the world position follows at once.
  const vexa::world::Vec3 local = store.get_pos(e);
  EXPECT_EQ(local.x, 7.5f);
  EXPECT_EQ(local.y, -4.0f);
  EXPECT_EQ(local.z, 3.0f);
  EXPECT_EQ(api_->get_pos_x(e), 7.5f);
  EXPECT_EQ(api_->get_pos_y(e), -4.0f);
  const vexa::world::Vec3 world = store.get_pos_world(e);
  EXPECT_EQ(world.x, 107.5f);
  EXPECT_EQ(world.y, 196.0f);

  // An entity without a transform, a dead one and an id that never lived are
  // logged and left alone; the getters answer 0.
  const uint32_t bare = vexa::world::create_entity(w);
  const uint32_t dead = vexa::world::create_entity(w);
  ASSERT_TRUE(vexa::world::transform_create(nullptr, {w, dead}, {5, 6, 0}, {}, {1, 1, 1}));
  vexa::world::destroy_entity_now({w, dead});
  for (uint32_t id : {bare, dead, 0u, 0xdeadbeefu}) {
    const std::string out = logged([&] {
      api_->set_pos_x(id, 9);
      api_->set_pos_y(id, 9);
      EXPECT_EQ(api_->get_pos_x(id), 0.0f) << id;
      EXPECT_EQ(api_->get_pos_y(id), 0.0f) << id;
    });
    EXPECT_NE(out.find("vexa / plugin / set_pos_x / entity `" + std::to_string(id)), std::string::npos) << out;
  }
  EXPECT_EQ(api_->get_pos_x(e), 7.5f);
}

TEST_F(PluginWorldTest, WorldTableReadsAndWritesBlockFieldsByName) {
  const uint32_t block = vexa::block::create();
  ASSERT_TRUE(vexa::block::block_add_field(block, vexa::hash32("speed"), vexa::block::BlockFieldType::number, nullptr));
  ASSERT_TRUE(vexa::block::block_add_field(block, vexa::hash32("on"), vexa::block::BlockFieldType::boolean, nullptr));
  const uint32_t a = vexa::block::add(block), b = vexa::block::add(block);

  api_->block_set_number(block, a, "speed", 12.25);
  api_->block_set_bool(block, b, "on", true);
  EXPECT_EQ(api_->block_get_number(block, a, "speed"), 12.25);
  EXPECT_EQ(api_->block_get_number(block, b, "speed"), 0.0);
  EXPECT_TRUE(api_->block_get_bool(block, b, "on"));
  EXPECT_FALSE(api_->block_get_bool(block, a, "on"));
  // The same fields through the store's own ids.
  EXPECT_EQ(vexa::block::get_number(block, a, vexa::hash32("speed")), 12.25);

  // A handle stored with a slot maps back to it.
  api_->block_set_handle(block, b, 77);
  EXPECT_EQ(api_->block_get_handle(block, b), 77u);
  EXPECT_EQ(api_->block_get_handle(block, a), 0u);
  EXPECT_EQ(vexa::block::get_slot(block, 77), b);

  // An absent field is logged and answers the failure value.
  const std::string out = logged([&] { EXPECT_EQ(api_->block_get_number(block, a, "missing"), 0.0); });
  EXPECT_FALSE(out.empty());
  vexa::block::destroy(block);
}

}  // namespace

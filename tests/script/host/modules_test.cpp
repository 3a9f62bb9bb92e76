// Module loading order and refusals, and foreign binding dispatch by module.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "script/vexa.script.embedded.h"
#include "host_fixture.h"
#include "tools/pack/assets_parcels.h"
#include "tools/pack/vexa.pack.h"
#include "vexa.bytereader.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// A temporary working folder for the duration of a test.
class Folder {
 public:
  // The loader finds project files relative to the working folder, so the test moves there. That
  // folder belongs to the whole process: the old one is kept for the destructor, and it has to be
  // read before the move. mkdtemp fills in the name in place, which is why the template is a
  // mutable string.
  Folder() {
    std::string tmpl = vexa::test::temp_template("vexa-host");
    dir_ = mkdtemp(tmpl.data());
    old_ = fs::current_path();
    fs::current_path(dir_);
  }
  // Goes back first, then deletes. In the other order the process would stand in a folder that no
  // longer exists, and later relative paths would fail.
  ~Folder() {
    fs::current_path(old_);
    fs::remove_all(dir_);
  }
  // Makes the parent folders, so `mods/ui/assets/sub/list.wren` needs no setup. The stream is a
  // temporary that closes at the end of the statement, so the text is on disk before the loader
  // looks for it.
  void write(const std::string& path, const std::string& text) const {
    fs::create_directories((dir_ / path).parent_path());
    std::ofstream(dir_ / path, std::ios::binary) << text;
  }
  const fs::path& dir() const { return dir_; }

 private:
  fs::path dir_, old_;
};

// The source the loader gives for a name, or "<none>"; frees owned text.
std::string source_of(WrenVM* vm, const char* name) {
  WrenLoadModuleResult r = vexa::script::load_module(vm, name);
  if (!r.source) return "<none>";
  // Copied before onComplete runs, because that callback may free the source.
  std::string text = r.source;
  if (r.onComplete) r.onComplete(vm, name, r);
  return text;
}

using ModulesTest = HostTest;

TEST_F(ModulesTest, EmbeddedModulesByName) {
  uint32_t length = 0;
  const char* vexa_wren = vexa::script::get_embedded_module("vexa.wren", &length);
  ASSERT_NE(vexa_wren, nullptr);
  // Equal lengths mean the embedded text is zero-terminated and holds no zero byte earlier, so it
  // can be used as a C string.
  EXPECT_EQ(length, std::strlen(vexa_wren));
  EXPECT_EQ(source_of(vm, "vexa/"), vexa_wren);
  EXPECT_EQ(source_of(vm, "vexa/vexa"), vexa_wren);
  EXPECT_EQ(source_of(vm, "vexa/version"), "var RuntimeVersion = \"2023.1.0\"\n");
  EXPECT_NE(source_of(vm, "vexa/io").find("class Flags"), std::string::npos);
  EXPECT_EQ(source_of(vm, "vexa/nope"), "<none>");
  EXPECT_EQ(vexa::script::get_embedded_module("nope.wren"), nullptr);
  // Names that begin with `random` never reach the project's files.
  Folder folder;
  folder.write("randomizer.wren", "var x = 1");
  EXPECT_EQ(source_of(vm, "randomizer"), "<none>");
}

TEST_F(ModulesTest, ImportingTheIoModuleCompilesIt) {
  const std::string out = run_ok(
      "import \"vexa/io\" for IO, HandleTag\n"
      "import \"vexa/version\" for RuntimeVersion\n"
      "Sys.print(\"%(HandleTag.atlas) %(HandleTag.set) %(RuntimeVersion)\")\n");
  EXPECT_NE(out.find("27 26 2023.1.0"), std::string::npos) << out;
}

// Every foreign method the engine's modules declare binds to a native: each
// module imports without a missing-method line or an error.
TEST_F(ModulesTest, EveryDeclaredForeignMethodBinds) {
  std::vector<std::string> names = {"vexa/", "vexa/io", "vexa/version"};
  for (uint32_t i = 0; i < vexa::script::embedded::kApiModulesCount; ++i) {
    const std::string path = vexa::script::embedded::kApiModules[i].path;
    // Cuts the five characters of `.wren`, so `draw.wren` is imported as `vexa: draw`. A path
    // without that ending would give a wrong name.
    names.push_back("vexa: " + path.substr(0, path.size() - 5));
  }
  // Three fixed names and at least six from the table. Without this an empty table would let the
  // loop pass having checked almost nothing.
  ASSERT_GE(names.size(), 9u);
  int n = 0;
  for (const std::string& name : names) {
    std::string out;
    // Each import is run from a module of its own. An imported module is loaded once per VM, so
    // one that was already pulled in by an earlier name reports its missing methods there and not
    // under its own name.
    const std::string module = "binds" + std::to_string(n++);
    EXPECT_EQ(run("import \"" + name + "\"\n", &out, module.c_str()), WREN_RESULT_SUCCESS) << name << "\n" << out;
    EXPECT_EQ(out.find("missing bind method"), std::string::npos) << name << "\n" << out;
    EXPECT_EQ(out.find("bind foreign class"), std::string::npos) << name << "\n" << out;
  }
}

TEST_F(ModulesTest, ParcelArtifactsThenScriptAssetsThenFiles) {
  Folder folder;
  folder.write("game/player.wren", "var Where = \"file\"");
  folder.write("level.vexa", "var Where = \"vexa file\"");
  folder.write("both.wren", "var Where = \"file\"");
  EXPECT_EQ(source_of(vm, "game/player"), "var Where = \"file\"");
  // A name that already ends in `.vexa` is looked up as it stands, while `game/player` gets
  // `.wren` added.
  EXPECT_EQ(source_of(vm, "level.vexa"), "var Where = \"vexa file\"");
  EXPECT_EQ(source_of(vm, "missing/thing"), "<none>");
  // A drive path is a plain path despite its colon; a project script named
  // meta is served before the VM's built-in module.
  folder.write("C:/game/main.wren", "var Where = \"drive\"");
  EXPECT_EQ(source_of(vm, "C:/game/main"), "var Where = \"drive\"");
  folder.write("meta.wren", "var Where = \"project meta\"");
  EXPECT_EQ(source_of(vm, "meta"), "var Where = \"project meta\"");

  // A script item of an asset parcel takes the place of the file...
  vexa::pack::Item item{vexa::hash32("both"), vexa::pack::AssetType::script, {}};
  const std::string asset_text = "var Where = \"asset\"";
  item.payload.assign(asset_text.begin(), asset_text.end());
  const auto parcel = vexa::pack::write_asset_parcel({{item.id, "both"}}, {item});
  ASSERT_TRUE(vexa::assets::load_parcel(parcel.data(), parcel.size()));
  // both.wren is still in the folder with the text `file`, so this answer shows the order of the
  // places and not just that the asset was found.
  EXPECT_EQ(source_of(vm, "both"), asset_text);

  // ...and a script artifact of the release parcel takes the place of both.
  vexa::pack::ReleaseParcel release;
  // Seven bytes with no zero at the end. The loader hands out a C string, so the comparison below
  // also shows that it ends the text after the last byte.
  release.types.push_back({"script", {}, {{"both", vexa::pack::Bytes{'v', 'a', 'r', ' ', 'W', '=', '1'}}}});
  const auto release_bytes = vexa::pack::write_release_parcel(release);
  vexa::ByteReader reader(release_bytes.data(), release_bytes.size());
  ASSERT_TRUE(vexa::assets::load_release_parcel(reader));
  EXPECT_EQ(source_of(vm, "both"), "var W=1");

  // Files can be switched off.
  vexa::settings::set_bool(vexa::script::kSettingNoFileModules, true);
  // game/player exists only as a file and is gone once files are off; `both` still comes from the
  // release parcel, which the setting does not touch.
  EXPECT_EQ(source_of(vm, "game/player"), "<none>");
  EXPECT_EQ(source_of(vm, "both"), "var W=1");
}

TEST_F(ModulesTest, ModuleFormNeedsPermissionAStrictFormAndAFileInsideTheFolder) {
  Folder folder;
  folder.write("mods/ui/assets/button.wren", "var Button = 1");
  folder.write("mods/ui/assets/sub/list.wren", "var List = 2");
  folder.write("mods/secret.wren", "var Secret = 3");
  // Maps the module name to its root folder. The file part of an import is looked up in `assets`
  // below it, so `ui: sub/list` means mods/ui/assets/sub/list.wren.
  vexa::script::dev_modules_set("ui", (folder.dir() / "mods/ui").c_str());

  testing::internal::CaptureStdout();
  // The mapping is already there, so this refusal comes from the permission alone, which is off
  // until the setting below is made.
  EXPECT_EQ(source_of(vm, "ui: button"), "<none>");
  std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("vexa / modules / trying to load `ui: button` from a module but external modules are not "
                     "allowed!"),
            std::string::npos)
      << log;

  vexa::settings::set_bool(vexa::hash32("engine.modules.allow"), true);
  EXPECT_EQ(source_of(vm, "ui: button"), "var Button = 1");
  EXPECT_EQ(source_of(vm, "ui: sub/list"), "var List = 2");
  // Permission is not enough: `other` was never mapped to a folder.
  EXPECT_EQ(source_of(vm, "other: button"), "<none>");

  struct Case {
    const char* name;
    const char* log;
  };
  // The first five cases fix which complaint wins when several fit. `ui:` lacks both the space and
  // the file name and is told about the name; `ui :button` is wrong on both sides of the colon and
  // is told about the space after it. The last three try to leave the folder by a leading `..`, by
  // `..` after a real subfolder, and by an absolute path.
  const Case refused[] = {
      {"ui:button",
       "vexa / pakrane / malformed pakrane import!\n > One space is required after `:`\n"
       "  > received `ui:button`\n  > expected `ui: button`\n"},
      {"ui :button",
       "vexa / pakrane / malformed pakrane import!\n > One space is required after `:`\n"
       "  > received `ui :button`\n  > expected `ui: button`\n"},
      {"ui : button",
       "vexa / pakrane / malformed pakrane import!\n > Requires no space before `:`\n"
       "  > received `ui : button`\n  > expected `ui: button`\n"},
      {"ui:",
       "vexa / pakrane / malformed pakrane import!\n > A file name from the module is required:\n"
       "  > received `ui:`\n  > expected `ui: filename`\n"},
      {"ui: ",
       "vexa / pakrane / malformed pakrane import!\n > A file name from the module is required:\n"
       "  > received `ui: `\n  > expected `ui: filename`\n"},
      {"ui: ../secret", "the file part must stay inside the module's folder"},
      {"ui: sub/../../secret", "the file part must stay inside the module's folder"},
      {"ui: /etc/passwd", "the file part must stay inside the module's folder"},
  };
  for (const Case& c : refused) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(source_of(vm, c.name), "<none>") << c.name;
    log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find(c.log), std::string::npos) << c.name << "\n" << log;
  }

  vexa::script::dev_modules_reset();
  // The permission is still on, so it is the dropped mapping that makes the import fail.
  EXPECT_EQ(source_of(vm, "ui: button"), "<none>");
}

// An import that no place has is logged with the module's name, the
// importing file and line, and the engine module of the nearest name (none
// for a name far from every engine module).
TEST_F(ModulesTest, AMissingModuleNamesItsImportSiteAndTheNearestEngineModule) {
  struct Case {
    const char* module;
    const char* nearest;  // empty: no guess
  };
  const Case cases[] = {
      {"vexa: sat2d", "vexa: sat2D"},     // a letter's case
      {"vexa:draw", "vexa: draw"},        // a blank left out
      {"vexa: shape", "vexa: shape2D"},   // a part left out
      {"vexa: render/fnt", "vexa: render/font"},
      {"vexa/i0", "vexa/io"},             // an embedded engine module
      {"vexa: physics", ""},              // begins like one: the nearest anyway
      {"levels/forest", ""},              // the game's own: no guess
  };
  int n = 0;
  for (const Case& c : cases) {
    // The import stands on the third line, which is where the `:3` in the expected site comes
    // from. It sits in a fiber, so the failure is returned by try() and the script as a whole
    // still succeeds.
    const std::string source = std::string("var before = 1\nvar f = Fiber.new {\n  import \"") + c.module +
                               "\"\n}\nSys.print(f.try())\n";
    // A fresh module for each case, since declaring `before` and `f` twice in one module is a
    // compile error. The name also appears in the expected import site.
    const std::string module = "game/level" + std::to_string(++n);
    const std::string out = run_ok(source, module.c_str());
    const std::string site =
        std::string("vexa / modules / no module `") + c.module + "` (imported at " + module + ".wren:3)";
    EXPECT_NE(out.find(site), std::string::npos) << out;
    // The VM's own message, printed from f.try(), comes in addition to the line that the loader
    // logs.
    EXPECT_NE(out.find(std::string("Could not load module '") + c.module + "'."), std::string::npos) << out;
    const std::string guess = "; the engine module of the nearest name is `";
    // Its `nearest` is empty in the table, yet a guess is expected. Only the presence of one is
    // checked, not which module it names.
    if (std::string(c.module) == "vexa: physics") {
      EXPECT_NE(out.find(guess), std::string::npos) << out;
    } else if (*c.nearest) {
      // Site, guess and line end are searched as one piece, so the guess has to follow the site
      // directly. In the branch below, the line end right after the site shows that there is no
      // guess.
      EXPECT_NE(out.find(site + guess + c.nearest + "`\n"), std::string::npos) << out;
    } else {
      EXPECT_NE(out.find(site + "\n"), std::string::npos) << out;
    }
  }
  // Every API module and engine module is its own nearest name.
  for (uint32_t i = 0; i < vexa::script::embedded::kApiModulesCount; ++i) {
    const std::string path = vexa::script::embedded::kApiModules[i].path;
    const std::string name = "vexa: " + path.substr(0, path.size() - 5);
    // An exact name has to win over its neighbours, or a correct import could be answered with
    // another module.
    EXPECT_EQ(vexa::script::nearest_engine_module(name.c_str()), name);
  }
  EXPECT_EQ(vexa::script::nearest_engine_module("vexa/io"), "vexa/io");
  EXPECT_EQ(vexa::script::embedded::kApiModuleNamesCount, vexa::script::embedded::kApiModulesCount);
}

TEST_F(ModulesTest, BuiltInOptionalModulesStillLoad) {
  // The project has no file for either name here, so the loader gives no source and the VM falls
  // back to the modules built into it.
  const std::string out = run_ok(
      "import \"random\" for Random\n"
      "import \"meta\" for Meta\n"
      "Sys.print(Random.new(1).int(10) < 10)\n"
      "Sys.print(Meta.eval(\"1\") == null)\n");
  EXPECT_EQ(out, "true\ntrue\n");
}

// Compile errors and stack-trace entries with the location line that editors
// follow; module-form names have none, engine modules show as [vexa].
TEST_F(ModulesTest, ErrorLinesCarryAnEditorLocation) {
  struct Case {
    WrenErrorType type;
    const char* module;
    const char* message;
    const char* want;
  };
  // The location line depends on the module name. A plain name gets `.wren`, one ending in `.vexa`
  // stays as it is, `vexa/` names become `[vexa]`, and `ui: button` gets no line at all. The drive
  // path has a colon too but still counts as a plain path. A null module is printed as
  // `<unknown>`. Compile errors use `- from`, stack-trace entries `+ from`.
  const Case cases[] = {
      {WREN_ERROR_COMPILE, "game/player", "Expected expression.",
       "[game/player line 12] [Error] Expected expression.\n  - from: game/player.wren:12\n"},
      {WREN_ERROR_COMPILE, "vexa/dev", "oops", "[vexa/dev line 12] [Error] oops\n  - from: [vexa]:12\n"},
      {WREN_ERROR_COMPILE, "levels/one.vexa", "oops",
       "[levels/one.vexa line 12] [Error] oops\n  - from: levels/one.vexa:12\n"},
      {WREN_ERROR_COMPILE, "ui: button", "oops", "[ui: button line 12] [Error] oops\n"},
      {WREN_ERROR_COMPILE, "C:/game/main", "oops", "[C:/game/main line 12] [Error] oops\n  - from: C:/game/main.wren:12\n"},
      {WREN_ERROR_COMPILE, nullptr, "oops", "[<unknown> line 12] [Error] oops\n  - from: <unknown>.wren:12\n"},
      {WREN_ERROR_STACK_TRACE, "game/player", "tick(_)",
       "[game/player line 12] in tick(_)\n  + from: game/player.wren:12\n"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    vexa::script::error_fn(vm, c.type, c.module, 12, c.message);
    // Compared whole and not searched, so an extra location line for `ui: button` would fail.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.want);
  }
}

TEST_F(ModulesTest, ForeignMethodDispatchByModuleName) {
  using vexa::script::bind_foreign_method;
  testing::internal::CaptureStdout();
  // Resolvers of modules that answer for themselves: nothing is logged.
  EXPECT_EQ(bind_foreign_method(vm, "vexa: render/font", "Font", true, "create(_)"), nullptr);
  EXPECT_EQ(bind_foreign_method(vm, "vexa: world_extra", "X", true, "f()"), nullptr);
  EXPECT_EQ(bind_foreign_method(vm, "vexa: ui/button", "Button", true, "f()"), nullptr);
  // Null is the right answer here: the VM then looks among the methods of its own `random` module.
  EXPECT_EQ(bind_foreign_method(vm, "random", "Random", true, "seed_(_)"), nullptr);
  std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(log.find("missing bind method"), std::string::npos) << log;

  // Host tables.
  EXPECT_NE(bind_foreign_method(vm, "vexa: id", "ID", true, "uuid()"), nullptr);
  EXPECT_NE(bind_foreign_method(vm, "vexa: settings", "Settings", true, "get(_,_)"), nullptr);
  // The same native serves both the `vexa: vx` module and IO in `vexa/io`, under different
  // signatures.
  EXPECT_EQ(bind_foreign_method(vm, "vexa: vx", "VX", true, "parse_bytes(_,_)"), &vexa::script::vx_parse_binding);
  EXPECT_EQ(bind_foreign_method(vm, "vexa/io", "IO", true, "parse_vx(_,_)"), &vexa::script::vx_parse_binding);

  // A class or signature the tables do not know ends in the missing-method log.
  testing::internal::CaptureStdout();
  // First a known module with an unknown class, then a known class with an unknown signature. Both
  // give null and both are logged.
  EXPECT_EQ(bind_foreign_method(vm, "vexa: string", "Other", true, "wrap(_)"), nullptr);
  EXPECT_EQ(bind_foreign_method(vm, "vexa: id", "ID", true, "nope()"), nullptr);
  log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("missing bind method / module:`vexa: string` className:`Other` is_static:`true` "
                     "signature:`wrap(_)`"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("signature:`nope()`"), std::string::npos) << log;

  // Foreign classes: plug-in modules get none and a log line.
  testing::internal::CaptureStdout();
  const WrenForeignClassMethods plugin = vexa::script::bind_foreign_class(vm, "my plugin", "Thing");
  // `vexa: render` gets no allocator either, but silently; the log is checked for both.
  const WrenForeignClassMethods render = vexa::script::bind_foreign_class(vm, "vexa: render", "Thing");
  log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(plugin.allocate, nullptr);
  EXPECT_EQ(render.allocate, nullptr);
  EXPECT_NE(log.find("bind foreign class / module:`my plugin` class_name:`Thing`"), std::string::npos) << log;
  EXPECT_EQ(log.find("module:`vexa: render`"), std::string::npos) << log;
  EXPECT_NE(vexa::script::bind_foreign_class(vm, "vexa/io", "Regex").allocate, nullptr);
}

TEST_F(ModulesTest, IoResolverGroupsInOrder) {
  using vexa::script::bind_foreign_method;
  auto bind = [&](const char* cls, const char* sig) { return bind_foreign_method(vm, "vexa/io", cls, true, sig); };
  // destroy(_) means three different things by class.
  const auto set_destroy = bind("Set", "destroy(_)");
  const auto client_destroy = bind("Client", "destroy(_)");
  const auto server_destroy = bind("Server", "destroy(_)");
  ASSERT_NE(set_destroy, nullptr);
  ASSERT_NE(client_destroy, nullptr);
  ASSERT_NE(server_destroy, nullptr);
  // The signature is the same in the three classes, so a resolver that matched on the signature
  // before the class would hand out one function and destroy the wrong kind of object.
  EXPECT_NE(set_destroy, client_destroy);
  EXPECT_NE(client_destroy, server_destroy);
  // An IO static's signature declared in another class resolves to the IO binding.
  EXPECT_EQ(bind("Set", "exists(_)"), bind("IO", "exists(_)"));
  // Two different signatures in two classes share one binding.
  EXPECT_EQ(bind("Proc", "pid(_)"), bind("IO", "tray(_,_)"));
  EXPECT_NE(bind("Ptr", "valid()"), bind("Set", "valid(_)"));
  EXPECT_EQ(bind("Set", "nothing_like_this()"), nullptr);
}

}  // namespace

// The script module "vexa: assets" through the script host: databases filled
// from a temporary project, information Maps, lists, tags, lookups,
// needs-compile queries, the cache round trip, the checks on database handles
// and arguments, development parcel artifacts, scripts, font jobs and Strings.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "assets/vexa.assets.h"
#include "host_fixture.h"
#include "script/vexa.script.assets.h"
#include "support/temp_folder.h"
#include "tools/pack/assets_parcels.h"
#include "tools/pack/font_compiler.h"

namespace fs = std::filesystem;

namespace {

// What the script printed: the output without the engine's log lines.
std::string printed(const std::string& out) {
  // Splits on newlines and puts one back after each kept line, so text whose last line lacks a
  // newline gains one. Only a prefix at the very start of a line drops it; the same words further
  // along a line stay in the result.
  std::istringstream in(out);
  std::string line, kept;
  while (std::getline(in, line))
    if (line.rfind("vexa / ", 0) != 0) kept += line + "\n";
  return kept;
}

// Holds a small project on disk, not a database. Each script that wants a database builds one by
// starting with prelude(), so every test scans the files afresh, and files written by a test
// before its script runs can still take part.
class AssetsModule : public HostTest {
 protected:
  // The base fixture goes first. The four files give five records once scanned, because the folder
  // ui/ gets a record of its own: that is the 5 several tests count. menu.ui.vx has a double
  // extension and README has none, which covers both edges of how names are split.
  void SetUp() override {
    HostTest::SetUp();
    ASSERT_TRUE(folder.ok());
    root = folder.file("project");
    put("hero.png", "png bytes");
    put("ui/menu.ui.vx", "menu = 1");
    put("ui/menu.png", "png");
    put("README", "read me");
  }
  void TearDown() override {
    // The compiler is set for the whole program, not for one host, so it is cleared here.
    // FontJobsRunInParallel expects to start without one, and a leftover would change its first
    // answers.
    vexa::script::assets::set_font_compiler(nullptr);
    HostTest::TearDown();
  }
  // Names are relative to the project root. A name such as "../hero.bin" lands beside the project
  // in the temporary folder, outside what prelude() scans, so such files don't disturb the record
  // counts. Missing parent folders are created first because opening a stream doesn't create them.
  // The stream is a temporary, closed and flushed by the end of the statement.
  void put(const std::string& name, const std::string& text) {
    const fs::path p = fs::path(root) / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  // The script prelude: a database over the project in `db`. A scan lists a
  // folder's entries folders first, then files, each by name, and a folder's
  // contents right after it.
  std::string prelude() const {
    // The paths are pasted into Wren string literals as they are, so they must hold no quote,
    // backslash or percent sign. `names` turns a list of information Maps into asset names; map is
    // lazy in Wren, and toList makes it a List that prints its elements.
    return "import \"vexa: assets\" for Assets, Strings\n"
           "var db = Assets.db_init()\n"
           "Assets.db_add_root(db, \"" + root + "\", \"game/\", \"" + folder.file("times.vx") + "\")\n"
           "var names = Fn.new {|infos| infos.map {|i| i[\"asset\"] }.toList }\n";
  }

  vexa::test::TempFolder folder{"vexa-assets-module"};
  std::string root;
};

TEST_F(AssetsModule, InformationMapOfARecord) {
  // The lookup by id is given the full asset name, extensions included, yet the record's own id
  // has them stripped: game/ui/menu.ui.vx gives id game/ui/menu, ext vx and subtype ui. README has
  // no extension to strip, so its id is its whole name.
  const std::string out = run_ok(prelude() +
                                 "var info = Assets.db_asset_from_id(db, \"game/ui/menu.ui.vx\")\n"
                                 "for (k in [\"id\", \"asset\", \"ext\", \"subtype\", \"prefix\"]) Sys.print(\"%(k)=%(info[k])\")\n"
                                 "Sys.print(info[\"path\"].endsWith(\"/project/ui/menu.ui.vx\"))\n"
                                 "Sys.print(info[\"meta_uuid\"].count)\n"
                                 "Sys.print(info.count)\n"
                                 "Sys.print(Assets.db_asset_from_uuid(db, info[\"meta_uuid\"])[\"asset\"])\n"
                                 "Sys.print(Assets.db_asset_from_path(db, info[\"path\"])[\"asset\"])\n"
                                 "Sys.print(Assets.db_asset_from_uuid(db, \"not a uuid\"))\n"
                                 "Sys.print(Assets.db_asset_from_id(db, \"game/nothing\"))\n"
                                 "Sys.print(Assets.db_asset_from_id(db, \"game/README\")[\"id\"])\n");
  // 36 is the length of a UUID in text form with its hyphens. The 7 is the number of keys: the
  // five printed by the loop plus path and meta_uuid, so a key added to the Map must be counted
  // here. Unknown ids and malformed UUIDs answer null instead of aborting.
  EXPECT_EQ(printed(out), "id=game/ui/menu\nasset=game/ui/menu.ui.vx\next=vx\nsubtype=ui\nprefix=game/\ntrue\n36\n7\n"
                     "game/ui/menu.ui.vx\ngame/ui/menu.ui.vx\nnull\nnull\ngame/README\n")
      << out;
}

TEST_F(AssetsModule, ListsAndFolders) {
  // After the database come filters for extension, subtype and a folder on disk. null means no
  // filter, but an empty subtype in list does filter: hero.png and menu.png have none, and still
  // the count is 0. For list_folders, null and the empty string give the same answer.
  const std::string out = run_ok(prelude() +
                                 "Sys.print(names.call(Assets.list(db)))\n"
                                 "Sys.print(names.call(Assets.list(db, \"png\")))\n"
                                 "Sys.print(names.call(Assets.list(db, \"vx\", \"ui\")))\n"
                                 "Sys.print(Assets.list(db, \"png\", \"\").count)\n"
                                 "Sys.print(names.call(Assets.list(db, \"png\", null, \"" + root + "/ui\")))\n"
                                 "Sys.print(names.call(Assets.list_folders(db, null, false)))\n"
                                 "Sys.print(names.call(Assets.list_folders(db, \"\", false)))\n"
                                 "Sys.print(Assets.list_folders(db, \"x\", true).count)\n");
  // README comes before hero.png because names compare by character code, where capitals precede
  // small letters.
  EXPECT_EQ(printed(out), "[game/ui/, game/ui/menu.png, game/ui/menu.ui.vx, game/README, game/hero.png]\n"
                     "[game/ui/menu.png, game/hero.png]\n"
                     "[game/ui/menu.ui.vx]\n"
                     "0\n"
                     "[game/ui/menu.png]\n"
                     "[game/ui/]\n[game/ui/]\n0\n")
      << out;
}

TEST_F(AssetsModule, TagsThroughLists) {
  std::string out;
  // Both the add and the lookup receive ["a", 1, "a", "b"]. The number is skipped and the repeated
  // tag is stored once. The lookup from a list matches records with any of the tags, and hero.png,
  // which has both a and b, still appears once.
  ASSERT_EQ(run(prelude() +
                    "Assets.db_add_tags(db, \"game/hero.png\", [\"a\", 1, \"a\", \"b\"])\n"
                    "Assets.db_add_tags(db, \"game/ui/menu.png\", [\"b\"])\n"
                    "Sys.print(Assets.db_get_tags(db, \"game/hero.png\"))\n"
                    "Sys.print(Assets.db_get_tagged(db, \"b\"))\n"
                    "Sys.print(Assets.db_get_tagged_from_list(db, [\"a\", 1, \"a\", \"b\"]))\n"
                    "Assets.db_remove_tags(db, \"game/hero.png\", [\"a\"])\n"
                    "Sys.print(Assets.db_get_tagged(db, \"a\"))\n"
                    "Sys.print(Assets.db_get_tags(db, \"game/nothing\"))\n",
                &out),
            WREN_RESULT_SUCCESS)
      << out;
  EXPECT_EQ(printed(out), "[a, b]\n[game/hero.png, game/ui/menu.png]\n[game/hero.png, game/ui/menu.png]\n[]\n[]\n")
      << out;
  // The number in each tag list is skipped with one warning per call that met it.
  size_t warnings = 0;
  // Counts in the raw output, since printed() drops log lines. Starting each search one past the
  // last hit keeps it from finding the same warning again. Two calls met a number, db_add_tags for
  // hero.png and db_get_tagged_from_list, hence 2.
  for (size_t at = out.find("list of tags should be a list of strings"); at != std::string::npos;
       at = out.find("list of tags should be a list of strings", at + 1))
    ++warnings;
  EXPECT_EQ(warnings, 2u) << out;
}

TEST_F(AssetsModule, NeedsCompileAndRemove) {
  // Modified state is kept separately for each name such as "img". A name never used before
  // reports every record, so "other" still gives 5 after hero.png was marked unmodified for "img".
  // Here an empty or 0 subtype means no filter, unlike the empty subtype in Assets.list.
  const std::string out = run_ok(prelude() +
                                 "Sys.print(names.call(Assets.modified(db, \"img\", \"png\")))\n"
                                 "Assets.unmodified(db, \"img\", \"game/hero.png\")\n"
                                 "Sys.print(names.call(Assets.modified(db, \"img\", \"png\")))\n"
                                 "Sys.print(names.call(Assets.modified(db, \"img\", \"png\", \"\")))\n"
                                 "Sys.print(names.call(Assets.modified(db, \"img\", null, \"ui\")))\n"
                                 "Sys.print(Assets.modified(db, \"other\").count)\n"
                                 "Assets.modify(db, \"img\", \"game/hero.png\")\n"
                                 "Sys.print(Assets.modified(db, \"img\", \"png\", 0, \"" + root + "\").count)\n"
                                 "Sys.print(Assets.db_remove_item(db, \"game/nothing\"))\n"
                                 "Sys.print(Assets.db_remove_item(db, \"game/README\"))\n"
                                 "Sys.print(Assets.list(db).count)\n"
                                 "Assets.db_commit_post(db)\n");
  // The 2 shows that modify undid unmodified for hero.png. Removing an unknown item answers false
  // and changes nothing; removing README answers true and takes the list from five records to
  // four.
  EXPECT_EQ(printed(out), "[game/ui/menu.png, game/hero.png]\n[game/ui/menu.png]\n[game/ui/menu.png]\n[game/ui/menu.ui.vx]\n5\n2\n"
                     "false\ntrue\n4\n")
      << out;
  EXPECT_TRUE(fs::exists(folder.file("times.vx")));
}

TEST_F(AssetsModule, CacheRoundTripAndDefault) {
  // The second database is created before the default is asked for, which shows that the first one
  // made stays the default until db_default_set changes it. Wren's 0..3 includes both ends, so
  // four characters are printed.
  const std::string out = run_ok(prelude() +
                                 "var other = Assets.db_init()\n"
                                 "Sys.print(Assets.db_default() == db)\n"
                                 "var bytes = Assets.db_compile(db)\n"
                                 "Sys.print(bytes[0..3])\n"
                                 "var copy = Assets.db_parse(bytes)\n"
                                 "Sys.print(copy != db && copy != other && copy != 0)\n"
                                 "Sys.print(Assets.list(copy).count)\n"
                                 "Sys.print(Assets.db_asset_from_id(copy, \"game/hero.png\")[\"path\"] == \"\")\n"
                                 "Assets.db_default_set(other)\n"
                                 "Sys.print(Assets.db_default() == other)\n"
                                 "Sys.print(Assets.db_parse(\"nope\"))\n");
  // The parsed copy keeps all five records under a new handle, but their paths are empty. Bytes
  // that aren't a cache answer 0, a value that Assets.list refuses as a handle.
  EXPECT_EQ(printed(out), "true\nASDB\ntrue\n5\ntrue\ntrue\n0\n")
      << out;
}

TEST_F(AssetsModule, BadHandlesAndArgumentsAbortTheFiber) {
  struct Case {
    const char* call;
    const char* error;
  };
  // Checks happen in layers. 4242 is a valid number but names no database, so the handle lookup
  // refuses it; -1 already fails the range check, whose upper end is 2^32 - 1. Strings.add_ starts
  // its range at 1, so 0 is refused there as a number. The font job [1, 2] fails on its length
  // before its elements matter.
  const Case cases[] = {
      {"Assets.list(0)", "Assets.list expects a live database handle, got 0"},
      {"Assets.list(4242)", "Assets.list expects a live database handle, got 4242"},
      {"Assets.db_add_root(77, \"a\", \"b\", \"c\")", "Assets.db_add_root expects a live database handle, got 77"},
      {"Assets.modified(-1, \"q\")", "Assets.modified expects an integer from 0 to 4294967295, got -1"},
      {"Assets.db_default_set(\"x\")", "Assets.db_default_set expects a number"},
      {"Assets.db_get_tags(db, 5)", "Assets.db_get_tags expects a string"},
      {"Assets.db_add_tags(db, \"game/hero.png\", \"a\")", "Assets.db_add_tags expects a list"},
      {"Assets.list_folders(db, null, 1)", "Assets.list_folders expects a bool"},
      {"Assets.db_add_item(db, \"a\", \"b\", null)", "Assets.db_add_item expects a bool"},
      {"Assets.get_data(1, \"x\")", "Assets.get_data expects a string"},
      {"Strings.add_(0, \"x\")", "Strings.add_ expects an integer from 1 to 4294967295, got 0"},
      {"Assets.compile_fonts([[1, 2]], false, false)", "Assets.compile_fonts expects each job as a List of 7 elements"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    // Each case gets its own module because the prelude declares `db` and `names` at the top
    // level, and Wren refuses to define a module variable twice.
    const std::string module = "case" + std::to_string(n++);
    // try() catches the abort and returns its message, so the script itself ends normally and
    // run_ok can be used for a call that fails.
    const std::string out =
        run_ok(prelude() + "var f = Fiber.new { " + c.call + " }\nSys.print(f.try())\n", module.c_str());
    EXPECT_NE(out.find(c.error), std::string::npos) << out;
  }
}

TEST_F(AssetsModule, StringsAddAndGet) {
  // The first text stored under a key wins: the second add_ returns the same key but leaves
  // "first" in place. A key never added gives null.
  const std::string out = run_ok(
      "import \"vexa: assets\" for Strings\n"
      "Sys.print(Strings.add_(123456, \"first\"))\n"
      "Sys.print(Strings.add_(123456, \"second\"))\n"
      "Sys.print(Strings.get(123456))\n"
      "Sys.print(Strings.get(654321))\n");
  EXPECT_EQ(out, "123456\n123456\nfirst\nnull\n");
}

TEST_F(AssetsModule, DevelopmentParcelArtifactsAndHandles) {
  // The length is passed explicitly because the text holds a zero byte; without it the string
  // would end after "hero". The script later checks all 10 bytes and the zero at index 4, so a
  // binding that stopped at the terminator would fail.
  put("../hero.bin", std::string("hero\0bytes", 10));
  vexa::pack::DevParcel parcel;
  // The parcel stores the path of hero.bin under the type and name used by get_data, so that file
  // must still exist when the script asks for it.
  parcel.types = {{"texture", "", {{"hero", folder.file("hero.bin")}}}};
  const vexa::pack::Bytes bytes = vexa::pack::write_dev_parcel(parcel);
  std::ofstream(folder.file("dev.parcel"), std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)bytes.size());
  // Each get_data reads the artifact's file into a fresh buffer; the binding
  // frees it (the leak checker of the sanitized build fails the test otherwise).
  const std::string out = run_ok(
      "import \"vexa: assets\" for Assets\n"
      "Sys.print(Assets.dev_load_parcel(\"" + folder.file("dev.parcel") + "\"))\n"
      "var a = Assets.get_data(\"texture\", \"hero\")\n"
      "var b = Assets.get_data(\"texture\", \"hero\")\n"
      "Sys.print([a.count, a == b, a.bytes[4]])\n"
      "Sys.print(Assets.get_data(\"texture\", \"none\") == \"\")\n"
      "Sys.print(Assets.get_handle(\"texture\", \"hero\"))\n"
      "Assets.set_handle(\"texture\", \"hero\", 99)\n"
      "Sys.print(Assets.get_handle(\"texture\", \"hero\"))\n"
      "Sys.print(Assets.get_block(\"texture\"))\n");
  // The comparison starts at the first brace, the start of the Map that dev_load_parcel answers,
  // which leaves out anything logged before it. A handle reads 0 until set_handle stores one.
  EXPECT_EQ(out.substr(out.find("{")), "{texture: []}\n[10, true, 0]\ntrue\n0\n99\n0\n") << out;
}

TEST_F(AssetsModule, UnreadableOrForeignParcelsAreRefused) {
  put("../foreign.parcel", "NOTAPARCEL");
  testing::internal::CaptureStderr();
  // The last print is reached only if neither refusal aborts the fiber.
  const std::string out = run_ok(
      "import \"vexa: assets\" for Assets\n"
      "Assets.load_parcel(\"" + folder.file("missing.parcel") + "\")\n"
      "Assets.load_parcel(\"" + folder.file("foreign.parcel") + "\")\n"
      "Sys.print(\"still running\")\n");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(printed(out), "still running\n") << out;
  // The two streams are joined so that the check holds whichever of them carries the message.
  const std::string all = out + err;
  EXPECT_NE(all.find("The data for the parcel being parsed was null!"), std::string::npos) << all;
  EXPECT_NE(all.find("The data does not contain a valid vexa asset (header mismatch, expected `VEXA`)"),
            std::string::npos)
      << all;
}

// A parcel that cannot be read or holds no parcel (a start-up parcel
// included, named as such) is a logged refusal the script sees as false,
// never an assertion; a good one answers true.
TEST_F(AssetsModule, LoadParcelAnswersWhetherTheParcelWasLoaded) {
  const vexa::pack::Bytes good = vexa::pack::write_asset_parcel(
      {{vexa::hash32("blob"), "blob"}}, {{vexa::hash32("blob"), vexa::pack::AssetType::bytes, {'b', 'l', 'o', 'b'}}});
  const std::string whole(good.begin(), good.end());
  put("../good.parcel", whole);
  // Only the last 6 bytes go, so the header is still right and the refusal must come from the
  // check of the contents: this case expects "corrupt" where the foreign one expects a header
  // mismatch.
  put("../cut.parcel", whole.substr(0, whole.size() - 6));
  put("../foreign.parcel", "NOTAPARCEL");
  // Two bytes that agree with the start of the expected header, to check that a file shorter than
  // the header is refused as a mismatch. The empty file takes the same path: it was read, so it
  // isn't reported as null data.
  put("../short.parcel", "VE");
  put("../empty.parcel", "");
  // A game's own start-up parcel, which holds an item of its own.
  vexa::pack::EntryParcel entry;
  entry.release_parcel = vexa::pack::write_empty_release_parcel();
  entry.entry_script = "main";
  entry.renderer_script = "none";
  // This name occurs in no other parcel here, so looking it up at the end tells whether the
  // refused start-up parcel left anything behind.
  entry.items.push_back({vexa::hash32("startup-blob"), vexa::pack::AssetType::bytes, {'s', 'u'}});
  const vexa::pack::Bytes startup = vexa::pack::write_entry_parcel(entry);
  put("../entry.parcel", std::string(startup.begin(), startup.end()));
  // A folder exists but can't be read as a file, which separates "could not be read" from "no such
  // file".
  fs::create_directories(folder.file("folder.parcel"));
  // `logged` is a part of the expected refusal message; a null pointer marks the case that should
  // load, for which no message is checked.
  struct Case {
    const char* file;
    const char* answer;
    const char* logged;
  } cases[] = {
      {"missing.parcel", "false", "(no such file): The data for the parcel being parsed was null!"},
      {"folder.parcel", "false", "(the file could not be read): The data for the parcel being parsed was null!"},
      {"foreign.parcel", "false", "The data does not contain a valid vexa asset (header mismatch, expected `VEXA`)"},
      {"short.parcel", "false", "The data does not contain a valid vexa asset (header mismatch, expected `VEXA`)"},
      {"empty.parcel", "false", "The data does not contain a valid vexa asset (header mismatch, expected `VEXA`)"},
      {"cut.parcel", "false", "vexa / assets / parcel / the parcel is corrupt; nothing was added"},
      {"entry.parcel", "false",
       "vexa / assets / parcel / the parcel is a start-up parcel (entry.parcel), which load_parcel does not take; "
       "nothing was added"},
      {"good.parcel", "true", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = folder.file(c.file);
    testing::internal::CaptureStderr();
    // The file name goes into the module name so that each import of Assets defines its variable
    // in a fresh module.
    const std::string out = run_ok("import \"vexa: assets\" for Assets\nSys.print(Assets.load_parcel(\"" + path + "\"))\n",
                                   (std::string("load_") + c.file).c_str());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(printed(out), std::string(c.answer) + "\n") << out;
    EXPECT_EQ(err.find("[debug assert]"), std::string::npos) << err;
    // The remaining checks look for a refusal, so the good parcel stops here.
    if (!c.logged) continue;
    EXPECT_NE(out.find(c.logged), std::string::npos) << out;
    EXPECT_NE(out.find("vexa / assets / load_parcel / refused `" + path + "`"), std::string::npos) << out;
  }
  // cut.parcel was made from the same blob, so this line speaks only for good.parcel having been
  // loaded; it is the next line that shows a refusal adding nothing.
  EXPECT_TRUE(vexa::assets::has_bytes(vexa::hash32("blob")));
  EXPECT_FALSE(vexa::assets::has_bytes(vexa::hash32("startup-blob")));
}

TEST_F(AssetsModule, ScriptsByModuleName) {
  // A known module name answers the module's source text, and an unknown one answers null, not an
  // empty string.
  const std::string out = run_ok(
      "import \"vexa: assets\" for Assets\n"
      "Sys.print(Assets.get_script(\"vexa/semver\").contains(\"class\"))\n"
      "Sys.print(Assets.get_script(\"no/such/module\"))\n");
  EXPECT_EQ(printed(out), "true\nnull\n") << out;
}

// Adapts the packing tool's compiler to the function type the script module accepts. The two sides
// have their own option and range types, so fields are copied one by one, with glyph_size becoming
// cell_size. It works only on its arguments and locals, so calls running at once share nothing
// through it.
bool pack_compiler(const char* input, const char* output, const vexa::script::assets::FontCompileOptions& o,
                   const vx::Array<vexa::script::assets::FontRange>& codepoints,
                   const vx::Array<vexa::script::assets::FontRange>& glyphs) {
  vexa::pack::FontCompileOptions options;
  options.page_size = o.page_size;
  options.cell_size = o.glyph_size;
  options.pixel_range = o.pixel_range;
  options.verbose = o.verbose;
  options.debug = o.debug;
  std::vector<vexa::pack::GlyphRange> cp, gi;
  for (const auto& r : codepoints) cp.push_back({r.first, r.last});
  for (const auto& r : glyphs) gi.push_back({r.first, r.last});
  return vexa::pack::compile_font(input, output, options, cp, gi);
}

TEST_F(AssetsModule, FontJobsRunInParallel) {
  const std::string dejavu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  // The test needs this system font; on a machine without it the test fails here and isn't
  // skipped.
  ASSERT_TRUE(fs::exists(dejavu));
  // A job is a List of seven elements ending in the code point ranges and the glyph ranges. This
  // one asks for code points 65 to 70, the letters A to F, and no glyph ranges; job2 does the
  // reverse and selects by glyph index.
  const std::string job = "[\"" + dejavu + "\", \"" + folder.file("a.font") + "\", 128, 24, 4, [[65, 70]], []]";
  const std::string bad = "[\"" + folder.file("missing.ttf") + "\", \"" + folder.file("b.font") + "\", 128, 24, 4, [[65, 70]], []]";
  const std::string job2 = "[\"" + dejavu + "\", \"" + folder.file("c.font") + "\", 128, 24, 4, [], [[1, 4]]]";
  // The failing job sits between two good ones, so the answers show both that results keep the
  // order of the jobs and that one failure doesn't stop the rest.
  const std::string script = "import \"vexa: assets\" for Assets\n"
                             "Sys.print(Assets.compile_fonts([], false, false))\n"
                             "Sys.print(Assets.compile_fonts([" + job + ", " + bad + ", " + job2 + "], false, false))\n";
  // Without a compiler in the program every job answers false.
  std::string out = run_ok(script);
  EXPECT_EQ(printed(out), "[]\n[false, false, false]\n")
      << out;
  vexa::script::assets::set_font_compiler(pack_compiler);
  // The same script runs again under another module name, since its import would otherwise define
  // Assets a second time.
  out = run_ok(script, "with_compiler");
  // The packing tool's compiler says why the missing font failed in lines of its own.
  EXPECT_EQ(printed(out).rfind("[true, false, true]\n"), printed(out).size() - 20) << out;
  std::ifstream in(folder.file("a.font"), std::ios::binary);
  // Zeroed first, so a file that is missing or too short leaves zeros and fails the comparison.
  // The string below is built with a length of 8 because the array has no terminator.
  char magic[8] = {};
  in.read(magic, 8);
  EXPECT_EQ(std::string(magic, 8), "VEXAF0NT");
  EXPECT_TRUE(fs::exists(folder.file("c.font")));
  // A failed job must leave no output file behind.
  EXPECT_FALSE(fs::exists(folder.file("b.font")));
}

}  // namespace

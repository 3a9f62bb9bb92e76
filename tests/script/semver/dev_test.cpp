// The development front end of vexa/dev and its Wren-side helpers (vx reader,
// writer and flattener, string and path helpers), run through the script host.
#include <openssl/evp.h>
#include <unistd.h>
#include <zip.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "io/vexa.http.h"
#include "io/vexa.http.server.h"
#include "script/host/host_fixture.h"
#include "script/semver/rows.h"
#include "support/temp_folder.h"

namespace {

// Exercises the `vexa/dev` script module at three levels, each fixture building on the one before.
// DevTest evaluates single expressions after this prelude and compares their text. DevFrontEndTest
// runs whole command lines against a temporary project and module cache, and DevInstallTest adds a
// local HTTP registry from which runtimes are installed and then started. In the prelude, `Try`
// turns an abort into a result that a row can compare, and `Dump` prints nested maps and lists
// with sorted keys.
const char* kDevImports =
    "import \"vexa/dev\" for Runtime, ProjectPaths, Target, VX, Str\n"
    "import \"vexa/version\" for RuntimeVersion\n"
    "var Try = Fn.new {|fn|\n"
    "  var fiber = Fiber.new(fn)\n"
    "  var result = fiber.try()\n"
    "  return fiber.error != null ? \"abort: %(fiber.error)\" : result\n"
    "}\n"
    // Maps with their keys in order, so that the text does not depend on hashing.
    "var Dump\n"
    "Dump = Fn.new {|v|\n"
    "  if (v is Map) {\n"
    "    var keys = v.keys.toList\n"
    "    keys.sort {|a, b| Str.compare(a, b) < 0 }\n"
    "    return \"{\" + keys.map {|k| \"%(k): %(Dump.call(v[k]))\" }.join(\", \") + \"}\"\n"
    "  }\n"
    "  if (v is List) return \"[\" + v.map {|x| Dump.call(x) }.join(\", \") + \"]\"\n"
    "  return \"%(v)\"\n"
    "}\n";

// Creates the parent folders first, since opening a stream does not. An existing file is replaced,
// and binary mode keeps line endings as given. The stream is a temporary, so the file is closed
// and complete when the function returns.
void write_file(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

class DevTest : public RowsTest {
 protected:
  // Each row pairs an expression with its expected text; the prelude goes in front so that rows
  // can use `Try`, `Dump` and the imported classes.
  void expect_rows(const Rows& rows) { expect_rows_after(kDevImports, rows); }
};

TEST_F(DevTest, StrHelpers) {
  // Splitting keeps empty pieces, so a trailing separator adds one and an empty string gives one.
  // Replacement goes from the left without overlap: "aaa" with "aa" as the pattern becomes "ba".
  // Comparison answers a difference and not just a sign: "az" against "aa" is 25, so callers
  // should test against zero. A file name without a dot is returned whole as its extension. Sizes
  // change unit only above 1024, so 1024 stays in bytes and 1100 / 1024 is shown as 1.074 Kb.
  expect_rows({
      {"Str.split(\"a,b,,c\", \",\")", "[a, b, , c]"},
      {"Str.split(\"a::b::\", \"::\")", "[a, b, ]"},
      {"Str.split(\"abc\", \",\")", "[abc]"},
      {"Str.split(\"\", \",\").count", "1"},
      {"Try.call { Str.split(null, \",\") }", "abort: null string in Str.split"},
      {"Str.split_lines(\"a\\r\\nb\\nc\")", "[a, b, c]"},
      {"Try.call { Str.split_lines(null) }", "abort: null string in Str.split_lines"},
      {"\"[\" + Str.trim(\" \\t\\n a b \\n\") + \"]\"", "[a b]"},
      {"Try.call { Str.trim(null) }", "abort: null string in Str.trim"},
      {"Str.replace(\"a-b-c\", \"-\", \"+\")", "a+b+c"},
      {"Str.replace(\"aaa\", \"aa\", \"b\")", "ba"},
      {"Try.call { Str.replace(null, \"a\", \"b\") }", "abort: null string in Str.replace"},
      {"Str.compare(\"abc\", \"abd\")", "-1"},
      {"Str.compare(\"b\", \"a\")", "1"},
      {"Str.compare(\"ab\", \"abc\")", "-1"},
      {"Str.compare(\"abc\", \"abc\")", "0"},
      {"Str.compare(\"az\", \"aa\")", "25"},
      {"Str.path_directory(\"a/b/c.wren\")", "a/b"},
      {"\"[\" + Str.path_directory(\"c.wren\") + \"]\"", "[]"},
      {"Str.path_filename(\"a/b/c.d.wren\")", "c.d.wren"},
      {"Str.path_extension(\"a/b/c.d.wren\")", "wren"},
      {"Str.path_extension(\"a/b/name\")", "name"},
      {"Str.path_extensionless(\"a/b/c.d.wren\")", "a/b/c.d"},
      {"Str.path_extensionless(\"c.wren\")", "c"},
      {"Str.path_extensionless(\"a/name\")", "a/name"},
      {"Str.bytes_formatted(0)", "0 bytes"},
      {"Str.bytes_formatted(1024)", "1024 bytes"},
      {"Str.bytes_formatted(1100)", "1.074 Kb"},
      {"Str.bytes_formatted(1536, 1)", "1.5 Kb"},
      {"Str.bytes_formatted(5 * 1024 * 1024 * 1024)", "5 GB"},
  });
}

TEST_F(DevTest, VxReaderTakesBareValuesAndComments) {
  // Pairs may be separated by line ends, spaces or commas, keys may be quoted, and `=` and `:`
  // both assign. A bare word that is not a number, true or false reads as null. Errors give line
  // and column counted from zero, then the character's code: `}` is 125, `=` is 61, and the end of
  // the input is -1. For an unclosed key the column is that of the `=` that ended the search, 4 in
  // the row here.
  expect_rows({
      // Pairs on their own lines, values without quotes, a comment line.
      {"Dump.call(VX.parse(\"a = 1\\n// note = 5\\nb = true\\nc = null\\nd = -2.5\\ne = false\"))",
       "{a: 1, b: true, c: null, d: -2.5, e: false}"},
      {"VX.parse(\"a = 1\\n// note\\nb = 2\")[\"a\"] is Num", "true"},
      {"VX.parse(\"a = word\")[\"a\"]", "null"},
      {"Dump.call(VX.parse(\"name = \\\"some text\\\" // trailing\\r\\nn = 3\"))", "{n: 3, name: some text}"},
      {"Dump.call(VX.parse(\"node = { x = 1 y = [1 2, \\\"three\\\"] } \\\"quoted key\\\" : 4\"))",
       "{node: {x: 1, y: [1, 2, three]}, quoted key: 4}"},
      {"VX.parse(\"{\\\"releases\\\": [{\\\"version\\\": \\\"1.0.0\\\"}, {\\\"version\\\": \\\"0.9.0\\\"}]}\")",
       "{releases: [{version: 1.0.0}, {version: 0.9.0}]}"},
      {"VX.parse(\"[1, 2]\")", "[1, 2]"},
      {"VX.parse(\"key   = 1\")[\"key\"]", "1"},
      {"VX.parse(null)", "null"},
      {"VX.parse(false)", "null"},
      {"Try.call { VX.parse(\"a = \") }", "abort: unexpected `end of file` at line 0:4 (-1)"},
      {"Try.call { VX.parse(\"a = 1\\n}\") }", "abort: unexpected `}` at line 1:0 (125)"},
      {"Try.call { VX.parse(\"= 1\") }", "abort: unexpected `=` at line 0:0 (61)"},
      {"Try.call { VX.parse(\"ab\\\"c = 1\") }", "abort: closing quote without open quote for key at line 0:2"},
      {"Try.call { VX.parse(\"\\\"ab = 1\") }",
       "abort: unclosed quotes for key at line 0:4, a \" is missing here"},
      {"Try.call { VX.parse(\"a = { b = 1\") }", "abort: unexpected `end of file` at line 0:11 (-1)"},
  });
}

TEST_F(DevTest, VxWriterAndFlatten) {
  // By default the root is written without braces, between line feeds; the second argument sets
  // the indent and a third argument of true adds the root braces. A key holding a colon is quoted,
  // since the reader would otherwise take the colon as an assignment. The round trip goes through
  // `Dump`, so it compares content and not key order. Flattening joins nested keys with a dot
  // unless told otherwise.
  expect_rows({
      // Line feeds shown as `|`.
      {"VX.stringify({\"b\": \"x\"}).replace(\"\\n\", \"|\")", "|b = \"x\"||"},
      {"VX.stringify({\"n\": {\"k\": [1, \"s\"]}}, 2, true).replace(\"\\n\", \"|\")",
       "{||  n = {|    k = [|      1|      \"s\"|    ]|  }||}"},
      {"VX.stringify({\"c:d\": true}, 4).replace(\"\\n\", \"|\")", "|\"c:d\" = true||"},
      {"Dump.call(VX.parse(VX.stringify({\"n\": {\"k\": [1, \"s\"], \"j\": 2}, \"v\": null, \"w\": false})))",
       "{n: {j: 2, k: [1, s]}, v: null, w: false}"},
      {"Try.call { VX.stringify(5) }", "abort: vx Stringify requires a map/object or an array"},
      {"Dump.call(VX.flatten(VX.parse(\"a = { b = { c = 1 } } d = 2\"), \"/\"))", "{a/b.c: 1, d: 2}"},
      {"Dump.call(VX.flatten(VX.parse(\"a = { b = { c = 1 } x = 3 }\")))", "{a.b.c: 1, a.x: 3}"},
  });
}

TEST_F(DevTest, ProjectPathsAndTarget) {
  // `next_flag` answers the argument after the given index. Index 1 is `run`, so "game" is
  // returned, while a following `--` option or no argument at all gives the default.
  expect_rows({
      {"ProjectPaths.dev", ".vexa"},
      {"ProjectPaths.deploy", "_vexa.deploy"},
      {"ProjectPaths.versions", ".vexa.versions"},
      {"ProjectPaths.ignore", "vexa.project/ignore"},
      {"ProjectPaths.modules", "vexa.project/modules.vx"},
      {"ProjectPaths.version", "vexa.project/version.vx"},
      {"ProjectPaths.version_detail", "vexa.project/version.detail.vx"},
      {"Target.new({\"target\": [\"linux\"], \"action\": \"run\", \"host\": \"linux\", \"runtime\": \"1.0.0\"})",
       "action run | target [linux] | host linux | runtime 1.0.0"},
      {"Runtime.vexa(\"\\\"/bin/vexa\\\" \\\"run\\\" \\\"--flags\\\"\").next_flag(1, \"project\")", "project"},
      {"Runtime.vexa(\"\\\"/bin/vexa\\\" \\\"run\\\" \\\"game\\\"\").next_flag(1, \"project\")", "game"},
      {"Runtime.vexa(\"\\\"/bin/vexa\\\" \\\"run\\\"\").next_flag(1, \"project\")", "project"},
  });
}

// Which download addresses are used, and which digests are taken.
TEST_F(DevTest, DownloadAddressesAndDigests) {
  expect_rows({
      {"Runtime.safe_address(\"https://registry.example/modules/vexa/\")", "true"},
      {"Runtime.safe_address(\"http://127.0.0.1:8080/modules/vexa/\")", "true"},
      {"Runtime.safe_address(\"http://localhost/x.zip\")", "true"},
      {"Runtime.safe_address(\"http://[::1]:9000/x.zip\")", "true"},
      {"Runtime.safe_address(\"http://registry.example/x.zip\")", "false"},
      {"Runtime.safe_address(\"http://localhost.registry.example/x.zip\")", "false"},
      {"Runtime.safe_address(\"http://127.0.0.1@registry.example/x.zip\")", "false"},
      {"Runtime.safe_address(\"ftp://127.0.0.1/x.zip\")", "false"},
      {"Runtime.safe_address(\"file:///etc/passwd\")", "false"},
      {"Runtime.safe_address(\"x.zip\")", "false"},
      {"Runtime.safe_address(5)", "false"},
      {"Runtime.sha256_text(\"BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD\")",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"Runtime.sha256_text(\"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015a\")", "null"},
      {"Runtime.sha256_text(\"ga7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\")", "null"},
      {"Runtime.sha256_text(null)", "null"},
      {"Runtime.latest_of([{\"version\": \"1.10.0\"}, {\"version\": \"1.9.0\"}, {\"version\": \"../2.0.0\"}, 3])",
       "1.10.0"},
      {"Runtime.latest_of([{\"version\": \"2.0.0/..\"}])", "null"},
  });
}

// The version the running engine reports. Fixtures install under it to get the case where no
// switch of runtime is needed, so it has to change together with the engine's version and the
// literals in the expected output below.
const char* kVersion = "2023.1.0";

// A project folder and a module cache of the test's own, with the user's
// paths file pointing at the cache's root; the working folder is the project
// folder while the test runs.
class DevFrontEndTest : public DevTest {
 protected:
  void before_init() override {
    ASSERT_TRUE(temp.ok());
    // The old value is copied, because the pointer from getenv may not survive setenv. The flag
    // keeps an unset variable apart from an empty one, so that TearDown can restore either state.
    const char* old = std::getenv("XDG_DATA_HOME");
    had_data_home = old != nullptr;
    if (old) old_data_home = old;
    setenv("XDG_DATA_HOME", (temp.path() / "data").c_str(), 1);
    root = temp.path() / "root";
    project = temp.path() / "project";
    std::filesystem::create_directories(project);
    // The front end finds the module cache through this file under the data folder, which keeps
    // the user's real cache out of the tests.
    write_file(temp.path() / "data" / "divedidaro" / "vexa" / ".vexa.paths", "path = \"" + root.string() + "\"\n");
    // Remembered before the change, since the project folder is looked for relative to the working
    // folder and TearDown has to return from it.
    old_cwd = std::filesystem::current_path();
    std::filesystem::current_path(project);
    vexa::settings::set_bool(vexa::hash32("engine.modules.allow"), true);
  }

  void TearDown() override {
    // The base class is torn down first, while the environment is still that of the test. The
    // working folder is then moved out of the temporary tree before the members, `temp` among
    // them, are destroyed.
    DevTest::TearDown();
    std::filesystem::current_path(old_cwd);
    if (had_data_home) {
      setenv("XDG_DATA_HOME", old_data_home.c_str(), 1);
    } else {
      unsetenv("XDG_DATA_HOME");
    }
  }

  // An installed runtime of `version` whose `vexa: project` module prints
  // what it receives.
  void install_fixture(const std::string& version) {
    // Lays out the version file and the project module but no executable. That is enough when the
    // project is handled in this process, and it is what the test of a missing executable relies
    // on.
    const auto folder = root / "modules" / "vexa" / version;
    write_file(folder / "module.vx", "version = \"" + version + "\"\n");
    // Every line this handler prints starts with "handler", so tests that search for the word can
    // tell whether the project was handed over at all. It also reads back the path and modules
    // that the front end sets on the project.
    write_file(folder / "assets" / "project.wren",
               "class Handler {\n"
               "  construct new(flags, target, project) {\n"
               "    var runtime = project.project_modules[\"vexa\"]\n"
               "    var ends = project.path.endsWith(\"/project/project.vexa\")\n"
               "    Sys.print(\"handler / %(target) / %(project.name) / %(runtime)\")\n"
               "    Sys.print(\"handler / path ends %(ends)\")\n"
               "  }\n"
               "  entry() { Sys.print(\"handler / entry\") }\n"
               "  tick(delta) { Sys.print(\"handler / tick %(delta)\") }\n"
               "  destroy() { Sys.print(\"handler / destroy\") }\n"
               "}\n");
  }

  // `version_value` goes into the file as it is, so the caller adds the quotes for a text. This
  // lets a test write a bare number such as 2023, too.
  void write_project(const std::string& version_value) {
    // The setters are needed: the front end assigns the path and the modules after `entry` has
    // made the object, and the handler reads both.
    write_file(project / "project.vexa",
               "class Project {\n"
               "  construct new() {}\n"
               "  static entry(target) { Project.new() }\n"
               "  name { \"demo\" }\n"
               "  path { _path }\n"
               "  path=(v) { _path = v }\n"
               "  project_modules { _modules }\n"
               "  project_modules=(v) { _modules = v }\n"
               "}\n");
    write_file(project / "vexa.project" / "modules.vx", "modules = {\n  vexa = " + version_value + "\n}\n");
  }

  // Runs the front end with `args` after the executable's path; what it
  // printed, with an abort message last.
  std::string front_end(const std::string& args) {
    // The command line ends up inside a string of the script's source, so its quotes need a
    // backslash there. ` "run"` in `args` becomes ` \"run\"` in the source and is ` "run"` again
    // once the script is read.
    std::string quoted = "\\\"/bin/vexa\\\"";
    std::string rest;
    for (char c : args) rest += c == '"' ? std::string("\\\"") : std::string(1, c);
    // A new name per run, so that a second command in the same test is compiled and run as a
    // module of its own.
    const std::string module = "front" + std::to_string(runs++);
    // `ready` runs in a fiber, so an abort becomes a printed line that tests can search for. The
    // tick and destroy calls follow in either case and show what the front end does with them
    // after a failure.
    return run_ok(std::string(kDevImports) + "var r = Runtime.vexa(\"" + quoted + rest +
                  "\")\n"
                  "var f = Fiber.new { r.ready() }\n"
                  "f.try()\n"
                  "if (f.error != null) Sys.print(\"abort: %(f.error)\")\n"
                  "r.tick(0.5)\n"
                  "r.destroy()\n",
                  module.c_str());
  }

  vexa::test::TempFolder temp{"vexa-dev"};
  std::filesystem::path root, project, old_cwd;
  std::string old_data_home;
  bool had_data_home = false;
  int runs = 0;
};

TEST_F(DevFrontEndTest, UsageWithNoArguments) {
  // With no arguments the command line holds just the executable's path.
  const std::string out = front_end("");
  EXPECT_NE(out.find("vexa / Engine / 2023.1.0\nvexa / Engine / dev mode\n"), std::string::npos) << out;
  EXPECT_NE(out.find("vexa / paths / modules / located at `" + (root / "modules").string() + "`"), std::string::npos)
      << out;
  EXPECT_NE(out.find("usage: vexa <action> <options>\n\nprojects:\n  - vexa run <project>\n  - vexa build <project>\n"
                     "  - vexa deploy <project>\n <project> is optional:\n"
                     "    > it is a .vexa project file (no extension needed) \n"
                     "    > if not specified, will use `project.vexa`\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("handler"), std::string::npos) << out;
  EXPECT_EQ(out.find("abort:"), std::string::npos) << out;
  // The usage was all there was to do: the process ends with 0.
  EXPECT_TRUE(vexa::runtime::shutdown_requested()) << out;
  // The counterpart is an unknown action, which prints the same usage but ends with 1.
  EXPECT_EQ(vexa::runtime::exit_code, 0) << out;
}

// The engine's entry step starts the front end when the entry module is
// `vexa/dev`, with the command line as its only argument.
TEST_F(DevFrontEndTest, EntryModuleVexaDevStartsTheFrontEnd) {
  // Capturing starts before the runtime is made, because the front end may print as soon as its
  // module loads. Here the command line is passed directly and not through script source, so one
  // level of escaping is enough.
  testing::internal::CaptureStdout();
  vexa::script::create_runtime("vexa/dev", "none", "\"/bin/vexa\" \"frobnicate\"");
  vexa::script::ready();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("vexa / Engine / dev mode\n"), std::string::npos) << out;
  EXPECT_NE(out.find("unknown action: `frobnicate`\nusage: vexa <action> <options>\n"), std::string::npos) << out;
  // A wrong command line ends the process with 1 instead of idling.
  EXPECT_TRUE(vexa::runtime::shutdown_requested()) << out;
  EXPECT_EQ(vexa::runtime::exit_code, 1) << out;
}

TEST_F(DevFrontEndTest, ModuleActionHandsTheRestToPakrane) {
  // Puts a `Pakrane` class that prints its arguments into the assets of the running version, where
  // the module action loads it from.
  write_file(root / "modules" / "vexa" / kVersion / "assets" / "pakrane.wren",
             "class Pakrane {\n  static run(args) { Sys.print(\"pakrane %(args)\") }\n}\n");
  // What follows `module` arrives as a list, with `--flags` passed on and not read as an option of
  // the front end.
  const std::string out = front_end(" \"module\" \"add\" \"thing\" \"--flags\"");
  EXPECT_NE(out.find("arg 0 = /bin/vexa\narg 1 = module\n"), std::string::npos) << out;
  EXPECT_NE(out.find("pakrane [add, thing, --flags]\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("abort:"), std::string::npos) << out;
}

TEST_F(DevFrontEndTest, UnknownActionPrintsUsage) {
  const std::string out = front_end(" \"frobnicate\"");
  EXPECT_NE(out.find("\nvexa / cli\nunknown action: `frobnicate`\nusage: vexa"), std::string::npos) << out;
}

TEST_F(DevFrontEndTest, RunWithoutANameUsesTheDefaultProjectFile) {
  // The project folder is still empty here, so the message shows which name was looked for.
  const std::string out = front_end(" \"run\"");
  EXPECT_NE(out.find("abort: error: cannot find requested project file `project.vexa` to run"), std::string::npos)
      << out;
}

TEST_F(DevFrontEndTest, RuntimeOkHandsTheProjectOver) {
  install_fixture(kVersion);
  write_project(std::string("\"") + kVersion + "\"");
  // `web` belongs to `--target` and is not taken as the project's name, so the default
  // `project.vexa` is still used.
  const std::string out = front_end(" \"run\" \"--target\" \"web\"");
  // The first version is the one the project asks for, the second the one that is running; they
  // are equal, so no other runtime is started.
  EXPECT_NE(out.find("vexa / dev / project / runtime version specified as `2023.1.0`\n"
                     "vexa / dev / project / runtime ok `2023.1.0` `2023.1.0`\n"),
            std::string::npos)
      << out;
  // Searched for as one piece, which also fixes the order of entry, tick and destroy. The expected
  // host makes this a test for Linux.
  EXPECT_NE(out.find("handler / action run | target [web] | host linux | runtime 2023.1.0 / demo / 2023.1.0\n"
                     "handler / path ends true\nhandler / entry\nhandler / tick 0.5\nhandler / destroy\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("abort:"), std::string::npos) << out;
}

// A process started for a given runtime (`--runtime`) takes the project as
// it is, whatever version its modules file asks for.
TEST_F(DevFrontEndTest, StartedForARuntimeSkipsTheVersionCheck) {
  install_fixture(kVersion);
  // 9.9.9 is not installed, so the run can succeed only if the check is skipped.
  write_project("\"9.9.9\"");
  const std::string out = front_end(" \"run\" \"--runtime\" \"9.9.9\"");
  EXPECT_EQ(out.find("vexa / dev / project / runtime"), std::string::npos) << out;
  // The handler is given the version that is really running, not the 9.9.9 asked for.
  EXPECT_NE(out.find("/ demo / 2023.1.0\n"), std::string::npos) << out;
  EXPECT_NE(out.find("handler / entry\n"), std::string::npos) << out;
}

// A version text from the project's files becomes part of cache paths: only
// a plain version is taken.
TEST_F(DevFrontEndTest, VersionTextsThatAreNotPlainVersionsAreRefused) {
  // A usable runtime is installed, so that the version text is the one reason for a refusal.
  install_fixture(kVersion);
  // The cases are a text that climbs out of the folder, a valid version with a second line after
  // it, a `v` prefix, and a number instead of a text. The second case would pass a check that
  // stops at the line end.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\"../../2023.1.0\"", "`../../2023.1.0` is not a valid version"},
      {"\"2023.1.0\n../x\"", "is not a valid version"},
      {"\"v2023.1.0\"", "`v2023.1.0` is not a valid version"},
      {"2023", "`2023` is not a valid version"},
  };
  for (const auto& [value, message] : cases) {
    write_project(value);
    const std::string out = front_end(" \"run\"");
    EXPECT_NE(out.find("abort: vexa / dev / project / "), std::string::npos) << value << "\n" << out;
    EXPECT_NE(out.find(message), std::string::npos) << value << "\n" << out;
    // The refusal has to come before the project is handed over.
    EXPECT_EQ(out.find("handler"), std::string::npos) << value << "\n" << out;
  }
}

TEST_F(DevFrontEndTest, MissingVersionTriesTheDevBuild) {
  write_project("\"1.2.3\"");
  // Neither 1.2.3 nor a `dev` folder exists yet, so both lookups fail and the run aborts.
  std::string out = front_end(" \"run\"");
  EXPECT_NE(out.find("version `1.2.3` not found, trying dev version...\n"
                     "abort: vexa version `1.2.3` is not installed."),
            std::string::npos)
      << out;
  // A development build of that version is taken in its place.
  install_fixture("dev");
  // `install_fixture` wrote "dev" as the version. The file is replaced because the dev build is
  // accepted by the version it states, not by its folder's name.
  write_file(root / "modules" / "vexa" / "dev" / "module.vx", "version = \"1.2.3\"\n");
  out = front_end(" \"run\"");
  EXPECT_NE(out.find("vexa / dev / project / found `1.2.3` under `dev` so using that!\n"
                     "vexa / dev / project / runtime dev version `1.2.3` - vexa @ " +
                     (root / "modules").string() + "/vexa/dev\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("handler / entry"), std::string::npos) << out;
}

TEST_F(DevFrontEndTest, InstallWithoutARegistrySaysSo) {
  // This fixture sets no registry address; DevInstallTest does.
  std::string out = front_end(" \"install\" \"1.0.0\"");
  EXPECT_NE(out.find("\nUnfortunately something went wrong!\nNo module registry is configured"), std::string::npos)
      << out;
  // There is still no registry, yet the message is about the version, so the text is checked
  // first.
  out = front_end(" \"update\" \"../1.0.0\"");
  EXPECT_NE(out.find("`../1.0.0` is not a version that can be installed"), std::string::npos) << out;
  EXPECT_FALSE(std::filesystem::exists(root / "modules" / "vexa" / "1.0.0"));
}

// --- installs from a registry on this machine, and switching runtimes ---------------------

struct ZipEntry {
  std::string name;
  std::string data;
  // Unix permission bits; entries that are to be run need 0755.
  unsigned mode = 0644;
};

// A zip archive of the entries, made with the zip library as a publisher
// would, read back as bytes.
std::string make_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries) {
  int error = 0;
  // Truncating lets several archives be made at the same path one after another.
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  EXPECT_NE(za, nullptr);
  if (!za) return {};
  for (const ZipEntry& e : entries) {
    // The last argument, 0, leaves the data with the caller. The library reads it only when the
    // archive is closed, so the entries must stay alive and unchanged until then.
    zip_source_t* src = zip_source_buffer(za, e.data.data(), e.data.size(), 0);
    const zip_int64_t index = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
    EXPECT_GE(index, 0) << e.name;
    // For Unix entries the upper 16 bits of the attributes hold the file mode. 0100000 marks a
    // regular file, so with 0755 the value is 0100755 shifted left by 16. Without this the
    // unpacked runtime would have no execute permission to restore.
    zip_file_set_external_attributes(za, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX, (0100000u | e.mode) << 16);
  }
  // Closing is what writes the archive, so it has to come before the file is read back.
  EXPECT_EQ(zip_close(za), 0);
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::string sha256_hex(const std::string& bytes) {
  // Sized for the largest digest; `size` receives the real length, 32 bytes here, which become 64
  // hex digits.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr), 1);
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    // High half first, so the byte 0xba gives "ba". Lower case matches the form in which the front
    // end prints digests.
    hex += kDigits[digest[i] >> 4];
    hex += kDigits[digest[i] & 15];
  }
  return hex;
}

// The names directly in a folder (none when it is missing), dot-names too.
std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> out;
  // With an error code, a missing folder gives an empty result instead of an exception. The order
  // of the names is unspecified, so callers compare against no name or a single one.
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) return out;
  for (const auto& e : std::filesystem::directory_iterator(folder)) out.push_back(e.path().filename().string());
  return out;
}

// A stand-in runtime: it prints its arguments and ends with exit code 7.
const char* kStandIn = "#!/bin/sh\necho \"stand-in runtime: $*\"\nexit 7\n";

// A module registry on this machine (the engine's own HTTP server, served
// from a thread of the test): the release list at /modules/vexa/ and the
// archives below it, both set by the test.
class DevInstallTest : public DevFrontEndTest {
 protected:
  void before_init() override {
    DevFrontEndTest::before_init();
    // Port 0 lets the system choose a free port, which is read back below for the registry's
    // address. Tests running side by side then do not collide.
    server = vexa::io::http_server_create("127.0.0.1", 0);
    ASSERT_NE(server, nullptr);
    ASSERT_TRUE(vexa::io::http_server_route(server, false, "/modules/vexa/",
                                            [this](const vexa::io::HttpServedRequest&,
                                                   vexa::io::HttpServedResponse& res) {
                                              // This runs on the serving thread while the test may
                                              // be publishing something else, hence the lock here
                                              // and in the other route.
                                              std::lock_guard<std::mutex> lock(mutex);
                                              res.body = release_list;
                                            }));
    // The pattern needs at least one character after the folder, so the release list itself stays
    // with the first route.
    ASSERT_TRUE(vexa::io::http_server_route(server, false, "/modules/vexa/.+",
                                            [this](const vexa::io::HttpServedRequest& req,
                                                   vexa::io::HttpServedResponse& res) {
                                              std::lock_guard<std::mutex> lock(mutex);
                                              const auto it = served.find(req.path);
                                              if (it == served.end()) {
                                                res.status = 404;
                                              } else {
                                                res.body = it->second;
                                              }
                                            }));
    registry = "http://127.0.0.1:" + std::to_string(vexa::io::http_server_port(server));
    set_registry(registry);
    // Started last, when the routes and the address are set. From here on only this thread steps
    // the server, until TearDown has joined it.
    serving = std::thread([this] {
      while (!stop.load()) {
        vexa::io::http_server_step(server);
        // A short pause between steps keeps the loop from using a full core.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }

  void TearDown() override {
    // The thread has to end before the server it steps is destroyed. The checks for a joinable
    // thread and a non-null server cover a setup that stopped at a failed assertion.
    stop.store(true);
    if (serving.joinable()) serving.join();
    if (server) vexa::io::http_server_destroy(server);
    DevFrontEndTest::TearDown();
  }

  void set_registry(const std::string& address) {
    vexa::settings::set_string(vexa::hash32("engine.dev.registry"), address.c_str());
  }

  // Serves `list` as the release list and `archive` at the registry's path
  // for `version`.
  void publish(const std::string& list, const std::string& version, const std::string& archive) {
    // One lock covers both fields. What was served before is dropped, so each call starts from a
    // clean registry. For 1.5.0 the archive is at /modules/vexa/1.5.0/vexa-1.5.0.zip; an empty
    // version serves no archive, and a request for one gets a 404.
    std::lock_guard<std::mutex> lock(mutex);
    release_list = list;
    served.clear();
    if (!version.empty()) served["/modules/vexa/" + version + "/vexa-" + version + ".zip"] = archive;
  }

  std::string runtime_archive(const std::string& version) {
    // Holds the version file, an executable with mode 0755 and a project module. Each call
    // overwrites the same file and returns its bytes, so earlier results stay valid.
    return make_zip(temp.path() / "made.zip", {{"module.vx", "version = \"" + version + "\"\n"},
                                               {"bin/linux/vexa", kStandIn, 0755},
                                               {"assets/project.wren", "class Handler {}\n"}});
  }

  // Runs the front end, with the process state (shutdown request, exit
  // code) fresh for it.
  std::string command(const std::string& args) {
    // Without the reset, a shutdown request or exit code left by an earlier command in the same
    // test could satisfy the checks on this one.
    vexa::runtime::reset_process_state();
    return front_end(args);
  }

  std::filesystem::path cache() const { return root / "modules"; }

  vexa::io::HttpServer* server = nullptr;
  std::thread serving;
  // Atomic, because the test's thread sets it while the serving thread reads it.
  std::atomic<bool> stop{false};
  // Guards `release_list` and `served`, which the two threads share.
  std::mutex mutex;
  std::string release_list;
  std::map<std::string, std::string> served;
  // The local server's address, kept so that a test can put the setting back after trying another
  // one.
  std::string registry;
};

TEST_F(DevInstallTest, InstallsAVerifiedReleaseThenSwitchesToIt) {
  const std::string archive = runtime_archive("1.5.0");
  // 1.5.0 comes second in the list, so choosing the first entry would fail. The older release
  // carries the digest of other bytes, so using the wrong entry's digest would fail as well.
  publish("{\"releases\": [{\"version\": \"1.4.9\", \"sha256\": \"" + sha256_hex("other") +
              "\"}, {\"version\": \"1.5.0\", \"sha256\": \"" + sha256_hex(archive) + "\"}]}",
          "1.5.0", archive);

  std::string out = command(" \"install\"");
  EXPECT_NE(out.find("\ninstalling vexa, fetching latest version...\n - latest version is `1.5.0`\n"
                     "  - latest version found as 1.5.0...\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\nvexa version 1.5.0 was installed!\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("Unfortunately"), std::string::npos) << out;
  EXPECT_TRUE(vexa::runtime::shutdown_requested());
  EXPECT_EQ(vexa::runtime::exit_code, 0);
  const auto installed = cache() / "vexa" / "1.5.0";
  // No folder of the unpacking is left beside it.
  EXPECT_EQ(names_in(cache() / "vexa"), std::vector<std::string>({"1.5.0"}));
  EXPECT_TRUE(std::filesystem::exists(installed / "module.vx"));
  EXPECT_TRUE(std::filesystem::exists(installed / "assets" / "project.wren"));
  // Shows that the execute permission survives the way through the archive.
  EXPECT_TRUE(access((installed / "bin" / "linux" / "vexa").c_str(), X_OK) == 0);
  // The download folder may remain, but nothing may be left in it.
  EXPECT_TRUE(names_in(cache() / ".tmp").empty());
  std::ifstream list(cache() / ".modules");
  std::stringstream list_text;
  list_text << list.rdbuf();
  // One line per module with its name, version and folder, and no line feed at the end.
  EXPECT_EQ(list_text.str(), "vexa : 1.5.0 : " + installed.string());

  // Installed already: refused unless forced.
  out = command(" \"update\" \"1.5.0\"");
  EXPECT_NE(out.find("- vexa 1.5.0 seems to already be installed!"), std::string::npos) << out;
  // Refusing an existing install counts as a failure for the caller.
  EXPECT_EQ(vexa::runtime::exit_code, 1);
  // One file is taken away, so that its return proves that the forced install really replaced the
  // folder's content.
  std::filesystem::remove(installed / "assets" / "project.wren");
  out = command(" \"update\" \"1.5.0\" \"--force\"");
  EXPECT_NE(out.find("  - forced - installing over existing install at `" + installed.string() + "`"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("vexa version 1.5.0 was installed!"), std::string::npos) << out;
  EXPECT_TRUE(std::filesystem::exists(installed / "assets" / "project.wren"));
  EXPECT_EQ(names_in(cache() / "vexa"), std::vector<std::string>({"1.5.0"}));

  // A project asking for it runs it with this command line, and its exit
  // code becomes this process's.
  write_project("\"1.5.0\"");
  // The project asks for 1.5.0 while 2023.1.0 is running, so the installed executable is started
  // instead of the project being handled here.
  out = command(" \"run\" \"--target\" \"web\"");
  EXPECT_NE(out.find("vexa / dev / project / using runtime `1.5.0` at `" +
                     (installed / "bin" / "linux" / "vexa").string() + "`\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("stand-in runtime: run --target web --runtime 1.5.0\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("handler"), std::string::npos) << out;
  EXPECT_EQ(out.find("abort:"), std::string::npos) << out;
  EXPECT_TRUE(vexa::runtime::shutdown_requested());
  // 7 is a code that the front end gives nowhere else in these tests, so it must come from the
  // started process.
  EXPECT_EQ(vexa::runtime::exit_code, 7);
}

// Each refused install says why, ends with exit code 1 and leaves nothing
// in the cache: no runtime folder, no unpacking folder, no download, no list.
TEST_F(DevInstallTest, RefusedInstallsLeaveNothingBehind) {
  const std::string good = runtime_archive("1.5.0");
  const std::string escaping =
      make_zip(temp.path() / "escaping.zip", {{"module.vx", "version = \"1.5.0\"\n"}, {"../escape.txt", "out"}});
  const std::string no_module = make_zip(temp.path() / "bare.zip", {{"bin/linux/vexa", kStandIn, 0755}});
  // An empty digest leaves the field out altogether, which is a different case from a malformed
  // one.
  auto listed = [](const std::string& version, const std::string& sha) {
    return "{\"releases\": [{\"version\": \"" + version + "\"" + (sha.empty() ? "" : ", \"sha256\": \"" + sha + "\"") +
           "}]}";
  };
  struct Case {
    const char* name;
    std::string list;
    std::string archive;
    std::string args;
    std::string message;
    // Empty means the local server. One case sets another address, and its expected message shows
    // it without the trailing slash.
    std::string registry = "";
  };
  // Each case spoils one thing. The mismatched digest is that of the archive with one more byte;
  // the one of another length has 62 digits. A listed version that is not plain is ignored, so no
  // latest version is found. An archive left empty is not published and is answered with 404.
  // Names under `.invalid` never resolve, so those two cases must be refused by their address and
  // not by a failed connection.
  const std::vector<Case> cases = {
      {"wrong hash", listed("1.5.0", sha256_hex(good + "x")), good, " \"install\" \"1.5.0\"",
       "The archive of vexa 1.5.0 does not match its SHA-256 (expected " + sha256_hex(good + "x") + ", got " +
           sha256_hex(good) + "), so it is not installed."},
      {"missing hash", listed("1.5.0", ""), good, " \"install\" \"1.5.0\"",
       "The release list gives no valid SHA-256 for vexa 1.5.0, so it is not installed."},
      {"hash of another length", listed("1.5.0", sha256_hex(good).substr(2)), good, " \"install\"",
       "The release list gives no valid SHA-256 for vexa 1.5.0"},
      {"version text leaving the cache", listed("1.5.0", sha256_hex(good)), good, " \"install\" \"../1.5.0\"",
       "`../1.5.0` is not a version that can be installed"},
      {"registry's version text leaving the cache", listed("../../1.5.0", sha256_hex(good)), good, " \"update\"",
       "Failed to fetch the latest version."},
      {"zip entry leaving the folder", listed("1.5.0", sha256_hex(escaping)), escaping, " \"install\" \"1.5.0\"",
       "Failed to unzip the archive of vexa 1.5.0, so it is not installed."},
      {"archive without a runtime", listed("1.5.0", sha256_hex(no_module)), no_module, " \"install\"",
       "The archive of vexa 1.5.0 holds no `module.vx`, so it is not installed."},
      {"archive not served", listed("1.5.0", sha256_hex(good)), "", " \"install\" \"1.5.0\"",
       "Failed to download `" + registry + "/modules/vexa/1.5.0/vexa-1.5.0.zip`: the server answered with status 404."},
      {"archive over plain http elsewhere",
       "{\"releases\": [{\"version\": \"1.5.0\", \"sha256\": \"" + sha256_hex(good) +
           "\", \"archive\": \"http://example.invalid/vexa-1.5.0.zip\"}]}",
       good, " \"install\"",
       "The archive address `http://example.invalid/vexa-1.5.0.zip` of vexa 1.5.0 is not used: downloads go over "
       "https only (plain http only to this machine)."},
      {"registry over plain http elsewhere", listed("1.5.0", sha256_hex(good)), good, " \"install\"",
       "The module registry `http://example.invalid` is not used", "http://example.invalid/"},
      {"version not released", listed("1.5.0", sha256_hex(good)), good, " \"install\" \"1.6.0\"",
       "vexa 1.6.0 is not in the module registry's release list."},
  };
  for (const Case& c : cases) {
    // Set in every round, so that the foreign address of one case does not carry over to the next.
    set_registry(c.registry.empty() ? registry : c.registry);
    publish(c.list, c.archive.empty() ? "" : "1.5.0", c.archive);
    const std::string out = command(c.args);
    EXPECT_NE(out.find("\nUnfortunately something went wrong!\n" + c.message), std::string::npos) << c.name << "\n"
                                                                                                  << out;
    EXPECT_EQ(out.find("was installed"), std::string::npos) << c.name << "\n" << out;
    EXPECT_TRUE(vexa::runtime::shutdown_requested()) << c.name;
    EXPECT_EQ(vexa::runtime::exit_code, 1) << c.name;
    // `names_in` gives an empty list for a missing folder too, so it does not matter whether the
    // front end made the folder.
    EXPECT_TRUE(names_in(cache() / "vexa").empty()) << c.name;
    EXPECT_TRUE(names_in(cache() / ".tmp").empty()) << c.name;
    EXPECT_FALSE(std::filesystem::exists(cache() / ".modules")) << c.name;
    // Where `../escape.txt` would land depends on the folder being unpacked into, so the cache
    // root and the `vexa` folder are both looked at; the check on `.tmp` covers a folder inside
    // that one.
    EXPECT_FALSE(std::filesystem::exists(cache() / "escape.txt")) << c.name;
    EXPECT_FALSE(std::filesystem::exists(cache() / "vexa" / "escape.txt")) << c.name;
  }
}

// A runtime installed by hand without its executable is not started.
TEST_F(DevInstallTest, SwitchingToARuntimeWithoutItsExecutableIsRefused) {
  // The fixture has the version file and the project module but nothing under `bin`, so the
  // version is found and the switch fails at the executable.
  install_fixture("1.5.0");
  write_project("\"1.5.0\"");
  const std::string out = command(" \"run\"");
  EXPECT_NE(out.find("abort: vexa / dev / project / runtime `1.5.0` has no executable at `" +
                     (cache() / "vexa" / "1.5.0" / "bin" / "linux" / "vexa").string() + "`"),
            std::string::npos)
      << out;
  // The project must not be handled by the running version in place of the one it asked for.
  EXPECT_EQ(out.find("handler"), std::string::npos) << out;
}

}  // namespace

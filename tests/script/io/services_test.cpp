// The IO service statics of vexa/io, run from scripts: hashes, Base64, pairs,
// mash, wildcards, paths, rectangle packing, images, the log hook, dialogs.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <zip.h>

#include "script/vexa.script.io.services.h"
#include "tests/script/host/host_fixture.h"
#include "tests/support/deflated_zeros.h"
#include "tests/support/temp_folder.h"
#include "vexa.log.h"

namespace {

// Adds nothing to HostTest but a suite name. A test that calls run_ok more than once gives its
// calls different module names, so that the top-level variables and classes of one program do not
// meet those of the next.
class IoServicesTest : public HostTest {};

// One row of ExpressionTable: `expression` is Wren source placed inside Sys.print(...), and
// `printed` is the text it must give, without the line feed.
struct Case {
  const char* expression;
  const char* printed;
};

// What a script printed, without the engine's log lines among it.
std::string printed_lines(const std::string& out) {
  // Walks the output line by line and keeps the lines that do not start with either log prefix. A
  // last line without a line feed is kept too and gains one, so expected texts end in "\n" either
  // way.
  std::string printed;
  for (size_t at = 0; at < out.size();) {
    size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(at, end - at);
    // rfind with position 0 can match at the start of the line only, so a script line that holds "
    // - " further on is kept.
    if (line.rfind("vexa / ", 0) != 0 && line.rfind(" - ", 0) != 0) printed += line + "\n";
    // After a last line without a line feed this steps one past the size, which still ends the
    // loop: for "abc", end is 3 and at becomes 4.
    at = end + 1;
  }
  return printed;
}

// The rows also fix formats and edge cases. pair_16 puts its first number in the high half: (1, 2)
// is 1 * 65536 + 2 = 65538. Base64 text of 10 characters, two of them trailing blanks, decodes to
// nothing, while 8 characters with a blank inside decode to "fooba": the 7 symbols left carry 42
// bits, five whole bytes. Twenty-one years, 84 characters of date text, come back empty.
TEST_F(IoServicesTest, ExpressionTable) {
  // A percent sign is written `\%` because a bare one starts an interpolation in a Wren string.
  // Script numbers are doubles, so a 64-bit hash shows all its digits in the hex and string forms
  // only; the `==` row compares rounded values.
  const Case cases[] = {
      {"IO.hash_32(\"\")", "2166136261"},
      {"IO.hash_32_hex(\"\")", "811c9dc5"},
      {"IO.hash_32_string(\"a\")", "3826002220"},
      {"IO.hash_64_hex(\"\")", "cbf29ce484222325"},
      {"IO.hash_64_string(\"a\")", "12638187200555641996"},
      {"IO.hash_64(\"\") == 14695981039346656037", "true"},
      {"IO.hash_32_combine(0, 0)", "2654435769"},
      {"IO.hash_32_combine(1, 2)", "2654435834"},
      {"IO.base64_encode(\"\")", ""},
      {"IO.base64_encode(\"f\")", "Zg=="},
      {"IO.base64_encode(\"fo\")", "Zm8="},
      {"IO.base64_encode(\"foobar\")", "Zm9vYmFy"},
      {"IO.base64_decode(\"Zm9vYmFy\")", "foobar"},
      {"IO.base64_decode(\"Zm8=\")", "fo"},
      {"IO.base64_decode(\"Zg==\")", "f"},
      {"IO.base64_decode(\"Zm9vYmFy  \")", ""},
      {"IO.base64_decode(\"Zm9 vYmF\")", "fooba"},
      {"IO.pair_16(1, 2)", "65538"},
      {"IO.pair_16(-1, -1)", "-1"},
      {"IO.unpair_16(65538, [0, 0])", "[1, 2]"},
      {"IO.unpair_16(-1, [0, 0])", "[-1, -1]"},
      {"IO.mash(\"\")", ""},
      {"IO.mash(IO.mash(\"secret text\"))", "secret text"},
      {"IO.mash(\"abc\") != \"abc\"", "true"},
      {"IO.wildcard_match(\"*.png\", \"a.png\")", "true"},
      {"IO.wildcard_match(\"a?c\", \"ac\")", "false"},
      {"IO.wildcard_match(\"*\", \"\")", "true"},
      {"IO.wildcard_match(\"a*b*c\", \"axxbyyc\")", "true"},
      {"IO.wildcard_match(\"a*b\", \"abc\")", "false"},
      {"IO.path(\"C:\\\\Work\\\\\\\\x\")", "c:/Work/x"},
      {"IO.string_trim(\"  a b \\n\")", "a b"},
      {"IO.env_get(\"VEXA_TEST_SURELY_UNSET_VARIABLE\")", "null"},
      {"IO.env_set(\"\", \"x\")", "false"},
      {"IO.env_path_add(\"/somewhere\")", "false"},
      {"IO.get_log(0)", "[]"},
      {"IO.date_and_time(0, \"\\%Y\").count", "4"},
      {"IO.date_and_time(0, \"\\%Y\" * 21)", ""},
      {"IO.time_since_epoch_utc() > 1600000000", "true"},
      {"IO.isatty(-1)", "false"},
  };
  // All rows run as one program, one Sys.print per row, and the outputs are compared as one text.
  // A row that aborts therefore fails the whole table, and an empty result still takes a line of
  // its own.
  std::string program = "import \"vexa/io\" for IO\n";
  std::string expected;
  for (const Case& c : cases) {
    program += std::string("Sys.print(") + c.expression + ")\n";
    expected += std::string(c.printed) + "\n";
  }
  EXPECT_EQ(run_ok(program), expected);
}

TEST_F(IoServicesTest, HelperTables) {
  // Called from C++ because this value needs more than the 53 bits that a script number holds
  // exactly.
  EXPECT_EQ(vexa::script::io::hash_combine_64(0, 0), 0x9e3779b97f4a7c15ull);
  int32_t x = 0, y = 0;
  // Both signs and both ends of the 16-bit range, in every pairing. A negative b is the delicate
  // case: if the sign bits of -1 spilled into the other half, (1, -1) would come back as (-1, -1).
  for (int32_t a : {0, 1, -1, 32767, -32768, 1000}) {
    for (int32_t b : {0, 1, -1, 32767, -32768, -1000}) {
      vexa::script::io::unpair_16(vexa::script::io::pair_16(a, b), x, y);
      EXPECT_EQ(x, a);
      EXPECT_EQ(y, b);
    }
  }
  // Texts of 0 to 4 bytes go through each remainder by three, hence no, one and two padding signs:
  // "a" gives 4 characters, two of them "=", and "abc" gives 4 without any.
  for (const char* text : {"", "a", "ab", "abc", "abcd", "\x00\xff\x10 zz"}) {
    const std::string s(text);
    const std::string e = vexa::script::io::base64_encode(s.data(), s.size());
    EXPECT_EQ(e.size() % 4, 0u);
    EXPECT_EQ(vexa::script::io::base64_decode(e.data(), e.size()), s);
  }
}

// Each bad call runs in a fiber of its own, since an abort ends the fiber it happens in; try()
// returns to the program and f.error holds the message. The last call checks only that there is an
// error, not its wording.
TEST_F(IoServicesTest, BadArgumentsAbortWithTheirMessages) {
  vexa::test::TempFolder dir;
  ASSERT_TRUE(dir.ok());
  const std::string missing = dir.file("missing.bin");
  const std::string out = run_ok(
      "import \"vexa/io\" for IO\n"
      "var f = Fiber.new { IO.hash_32(1) }\nf.try()\nSys.print(f.error)\n"
      "f = Fiber.new { IO.base64_encode(null) }\nf.try()\nSys.print(f.error)\n"
      "f = Fiber.new { IO.unpair_16(1, [0]) }\nf.try()\nSys.print(f.error)\n"
      "f = Fiber.new { IO.pack_rects([], 3, 0, false) }\nf.try()\nSys.print(f.error)\n"
      "f = Fiber.new { IO.pack_rects([], [3], 0, false) }\nf.try()\nSys.print(f.error)\n"
      "f = Fiber.new { IO.hash_64_file(\"" + missing + "\") }\nf.try()\nSys.print(f.error)\n"
      "f = Fiber.new { IO.pair_16(1/0, 1) }\nf.try()\nSys.print(f.error != null)\n");
  // Lines of the engine's own log (the file service's failure) are left out.
  std::string printed;
  // The same filter as in printed_lines: a change to the log's line prefixes has to be made in
  // both places.
  for (size_t at = 0; at < out.size();) {
    size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(at, end - at);
    if (line.rfind("vexa / ", 0) != 0 && line.rfind(" - ", 0) != 0) printed += line + "\n";
    at = end + 1;
  }
  EXPECT_EQ(printed,
            "requires a string argument!\nrequires a string argument!\nexpected a float2 (or more)\n"
            "float2 expected a list as input\nfloat2 arguments require at least 2 elements (x,y)\n"
            "failed to read file `" + missing + "`!\ntrue\n");
}

// The environment belongs to the whole process, so HOME is put back before the first expectation,
// and a variable that was unset is unset again rather than left empty.
TEST_F(IoServicesTest, HomeIsEmptyWithoutHomeAndPrefsNamesArePlain) {
  const char* saved = std::getenv("HOME");
  // A copy is needed: the pointer from getenv may no longer be valid once the variable is changed.
  // After this line `saved` serves only to tell whether HOME was set.
  const std::string keep = saved ? saved : "";
  ::unsetenv("HOME");
  // The brackets make an empty result visible in the output.
  const std::string unset = run_ok("import \"vexa/io\" for IO\nSys.print(\"[%(IO.home_directory())]\")\n", "home1");
  ::setenv("HOME", "/home/someone", 1);
  const std::string set = run_ok("import \"vexa/io\" for IO\nSys.print(\"[%(IO.home_directory())]\")\n", "home2");
  if (saved) ::setenv("HOME", keep.c_str(), 1);
  else ::unsetenv("HOME");
  EXPECT_EQ(unset, "[]\n");
  EXPECT_EQ(set, "[/home/someone]\n");

  // One bad name is enough to refuse the pair: the rows hold a separator in both names, a
  // separator in the second, `..` as the first and `.` as the second.
  const char* names[][2] = {{"../../x", "../y"}, {"org", "a/b"}, {"..", "app"}, {"org", "."}};
  // Each row needs a new module name, because every program declares `var f` at its top level.
  int module = 0;
  for (const auto& n : names) {
    const std::string name = "prefs" + std::to_string(module++);
    const std::string out = run_ok(std::string("import \"vexa/io\" for IO\n"
                                               "var f = Fiber.new { IO.prefs_directory(\"") +
                                       n[0] + "\", \"" + n[1] + "\") }\nf.try()\nSys.print(f.error)\n",
                                   name.c_str());
    EXPECT_EQ(out, std::string("prefs_directory expects plain folder names (no separator, not `.` or `..`), got `") +
                       n[0] + "` and `" + n[1] + "`\n");
  }
}

// Making a folder that exists already still answers true, while deleting a path that is gone
// answers false. A missing file has the modified time 0. Copy and zip both take the contents of
// `a` and not the folder itself: b/f.txt turns up directly under /c and /x.
TEST_F(IoServicesTest, FilesFoldersAndZip) {
  vexa::test::TempFolder dir;
  ASSERT_TRUE(dir.ok());
  const std::string root = dir.path().string();
  const std::string out = run_ok(
      "import \"vexa/io\" for IO\n"
      "var root = \"" + root + "\"\n"
      "Sys.print(IO.make_directory(root + \"/a/b\"))\n"
      "Sys.print(IO.make_directory(root + \"/a/b\"))\n"
      "IO.write(root + \"/a/b/f.txt\", \"hello\")\n"
      "Sys.print(IO.hash_64_file(root + \"/a/b/f.txt\") == IO.hash_64_hex(\"hello\"))\n"
      "Sys.print(IO.modified_time(root + \"/a/b/f.txt\") > 0)\n"
      "Sys.print(IO.modified_time(root + \"/nothing\"))\n"
      "Sys.print(IO.copy_path(root + \"/a\", root + \"/c\", false))\n"
      "Sys.print(IO.read(root + \"/c/b/f.txt\"))\n"
      "Sys.print(IO.zip_path(root + \"/a\", root + \"/a.zip\", [\"*.skip\"]))\n"
      "Sys.print(IO.zip_extract(root + \"/a.zip\", root + \"/x\"))\n"
      "Sys.print(IO.read(root + \"/x/b/f.txt\"))\n"
      "Sys.print(IO.delete_path(root + \"/c\"))\n"
      "Sys.print(IO.exists(root + \"/c\"))\n"
      "Sys.print(IO.delete_path(root + \"/c\"))\n"
      "Sys.print(IO.zip_decompress(IO.base64_decode(\"eJzLSM3JyQcABiwCFQ==\")))\n");
  EXPECT_EQ(out, "true\ntrue\ntrue\ntrue\n0\ntrue\nhello\ntrue\ntrue\nhello\ntrue\nfalse\nfalse\nhello\n");
}

// An archive with one entry of the given name, written with the zip library.
bool write_archive(const std::string& path, const char* entry) {
  // Answers true only when the archive is on disk: libzip writes the file in zip_close, so that
  // call's result counts as well. Its content is the 7 bytes of "escaped", without the closing
  // null.
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!archive) return false;
  // The buffer source does not copy the text and reads it as late as zip_close, so the bytes must
  // live until then. The 0 passed as its last argument keeps libzip from freeing them.
  static const char kText[] = "escaped";
  zip_source_t* source = zip_source_buffer(archive, kText, sizeof(kText) - 1, 0);
  // zip_file_add takes over the source only when it succeeds. After a failure the source is still
  // the caller's to free, and zip_discard drops the archive without writing it.
  if (!source || zip_file_add(archive, entry, source, ZIP_FL_ENC_UTF_8) < 0) {
    if (source) zip_source_free(source);
    zip_discard(archive);
    return false;
  }
  return zip_close(archive) == 0;
}

// Each refused archive is checked twice, by the answer false and by the absence of the file it
// names. The good archive goes into the same destination last, which shows that the refusals do
// not block later extractions there.
TEST_F(IoServicesTest, ZipExtractRefusesEntriesLeavingTheDestination) {
  vexa::test::TempFolder dir;
  ASSERT_TRUE(dir.ok());
  const std::string root = dir.path().string();
  ASSERT_TRUE(write_archive(root + "/up.zip", "../outside.txt"));
  // An absolute name inside the test's own folder: its absence says the
  // entry was refused.
  ASSERT_TRUE(write_archive(root + "/abs.zip", (root + "/absolute.txt").c_str()));
  ASSERT_TRUE(write_archive(root + "/ok.zip", "in/side.txt"));
  const std::string out = run_ok(
      "import \"vexa/io\" for IO\n"
      "var root = \"" + root + "\"\n"
      "Sys.print(IO.zip_extract(root + \"/up.zip\", root + \"/dest\"))\n"
      "Sys.print(IO.exists(root + \"/outside.txt\"))\n"
      "Sys.print(IO.zip_extract(root + \"/abs.zip\", root + \"/dest\"))\n"
      "Sys.print(IO.exists(root + \"/absolute.txt\"))\n"
      "Sys.print(IO.zip_extract(root + \"/ok.zip\", root + \"/dest\"))\n"
      "Sys.print(IO.read(root + \"/dest/in/side.txt\"))\n");
  EXPECT_EQ(printed_lines(out), "false\nfalse\nfalse\nfalse\ntrue\nescaped\n");
}

TEST_F(IoServicesTest, ZipDecompressStopsAtItsLimit) {
  vexa::test::TempFolder dir;
  ASSERT_TRUE(dir.ok());
  // 300 MiB of zeros in about 300 KB: past the default limit of 256 MiB.
  const std::string bomb = dir.file("bomb.z");
  {
    // 300 MiB is 314572800 bytes, against a default limit of 268435456.
    const std::string out = vexa::test::deflated_zeros(size_t(300) << 20);
    FILE* f = std::fopen(bomb.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(out.data(), 1, out.size(), f);
    std::fclose(f);
  }
  // The limit itself is allowed: `small` unpacks to the 5 bytes of "hello", so 5 passes and 4 is
  // an error. A negative limit is an error about the argument, not about the output's size.
  const std::string out = run_ok(
      "import \"vexa/io\" for IO\n"
      "var bytes = IO.read(\"" + bomb + "\")\n"
      "var f = Fiber.new { IO.zip_decompress(bytes) }\nvar r = f.try()\n"
      "Sys.print(f.error)\n"
      "f = Fiber.new { IO.zip_decompress(bytes, 1000) }\nf.try()\nSys.print(f.error)\n"
      "var small = IO.base64_decode(\"eJzLSM3JyQcABiwCFQ==\")\n"
      "Sys.print(IO.zip_decompress(small, 5))\n"
      "f = Fiber.new { IO.zip_decompress(small, 4) }\nf.try()\nSys.print(f.error)\n"
      "f = Fiber.new { IO.zip_decompress(small, -1) }\nf.try()\nSys.print(f.error)\n");
  EXPECT_EQ(out,
            "IO.zip_decompress output is larger than 268435456 bytes\n"
            "IO.zip_decompress output is larger than 1000 bytes\n"
            "hello\n"
            "IO.zip_decompress output is larger than 4 bytes\n"
            "IO.zip_decompress max_bytes expects an integer from 0 to 4294967295, got -1\n");
}

// The archive's one entry holds 7 bytes, so a total of 6 is refused and 7 is enough. The refusal
// comes before anything is created: the destination /a does not exist afterwards.
TEST_F(IoServicesTest, ZipExtractStopsAtItsTotalSize) {
  vexa::test::TempFolder dir;
  ASSERT_TRUE(dir.ok());
  const std::string root = dir.path().string();
  ASSERT_TRUE(write_archive(root + "/small.zip", "in/side.txt"));
  const std::string out = run_ok(
      "import \"vexa/io\" for IO\n"
      "var root = \"" + root + "\"\n"
      "Sys.print(IO.zip_extract(root + \"/small.zip\", root + \"/a\", 6))\n"
      "Sys.print(IO.exists(root + \"/a\"))\n"
      "Sys.print(IO.zip_extract(root + \"/small.zip\", root + \"/b\", 7))\n"
      "Sys.print(IO.read(root + \"/b/in/side.txt\"))\n");
  EXPECT_EQ(printed_lines(out), "false\nfalse\ntrue\nescaped\n");
}

TEST_F(IoServicesTest, PackRectsPlacesNamesWithTheirRectangles) {
  // The list is sorted in place by falling area, 10000, 32, 16, 4, and each name moves with its
  // rectangle. Nothing is placed here, so the positions keep their starting 0,0 and the result is
  // all zeros.
  const std::string out = run_ok(
      "import \"vexa/io\" for IO\n"
      "class R {\n"
      "  construct new(w, h, name) {\n"
      "    _x = 0\n    _y = 0\n    _w = w\n    _h = h\n    _r = false\n    _n = name\n  }\n"
      "  text { \"%(_n):%(_x),%(_y),%(_w)x%(_h),%(_r)\" }\n"
      "}\n"
      "var list = [R.new(2, 2, \"small\"), R.new(8, 4, \"big\"), R.new(4, 4, \"mid\"), R.new(100, 100, \"huge\")]\n"
      "var result = IO.pack_rects(list, [16, 16], 0, false)\n"
      "Sys.print(result)\n"
      "for (r in list) Sys.print(r.text)\n");
  // Sorted by area: huge does not fit, so the packer stops before the rest.
  EXPECT_EQ(out, "[0, 0, 0]\nhuge:0,0,100x100,false\nbig:0,0,8x4,false\nmid:0,0,4x4,false\nsmall:0,0,2x2,false\n");
  // Positions start at -1 here, so x >= 0 and y >= 0 hold only if the packer wrote them. result[2]
  // is 3, one for each rectangle placed. The test asks that each rectangle lies inside 16x16
  // instead of fixing its place, and the sizes must come back as given although the third argument
  // is now 1.
  const std::string fits = run_ok(
      "import \"vexa/io\" for IO\n"
      "class R {\n"
      "  construct new(w, h, name) {\n"
      "    _x = -1\n    _y = -1\n    _w = w\n    _h = h\n    _r = false\n    _n = name\n  }\n"
      "  n { _n }\n  x { _x }\n  y { _y }\n  w { _w }\n  h { _h }\n"
      "}\n"
      "var list = [R.new(2, 2, \"small\"), R.new(8, 4, \"big\"), R.new(4, 4, \"mid\")]\n"
      "var result = IO.pack_rects(list, [16, 16], 1, false)\n"
      "Sys.print(result[2])\n"
      "Sys.print(list.map {|r| r.n }.toList)\n"
      "Sys.print(list.map {|r| \"%(r.w)x%(r.h)\" }.toList)\n"
      "Sys.print(list.all {|r| r.x >= 0 && r.y >= 0 && r.x + r.w <= 16 && r.y + r.h <= 16 })\n",
      "fits");
  EXPECT_EQ(fits, "3\n[big, mid, small]\n[8x4, 4x4, 2x2]\ntrue\n");
}

TEST_F(IoServicesTest, ImagesSaveAndLoadBack) {
  vexa::test::TempFolder dir;
  ASSERT_TRUE(dir.ok());
  const std::string png = dir.file("i.png");
  const std::string hdr = dir.file("i.hdr");
  // The sizes follow from width * height * channels. The PNG has 3 * 2 * 4 = 24 bytes of pixels;
  // loading with 0 keeps its four channels and gives px back, loading with 3 gives 18 bytes. Two
  // bytes are too few for that image, so that save answers false. The HDR image uses four bytes
  // per channel: 2 * 2 * 3 * 4 = 48.
  const std::string out = run_ok(
      "import \"vexa/io\" for IO\n"
      "var px = \"\"\n"
      "for (i in 0...6) px = px + String.fromByte(i * 40) + String.fromByte(255 - i * 40) + String.fromByte(i) + String.fromByte(255)\n"
      "Sys.print(IO.image_save(px, \"" + png + "\", 3, 2, 4))\n"
      "var bytes = IO.read(\"" + png + "\")\n"
      "Sys.print(IO.image_info(bytes))\n"
      "Sys.print(IO.image_load(bytes, 0) == px)\n"
      "Sys.print(IO.image_load(bytes, 3).bytes.count)\n"
      "Sys.print(IO.image_info(\"not an image\"))\n"
      "Sys.print(IO.image_load(\"not an image\", 0) == \"\")\n"
      "Sys.print(IO.image_failure_reason() != null)\n"
      "Sys.print(IO.image_save(\"ab\", \"" + png + "\", 3, 2, 4))\n"
      "var f = \"\"\n"
      "for (i in 0...12) f = f + String.fromByte(0) + String.fromByte(0) + String.fromByte(128) + String.fromByte(63)\n"
      "Sys.print(IO.image_save(f, \"" + hdr + "\", 2, 2, 3, true))\n"
      "Sys.print(IO.image_info(IO.read(\"" + hdr + "\")))\n"
      "Sys.print(IO.image_load(IO.read(\"" + hdr + "\"), 3).bytes.count)\n");
  EXPECT_EQ(out, "true\n[3, 2, 4]\ntrue\n18\nnull\ntrue\ntrue\nfalse\ntrue\n[2, 2, 3]\n48\n");
}

TEST_F(IoServicesTest, SetLogCollectsFromEveryThreadAndCallsOncePerFrame) {
  // The totals live in static fields of Seen, so they outlast this program and the later "check"
  // module can read them by importing "main".
  run_ok(
      "import \"vexa/io\" for IO\n"
      "class Seen {\n  static calls { __calls }\n  static text { __text }\n"
      "  static add(t) {\n    __calls = (__calls == null ? 0 : __calls) + 1\n"
      "    __text = (__text == null ? \"\" : __text) + t\n  }\n}\n"
      "IO.set_log(Fn.new {|t| Seen.add(t) })\n");
  // The logger is not set up in this test, so the hook's sink is driven as
  // the logger drives it: from several threads at once.
  std::vector<std::thread> threads;
  constexpr int kThreads = 4, kLines = 500;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value, since the loop goes on changing it while the threads run.
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) vexa::script::io::log_hook_collect("line " + std::to_string(t) + "\n");
    });
  }
  // Runs while the threads may still be adding lines, so that collecting and handing over can
  // overlap. The second run comes after the joins and delivers whatever is left; the third has
  // nothing new and must not call the function. Hence at most two calls for all 2000 lines.
  vexa::runtime::run_sections(0.016);
  for (std::thread& th : threads) th.join();
  vexa::runtime::run_sections(0.016);
  vexa::runtime::run_sections(0.016);
  // Only pieces that start with "line " are counted, so other log text that reached the hook does
  // not change the sum.
  const std::string out = run_ok(
      "import \"main\" for Seen\n"
      "var n = 0\nfor (line in Seen.text.split(\"\\n\")) if (line.startsWith(\"line \")) n = n + 1\n"
      "Sys.print(n)\nSys.print(Seen.calls <= 2)\n",
      "check");
  EXPECT_EQ(out, std::to_string(kThreads * kLines) + "\ntrue\n");
}

// Without either display variable a dialog cannot open. The C++ call yields the reason first; the
// script calls must then log that same reason behind their own prefix and answer null.
TEST_F(IoServicesTest, DialogsFailClearlyWithoutADisplay) {
  const char* saved = std::getenv("DISPLAY");
  // Copied for the same reason as HOME above: the variables are removed below, and the old
  // pointers may not outlive that.
  const std::string keep = saved ? saved : "";
  const char* saved_w = std::getenv("WAYLAND_DISPLAY");
  const std::string keep_w = saved_w ? saved_w : "";
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  const vexa::script::io::DialogResult r = vexa::script::io::run_dialog(vexa::script::io::DialogKind::open, nullptr, "png");
  EXPECT_EQ(r.outcome, vexa::script::io::DialogOutcome::error);
  EXPECT_NE(r.text.find("display"), std::string::npos);
  const std::string out = run_ok(
      "import \"vexa/io\" for IO\n"
      "Sys.print(IO.dialog_open(null, \"png;txt\"))\nSys.print(IO.dialog_save(\"x\"))\n"
      "Sys.print(IO.dialog_path(null))\n");
  const std::string why = r.text;
  EXPECT_EQ(out, "dialog open error / " + why + "\nnull\ndialog save error / " + why + "\nnull\ndialog path error / " +
                     why + "\nnull\n");
  if (saved) setenv("DISPLAY", keep.c_str(), 1);
  if (saved_w) setenv("WAYLAND_DISPLAY", keep_w.c_str(), 1);
}

// A save that cannot be written whole (here: the process may not write a
// file past a limit above the small image and the output the test reads, and
// far below the large image) answers false and leaves the file it would
// replace as it was, with no temporary file beside it; written straight into
// the file, the PNG was cut short and the save still answered true.
TEST_F(IoServicesTest, ImageSaveIsWholeOrKeepsTheOldFile) {
  vexa::test::TempFolder dir;
  ASSERT_TRUE(dir.ok());
  const std::string png = dir.file("i.png");
  // Puts a good small image in place, the file that the failing save below must leave alone.
  const std::string first = run_ok(
      "import \"vexa/io\" for IO\n"
      "var px = \"\"\n"
      "for (i in 0...6) px = px + String.fromByte(i * 40) + String.fromByte(255 - i * 40) + String.fromByte(i) + String.fromByte(255)\n"
      "Sys.print(IO.image_save(px, \"" + png + "\", 3, 2, 4))\n",
      "small");
  ASSERT_EQ(first, "true\n");
  const auto size = std::filesystem::file_size(png);
  // The output is captured in a file, which the limit bounds too: the limit
  // holds all of it (the error line names the file, whose path is as long as
  // the temporary folder's) with room to spare.
  const std::string expected = "vexa / io / `" + png + "` cannot be written: " + std::strerror(EFBIG) + "\nfalse\n";
  // The larger of the two needs plus 256 bytes, so neither the small image nor the captured output
  // can reach the limit.
  const rlim_t limit = std::max<rlim_t>(size, expected.size()) + 256;
  // Noise does not compress: a square of it holding four times the limit's
  // bytes is far past the limit.
  int side = 32;
  while ((rlim_t)side * side * 4 < 4 * limit) side *= 2;
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // Crossing the file size limit raises SIGXFSZ, which ends the process by default. With the
  // signal ignored the write fails with EFBIG instead, the error whose text `expected` contains.
  void (*old_handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
  // Only the soft limit is lowered. The hard one stays, so the process may raise the soft limit
  // again without privileges.
  rlimit small = old;
  small.rlim_cur = limit;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  // The remainder by 251 keeps each value within 0 to 250, so it always fits one byte.
  const std::string second = run_ok(
      "import \"vexa/io\" for IO\n"
      "var bytes = []\n"
      "for (i in 0..." + std::to_string(side * side * 4) + ") bytes.add(String.fromByte((i * 7919 + (i >> 3) * 104729) % 251))\n"
      "var px = bytes.join()\n"
      "Sys.print(IO.image_save(px, \"" + png + "\", " + std::to_string(side) + ", " + std::to_string(side) + ", 4))\n",
      "big");
  // Restored before any expectation, so that a failure cannot leave the limit to later tests. The
  // limit goes first and the signal handler second: in the other order a write in between could
  // still end the process.
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(second, expected);
  // The same size and, below, the same 3x2 image with four channels show that the old file
  // survived the failed save.
  EXPECT_EQ(std::filesystem::file_size(png), size);
  const std::string back = run_ok("import \"vexa/io\" for IO\nSys.print(IO.image_info(IO.read(\"" + png + "\")))\n",
                                  "back");
  EXPECT_EQ(back, "[3, 2, 4]\n");
  // One regular file means that only i.png is left; a forgotten temporary file would make it two.
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) files += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 1);
}

}  // namespace

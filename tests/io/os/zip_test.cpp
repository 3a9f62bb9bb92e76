/*
 * Checks zlib inflation in memory and the packing and extraction of zip archives on disk. The
 * inflation tests compress known text with zlib itself, pass it to zip_decompress and compare both
 * the status and the bytes left in the output array. The archive tests share a fixture that gives
 * the running test its own temporary folder. Their archives come from zip_path, or are built entry
 * by entry through libzip where a test must choose names, modes or clashes. Results are read back
 * from the file system, and refusals are also judged by what was not written.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "io/vexa.zip.h"
#include "vx/array.h"
#include "vx/memory.h"

namespace fs = std::filesystem;

namespace {

// The same index gives the same letter whatever n is, so a shorter result is a prefix of a longer
// one. The i / 13 term shifts the sequence as it goes: index 13 gives (91 + 1) % 26 = 14, an 'o',
// and the text repeats after 169 bytes instead of 26.
std::string pattern_bytes(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += char('a' + (i * 7 + i / 13) % 26);
  return s;
}

std::string zlib_compress(const std::string& text) {
  // compressBound is the worst case. compress2 replaces size with the length really written, and
  // the resize below cuts the unused tail, which would otherwise follow the stream as zero bytes.
  uLongf size = compressBound(uLong(text.size()));
  std::string out(size, '\0');
  EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(text.data()),
                      uLong(text.size()), 9),
            Z_OK);
  out.resize(size);
  return out;
}

// Makes a deflate stream without the zlib header and checksum trailer: the negative window size,
// -15, asks for that with a 32 KB window.
std::string raw_deflate(const std::string& text) {
  z_stream s{};
  deflateInit2(&s, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  // deflateBound depends on the settings given to deflateInit2, so it comes after it. With that
  // much room, the single deflate call with Z_FINISH can complete the stream.
  std::string out(deflateBound(&s, uLong(text.size())), '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  s.avail_in = uInt(text.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = uInt(out.size());
  deflate(&s, Z_FINISH);
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

// The length comes from size, so zero bytes inside the data are kept and no terminator is needed.
// A null data pointer is replaced by a literal before it reaches the string constructor.
std::string as_string(const vx::Array<char>& a) { return std::string(a.data ? a.data : "", a.size); }

void write_text(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  // The stream is a temporary, closed at the end of this statement, so the bytes are in the file
  // before a caller packs it or reads it back. An existing file is truncated.
  std::ofstream(p, std::ios::binary) << text;
}

// A file that is missing or cannot be opened gives an empty string, the same as an empty file, so
// a test that must tell them apart checks existence separately.
std::string read_text(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The folder name joins the process id and the test name, so tests running in parallel processes
// do not share files. SetUp also clears what an earlier run with the same id may have left.
class Zip : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("vexa-zip-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root);
  }
  void TearDown() override {
    std::error_code ec;
    // Removing entries needs write and search permission on the folder, so the owner's bits are
    // added back first. The error_code overloads keep a failed cleanup from throwing.
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root, ec);
  }

  // An archive with the given entries written straight through the zip library.
  struct Entry {
    std::string name;
    std::string data;
    uint32_t unix_mode = 0;  // 0: leave the library's default
    bool directory = false;
  };
  // Every call writes the same made.zip, truncating the previous one, so an archive has to be used
  // before the next is made. The checks are EXPECT because the fatal ASSERT forms need a function
  // returning void.
  std::string make_archive(const std::vector<Entry>& entries) {
    std::string path = (root / "made.zip").string();
    int error = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    EXPECT_NE(za, nullptr);
    for (const Entry& e : entries) {
      zip_int64_t index;
      if (e.directory) {
        index = zip_dir_add(za, e.name.c_str(), ZIP_FL_ENC_UTF_8);
      } else {
        // The final 0 leaves ownership of the bytes with the caller, and libzip reads them only in
        // zip_close. The entries must therefore stay alive and unchanged until then, which the
        // reference parameter ensures.
        zip_source_t* src = zip_source_buffer(za, e.data.data(), e.data.size(), 0);
        index = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
      }
      EXPECT_GE(index, 0) << e.name;
      // For Unix entries the mode sits in the upper 16 bits of the external attributes, file type
      // included: 0100644 is 0x81A4 and is stored as 0x81A40000.
      if (e.unix_mode) zip_file_set_external_attributes(za, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX, e.unix_mode << 16);
    }
    EXPECT_EQ(zip_close(za), 0);
    return path;
  }

  fs::path root;
};

TEST(ZipDecompress, LongStreamInflatesWhole) {
  const std::string text = pattern_bytes(5000);
  const std::string packed = zlib_compress(text);
  vx::Array<char> out(vx::memory::default_allocator());
  EXPECT_EQ(vexa::io::zip_decompress(packed.data(), uint32_t(packed.size()), out), vexa::io::kZipStreamEnd);
  EXPECT_EQ(as_string(out), text);
}

// Inflated bytes are appended: 5000 bytes already present plus 3000 inflated must give 8000, with
// the first 5000 unchanged.
TEST(ZipDecompress, OutputThatWasNotEmptyKeepsItsBytes) {
  const std::string text = pattern_bytes(3000);
  const std::string packed = zlib_compress(text);
  vx::Array<char> out(vx::memory::default_allocator());
  const std::string before = pattern_bytes(5000);
  for (char c : before) vx::array::push_back(out, c);
  EXPECT_EQ(vexa::io::zip_decompress(packed.data(), uint32_t(packed.size()), out), vexa::io::kZipStreamEnd);
  EXPECT_EQ(as_string(out), before + text);
}

// Only zlib-wrapped data is accepted. Errors are negative statuses, and a stream refused at its
// header adds nothing to the output.
TEST(ZipDecompress, RawDeflateWithoutHeaderFails) {
  const std::string packed = raw_deflate(pattern_bytes(3000));
  vx::Array<char> out(vx::memory::default_allocator());
  EXPECT_LT(vexa::io::zip_decompress(packed.data(), uint32_t(packed.size()), out), 0);
  EXPECT_EQ(out.size, 0u);
}

TEST(ZipDecompress, TruncatedInputKeepsWhatWasInflated) {
  std::string text;
  // Since 10007 is prime, the 4000 numbers are all different (0, 7919, 5831, ...). The text thus
  // compresses far less than the repeating pattern, and half of the stream still holds a good part
  // of it.
  for (int i = 0; i < 4000; ++i) text += std::to_string(i * 7919 % 10007) + ",";
  const std::string packed = zlib_compress(text);
  vx::Array<char> out(vx::memory::default_allocator());
  const uint32_t half = uint32_t(packed.size() / 2);
  EXPECT_LT(vexa::io::zip_decompress(packed.data(), half, out), 0);
  // How much comes out depends on where the cut falls, so only a range is required. Without these
  // two bounds an empty output would pass the prefix comparison below.
  ASSERT_GT(out.size, 0u);
  ASSERT_LT(out.size, text.size());
  EXPECT_EQ(as_string(out), text.substr(0, out.size));
}

TEST(ZipDecompress, GarbageAndEmptyInputFail) {
  vx::Array<char> out(vx::memory::default_allocator());
  // 15 is the length of the text without its terminator.
  EXPECT_LT(vexa::io::zip_decompress("not zlib at all", 15, out), 0);
  vx::Array<char> out2(vx::memory::default_allocator());
  int status = vexa::io::zip_decompress(nullptr, 0, out2);
  // For empty input the exact status is left open; it must only not claim a finished stream.
  EXPECT_NE(status, vexa::io::kZipStreamEnd);
  EXPECT_EQ(out2.size, 0u);
}

TEST(ZipDecompress, OutputStopsAtItsLimit) {
  const std::string text = pattern_bytes(300000);
  const std::string packed = zlib_compress(text);
  struct Case {
    uint64_t limit;
    int status;
    size_t kept;
  };
  // The limit is inclusive: 300000 bytes fit a limit of 300000, while 299999 keeps that many bytes
  // and reports kZipTooLarge. A limit of 0 means no output at all, not an unlimited one.
  const Case cases[] = {
      {1000, vexa::io::kZipTooLarge, 1000},
      {299999, vexa::io::kZipTooLarge, 299999},
      {300000, vexa::io::kZipStreamEnd, 300000},
      {0, vexa::io::kZipTooLarge, 0},
  };
  for (const Case& c : cases) {
    vx::Array<char> out(vx::memory::default_allocator());
    EXPECT_EQ(vexa::io::zip_decompress(packed.data(), uint32_t(packed.size()), out, c.limit), c.status) << c.limit;
    EXPECT_EQ(as_string(out), text.substr(0, c.kept)) << c.limit;
  }
}

// An output whose storage cannot grow ends the inflation with kZipNoMemory
// (the process goes on), holding the bytes inflated before.
TEST(ZipDecompress, OutputThatCannotGrowIsNoMemory) {
  // Forwards requests of up to 100000 bytes to the default allocator and answers larger ones with
  // null, so the array grows normally at first and then fails before reaching the 300000 bytes it
  // needs. Blocks come from the default allocator and must go back to it.
  struct Refusing final : vx::Allocator {
    void* allocate(u32 size, u32 align, const char* file, const char* function, u32 line) override {
      return size > 100000 ? nullptr : vx::memory::default_allocator().allocate(size, align, file, function, line);
    }
    void deallocate(void* p) override { vx::memory::default_allocator().deallocate(p); }
    u32 allocated_size(void*) override { return vx::kNotTracked; }
    u32 usable_size(void*) override { return vx::kNotTracked; }
    u32 total_allocated() override { return vx::kNotTracked; }
  } refusing;
  const std::string text = pattern_bytes(300000);
  const std::string packed = zlib_compress(text);
  // Declared after the allocator, so the array is destroyed first and can still release its
  // storage through it.
  vx::Array<char> out(refusing);
  EXPECT_EQ(vexa::io::zip_decompress(packed.data(), uint32_t(packed.size()), out), vexa::io::kZipNoMemory);
  ASSERT_GT(out.size, 0u);
  ASSERT_LE(out.capacity, 100000u);
  EXPECT_EQ(as_string(out), text.substr(0, out.size));
}

TEST_F(Zip, FolderTreeRoundTrips) {
  const fs::path src = root / "src";
  write_text(src / "top.txt", "top level");
  write_text(src / "a" / "b" / "deep.bin", pattern_bytes(20000));
  write_text(src / "a" / "note.txt", "note");
  write_text(src / "a" / "skip.tmp", "ignored");
  write_text(src / "c" / "d" / "also.tmp", "ignored too");
  write_text(src / ".hidden", "dot-files are left out");
  fs::create_directories(src / "empty");
  // 0640 differs from the 0644 that a new file gets under the common umask 022, so the permission
  // check at the end shows that the mode travelled through the archive.
  fs::permissions(src / "top.txt", fs::perms(0640));

  vx::Array<const char*> ignore(vx::memory::default_allocator());
  const char* pattern = "*.tmp";
  // The pattern has to match at any depth: it drops a/skip.tmp and c/d/also.tmp, though neither
  // lies directly in the source folder.
  vx::array::push_back(ignore, pattern);
  const std::string archive = (root / "out" / "nested" / "tree.zip").string();  // folder part created
  // The source given with a trailing slash and a doubled one names the same tree.
  const std::string source = (root / "src").string() + "//";
  ASSERT_TRUE(vexa::io::zip_path(source.c_str(), archive.c_str(), &ignore));

  const fs::path dst = root / "dst";
  ASSERT_TRUE(vexa::io::zip_extract(archive.c_str(), dst.c_str()));
  EXPECT_EQ(read_text(dst / "top.txt"), "top level");
  EXPECT_EQ(read_text(dst / "a" / "b" / "deep.bin"), pattern_bytes(20000));
  EXPECT_EQ(read_text(dst / "a" / "note.txt"), "note");
  EXPECT_FALSE(fs::exists(dst / "a" / "skip.tmp"));
  EXPECT_FALSE(fs::exists(dst / "c" / "d" / "also.tmp"));
  EXPECT_FALSE(fs::exists(dst / ".hidden"));
  EXPECT_FALSE(fs::exists(dst / "empty"));
  EXPECT_EQ(fs::status(dst / "top.txt").permissions() & fs::perms::all, fs::perms(0640));
}

TEST_F(Zip, EntriesAreFilesNamedRelativeToTheSource) {
  const fs::path src = root / "src";
  write_text(src / "top.txt", "t");
  write_text(src / "a" / "b" / "deep.bin", "d");
  write_text(src / "a" / ".dot", "hidden");
  fs::create_directories(src / "a" / "empty");
  // If the link were followed, the archive would also hold link-to-a/b/deep.bin, and the exact
  // name list below would catch it.
  fs::create_symlink(src / "a", src / "link-to-a");  // listed as a folder, never stored
  const std::string archive = (root / "names.zip").string();
  ASSERT_TRUE(vexa::io::zip_path(src.c_str(), archive.c_str()));

  int error = 0;
  zip_t* za = zip_open(archive.c_str(), ZIP_RDONLY, &error);
  ASSERT_NE(za, nullptr);
  std::vector<std::string> names;
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    // The returned name belongs to the open archive, so it is copied into a string before
    // zip_discard frees it.
    names.push_back(zip_get_name(za, zip_uint64_t(i), 0));
    zip_stat_t st;
    zip_stat_init(&st);
    ASSERT_EQ(zip_stat_index(za, zip_uint64_t(i), 0, &st), 0);
    // Deflate is expected even for these one-byte files, where compression saves nothing.
    EXPECT_EQ(st.comp_method, ZIP_CM_DEFLATE) << names.back();
  }
  zip_discard(za);
  // Listing order: folders first, then files, each by name.
  EXPECT_EQ(names, (std::vector<std::string>{"a/b/deep.bin", "top.txt"}));
}

TEST_F(Zip, FolderWithoutFilesGivesAnEmptyArchive) {
  fs::create_directories(root / "src" / "only-empty");
  const std::string archive = (root / "empty.zip").string();
  ASSERT_TRUE(vexa::io::zip_path((root / "src").c_str(), archive.c_str()));
  // Checked separately because libzip by default writes no file for an archive without entries, so
  // a true result alone would not show that one exists.
  ASSERT_TRUE(fs::exists(archive));
  const fs::path dst = root / "dst";
  EXPECT_TRUE(vexa::io::zip_extract(archive.c_str(), dst.c_str()));
  EXPECT_TRUE(fs::is_directory(dst));
  EXPECT_TRUE(fs::is_empty(dst));
}

// Three failures must answer false: a source that does not exist, an archive that does not exist,
// and a file whose contents are not a zip archive.
TEST_F(Zip, MissingSourceOrArchiveFails) {
  EXPECT_FALSE(vexa::io::zip_path((root / "nope").c_str(), (root / "x.zip").c_str()));
  EXPECT_FALSE(vexa::io::zip_extract((root / "nope.zip").c_str(), (root / "dst").c_str()));
  write_text(root / "junk.zip", "this is not an archive");
  EXPECT_FALSE(vexa::io::zip_extract((root / "junk.zip").c_str(), (root / "dst").c_str()));
}

// An archive written over an existing one that fails part way (the
// file-size limit stands in for a full disk) answers false and leaves the
// existing archive whole; a file that is not an archive is replaced like any
// other.
TEST_F(Zip, AFailedArchiveLeavesTheOneInItsPlaceWhole) {
  write_text(root / "small" / "a.txt", "small archive");
  const std::string archive = (root / "keep.zip").string();
  ASSERT_TRUE(vexa::io::zip_path((root / "small").c_str(), archive.c_str()));
  const std::string before = read_text(archive);
  // Bytes that do not compress, past the limit below.
  std::string noise(200000, '\0');
  // The fixed seed gives the same noise on every run.
  std::mt19937 random(7);
  for (char& c : noise) c = char(random());
  write_text(root / "large" / "noise.bin", noise);
  struct rlimit limit {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
  // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise the
  // soft one again afterwards without privileges.
  struct rlimit small = limit;
  small.rlim_cur = 65536;
  // Exceeding the limit raises SIGXFSZ, which ends the process by default. With the signal
  // ignored, the write fails with an error that zip_path can report.
  void (*previous)(int) = ::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The result is stored and checked only after the limit and the signal handler are restored,
  // because both apply to the whole process, including the test framework's own output files.
  const bool written = vexa::io::zip_path((root / "large").c_str(), archive.c_str());
  ::setrlimit(RLIMIT_FSIZE, &limit);
  ::signal(SIGXFSZ, previous);
  EXPECT_FALSE(written);
  EXPECT_TRUE(read_text(archive) == before);
  // Nothing is left beside it.
  std::vector<std::string> names;
  // Only regular files directly in root are listed. The small and large folders are skipped, so a
  // leftover partial archive would appear next to keep.zip.
  for (const auto& e : fs::directory_iterator(root))
    if (e.is_regular_file()) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, (std::vector<std::string>{"keep.zip"}));
  const fs::path dst = root / "dst";
  ASSERT_TRUE(vexa::io::zip_extract(archive.c_str(), dst.c_str()));
  EXPECT_EQ(read_text(dst / "a.txt"), "small archive");
  // A file that is no archive is replaced by one.
  write_text(root / "junk.zip", "this is not an archive");
  EXPECT_TRUE(vexa::io::zip_path((root / "small").c_str(), (root / "junk.zip").c_str()));
  EXPECT_TRUE(vexa::io::zip_extract((root / "junk.zip").c_str(), (root / "dst2").c_str()));
  EXPECT_EQ(read_text(root / "dst2" / "a.txt"), "small archive");
}

// The folder has an entry of its own before the file in it, so writing the file must accept a
// folder that already exists.
TEST_F(Zip, FolderEntryAndFileInsideAreCreated) {
  const std::string archive = make_archive({{"dir/", "", 0, true}, {"dir/file.txt", "inside"}});
  const fs::path dst = root / "dst";
  ASSERT_TRUE(vexa::io::zip_extract(archive.c_str(), dst.c_str()));
  EXPECT_TRUE(fs::is_directory(dst / "dir"));
  EXPECT_EQ(read_text(dst / "dir" / "file.txt"), "inside");
}

TEST_F(Zip, EntriesLeavingTheDestinationAreRefused) {
  // The absolute name points into the test's own folder, where no other test
  // writes, so that its absence says the entry was refused.
  const std::string absolute = (root / "absolute.txt").string();
  // With root/sub/dst as destination, both "../escaped.txt" and "a/../../escaped.txt" lead to
  // root/sub/escaped.txt. The backslash forms must be refused too, although a backslash is an
  // ordinary name character on POSIX systems. In the last entry the mode 0120777 marks a symbolic
  // link, and the data is its target.
  const std::vector<Entry> hostile = {
      {"../escaped.txt", "x"},        {"a/../../escaped.txt", "x"}, {absolute, "x"},
      {"..\\escaped.txt", "x"},       {"a\\..\\..\\escaped.txt", "x"},
      {"link", "../../etc/passwd", 0120777},  // a symbolic link entry
  };
  for (const Entry& bad : hostile) {
    SCOPED_TRACE(bad.name);
    // The harmless entry comes first, so an extraction that checked names only as it wrote them
    // would already have created fine.txt.
    const std::string archive = make_archive({{"fine.txt", "fine"}, bad});
    const fs::path dst = root / "sub" / "dst";
    EXPECT_FALSE(vexa::io::zip_extract(archive.c_str(), dst.c_str()));
    // Refused as a whole: not even the harmless entry is written.
    EXPECT_FALSE(fs::exists(dst / "fine.txt"));
    EXPECT_FALSE(fs::exists(root / "sub" / "escaped.txt"));
    EXPECT_FALSE(fs::exists(root / "escaped.txt"));
    EXPECT_FALSE(fs::exists(absolute));
    // is_symlink looks at the link itself, so a link would be found even if its target did not
    // exist.
    EXPECT_FALSE(fs::is_symlink(dst / "link"));
  }
}

// Every file below `dir` with its contents, links shown as links.
std::map<std::string, std::string> tree(const fs::path& dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  // symlink_status examines the path without following it. A missing folder gives an empty map,
  // which can still be compared with a later snapshot.
  if (!fs::exists(fs::symlink_status(dir, ec))) return out;
  // The iterator does not descend into linked folders by default, and increment reports errors
  // through ec instead of throwing.
  for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string rel = fs::relative(it->path(), dir, ec).string();
    // A link is recorded by its target and not by the contents behind it, so replacing it with an
    // identical copy of the file still changes the snapshot.
    if (fs::is_symlink(it->symlink_status())) out[rel] = "-> " + fs::read_symlink(it->path(), ec).string();
    else if (fs::is_directory(it->symlink_status())) out[rel] = "/";
    else out[rel] = read_text(it->path());
  }
  return out;
}

TEST_F(Zip, AFailedExtractionLeavesTheDestinationAsItWas) {
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    // What the destination holds before: files, and links to the outside
    // folder (names ending in '@').
    std::vector<std::pair<std::string, std::string>> before;
  };
  // Four of the five cases begin with entries that could be written, and the clash follows, so
  // earlier work must be undone. In the fourth, keep.txt would be replaced and more/ created
  // before "folder" meets an existing directory; afterwards keep.txt must read "old" again and
  // more/ must be gone.
  const Case cases[] = {
      {"a folder link inside the destination",
       {{"a.txt", "new"}, {"sub/f.txt", "through the link"}},
       {{"sub@", ""}}},
      {"a file link inside the destination",
       {{"a.txt", "new"}, {"x.txt", "through the link"}},
       {{"x.txt@", "target.txt"}}},
      {"a folder entry over a link",
       {{"new/deep/a.txt", "new"}, {"sub/", "", 0, true}},
       {{"sub@", ""}}},
      {"a later entry over an existing folder",
       {{"keep.txt", "new"}, {"more/inner.txt", "new"}, {"folder", "a file where a folder is"}},
       {{"keep.txt", "old"}, {"folder/inside.txt", "stays"}}},
      {"a file where a later entry needs a folder",
       {{"keep.txt", "new"}, {"plain", "file"}, {"plain/below.txt", "x"}},
       {{"keep.txt", "old"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dst = root / "dst";
    const fs::path outside = root / "outside";
    fs::remove_all(dst);
    fs::remove_all(outside);
    fs::create_directories(dst);
    write_text(outside / "target.txt", "outside");
    for (const auto& [name, text] : c.before) {
      // The '@' is cut from the link's name, and the paired text is the target below outside:
      // "x.txt@" with "target.txt" links to that file, while "sub@" with an empty text links to
      // the outside folder itself.
      if (!name.empty() && name.back() == '@') fs::create_symlink(outside / text, dst / name.substr(0, name.size() - 1));
      else write_text(dst / name, text);
    }
    // Both snapshots are taken once the starting state is complete and before extraction. The one
    // of the outside folder shows whether something was written through a link.
    const auto dst_before = tree(dst), outside_before = tree(outside);
    const std::string archive = make_archive(c.entries);
    EXPECT_FALSE(vexa::io::zip_extract(archive.c_str(), dst.c_str()));
    EXPECT_EQ(tree(dst), dst_before);
    EXPECT_EQ(tree(outside), outside_before);
  }
}

// The limit applies to the sum of the entries: each 600000-byte file fits 1000000 alone, but
// together they need 1200000. A limit of exactly that sum is accepted.
TEST_F(Zip, ExtractionStopsAtItsTotalSize) {
  const std::string archive =
      make_archive({{"a.bin", std::string(600000, 'a')}, {"b/b.bin", std::string(600000, 'b')}});
  const fs::path dst = root / "dst";
  // Declared sizes past the limit refuse the archive before anything is made.
  EXPECT_FALSE(vexa::io::zip_extract(archive.c_str(), dst.c_str(), 1000000));
  EXPECT_FALSE(fs::exists(dst));
  EXPECT_TRUE(vexa::io::zip_extract(archive.c_str(), dst.c_str(), 1200000));
  EXPECT_EQ(fs::file_size(dst / "b" / "b.bin"), 600000u);
}

TEST_F(Zip, OnlyPermissionBitsAreApplied) {
  // The modes include the regular-file type, 0100000. 0104755 adds setuid, 04000, to 0755. The
  // second file must receive its contents although its final mode, 0444, gives nobody write
  // permission.
  const std::string archive = make_archive({{"tool", "#!/bin/sh\n", 0104755}, {"readonly.txt", "r", 0100444}});
  const fs::path dst = root / "dst";
  ASSERT_TRUE(vexa::io::zip_extract(archive.c_str(), dst.c_str()));
  struct stat st {};
  ASSERT_EQ(::stat((dst / "tool").c_str(), &st), 0);
  // The mask 07777 keeps the setuid, setgid and sticky bits in the comparison; with 0777 a
  // surviving setuid bit would go unnoticed.
  EXPECT_EQ(st.st_mode & 07777, 0755u);  // setuid dropped
  ASSERT_EQ(::stat((dst / "readonly.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0444u);
}

}  // namespace

// SHA-256 digests of files: the published test vectors, a file larger than
// one read, and files that cannot be read.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "io/vexa.sha256.h"
#include "support/temp_folder.h"

namespace {

TEST(Sha256, FilesGiveTheirDigest) {
  vexa::test::TempFolder temp("vexa-sha256");
  ASSERT_TRUE(temp.ok());
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      // A million bytes: many reads of the file.
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& [bytes, digest] : cases) {
    const std::string path = temp.file("data.bin");
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    std::string hex = "stale";
    EXPECT_TRUE(vexa::io::sha256_file(path.c_str(), hex)) << bytes.size();
    EXPECT_EQ(hex, digest) << bytes.size();
  }
}

TEST(Sha256, UnreadableFilesGiveNoDigest) {
  vexa::test::TempFolder temp("vexa-sha256");
  ASSERT_TRUE(temp.ok());
  std::string hex = "stale";
  EXPECT_FALSE(vexa::io::sha256_file(temp.file("missing").c_str(), hex));
  EXPECT_EQ(hex, "");
  // A folder opens but cannot be read.
  EXPECT_FALSE(vexa::io::sha256_file(temp.path().c_str(), hex));
  EXPECT_EQ(hex, "");
  EXPECT_FALSE(vexa::io::sha256_file(nullptr, hex));
  EXPECT_FALSE(vexa::io::sha256_file("", hex));
}

}  // namespace

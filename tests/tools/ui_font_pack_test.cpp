// The world UI's default font as the packing tool adds it to every game: the
// compiled font comes from the build's cache when the cache was made from the
// very font file being packed, and is compiled otherwise; a game's own font
// of that name is kept; a missing font file leaves the game without it.
// (A stand-in file serves as the "font": a cache made from it is used as it
// is, and compiling it fails, which shows which way was taken.)
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/temp_folder.h"
#include "tools/pack/render_base.h"
#include "vexa.names.h"
#include "vexa.types.h"
#include "vx/memory.h"

namespace {

using vexa::pack::Bytes;

void write(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// The cache as the build writes it: magic, the font file's hash, the compiled font.
std::string cache_of(const std::string& face, const std::string& compiled) {
  std::string out = "VXUIFONT";
  const uint64_t h = vexa::hash64(face.data(), face.size());
  for (int i = 0; i < 8; ++i) out.push_back((char)(uint8_t)(h >> (8 * i)));
  return out + compiled;
}

const vexa::pack::NamedBytes* artifact(const vexa::pack::ReleaseParcel& parcel, const std::string& type) {
  for (const auto& t : parcel.types)
    if (t.name == type)
      for (const auto& a : t.artifacts)
        if (a.name == vexa::pack::kBaseUIFontName) return &a;
  return nullptr;
}

TEST(BaseUIFont, TheNameIsTheIdTheUIAsksFor) {
  EXPECT_EQ(vexa::hash32(vexa::pack::kBaseUIFontName), 0x29db9276u);
}

TEST(BaseUIFont, TakesTheCacheOfTheSameFontFileAndCompilesOtherwise) {
  vexa::test::TempFolder folder("vexa-ui-font");
  ASSERT_TRUE(folder.ok());
  const std::string face = "not really a font face", compiled = std::string("VEXAF0NT") + "compiled pages";
  write(folder.file("face.ttf"), face);
  const struct {
    const char* what;
    std::string cache;
    bool packed;  // false: the stand-in was compiled, which fails
  } cases[] = {
      {"the cache of this font file", cache_of(face, compiled), true},
      {"a cache of another font file", cache_of("another face", compiled), false},
      {"a cache without a compiled font", cache_of(face, "garbage bytes here"), false},
      {"a cut cache", cache_of(face, compiled).substr(0, 20), false},
      {"no cache", "", false},
  };
  for (const auto& c : cases) {
    const std::string cache = folder.file("cache.compiled");
    std::remove(cache.c_str());
    if (!c.cache.empty()) write(cache, c.cache);
    vexa::pack::ReleaseParcel parcel;
    std::string error;
    testing::internal::CaptureStdout();
    const bool ok = vexa::pack::add_base_ui_font(parcel, &error, folder.file("face.ttf").c_str(), cache);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(ok, c.packed) << c.what;
    const auto* font = artifact(parcel, "vexa: type/font.asset");
    const auto* packed_face = artifact(parcel, "vexa: type/font.face.asset");
    if (c.packed) {
      ASSERT_NE(font, nullptr) << c.what;
      ASSERT_NE(packed_face, nullptr) << c.what;
      EXPECT_EQ(std::string(font->data.begin(), font->data.end()), compiled) << c.what;
      EXPECT_EQ(std::string(packed_face->data.begin(), packed_face->data.end()), face) << c.what;
    } else {
      EXPECT_EQ(font, nullptr) << c.what;
      EXPECT_EQ(packed_face, nullptr) << c.what;
      EXPECT_NE(error.find("did not compile"), std::string::npos) << c.what << ": " << error;
    }
  }
}

TEST(BaseUIFont, AGamesOwnFontOfThatNameIsKept) {
  vexa::pack::ReleaseParcel parcel;
  parcel.types.push_back({"vexa: type/font.asset", {}, {{vexa::pack::kBaseUIFontName, Bytes{1, 2, 3}}}});
  std::string error;
  ASSERT_TRUE(vexa::pack::add_base_ui_font(parcel, &error, "/no/such/font.ttf"));
  ASSERT_EQ(parcel.types.size(), 1u);
  ASSERT_EQ(parcel.types[0].artifacts.size(), 1u);
  EXPECT_EQ(parcel.types[0].artifacts[0].data, (Bytes{1, 2, 3}));
}

TEST(BaseUIFont, AMissingFontFileIsSaidAndThePackGoesOn) {
  vexa::pack::ReleaseParcel parcel;
  std::string error;
  testing::internal::CaptureStderr();
  EXPECT_TRUE(vexa::pack::add_base_ui_font(parcel, &error, "/no/such/font.ttf"));
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("warning: the world UI's default font `/no/such/font.ttf` is not there"), std::string::npos)
      << said;
  EXPECT_TRUE(parcel.types.empty());
  EXPECT_TRUE(error.empty());
}

// The world UI's blank image travels with the base render items: one item of
// the id the UI asks for, a 1 x 1 RGBA8 image of one white pixel; a game's own
// item of that id is kept and no second one is added.
class BaseUIBlankImage : public testing::Test {
 protected:
  void SetUp() override {
    vx::memory::init(1u << 20);
    vexa::names::init();
  }
  void TearDown() override {
    vexa::names::destroy();
    vx::memory::shutdown();
  }
};

TEST_F(BaseUIBlankImage, PackedOnceAndAGamesOwnKept) {
  EXPECT_EQ(vexa::pack::kBaseUIBlankImage, 0xecf11b36u);
  auto blanks = [](const std::vector<vexa::pack::Item>& items) {
    std::vector<const vexa::pack::Item*> out;
    for (const auto& item : items)
      if (item.id == vexa::pack::kBaseUIBlankImage) out.push_back(&item);
    return out;
  };
  std::vector<vexa::pack::Name> names;
  std::vector<vexa::pack::Item> items;
  std::string error;
  ASSERT_TRUE(vexa::pack::add_base_render_items(names, items, &error)) << error;
  const auto packed = blanks(items);
  ASSERT_EQ(packed.size(), 1u);
  EXPECT_EQ(packed[0]->type, vexa::pack::AssetType::image);
  const Bytes& b = packed[0]->payload;
  ASSERT_GE(b.size(), 8u);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 8), "VEXAIMAG");
  EXPECT_EQ(Bytes(b.end() - 4, b.end()), (Bytes{255, 255, 255, 255}));
  for (const auto& n : names) EXPECT_NE(n.id, vexa::pack::kBaseUIBlankImage) << n.text;

  std::vector<vexa::pack::Name> own_names;
  std::vector<vexa::pack::Item> own = {{vexa::pack::kBaseUIBlankImage, vexa::pack::AssetType::image, Bytes{9}}};
  ASSERT_TRUE(vexa::pack::add_base_render_items(own_names, own, &error)) << error;
  const auto kept = blanks(own);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0]->payload, (Bytes{9}));
}

}  // namespace

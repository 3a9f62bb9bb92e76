// Images from compiled items and pixels, reload in place, atlases from
// compiled items and by hand, and damaged items refused whole.

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "render/vexa.render.backend.none.h"
#include "render/vexa.render.images.h"
#include "render/vexa.render.store.h"
#include "render/render_fixture.h"
#include "tools/pack/image_font_formats.h"

namespace render_test {
namespace {

using vexa::render::ImageDesc;
namespace pack = vexa::pack;

// Records every image upload as "level/layer WxH".
struct UploadBackend : vexa::render::BackendNone {
  // Uploads in the order they arrived. Tests clear it between cases to see what a single load did.
  std::vector<std::string> uploads;
  // Counts requests for generated mipmaps, which do not appear in the upload list.
  int mipmaps = 0;
  // Passing the call on to BackendNone keeps the pixels stored, so image_get_bytes can read them
  // back after the upload was noted.
  void image_update(u32 image, i32 x, i32 y, i32 w, i32 h, i32 level, i32 layer, const void* p, u32 n) override {
    uploads.push_back(std::to_string(level) + "/" + std::to_string(layer) + " " + std::to_string(w) + "x" +
                      std::to_string(h));
    BackendNone::image_update(image, x, y, w, h, level, layer, p, n);
  }
  void image_generate_mipmaps(u32) override { ++mipmaps; }
};

// Tests start the renderer in one of two ways: with the base fixture's start, or with
// start_uploads, which puts it on a backend whose uploads can be listed. In the first case
// uploads_ stays null, so those tests read pixels through device_.
class ImagesTest : public RenderTest {
 protected:
  // The fixture keeps the backend it makes here and deletes it in TearDown. A test calls this once
  // at its start, because a second call would lose the first backend and renderer.
  Render* start_uploads() {
    uploads_ = new UploadBackend();
    uploads_->init();
    render_ = vexa::render::create(uploads_);
    return render_;
  }
  void TearDown() override {
    // The renderer goes before the backend it was created on. Setting render_ to null leaves no
    // dangling pointer for the base TearDown, and deleting a null uploads_ does nothing.
    if (render_) vexa::render::destroy(render_);
    render_ = nullptr;
    delete uploads_;
    RenderTest::TearDown();
  }
  // The test assets, and the loaded material "mat" and image "img" that an
  // atlas item names.
  void define_atlas_assets();
  UploadBackend* uploads_ = nullptr;
};

// Sizes are halved by shifting, so the default 4x2 gives 4x2 and 2x1; a third level would have
// height 0, which makes two the most that hold pixels. The bytes of a layer all have the value l *
// 16 + j: level 1, layer 2 is filled with 18.
pack::ImageData image_of(uint32_t levels, uint32_t layers, uint32_t width = 4, uint32_t height = 2) {
  pack::ImageData image;
  image.layers = layers;
  for (uint32_t l = 0; l < levels; ++l) {
    pack::ImageLevelData level{width >> l, height >> l, 1, {}};
    for (uint32_t j = 0; j < layers; ++j) level.layers.push_back(Bytes(level.width * level.height * 4, uint8_t(l * 16 + j)));
    image.levels.push_back(level);
  }
  return image;
}

// A failed ASSERT leaves just this function, so callers wrap the call in ASSERT_NO_FATAL_FAILURE
// to stop the test as well.
void ImagesTest::define_atlas_assets() {
  define_test_assets();
  const Bytes material = vexa::pack::write_material_instance(id("basis"), 0, 0, 0, {});
  ASSERT_TRUE(vexa::assets::add_material(id("mat"), material.data(), material.size()));
  const Bytes image = pack::write_image(image_of(1, 1));
  ASSERT_TRUE(vexa::assets::add_image(id("img"), image.data(), image.size()));
}

TEST_F(ImagesTest, OneLevelUploadsItsPixelsAndReadsBack) {
  start_uploads();
  pack::ImageData data = image_of(1, 1);
  // The values run from 0 to 31 * 7 = 217 without a repeat, so a shifted or swapped byte would
  // show in the comparison.
  for (size_t i = 0; i < data.levels[0].layers[0].size(); ++i) data.levels[0].layers[0][i] = uint8_t(i * 7);
  const Bytes bytes = pack::write_image(data);
  const u32 image = vexa::render::load_image(render_, bytes.data(), bytes.size(), id("img"));
  ASSERT_NE(image, 0u);
  EXPECT_EQ(uploads_->uploads, (std::vector<std::string>{"0/0 4x2"}));
  EXPECT_EQ(uploads_->mipmaps, 0);
  const ImageDesc d = vexa::render::image_get_desc(render_, image);
  EXPECT_EQ(d.width, 4);
  EXPECT_EQ(d.height, 2);
  EXPECT_EQ(d.id, id("img"));
  u32 size = 0;
  u8* pixels = uploads_->image_get_bytes(image, &size);
  // 4 x 2 pixels of 4 bytes.
  ASSERT_EQ(size, 32u);
  EXPECT_EQ(0, std::memcmp(pixels, data.levels[0].layers[0].data(), 32));
  std::free(pixels);
  EXPECT_EQ(render_->images.size, 1u);
}

TEST_F(ImagesTest, LevelsAndLayersUploadInOrderWithTheirSizes) {
  start_uploads();
  pack::ImageData data = image_of(2, 3);
  data.mipmaps = true;
  data.type = 4;  // image2DArray
  const Bytes bytes = pack::write_image(data);
  ASSERT_NE(vexa::render::load_image(render_, bytes.data(), bytes.size(), id("img")), 0u);
  // The layers of one level are uploaded before the next level starts, and the sizes are those of
  // the level, not of the image.
  EXPECT_EQ(uploads_->uploads,
            (std::vector<std::string>{"0/0 4x2", "0/1 4x2", "0/2 4x2", "1/0 2x1", "1/1 2x1", "1/2 2x1"}));
  // The flag asks for generated mipmaps once per image, not per level or layer, and does so even
  // though the item carries a second level.
  EXPECT_EQ(uploads_->mipmaps, 1);
}

TEST_F(ImagesTest, ReloadKeepsTheHandleAndTheList) {
  start_uploads();
  const Bytes first = pack::write_image(image_of(1, 1));
  const u32 image = vexa::render::load_image(render_, first.data(), first.size(), id("img"));
  // The new size differs from the first, so the width read below proves that the image behind the
  // old handle was replaced.
  const Bytes second = pack::write_image(image_of(1, 1, 8, 8));
  ASSERT_TRUE(vexa::render::reload_image(render_, image, second.data(), second.size(), id("img")));
  EXPECT_EQ(render_->images.size, 1u);
  EXPECT_EQ(vexa::render::image_get_desc(render_, image).width, 8);
  vexa::render::destroy_image(render_, image);
  EXPECT_EQ(render_->images.size, 0u);
  vexa::render::destroy_image(render_, image);  // not in the list: nothing changes
  EXPECT_EQ(render_->images.size, 0u);
}

// Resident memory of this process in bytes.
long resident_bytes() {
  long pages = 0, resident = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return -1;
  // The second field is the number of resident pages, turned into bytes for pages of 4096. If the
  // file can't be opened or read the result is -1, which makes the caller's ASSERT_GT fail instead
  // of comparing a false number.
  const int read = std::fscanf(f, "%ld %ld", &pages, &resident);
  std::fclose(f);
  return read == 2 ? resident * 4096 : -1;
}

// An item may describe a large image and carry no pixels for it (levels
// without layers): the null device holds it cleared without touching its
// memory, so loading and reloading such items costs neither time nor memory.
TEST_F(ImagesTest, ALargeImageWithoutPixelsIsHeldWithoutTouchingItsMemory) {
  start_uploads();
  pack::ImageData data;
  data.levels.push_back({8192, 4096, 1, {}});  // 128 MiB of rgba8, no layer records
  const Bytes bytes = pack::write_image(data);
  // Measured once the item is built, so that the difference covers the load and the three reloads.
  const long before = resident_bytes();
  ASSERT_GT(before, 0);
  const u32 image = vexa::render::load_image(render_, bytes.data(), bytes.size(), id("img"));
  ASSERT_NE(image, 0u);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(vexa::render::reload_image(render_, image, bytes.data(), bytes.size(), id("img")));
  // Touching the pixels of even one load would add about 128 MiB, far above the 32 MiB left for
  // other allocations.
  EXPECT_LT(resident_bytes() - before, 32l << 20);
  EXPECT_EQ(vexa::render::image_get_desc(render_, image).width, 8192);
  // A region written later reads back, the rest of the image stays cleared.
  const std::vector<u8> red(4 * 4, 0xff);
  // The region is 2 x 2 pixels of 4 bytes, which is the 16 bytes of the source.
  uploads_->image_update(image, 0, 0, 2, 2, 0, 0, red.data(), (u32)red.size());
  u32 size = 0;
  u8* pixels = uploads_->image_get_bytes(image, &size);
  ASSERT_EQ(size, 8192u * 4096u * 4u);
  EXPECT_EQ(pixels[0], 0xff);
  // Byte 8 is the third pixel of the first row, just right of the written region; the last byte
  // lies in the opposite corner.
  EXPECT_EQ(pixels[8], 0);
  EXPECT_EQ(pixels[size - 1], 0);
  std::free(pixels);
}

TEST_F(ImagesTest, DamagedImagesAreRefusedWhole) {
  start_uploads();
  const Bytes good = pack::write_image(image_of(2, 2));
  // Works on a copy, so each case damages a single field and the good item stays whole for the
  // next one.
  auto with_i32 = [&](size_t offset, int32_t v) {
    Bytes b = good;
    std::memcpy(&b[offset], &v, 4);
    return b;
  };
  // Byte 20 holds the level count and level 0 starts at byte 28; within the level the layer count
  // is at 16 and the first layer's size at 20. Cutting the item to 20 bytes therefore ends it just
  // before the level count.
  struct Case {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"truncated header", Bytes(good.begin(), good.begin() + 20)},
      {"truncated pixels", Bytes(good.begin(), good.end() - 1)},
      {"33 levels", with_i32(20, 33)},
      {"level count beyond the data", with_i32(20, 3)},
      {"33 layers", with_i32(28 + 16, 33)},
      {"negative layer size", with_i32(28 + 20, -4)},
      {"layer size beyond the data", with_i32(28 + 20, 1 << 30)},
      {"wrong magic", [&] { Bytes b = good; b[0] = 'X'; return b; }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uploads_->uploads.clear();
    EXPECT_EQ(vexa::render::load_image(render_, c.bytes.data(), c.bytes.size(), id("img")), 0u);
    // The last missing byte belongs to the last layer of the last level. A loader that uploaded
    // while reading would have sent the layers before it, so the whole item has to be checked
    // first.
    EXPECT_TRUE(uploads_->uploads.empty());
  }
  EXPECT_EQ(render_->images.size, 0u);
  // A count of 0 is not damage: the first 28 bytes alone load as an image without levels, and
  // nothing is uploaded.
  const Bytes zero_levels = with_i32(20, 0);
  const u32 image = vexa::render::load_image(render_, zero_levels.data(), 28, id("img"));
  EXPECT_NE(image, 0u);
  EXPECT_TRUE(uploads_->uploads.empty());
  EXPECT_EQ(vexa::render::image_get_desc(render_, image).levels, 0);
}

TEST_F(ImagesTest, EveryFormatHasItsByteSizeAndShortLayersAreRefused) {
  start_uploads();
  // Bytes per pixel as pixels are transferred: the 16-bit one- and two-channel
  // formats move 32-bit components, packed depth-stencil one word.
  const std::pair<u32, u32> known[] = {{0, 0},  {1, 3},  {13, 12}, {14, 4},  {26, 16}, {27, 12}, {30, 2}, {32, 1},
                                       {33, 4}, {34, 8}, {35, 0},  {36, 0},  {37, 1},  {41, 2},  {45, 4}, {50, 8},
                                       {53, 4}, {56, 8}, {57, 0},  {255, 0}};
  for (const auto& [format, bytes] : known) EXPECT_EQ(vexa::render::image_format_bytes(format), bytes) << format;
  for (u32 format = 1; format <= 56; ++format) {
    // These two have a size of 0 bytes in the table above, so no layer could be built for them.
    if (format == 35 || format == 36) continue;
    SCOPED_TRACE(format);
    const u32 bpp = vexa::render::image_format_bytes(format);
    ASSERT_GT(bpp, 0u);
    pack::ImageData data;
    data.format = format;
    // The layer has exactly the bytes that 8 x 4 pixels need. Format 13 takes 12 bytes per pixel,
    // so its layer has 8 * 4 * 12 = 384.
    data.levels.push_back({8, 4, 1, {Bytes(8 * 4 * bpp, 1)}});
    const Bytes whole = pack::write_image(data);
    uploads_->uploads.clear();
    const u32 image = vexa::render::load_image(render_, whole.data(), whole.size(), id("img"));
    EXPECT_NE(image, 0u);
    EXPECT_EQ(uploads_->uploads, (std::vector<std::string>{"0/0 8x4"}));
    // The same level one byte short: refused whole, nothing uploaded.
    data.levels[0].layers[0].pop_back();
    const Bytes shorter = pack::write_image(data);
    uploads_->uploads.clear();
    EXPECT_EQ(vexa::render::load_image(render_, shorter.data(), shorter.size(), id("img")), 0u);
    EXPECT_TRUE(uploads_->uploads.empty());
    EXPECT_TRUE(logged("short of the"));
    // Clearing the log makes the next format's refusal write its own message.
    log_lines().clear();
  }
  // An r8 image of 256 x 256 whose layer holds 16 bytes.
  pack::ImageData r8;
  r8.format = 37;
  r8.levels.push_back({256, 256, 1, {Bytes(16, 1)}});
  const Bytes item = pack::write_image(r8);
  // The image needs 256 * 256 = 65536 bytes. The item's layer size matches the 16 bytes it
  // carries, so the refusal has to come from comparing with the image, not with the end of the
  // item.
  EXPECT_EQ(vexa::render::load_image(render_, item.data(), item.size(), id("img")), 0u);
}

TEST_F(ImagesTest, UpdatesAndSizesAreCheckedAgainstTheImageAndTheDevice) {
  start_uploads();
  ImageDesc d;
  d.type = vexa::render::ImageType::image2D;
  d.format = (vexa::render::ImageFormat)37;  // r8: one byte per pixel
  d.width = d.height = 16;
  const u32 image = vexa::render::create_image(render_, d);
  ASSERT_NE(image, 0u);
  // The refused updates bring bytes of value 2, so one that got through would stand out among the
  // ones.
  const std::vector<u8> ones(16 * 16, 1), big(64, 2);
  vexa::render::image_update(render_, image, 0, 0, 16, 16, 0, 0, ones.data(), (u32)ones.size());
  // The second case guards against overflow: 2147483647 + 2 does not fit a 32-bit integer, so a
  // plain sum could wrap and look small. "Past the bottom" is off by one row: 8 + 9 = 17 in an
  // image 16 high.
  struct Case {
    const char* name;
    i32 x, y, w, h, level, layer;
    u32 size;
    const char* problem;
  } cases[] = {
      {"short bytes", 0, 0, 16, 16, 0, 0, 16, "the pixels are short of the region"},
      {"x far outside", 2147483647, 0, 2, 1, 0, 0, 64, "the region lies outside the image"},
      {"past the right edge", 15, 0, 2, 1, 0, 0, 64, "the region lies outside the image"},
      {"past the bottom", 0, 8, 4, 9, 0, 0, 64, "the region lies outside the image"},
      {"negative offset", -1, 0, 1, 1, 0, 0, 64, "the region has a negative offset, size, level or layer"},
      {"a level the image lacks", 0, 0, 1, 1, 1, 0, 64, "the image has no such mip level"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case is asked twice: here for the reason, and below through image_update, whose lack of
    // effect is checked once all cases have run.
    EXPECT_STREQ(vexa::render::image_region_problem(d, c.x, c.y, c.w, c.h, c.level, c.layer, c.size), c.problem);
    vexa::render::image_update(render_, image, c.x, c.y, c.w, c.h, c.level, c.layer, big.data(), c.size);
  }
  // Both limits may be reached exactly: 8 + 8 = 16 ends on the edge, and 8 x 8 pixels of one byte
  // are the 64 bytes given.
  EXPECT_EQ(vexa::render::image_region_problem(d, 8, 8, 8, 8, 0, 0, 64), nullptr);
  // A 1D image has one row: its uploads read one row whatever height they give.
  ImageDesc line = d;
  line.type = vexa::render::ImageType::image1D;
  line.height = 1;
  // Height 0 still counts as one row here, so 16 bytes are needed and 15 are short.
  EXPECT_STREQ(vexa::render::image_region_problem(line, 0, 0, 16, 0, 0, 0, 15), "the pixels are short of the region");
  EXPECT_STREQ(vexa::render::image_region_problem(line, 0, 0, 16, 2, 0, 0, 64), "the region lies outside the image");
  EXPECT_EQ(vexa::render::image_region_problem(line, 0, 0, 16, 1, 0, 0, 16), nullptr);
  // Array layers and cube faces must exist.
  ImageDesc array = d;
  array.type = vexa::render::ImageType::image2DArray;
  array.layers = 2;
  // Layers count from 0, so with two layers index 2 is the first that does not exist.
  EXPECT_STREQ(vexa::render::image_region_problem(array, 0, 0, 1, 1, 0, 2, 64), "the image has no such layer");
  ImageDesc cube = d;
  cube.type = vexa::render::ImageType::imageCube;
  // The layer argument selects the face of a cube, and layers in the description need not be set
  // to 6 for that.
  EXPECT_STREQ(vexa::render::image_region_problem(cube, 0, 0, 1, 1, 0, 6, 64), "a cube image has faces 0 to 5");
  EXPECT_EQ(vexa::render::image_region_problem(cube, 0, 0, 1, 1, 0, 5, 64), nullptr);
  // A full chain has its levels: 16 x 16 has five.
  ImageDesc chain = d;
  // A level count above 1 stands for the full chain, not for two levels: 16, 8, 4, 2, 1 are levels
  // 0 to 4, so level 5 is the first refused.
  chain.levels = 2;
  EXPECT_EQ(vexa::render::image_region_problem(chain, 0, 0, 1, 1, 4, 0, 1), nullptr);
  // Level 4 is a single pixel, so a region two pixels wide is outside although it would fit level
  // 0.
  EXPECT_STREQ(vexa::render::image_region_problem(chain, 0, 0, 2, 1, 4, 0, 2), "the region lies outside the image");
  EXPECT_STREQ(vexa::render::image_region_problem(chain, 0, 0, 1, 1, 5, 0, 1), "the image has no such mip level");
  // Every refused update left the pixels as they were.
  u32 size = 0;
  u8* pixels = uploads_->image_get_bytes(image, &size);
  ASSERT_EQ(size, 256u);
  EXPECT_EQ(std::vector<u8>(pixels, pixels + size), ones);
  std::free(pixels);
  // Sizes past the device's limits are refused and kept out of the image list.
  const u32 listed = render_->images.size;
  // 65536 * 65536 is 2 to the power of 32, which becomes 0 in a 32-bit product, so a check of the
  // total size alone could miss it. The other pairs are far too large, too large in width alone,
  // and negative.
  const std::pair<i32, i32> sizes[] = {{65536, 65536}, {1000000000, 1000000000}, {16385, 1}, {-1, 4}};
  for (const auto& [w, h] : sizes) {
    ImageDesc huge = d;
    huge.width = w, huge.height = h;
    EXPECT_NE(vexa::render::image_desc_problem(huge, uploads_->image_limits), nullptr) << w;
    EXPECT_EQ(vexa::render::create_image(render_, huge), 0u) << w;
  }
  // A refused image must not leave an entry in the list, so the size is the one taken before the
  // loop.
  EXPECT_EQ(render_->images.size, listed);
  EXPECT_TRUE(logged("is refused"));
  ImageDesc flat_cube = d;
  flat_cube.type = vexa::render::ImageType::imageCube;
  // The sides are 16 and 8, both within the limits, so the shape is what gets refused.
  flat_cube.height = 8;
  EXPECT_STREQ(vexa::render::image_desc_problem(flat_cube, uploads_->image_limits), "cube faces must be square");
}

TEST_F(ImagesTest, ImageFromPixels) {
  start();
  const uint8_t pixels[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Format 14 takes 4 bytes per pixel, so 2 x 1 pixels use up the 8 bytes given.
  const u32 image = vexa::render::create_image_with_pixels(render_, pixels, 8, 2, 1, 14, id("px"));
  u32 size = 0;
  u8* back = device_->image_get_bytes(image, &size);
  ASSERT_EQ(size, 8u);
  EXPECT_EQ(0, std::memcmp(back, pixels, 8));
  std::free(back);
}

TEST_F(ImagesTest, AtlasRectangles) {
  start();
  const f32 size[2] = {64, 32};
  const u32 atlas = vexa::render::create_atlas(render_, size, 0);
  ASSERT_TRUE(vexa::render::valid_atlas(render_, atlas));
  const f32 frame[4] = {1, 2, 3, 4}, rect[4] = {5, 6, 7, 8};
  // The comparison marks just "b" as rotated, so the flag can be told apart between entries.
  for (const char* n : {"a", "b", "c"}) vexa::render::atlas_rect_add(render_, atlas, id(n), frame, rect, n[0] == 'b');
  EXPECT_TRUE(vexa::render::atlas_rect_get_rotated(render_, atlas, id("b")));
  EXPECT_FALSE(vexa::render::atlas_rect_get_rotated(render_, atlas, id("a")));
  EXPECT_TRUE(vexa::render::atlas_rect_remove(render_, atlas, id("a")));
  // This pointer goes straight to the pool's entry to see the order of the list, and is not used
  // once the atlas is destroyed.
  vexa::render::Atlas* a = vexa::render::asset_pools(render_).atlases.get(atlas);
  ASSERT_EQ(a->rects.size, 2u);
  EXPECT_EQ(a->rects[0].id, id("c"));  // the last moved into the freed place
  EXPECT_EQ(a->rects[1].id, id("b"));
  EXPECT_FALSE(vexa::render::atlas_rect_remove(render_, atlas, id("a")));
  // The 9s show that a lookup of a missing id writes zeros instead of leaving the output alone.
  f32 out[4] = {9, 9, 9, 9};
  vexa::render::atlas_rect_get_rect(render_, atlas, id("a"), out);
  EXPECT_EQ(out[0] + out[1] + out[2] + out[3], 0.0f);
  vexa::render::atlas_rect_get_frame(render_, atlas, id("c"), out);
  // The frame ends in 4 and the rectangle starts with 5, so mixing up the two would be noticed.
  EXPECT_EQ(out[3], 4.0f);
  vexa::render::atlas_rect_get_rect(render_, atlas, id("c"), out);
  EXPECT_EQ(out[0], 5.0f);
  // A second rectangle of the same id is refused.
  vexa::render::atlas_rect_add(render_, atlas, id("c"), frame, rect, false);
  EXPECT_EQ(a->rects.size, 2u);
  EXPECT_TRUE(logged("is already in atlas"));
  vexa::render::destroy_atlas(render_, atlas);
  EXPECT_FALSE(vexa::render::valid_atlas(render_, atlas));
  // A stale handle is logged and changes nothing.
  EXPECT_EQ(vexa::render::atlas_get_material(render_, atlas), 0u);
  EXPECT_FALSE(vexa::render::atlas_rect_exists(render_, atlas, id("b")));
  // Adding to the stale handle has to be refused too, and destroying it a second time must do no
  // harm.
  vexa::render::atlas_rect_add(render_, atlas, id("d"), frame, rect, false);
  vexa::render::destroy_atlas(render_, atlas);
  EXPECT_TRUE(logged("no such atlas"));
}

TEST_F(ImagesTest, AtlasFromItemNeedsItsAssetsAndIsBounded) {
  start();
  ASSERT_NO_FATAL_FAILURE(define_atlas_assets());
  // The last value, 2, is the rotated field: a nonzero value other than 1 must also read back as
  // rotated.
  pack::AtlasRectData r{id("r"), {1, 2, 3, 4}, {5, 6, 7, 8}, 2};
  // The same record is given twice. Loading keeps both, as the size of 2 below shows, while
  // atlas_rect_add refuses a second rectangle of an id.
  const Bytes bytes = pack::write_atlas(id("mat"), id("img"), 64, 32, {r, r});
  const u32 atlas = vexa::render::load_atlas(render_, bytes.data(), bytes.size());
  ASSERT_NE(atlas, 0u);
  EXPECT_TRUE(vexa::render::atlas_rect_get_rotated(render_, atlas, id("r")));
  EXPECT_EQ(vexa::render::atlas_get_material(render_, atlas), vexa::assets::get_material(id("mat")));
  EXPECT_EQ(vexa::render::asset_pools(render_).atlases.get(atlas)->rects.size, 2u);
  // A count beyond the item, or a missing asset, makes nothing.
  Bytes damaged = bytes;
  // Byte 24 holds the number of rectangles, and 3 is one more than the item carries.
  const int32_t count = 3;
  std::memcpy(&damaged[24], &count, 4);
  EXPECT_EQ(vexa::render::load_atlas(render_, damaged.data(), damaged.size()), 0u);
  const Bytes missing = pack::write_atlas(id("nomat"), id("img"), 1, 1, {});
  EXPECT_EQ(vexa::render::load_atlas(render_, missing.data(), missing.size()), 0u);
  // The two failed loads left no half-made atlas in the pool.
  EXPECT_EQ(vexa::render::asset_pools(render_).atlases.count(), 1u);
}

// Every answer of an atlas follows a plain model of its rectangle list: adds
// append (a second rectangle of an id is refused), a removal takes the first
// rectangle of its id and moves the last into its place, lookups answer the
// first rectangle of an id. Thousands of adds, removals, re-adds and lookups
// in a fixed pseudo-random order, over an atlas made by hand and over one
// read from an item that repeats ids, with the list's order checked as well.
TEST_F(ImagesTest, AtlasAnswersFollowTheirRectangleList) {
  start();
  ASSERT_NO_FATAL_FAILURE(define_atlas_assets());
  std::vector<ID32> names;
  for (int i = 0; i < 48; ++i) names.push_back(id(("rect " + std::to_string(i)).c_str()));
  // The item repeats names 0 and 1 (three and two times) among 0 to 5.
  std::vector<pack::AtlasRectData> records;
  for (int k : {0, 1, 0, 2, 3, 1, 4, 0, 5}) {
    // The record's position is stored in the first frame value and the last rectangle value, so
    // copies of a repeated id can be told apart: name 0 has 0, 2 and 7.
    const f32 v = (f32)records.size();
    records.push_back(pack::AtlasRectData{names[(size_t)k], {v, 1, 2, 3}, {4, 5, 6, v}, (uint32_t)(k & 1)});
  }
  const Bytes item = pack::write_atlas(id("mat"), id("img"), 64, 32, records);
  const f32 size[2] = {64, 32};
  const u32 atlases[2] = {vexa::render::create_atlas(render_, size, 0),
                          vexa::render::load_atlas(render_, item.data(), item.size())};
  for (u32 atlas : atlases) {
    SCOPED_TRACE(atlas == atlases[0] ? "made by hand" : "read from an item");
    ASSERT_TRUE(vexa::render::valid_atlas(render_, atlas));
    std::vector<vexa::render::AtlasRect> model;
    auto add_to_model = [&](ID32 name, const f32 frame[4], const f32 rect[4], bool rotated) {
      vexa::render::AtlasRect m;
      m.id = name;
      std::memcpy(m.rect, rect, sizeof m.rect);
      std::memcpy(m.frame, frame, sizeof m.frame);
      m.rotated = rotated ? 1 : 0;
      model.push_back(m);
    };
    // The atlas from the item starts with its nine records, so the model does as well. The one
    // made by hand starts empty.
    if (atlas == atlases[1])
      for (const pack::AtlasRectData& r : records) add_to_model(r.id, r.frame, r.rect, r.rotated != 0);
    // Searching from the front gives the lowest place of a repeated id. In the fresh list from the
    // item, name 0 answers record 0, not 2 or 7. After removals the lowest place can hold a later
    // record that was moved forward.
    auto first = [&](ID32 name) -> const vexa::render::AtlasRect* {
      for (const auto& m : model)
        if (m.id == name) return &m;
      return nullptr;
    };
    // A fixed seed and a new generator per atlas give both atlases the same steps in each run, so
    // a failure can be repeated.
    std::mt19937 rng(7);
    for (int step = 0; step < 6000; ++step) {
      const ID32 name = names[rng() % names.size()];
      // Taken before the step, as it is the state the atlas should answer from. It points into
      // model and must not be used once a push or pop has changed that vector.
      const vexa::render::AtlasRect* expected = first(name);
      switch (rng() % 4) {
        case 0: {  // add
          const f32 v = (f32)step, frame[4] = {v, 0, 1, 2}, rect[4] = {3, v, 4, 5};
          const bool rotated = (step & 2) != 0;
          vexa::render::atlas_rect_add(render_, atlas, name, frame, rect, rotated);
          // The atlas refuses a second rectangle of an id, so the model grows just when the id was
          // missing; its old values must stay.
          if (!expected) add_to_model(name, frame, rect, rotated);
          break;
        }
        case 1: {  // remove
          ASSERT_EQ(vexa::render::atlas_rect_remove(render_, atlas, name), expected != nullptr) << step;
          if (expected) {
            // The place is worked out before the vector changes. If the removed entry is the last
            // one, it is copied onto itself and then dropped, so this case needs no branch.
            const size_t at = (size_t)(expected - model.data());
            model[at] = model.back();
            model.pop_back();
          }
          break;
        }
        // Two of the four random values end up here, so about half of the steps are lookups.
        default: {  // lookups
          ASSERT_EQ(vexa::render::atlas_rect_exists(render_, atlas, name), expected != nullptr) << step;
          f32 rect[4], frame[4];
          vexa::render::atlas_rect_get_rect(render_, atlas, name, rect);
          vexa::render::atlas_rect_get_frame(render_, atlas, name, frame);
          for (int k = 0; k < 4; ++k) {
            // For a missing id both lookups must write zeros, whatever the arrays held before.
            ASSERT_EQ(rect[k], expected ? expected->rect[k] : 0.0f) << step;
            ASSERT_EQ(frame[k], expected ? expected->frame[k] : 0.0f) << step;
          }
          ASSERT_EQ(vexa::render::atlas_rect_get_rotated(render_, atlas, name), expected && expected->rotated != 0);
        }
      }
      // Lookups alone could miss a wrong order, so the ids are compared place by place at every
      // 500th step and after the last one.
      if (step % 500 == 0 || step == 5999) {
        const vexa::render::Atlas* a = vexa::render::asset_pools(render_).atlases.get(atlas);
        ASSERT_EQ(a->rects.size, model.size()) << step;
        for (size_t i = 0; i < model.size(); ++i) ASSERT_EQ(a->rects[(u32)i].id, model[i].id) << step << " " << i;
      }
    }
    vexa::render::destroy_atlas(render_, atlas);
  }
}

// An image is known opaque when it was made from pixels whose every alpha is
// 1; updating or redefining it, naming it as a render resource (a pass could
// draw into it) or destroying it forgets that.
TEST_F(ImagesTest, ImagesMadeFromOpaquePixelsAreKnownOpaque) {
  start();
  const struct {
    const char* what;
    std::vector<uint8_t> pixels;
    u8 format;
    bool opaque;
  } cases[] = {
      {"rgba, every alpha 255", {10, 20, 30, 255, 40, 50, 60, 255}, 14, true},
      {"rgba, one alpha 254", {10, 20, 30, 255, 40, 50, 60, 254}, 14, false},
      {"srgb rgba, every alpha 255", {0, 0, 0, 255, 1, 1, 1, 255}, 15, true},
      {"srgb rgba, alpha 0", {0, 0, 0, 0, 1, 1, 1, 255}, 15, false},
      {"rgb: no alpha", {1, 2, 3, 4, 5, 6}, 1, true},
      {"rgba16: not looked into", std::vector<uint8_t>(16, 255), 19, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The images are 2 x 1, so the rgb case has 6 bytes and the 8-bit rgba cases have 8.
    const u32 image = vexa::render::create_image_with_pixels(render_, c.pixels.data(), (u32)c.pixels.size(), 2, 1,
                                                             c.format, id("px"));
    ASSERT_NE(image, 0u);
    EXPECT_EQ(vexa::render::image_opaque(render_, image), c.opaque);
    vexa::render::destroy_image(render_, image);
    // A destroyed handle must answer false even when the image was opaque.
    EXPECT_FALSE(vexa::render::image_opaque(render_, image));
  }

  // Compiled images: every level and layer is looked into.
  pack::ImageData data = image_of(2, 2);
  // Alpha is the fourth byte of a pixel, so the loop starts at 3 and goes on in steps of 4.
  for (auto& level : data.levels)
    for (Bytes& layer : level.layers)
      for (size_t i = 3; i < layer.size(); i += 4) layer[i] = 255;
  const Bytes opaque = pack::write_image(data);
  // The one changed alpha lies in the last layer of the last level, which a check of the first
  // level alone would miss.
  data.levels[1].layers[1][3] = 128;
  const Bytes translucent = pack::write_image(data);
  const u32 image = vexa::render::load_image(render_, opaque.data(), opaque.size(), id("img"));
  ASSERT_NE(image, 0u);
  EXPECT_TRUE(vexa::render::image_opaque(render_, image));
  ASSERT_TRUE(vexa::render::reload_image(render_, image, translucent.data(), translucent.size(), id("img")));
  EXPECT_FALSE(vexa::render::image_opaque(render_, image));
  // A reload decides anew from the new pixels, in both directions: the translucent item took the
  // mark away and this one brings it back.
  ASSERT_TRUE(vexa::render::reload_image(render_, image, opaque.data(), opaque.size(), id("img")));
  EXPECT_TRUE(vexa::render::image_opaque(render_, image));
  ASSERT_TRUE(vexa::render::define_resource(render_, id("target"), image));
  EXPECT_FALSE(vexa::render::image_opaque(render_, image));
  ASSERT_TRUE(vexa::render::undefine_resource(render_, id("target")));
  // Naming the image as a resource just holds the answer back. Once the name is gone, the image
  // counts as opaque again without a reload.
  EXPECT_TRUE(vexa::render::image_opaque(render_, image));
  const uint8_t white[4] = {255, 255, 255, 255};
  // The written pixel has alpha 255, yet the mark is lost: an update clears it whatever it brings.
  vexa::render::image_update(render_, image, 0, 0, 1, 1, 0, 0, white, 4);
  EXPECT_FALSE(vexa::render::image_opaque(render_, image));
  // Handle 0 stands for no image and answers false.
  EXPECT_FALSE(vexa::render::image_opaque(render_, 0));
}

}  // namespace
}  // namespace render_test

// The loaded-asset store: byte tables, renderer-backed tables, refused
// preconditions and unloading.

#include "assets_fixture.h"

using namespace assets_test;
namespace va = vexa::assets;

namespace {

// The eleven addable byte types, driven through one table.
struct ByteType {
  // Goes into SCOPED_TRACE, so a failed check in the shared loop tells which type it was running.
  const char* name;
  bool (*add)(vexa::ID32, const void*, uint64_t);
  void (*remove)(vexa::ID32);
  bool (*has)(vexa::ID32);
  va::AssetBytes (*get)(vexa::ID32);
};

// The four function types differ, so swapping two columns does not compile. Mixing types within a
// row does, for example add_ui beside has_mesh, and then only the checks in the loop can tell.
const ByteType kByteTypes[] = {
    {"bytes", va::add_bytes, va::remove_bytes, va::has_bytes, va::get_bytes},
    {"settings", va::add_settings, va::remove_settings, va::has_settings, va::get_settings},
    {"physics", va::add_physics, va::remove_physics, va::has_physics, va::get_physics},
    {"prototype", va::add_prototype, va::remove_prototype, va::has_prototype, va::get_prototype},
    {"scene", va::add_scene, va::remove_scene, va::has_scene, va::get_scene},
    {"input", va::add_input, va::remove_input, va::has_input, va::get_input},
    {"anim", va::add_anim, va::remove_anim, va::has_anim, va::get_anim},
    {"mesh", va::add_mesh, va::remove_mesh, va::has_mesh, va::get_mesh},
    {"tiles", va::add_tiles, va::remove_tiles, va::has_tiles, va::get_tiles},
    {"ui", va::add_ui, va::remove_ui, va::has_ui, va::get_ui},
    {"modifier", va::add_modifier, va::remove_modifier, va::has_modifier, va::get_modifier},
};

class StoreTest : public AssetsTest {};

// Each pass ends with the asset removed, so the next type starts from an absent id. A failed
// ASSERT ends the whole test, and the types after it are not run.
TEST_F(StoreTest, ByteTypesCopyAddReplaceAndRemove) {
  for (const ByteType& t : kByteTypes) {
    SCOPED_TRACE(t.name);
    const vexa::ID32 a = id("asset/a");
    std::string first = "first payload";
    EXPECT_FALSE(t.has(a));
    ASSERT_TRUE(t.add(a, first.data(), first.size()));
    first[0] = 'X';  // the store keeps its own copy
    ASSERT_TRUE(t.has(a));
    // The length given was 13, without a terminator, so the text has to be rebuilt from pointer
    // and length together.
    EXPECT_EQ(text_of(t.get(a).bytes, t.get(a).length), "first payload");
    // A second add keeps the second value (and frees the first: the fixture checks live bytes).
    ASSERT_TRUE(t.add(a, "second", 6));
    EXPECT_EQ(text_of(t.get(a).bytes, t.get(a).length), "second");
    t.remove(a);
    EXPECT_FALSE(t.has(a));
    // A get after remove is refused with an empty record.
    EXPECT_EQ(t.get(a).bytes, nullptr);
    // Removing what was never added is silent.
    t.remove(id("never"));
    // Id 0 and null bytes are refused.
    EXPECT_FALSE(t.add(0, "x", 1));
    // The id is valid and the length is 1, so the null pointer is the only reason left for a
    // refusal.
    EXPECT_FALSE(t.add(a, nullptr, 1));
    EXPECT_FALSE(t.has(0));
  }
}

// Id and pointer are both valid here, which leaves the length of 0 as the cause. Both adds return
// false and leave no record behind.
TEST_F(StoreTest, ZeroLengthAddBytesIsSilentOtherTypesRefuse) {
  EXPECT_FALSE(va::add_bytes(id("z"), "x", 0));
  EXPECT_FALSE(va::has_bytes(id("z")));
  EXPECT_FALSE(va::add_mesh(id("z"), "x", 0));
  EXPECT_FALSE(va::has_mesh(id("z")));
}

// The recording renderer numbers its objects from 100 in the order they are built, across all
// kinds: image 100, material 101, atlas 102. A shader library takes no number, so the second image
// gets 103.
TEST_F(StoreTest, RendererTypesRecordHandlesAndReleaseReplacedObjects) {
  const vexa::ID32 img = id("img"), mat = id("mat"), atl = id("atl"), lib = id("lib");
  ASSERT_TRUE(va::add_image(img, "I1", 2));
  ASSERT_TRUE(va::add_material(mat, "M1", 2));
  ASSERT_TRUE(va::add_atlas(atl, "A1", 2));
  ASSERT_TRUE(va::add_shaders(lib, "L1", 2));
  EXPECT_EQ(va::get_image(img), 100u);
  EXPECT_EQ(va::get_material(mat), 101u);
  EXPECT_EQ(va::get_atlas(atl), 102u);
  EXPECT_TRUE(va::has_shaders(lib));
  // Adding over a present id builds the new object, then releases the old one.
  ASSERT_TRUE(va::add_image(img, "I2", 2));
  EXPECT_EQ(va::get_image(img), 103u);
  // The order matters: with the release first, the id would name a destroyed image while the new
  // one is being built. The whole list is compared, so an extra call fails too.
  const std::vector<std::string> expected = {"load_image I1", "load_material M1", "load_atlas A1",
                                             "define_library L1", "load_image I2", "destroy_image 100"};
  EXPECT_EQ(render_calls(), expected);

  render_calls().clear();
  va::remove_material(mat);
  va::remove_shaders(lib);
  va::remove_shaders(0);  // no check, nothing found
  EXPECT_FALSE(va::has_material(mat));
  EXPECT_FALSE(va::has_shaders(lib));
  // A material is released by its handle, a library by the id it was added under. The call with id
  // 0 leaves no entry.
  EXPECT_EQ(render_calls(), (std::vector<std::string>{"destroy_material 101", "undefine_library lib"}));
  // A handle of 0 alone does not prove absence, since an image can be present with handle 0. That
  // is why has_material is asked as well.
  EXPECT_EQ(va::get_material(mat), 0u);  // refused, not found
}

TEST_F(StoreTest, ReloadImageAndShaders) {
  const vexa::ID32 img = id("img"), lib = id("lib");
  EXPECT_FALSE(va::reload_image(img, "x", 1));  // not loaded: refused
  ASSERT_TRUE(va::add_image(img, "I1", 2));
  ASSERT_TRUE(va::add_shaders(lib, "L1", 2));
  render_calls().clear();
  ASSERT_TRUE(va::reload_image(img, "I2", 2));
  ASSERT_TRUE(va::reload_shaders(lib, "L2", 2));
  // An image is reloaded in place under its handle, while a library is undefined and defined
  // again. The states are reloaded last, once the new library text is in place.
  EXPECT_EQ(render_calls(), (std::vector<std::string>{"reload_image 100 I2", "undefine_library lib",
                                                      "define_library L2", "reload_states lib"}));
  EXPECT_EQ(va::get_image(img), 100u);  // the table does not change
}

TEST_F(StoreTest, ReloadOfAnImageWithHandleZeroChangesNothing) {
  va::reset_render_hooks();  // the defaults build nothing: handle 0
  const vexa::ID32 img = id("img");
  ASSERT_TRUE(va::add_image(img, "I1", 2));
  // Recording starts only after the add, so a renderer call in the list could come only from the
  // reload. The reload still returns true, because the image is present even without an object.
  install_recording_renderer();
  EXPECT_TRUE(va::reload_image(img, "I2", 2));
  EXPECT_TRUE(render_calls().empty());
}

TEST_F(StoreTest, UnloadAllReleasesRendererObjectsAtlasesFirst) {
  ASSERT_TRUE(va::add_material(id("mat"), "M", 1));
  ASSERT_TRUE(va::add_image(id("img"), "I", 1));
  ASSERT_TRUE(va::add_atlas(id("atl"), "A", 1));
  ASSERT_TRUE(va::add_shaders(id("lib"), "L", 1));
  ASSERT_TRUE(va::add_mesh(id("mesh"), "m", 1));
  render_calls().clear();
  va::unload_all();
  EXPECT_FALSE(va::initialized());
  // The release goes by kind: atlas, image, material, library. That is neither the order of the
  // adds nor its reverse. The mesh is plain bytes and makes no renderer call.
  EXPECT_EQ(render_calls(), (std::vector<std::string>{"destroy_atlas 102", "destroy_image 101",
                                                      "destroy_material 100", "undefine_library lib"}));
  EXPECT_FALSE(va::has_mesh(id("mesh")));
  // The store can be made again.
  va::init();
  EXPECT_TRUE(va::initialized());
}

TEST_F(StoreTest, EmptyStoreUnloadsToZeroLiveBytes) {
  // Measured while the store exists but is empty, so the drop after unload_all is the memory of
  // the store itself.
  const uint32_t with_store = vx::memory::default_allocator().total_allocated();
  va::unload_all();
  EXPECT_LT(vx::memory::default_allocator().total_allocated(), with_store);
  // The fixture's tear-down checks that nothing is left.
}

// These three return a fixed handle whatever the bytes are, like a renderer that finds the object
// already loaded. They record nothing, so the call list shows destroy calls only.
uint32_t same_image(const uint8_t*, uint64_t, vexa::ID32) { return 7; }
uint32_t same_material(const uint8_t*, uint64_t) { return 8; }
uint32_t same_atlas(const uint8_t*, uint64_t) { return 9; }

TEST_F(StoreTest, AnAddThatGetsTheSameRendererObjectBackKeepsIt) {
  va::RenderHooks h;
  h.load_image = same_image;
  h.load_material_instance = same_material;
  h.load_atlas = same_atlas;
  h.destroy_image = detail::destroy_image;
  h.destroy_material = detail::destroy_material;
  h.destroy_atlas = detail::destroy_atlas;
  va::set_render_hooks(h);
  // The second round replaces each record with an equal handle, for example 7 over 7. Releasing
  // the old one as in a normal replacement would destroy the object the new record names.
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(va::add_image(id("img"), "I", 1));
    ASSERT_TRUE(va::add_material(id("mat"), "M", 1));
    ASSERT_TRUE(va::add_atlas(id("atl"), "A", 1));
  }
  EXPECT_TRUE(render_calls().empty());  // nothing destroyed: the store still names each object
  EXPECT_EQ(va::get_image(id("img")), 7u);
  EXPECT_EQ(va::get_material(id("mat")), 8u);
  EXPECT_EQ(va::get_atlas(id("atl")), 9u);
  va::remove_image(id("img"));
  EXPECT_EQ(render_calls(), std::vector<std::string>{"destroy_image 7"});
}

}  // namespace

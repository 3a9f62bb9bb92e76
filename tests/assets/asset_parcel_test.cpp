// Asset parcels: grouping and the fixed type order, script unscrambling, the
// name table, types that are never added.

#include <algorithm>

#include "assets/vexa.assets.pad.h"
#include "assets_fixture.h"

using namespace assets_test;
namespace va = vexa::assets;
using vexa::pack::AssetType;
using vexa::pack::Item;

namespace {

// Packs small parcels in memory with the packing library, loads them, and asks the store, the name
// registry and the renderer log what arrived. Where the table or header itself is under test, the
// lower steps (parcel_read_items, parcel_items_by_type, parcel_read_string_pair) are called
// directly, before anything is added. The second half swaps the recording renderer for the seen_*
// hooks, which write the store's contents at each call into g_seen, so the order of adding becomes
// visible from inside a load. Memory that a test receives from a reader must be given back before
// it ends, because the base fixture compares live bytes in TearDown.
class AssetParcelTest : public AssetsTest {};

// The id is the hash of the name and the name itself is dropped, so the parcel learns a text only
// when it is also passed in the names argument of write_asset_parcel.
Item item(const char* name, AssetType type, const std::string& payload) {
  return Item{vexa::hash32(name), type, bytes_of(payload)};
}

// The renderer log can show the order only for types that reach a hook; the remaining types are
// checked for presence alone.
TEST_F(AssetParcelTest, GroupsAreAddedInTheFixedTypeOrderWhateverTheFileOrder) {
  // Items in the reverse of the order they must be added in.
  const std::vector<Item> items = {
      item("ui", AssetType::ui, "u"),
      item("input", AssetType::input, "i"),
      item("scene", AssetType::scene, "s"),
      item("proto", AssetType::prototype, "p"),
      item("tiles", AssetType::tiles, "t"),
      item("mesh", AssetType::mesh, "m"),
      item("anim", AssetType::anim, "a"),
      item("mod", AssetType::modifier, "o"),
      item("phys", AssetType::physics, "h"),
      item("blob", AssetType::bytes, "b"),
      item("atlas", AssetType::atlas, "ATLAS"),
      item("main", AssetType::script, "code"),
      item("mat", AssetType::material, "MAT"),
      item("basis", AssetType::material_basis, "BASIS"),
      item("inputs", AssetType::material_input, "INPUTS"),
      item("img1", AssetType::image, "IMG1"),
      item("img2", AssetType::image, "IMG2"),
      item("lib", AssetType::shaders, "LIB"),
      item("pipe", AssetType::render_pipeline, "PIPE"),
      item("cfg", AssetType::settings, "VOVIDUDE"),
  };
  const Bytes parcel = vexa::pack::write_asset_parcel({}, items);
  ASSERT_TRUE(va::load_parcel(parcel.data(), parcel.size()));
  // img1 stands before img2 in the file and stays first here: the type order is imposed on groups,
  // while items inside a group keep their file order.
  const std::vector<std::string> expected = {"render_pipeline PIPE", "define_library LIB", "load_image IMG1",
                                             "load_image IMG2",      "material_input INPUTS", "material_basis BASIS",
                                             "load_material MAT",    "load_atlas ATLAS"};
  EXPECT_EQ(render_calls(), expected);
  EXPECT_TRUE(va::has_settings(vexa::hash32("cfg")));
  EXPECT_TRUE(va::has_script(vexa::hash32("main")));
  EXPECT_TRUE(va::has_bytes(vexa::hash32("blob")));
  EXPECT_TRUE(va::has_physics(vexa::hash32("phys")));
  EXPECT_TRUE(va::has_modifier(vexa::hash32("mod")));
  EXPECT_TRUE(va::has_anim(vexa::hash32("anim")));
  EXPECT_TRUE(va::has_mesh(vexa::hash32("mesh")));
  EXPECT_TRUE(va::has_tiles(vexa::hash32("tiles")));
  EXPECT_TRUE(va::has_prototype(vexa::hash32("proto")));
  EXPECT_TRUE(va::has_scene(vexa::hash32("scene")));
  EXPECT_TRUE(va::has_input(vexa::hash32("input")));
  EXPECT_TRUE(va::has_ui(vexa::hash32("ui")));
  EXPECT_TRUE(va::has_image(vexa::hash32("img2")));
  EXPECT_TRUE(va::has_material(vexa::hash32("mat")));
  EXPECT_TRUE(va::has_atlas(vexa::hash32("atlas")));
  EXPECT_TRUE(va::has_shaders(vexa::hash32("lib")));
  // The parcel's bytes are not needed afterwards: everything kept was copied.
  EXPECT_EQ(text_of(va::get_mesh(vexa::hash32("mesh")).bytes, 1), "m");
}

// Two payloads are needed to show the restart. The first text has 42 bytes, so a pad running on
// across payloads would start the second at index 42 % 16 = 10 instead of 0.
TEST_F(AssetParcelTest, ScriptPayloadsAreUnscrambledWithThePadRestartingPerPayload) {
  const std::string a = "var first = \"a script longer than the pad\"";
  const std::string b = "class Second { construct new() {} }";
  const Bytes parcel = vexa::pack::write_asset_parcel({}, {item("a", AssetType::script, a), item("b", AssetType::script, b)});
  // In the parcel each payload is stored as plain XOR pad, from pad index 0.
  for (const std::string* plain : {&a, &b}) {
    Bytes stored = bytes_of(*plain);
    // Both texts are longer than 16 bytes, so the index wraps within a payload too: byte 16 uses
    // pad byte 0 again.
    for (size_t i = 0; i < stored.size(); ++i) stored[i] ^= va::kParcelPad[i % 16];
    // Searching the whole parcel keeps the test independent of where the writer places payloads.
    EXPECT_NE(std::search(parcel.begin(), parcel.end(), stored.begin(), stored.end()), parcel.end());
  }
  ASSERT_TRUE(va::load_parcel(parcel.data(), parcel.size()));
  for (auto [name, plain] : {std::pair{"a", a}, std::pair{"b", b}}) {
    const va::AssetBytes s = va::get_script(vexa::hash32(name));
    // The stored length counts an added zero byte: the 42-byte script reads back as 43 bytes, the
    // last of them 0. Code that wants the text alone must take one off.
    ASSERT_EQ(s.length, plain.size() + 1);
    EXPECT_EQ(s.bytes[plain.size()], 0);
    EXPECT_EQ(text_of(s.bytes, plain.size()), plain);
  }
}

TEST_F(AssetParcelTest, ZeroItemParcelLoadsAndAddsNothing) {
  const Bytes parcel = vexa::pack::write_asset_parcel({}, {});
  // The fixed parts alone: magic, name count, the 8 skipped bytes and item count, 20 bytes in all.
  EXPECT_EQ(parcel.size(), 4u + 4u + 8u + 4u);
  ASSERT_TRUE(va::load_parcel(parcel.data(), parcel.size()));
  EXPECT_TRUE(render_calls().empty());
}

TEST_F(AssetParcelTest, ItemsOfTypes9And15AreReadButNeverAdded) {
  const Bytes parcel = vexa::pack::write_asset_parcel(
      {}, {item("nine", (AssetType)9, "9"), item("fifteen", (AssetType)15, "15"), item("blob", AssetType::bytes, "b")});
  vexa::ByteReader reader(parcel.data(), parcel.size());
  // parcel_read_items expects the reader just past the four magic bytes, at the name count.
  reader.offset = 4;
  vx::Array<va::ParcelItem> items(vx::memory::default_allocator());
  // Reading the table directly separates the two stages: both odd types come through here with
  // their numbers intact, so it is the adding stage that drops them.
  ASSERT_TRUE(va::parcel_read_items(reader, items));
  ASSERT_EQ(items.size, 3u);
  EXPECT_EQ(items[0].type, 9);
  EXPECT_EQ(items[1].type, 15);
  // Types that are dropped do not make the load fail, and the bytes item after them is still
  // added.
  ASSERT_TRUE(va::load_parcel(parcel.data(), parcel.size()));
  EXPECT_TRUE(va::has_bytes(vexa::hash32("blob")));
  for (const char* n : {"nine", "fifteen"}) {
    EXPECT_FALSE(va::has_bytes(vexa::hash32(n)));
    EXPECT_FALSE(va::has_mesh(vexa::hash32(n)));
  }
}

TEST_F(AssetParcelTest, NameTextsArePaddedByTheirLengthAndRecorded) {
  const vexa::ID32 five = vexa::hash32("abcde"), four = vexa::hash32("wxyz");
  const Bytes parcel = vexa::pack::write_asset_parcel({{five, "abcde"}, {four, "wxyz"}}, {});
  // magic, count, {id, 5, 5 bytes, 3 pad}, {id, 4, 4 bytes}, 8 skipped, item count
  ASSERT_EQ(parcel.size(), 4u + 4u + (8u + 8u) + (8u + 4u) + 8u + 4u);
  // Counted from the start: magic 0 to 3, count 4 to 7, id 8 to 11, length 12 to 15, text 16 to
  // 20, so the pad is bytes 21 to 23. The four-byte name needs none, as its length is already a
  // multiple of 4.
  EXPECT_EQ(std::vector<uint8_t>(parcel.begin() + 21, parcel.begin() + 24), std::vector<uint8_t>(3, 0));
  // hash32 only computes an id and records no text, so the name found after the load must have
  // come from the parcel.
  EXPECT_EQ(vexa::names::get(five), nullptr);
  ASSERT_TRUE(va::load_parcel(parcel.data(), parcel.size()));
  EXPECT_STREQ(vexa::names::get(five), "abcde");
  EXPECT_STREQ(vexa::names::get(four), "wxyz");
}

TEST_F(AssetParcelTest, NullAndForeignParcelsAreRefused) {
  EXPECT_FALSE(va::load_parcel(nullptr, 0));
  Bytes parcel = vexa::pack::write_asset_parcel({}, {item("blob", AssetType::bytes, "b")});
  // Changes the last of the four magic bytes and leaves the rest of the parcel valid, so the
  // refusal depends on the magic being compared in full.
  parcel[3] = 'B';
  EXPECT_FALSE(va::load_parcel(parcel.data(), parcel.size()));
  EXPECT_FALSE(va::has_bytes(vexa::hash32("blob")));
  EXPECT_FALSE(va::load_parcel(parcel.data(), 3));
}

TEST_F(AssetParcelTest, ItemsBreakingAddPreconditionsAreRefusedAndTheRestAdded) {
  const Bytes parcel = vexa::pack::write_asset_parcel(
      {}, {Item{0, AssetType::mesh, bytes_of("zero id")}, item("empty", AssetType::scene, ""),
           item("ok", AssetType::scene, "s"), item("empty-bytes", AssetType::bytes, "")});
  // A refused item does not fail the load: the result is still true, and "ok", which comes after
  // two refused items, is in the store.
  ASSERT_TRUE(va::load_parcel(parcel.data(), parcel.size()));
  EXPECT_FALSE(va::has_mesh(0));
  EXPECT_FALSE(va::has_scene(vexa::hash32("empty")));
  EXPECT_TRUE(va::has_scene(vexa::hash32("ok")));
  // Bytes items are stored without the checks, even when empty, and an
  // empty one reads back as no bytes without a broken assertion.
  EXPECT_TRUE(va::has_bytes(vexa::hash32("empty-bytes")));
  // Capturing starts only after the load, so whatever the refused items printed there is not
  // mistaken for output of get_bytes. The capture must be ended by GetCapturedStderr before the
  // checks, which would otherwise print into it.
  testing::internal::CaptureStderr();
  const va::AssetBytes empty = va::get_bytes(vexa::hash32("empty-bytes"));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(empty.length, 0u);
  EXPECT_EQ(err.find("[debug assert]"), std::string::npos) << err;
}

TEST_F(AssetParcelTest, GroupingKeepsParcelOrderWithinAType) {
  vx::Array<va::ParcelItem> items(vx::memory::default_allocator());
  // The id is taken from the array's size before the push, so ids run 1 to 5 in parcel order: type
  // 4 gets ids 1, 3 and 4, and type 7 gets 2 and 5.
  for (int16_t t : {4, 7, 4, 4, 7}) vx::array::push_back(items, va::ParcelItem{(uint64_t)items.size + 1, t, 0, 0});
  va::ParcelGroups groups(vx::memory::default_allocator());
  va::parcel_items_by_type(vx::memory::default_allocator(), items, groups);
  ASSERT_EQ(vx::hash::size(groups), 2u);
  const auto* images = vx::hash::get(groups, 4, nullptr);
  const auto* scenes = vx::hash::get(groups, 7, nullptr);
  ASSERT_TRUE(images && scenes);
  EXPECT_EQ(images->size, 3u);
  EXPECT_EQ((*images)[0].id, 1u);
  EXPECT_EQ((*images)[1].id, 3u);
  EXPECT_EQ((*images)[2].id, 4u);
  EXPECT_EQ((*scenes)[1].id, 5u);
  // The groups hold allocations of their own, which have to be released here for the live-byte
  // check in TearDown to balance.
  va::parcel_free_groups(groups);
}

TEST_F(AssetParcelTest, EntryParcelWithAnUnalignedReleaseParcelReadsItsHeader) {
  // A final-list entry of 5 bytes leaves the release parcel's length off a
  // multiple of 4; the header's text pads still count from the texts' lengths.
  vexa::pack::ReleaseParcel release;
  release.final_list = {{"final", bytes_of("12345")}};
  vexa::pack::EntryParcel p;
  p.release_parcel = vexa::pack::write_release_parcel(release);
  // Guards the premise: if the packing ever rounded the release parcel up to a multiple of 4, the
  // test would still pass but prove nothing.
  ASSERT_NE(p.release_parcel.size() % 4, 0u);
  p.entry_script = "game/main";
  p.renderer_script = "game/renderer";
  p.items = {item("blob", AssetType::bytes, "b")};
  const Bytes bytes = vexa::pack::write_entry_parcel(p);

  // The release parcel starts after 4 magic bytes and its own 8-byte length. This reader is
  // bounded to that part alone, so it cannot run on into the header.
  vexa::ByteReader release_reader(bytes.data() + 12, p.release_parcel.size());
  ASSERT_TRUE(va::load_release_parcel(release_reader));
  vexa::ByteReader reader(bytes.data(), bytes.size());
  // The header begins directly after the release parcel, with no padding between them, so its
  // offset is not a multiple of 4 here.
  reader.offset = 12 + p.release_parcel.size();
  va::ParcelStringPair header;
  vx::Array<va::ParcelItem> items(vx::memory::default_allocator());
  ASSERT_TRUE(va::parcel_read_string_pair(header, vx::memory::default_allocator(), reader, items));
  EXPECT_STREQ(header.entry_script, "game/main");
  EXPECT_STREQ(header.renderer_script, "game/renderer");
  EXPECT_EQ(header.renderer_id, vexa::hash32("game/renderer"));
  // No settings item was named when packing, and that reads back as id 0.
  EXPECT_EQ(header.settings_id, 0u);
  // The whole entry parcel is passed as the base, not the part after the release parcel, because
  // item offsets count from its first byte.
  va::load_parcel_items(items, header, bytes.data(), bytes.size());
  EXPECT_TRUE(va::has_bytes(vexa::hash32("blob")));
  // The reader allocates both header texts from the allocator it was given and leaves them to the
  // caller.
  vx::memory::default_allocator().deallocate(header.entry_script);
  vx::memory::default_allocator().deallocate(header.renderer_script);
}

// What the store holds at the moment the renderer is asked to build something.
std::vector<std::string> g_seen;

// The words come in the order of these checks, not in the order of adding, so a result can be
// compared as one string. Only these six items are probed; input blocks, bases and atlases never
// show up in it.
std::string present() {
  std::string s;
  if (va::has_settings(vexa::hash32("cfg"))) s += " settings";
  if (va::has_shaders(vexa::hash32("lib"))) s += " shaders";
  if (va::has_image(vexa::hash32("img"))) s += " image";
  if (va::has_material(vexa::hash32("mat"))) s += " material";
  if (va::has_script(vexa::hash32("main"))) s += " script";
  if (va::has_bytes(vexa::hash32("blob"))) s += " bytes";
  return s;
}
// The hook signatures have no parameter for caller state, which is why the log is a global.
void seen_pipeline(vexa::ID32, const uint8_t*, uint64_t) { g_seen.push_back("pipeline:" + present()); }
void seen_library(vexa::ID32, const uint8_t*, uint64_t) { g_seen.push_back("library:" + present()); }
// Runs before the store has the image: its own log line lists settings and shaders but no image.
// The material hook behaves the same way.
uint32_t seen_image(const uint8_t*, uint64_t, vexa::ID32) {
  g_seen.push_back("image:" + present());
  return 1;
}
void seen_input_block(vexa::ID32, const uint8_t*, uint64_t) { g_seen.push_back("input_block:" + present()); }
void seen_basis(vexa::ID32, const uint8_t*, uint64_t) { g_seen.push_back("basis:" + present()); }
uint32_t seen_material(const uint8_t*, uint64_t) {
  g_seen.push_back("material:" + present());
  return 2;
}
uint32_t seen_atlas(const uint8_t*, uint64_t) {
  g_seen.push_back("atlas:" + present());
  return 3;
}

TEST_F(AssetParcelTest, EachTypeSeesEveryEarlierTypeOfTheFixedOrderAlreadyAdded) {
  va::RenderHooks h;
  h.load_render_pipeline = seen_pipeline;
  h.define_emsl_library = seen_library;
  h.load_image = seen_image;
  h.define_material_input_block = seen_input_block;
  h.load_material_basis = seen_basis;
  h.load_material_instance = seen_material;
  h.load_atlas = seen_atlas;
  // Replaces the recording renderer that SetUp installed, so render_calls() stays empty in this
  // test. TearDown resets the hooks again.
  va::set_render_hooks(h);
  // The log outlives a single test run, so lines from a repeated run would otherwise stay in
  // front.
  g_seen.clear();
  // File order: bytes, atlas, script, material, basis, input block, image, library, pipeline, settings.
  const Bytes parcel = vexa::pack::write_asset_parcel(
      {}, {item("blob", AssetType::bytes, "b"), item("atlas", AssetType::atlas, "A"), item("main", AssetType::script, "s"),
           item("mat", AssetType::material, "M"), item("basis", AssetType::material_basis, "B"),
           item("inputs", AssetType::material_input, "I"), item("img", AssetType::image, "G"),
           item("lib", AssetType::shaders, "L"), item("pipe", AssetType::render_pipeline, "P"),
           item("cfg", AssetType::settings, "VOVIDUDE")});
  ASSERT_TRUE(va::load_parcel(parcel.data(), parcel.size()));
  // Input block and basis see the same contents, because neither is probed by present(); their
  // order shows only in the order of the lines. Script appears first at the atlas, so scripts are
  // added between materials and atlases.
  const std::vector<std::string> expected = {
      "pipeline: settings",
      "library: settings",
      "image: settings shaders",
      "input_block: settings shaders image",
      "basis: settings shaders image",
      "material: settings shaders image",
      "atlas: settings shaders image material script",
  };
  EXPECT_EQ(g_seen, expected);
  // No hook line lists bytes, so they are added after the atlas. This confirms that they did
  // arrive.
  EXPECT_TRUE(va::has_bytes(vexa::hash32("blob")));
}

// The header gives ids for its two scripts, but their texts reach the name registry only if the
// name table lists them too, and here it is empty.
TEST_F(AssetParcelTest, HeaderIdsAreNotRecordedAsNames) {
  vexa::pack::EntryParcel p;
  p.release_parcel = vexa::pack::write_empty_release_parcel();
  p.entry_script = "only/in/header/entry";
  p.renderer_script = "only/in/header/renderer";
  const Bytes bytes = vexa::pack::write_entry_parcel(p);
  vexa::ByteReader reader(bytes.data(), bytes.size());
  reader.offset = 12 + p.release_parcel.size();
  va::ParcelStringPair header;
  vx::Array<va::ParcelItem> items(vx::memory::default_allocator());
  ASSERT_TRUE(va::parcel_read_string_pair(header, vx::memory::default_allocator(), reader, items));
  EXPECT_EQ(header.entry_id, vexa::hash32("only/in/header/entry"));
  EXPECT_EQ(vexa::names::get(header.entry_id), nullptr);
  EXPECT_EQ(vexa::names::get(header.renderer_id), nullptr);
  // With no names, items or payloads, the header and the empty tables are the last thing in the
  // parcel, so the reader must stop exactly at its end.
  EXPECT_EQ(reader.offset, bytes.size());
  vx::memory::default_allocator().deallocate(header.entry_script);
  vx::memory::default_allocator().deallocate(header.renderer_script);
}

TEST_F(AssetParcelTest, ItemIdsWithAnUpperHalfAreStoredButNeverFoundById) {
  // bytes, script and modifier items keep the full 64-bit id; the others take its low half.
  const std::vector<Item> items = {item("wide-bytes", AssetType::bytes, "b"), item("wide-script", AssetType::script, "s"),
                                   item("wide-mod", AssetType::modifier, "m"), item("wide-mesh", AssetType::mesh, "x")};
  Bytes parcel = vexa::pack::write_asset_parcel({}, items);
  const size_t items_at = 4 + 4 + 8 + 4;  // no names
  // An item entry takes 28 bytes and starts with its 64-bit id in little-endian order, so byte 4
  // of the entry is the lowest byte of the upper half. For the mesh, item 3, that is byte 20 + 84
  // + 4 = 108.
  for (size_t i = 0; i < items.size(); ++i) parcel[items_at + 28 * i + 4] = 1;  // id bit 32
  ASSERT_TRUE(va::load_parcel(parcel.data(), parcel.size()));
  // The lookup uses the plain 32-bit hash h, while the stored key is now 2^32 + h, so the two
  // never match.
  EXPECT_FALSE(va::has_bytes(vexa::hash32("wide-bytes")));
  EXPECT_FALSE(va::has_script(vexa::hash32("wide-script")));
  EXPECT_FALSE(va::has_modifier(vexa::hash32("wide-mod")));
  // The mesh key was cut to its low 32 bits when added, which drops the changed bit and leaves the
  // original hash.
  EXPECT_TRUE(va::has_mesh(vexa::hash32("wide-mesh")));
  // The unreachable copies are still released by unload_all (the fixture checks live bytes).
}

}  // namespace

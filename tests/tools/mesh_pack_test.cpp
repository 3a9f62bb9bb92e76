// vexa-pack and meshes: glTF files (.gltf with a buffer file, .glb) and
// compiled meshes pack into mesh items that the engine's readers take; a
// damaged mesh file or a glTF file reaching outside its folder stops the pack
// with the file named and writes nothing.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "assets/vexa.assets.h"
#include "io/vexa.random.h"
#include "tests/support/gltf_fixture.h"
#include "tests/support/temp_folder.h"
#include "tools/pack/mesh_formats.h"
#include "vexa.blocks.h"
#include "vexa.names.h"
#include "vexa.settings.h"
#include "vx/memory.h"
#include "world/vexa.world.mesh.h"

namespace fs = std::filesystem;

namespace {

class MeshPack : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.ok());
    fs::create_directories(folder_.path() / "game" / "models");
    vx::memory::init(1u << 20);
    vexa::names::init();
    vexa::settings::init();
    vexa::random::init();
    vexa::blocks::init();
    vexa::assets::init();
  }
  void TearDown() override {
    vexa::assets::unload_all();
    vexa::blocks::shutdown();
    vexa::random::destroy();
    vexa::settings::destroy();
    vexa::names::destroy();
    vx::memory::shutdown();
  }
  void write(const std::string& name, const void* data, size_t size) {
    std::ofstream(folder_.path() / "game" / name, std::ios::binary).write((const char*)data, (std::streamsize)size);
  }
  void write(const std::string& name, const std::string& text) { write(name, text.data(), text.size()); }
  int pack(std::string* log) {
    const fs::path out = folder_.path() / "out", log_file = folder_.path() / "pack.log";
    const std::string cmd = std::string(VEXA_PACK_EXE) + " " + (folder_.path() / "game").string() + " " +
                            out.string() + " > " + log_file.string() + " 2>&1";
    const int code = std::system(cmd.c_str());
    std::ifstream in(log_file);
    std::stringstream s;
    s << in.rdbuf();
    *log = s.str();
    return code;
  }
  std::string manifest(const std::string& items) {
    return "entry = \"main\"\nrenderer = \"none\"\nscripts = { main = \"main.wren\" }\nitems = { " + items + " }\n";
  }

  vexa::test::TempFolder folder_{"mesh-pack"};
};

TEST_F(MeshPack, GltfAndCompiledMeshesPackIntoMeshItems) {
  vexa::test::GltfQuad quad;
  const std::vector<uint8_t> bin = vexa::test::gltf_quad_buffer(quad);
  write("models/quad.bin", bin.data(), bin.size());
  write("models/quad.gltf", vexa::test::gltf_quad_json(quad, "quad.bin"));
  const std::vector<uint8_t> glb = vexa::test::gltf_quad_glb(quad);
  write("crate.glb", glb.data(), glb.size());
  vexa::pack::MeshLevelText level;
  level.elements.resize(2);
  for (auto& e : level.elements) e.buffers.push_back({15, 0, vexa::pack::Bytes(36, 0)}), e.count = 3;
  const vexa::pack::Bytes raw = vexa::pack::write_mesh({level, level});
  write("raw.mesh", raw.data(), raw.size());
  write("main.wren", "class Main {}\n");
  write("parcel.vx", manifest("quad = { type = \"mesh\" file = \"models/quad.gltf\" }\n"
                              "crate = { type = \"mesh\" file = \"crate.glb\" }\n"
                              "raw = { type = \"mesh\" file = \"raw.mesh\" }"));
  std::string log;
  ASSERT_EQ(pack(&log), 0) << log;

  std::ifstream in(folder_.path() / "out" / "entry.parcel", std::ios::binary);
  const std::string entry((std::istreambuf_iterator<char>(in)), {});
  ASSERT_GE(entry.size(), 12u);
  uint64_t release_length = 0;
  std::memcpy(&release_length, entry.data() + 4, 8);
  vexa::ByteReader reader(entry.data(), entry.size());
  reader.offset = 12 + release_length;
  vexa::assets::ParcelStringPair header;
  vx::Array<vexa::assets::ParcelItem> items(vx::memory::default_allocator());
  ASSERT_TRUE(vexa::assets::parcel_read_string_pair(header, vx::memory::default_allocator(), reader, items));
  vexa::assets::load_parcel_items(items, header, reinterpret_cast<const uint8_t*>(entry.data()), entry.size());
  vx::memory::default_allocator().deallocate(header.entry_script);
  vx::memory::default_allocator().deallocate(header.renderer_script);
  vx::array::set_capacity(items, 0);

  struct Expect {
    const char* name;
    int levels;
    int elements;
  };
  for (const Expect& x : {Expect{"quad", 1, 1}, Expect{"crate", 1, 1}, Expect{"raw", 2, 2}}) {
    SCOPED_TRACE(x.name);
    ASSERT_TRUE(vexa::assets::has_mesh(vexa::hash32(x.name)));
    const vexa::assets::AssetBytes bytes = vexa::assets::get_mesh(vexa::hash32(x.name));
    vexa::world::MeshMeta meta;
    vexa::ByteReader r(bytes.bytes, bytes.length);
    ASSERT_TRUE(vexa::world::mesh_read_levels(r, meta));
    EXPECT_EQ(meta.level_count, x.levels);
    EXPECT_EQ(meta.levels[0].element_count, x.elements);
  }
  // The glTF quad: six 16-bit indices and its three attributes.
  const vexa::assets::AssetBytes quad_bytes = vexa::assets::get_mesh(vexa::hash32("quad"));
  vexa::world::MeshMeta meta;
  vexa::ByteReader r(quad_bytes.bytes, quad_bytes.length);
  ASSERT_TRUE(vexa::world::mesh_read_levels(r, meta));
  const vexa::world::MeshMetaElement& e = meta.levels[0].elements[0];
  EXPECT_EQ(e.count, 6);
  EXPECT_EQ(e.index_type, 1);
  EXPECT_EQ(e.buffer_count, 3);
  EXPECT_EQ(e.buffers[2].slot, 2);
  EXPECT_EQ(e.buffers[2].byte_count, 32);
}

TEST_F(MeshPack, DamagedMeshesAndBuffersOutsideTheFolderStopThePack) {
  vexa::test::GltfQuad quad;
  const std::vector<uint8_t> bin = vexa::test::gltf_quad_buffer(quad);
  std::ofstream(folder_.path() / "secret.bin", std::ios::binary).write((const char*)bin.data(), (std::streamsize)bin.size());
  write("models/sneaky.gltf", vexa::test::gltf_quad_json(quad, "../../secret.bin"));
  write("broken.mesh", "VEXAMESH\x02\x00\x00\x00");
  write("main.wren", "class Main {}\n");
  struct Case {
    const char* item;
    const char* said;
  };
  for (const Case& c : {Case{"m = { type = \"mesh\" file = \"models/sneaky.gltf\" }", "outside"},
                        Case{"m = { type = \"mesh\" file = \"broken.mesh\" }", "broken.mesh"}}) {
    SCOPED_TRACE(c.item);
    write("parcel.vx", manifest(c.item));
    std::string log;
    EXPECT_NE(pack(&log), 0);
    EXPECT_NE(log.find(c.said), std::string::npos) << log;
    EXPECT_NE(log.find("mesh `m`"), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(folder_.path() / "out" / "entry.parcel"));
  }
}

}  // namespace

// vexa-pack and meshes: glTF files (.gltf with a buffer file, .glb) and
// compiled meshes pack into mesh items that the engine's readers take; a
// damaged mesh file or a glTF file reaching outside its folder stops the pack
// with the file named and writes nothing.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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

// A file of the tests' fixtures folder.
std::vector<uint8_t> mesh_fixture(const char* name) {
  std::ifstream in(fs::path(VEXA_SOURCE_DIR) / "tests" / "tools" / "fixtures" / name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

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
  // A buffer file past the packer's bound (sparse: no disk is used for its zeros).
  write("models/big.gltf", vexa::test::gltf_quad_json(quad, "big.bin"));
  { std::ofstream(folder_.path() / "game" / "models" / "big.bin"); }
  fs::resize_file(folder_.path() / "game" / "models" / "big.bin", vexa::pack::kMaxReadFileBytes + 1);
  write("broken.mesh", "VEXAMESH\x02\x00\x00\x00");
  const std::vector<uint8_t> deep = mesh_fixture("deep_nesting.gltf");
  write("models/deep.gltf", deep.data(), deep.size());
  write("main.wren", "class Main {}\n");
  struct Case {
    const char* item;
    const char* said;
  };
  for (const Case& c : {Case{"m = { type = \"mesh\" file = \"models/sneaky.gltf\" }", "outside"},
                        Case{"m = { type = \"mesh\" file = \"broken.mesh\" }", "broken.mesh"},
                        Case{"m = { type = \"mesh\" file = \"models/big.gltf\" }",
                             "big.bin is larger than 1073741824 bytes, the most the packer reads of one file"},
                        Case{"m = { type = \"mesh\" file = \"models/deep.gltf\" }",
                             "deep.gltf: the JSON nests arrays and objects deeper than 256 levels"}}) {
    SCOPED_TRACE(c.item);
    write("parcel.vx", manifest(c.item));
    std::string log;
    EXPECT_NE(pack(&log), 0);
    EXPECT_NE(log.find(c.said), std::string::npos) << log;
    EXPECT_NE(log.find("mesh `m`"), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(folder_.path() / "out" / "entry.parcel"));
  }
}

// A node graph whose nodes name the same child twice at each level (paths
// doubling with each) and JSON nested tens of thousands deep are refused,
// saying why, before the graph is walked or the JSON parsed.
TEST_F(MeshPack, SharedNodesAndDeepJsonAreRefusedSayingWhy) {
  const fs::path fixtures = fs::path(VEXA_SOURCE_DIR) / "tests" / "tools" / "fixtures";
  struct Case {
    const char* fixture;
    const char* said;
  };
  for (const Case& c : {Case{"shared_children.gltf", "node 24 is reached twice"},
                        Case{"deep_nesting.gltf", "nests arrays and objects deeper than 256 levels"}}) {
    SCOPED_TRACE(c.fixture);
    const std::vector<uint8_t> file = mesh_fixture(c.fixture);
    ASSERT_FALSE(file.empty());
    vexa::pack::Bytes out;
    std::string error;
    EXPECT_FALSE(vexa::pack::gltf_to_mesh(file, false, fixtures.string(), out, error));
    EXPECT_NE(error.find(c.said), std::string::npos) << error;
    EXPECT_TRUE(out.empty());
  }
}

// The bytes of /proc/self/status's line `key` (kB), or -1.
long long mesh_status_bytes(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::atoll(line.c_str() + std::strlen(key)) * 1024;
  return -1;
}

std::string mesh_base64(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const uint32_t n = (uint32_t)bytes[i] << 16 | (i + 1 < bytes.size() ? (uint32_t)bytes[i + 1] << 8 : 0) |
                       (i + 2 < bytes.size() ? bytes[i + 2] : 0);
    out += kDigits[n >> 18];
    out += kDigits[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kDigits[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kDigits[n & 63] : '=';
  }
  return out;
}

// A buffer given as a data URI (a text and a binary file) packs, and reading
// it adds far less than the URI's size twice over to the peak memory: the URI
// is decoded once, straight into the buffer.
TEST_F(MeshPack, ADataUriIsDecodedOnceIntoItsBuffer) {
  // 4 MiB of buffer: a triangle's three positions, then unused bytes.
  std::vector<uint8_t> buffer(4u << 20, 7);
  const float positions[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  std::memcpy(buffer.data(), positions, sizeof positions);
  const std::string uri = "data:application/octet-stream;base64," + mesh_base64(buffer);
  buffer = {};
  const std::string json =
      R"({"asset":{"version":"2.0"},"scenes":[{"nodes":[0]}],"nodes":[{"mesh":0}],)"
      R"("meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}],)"
      R"("accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3"}],)"
      R"("bufferViews":[{"buffer":0,"byteLength":36}],"buffers":[{"byteLength":)" +
      std::to_string(4u << 20) + R"(,"uri":")" + uri + R"("}]})";
  std::vector<uint8_t> text(json.begin(), json.end());
  std::string chunk = json;
  while (chunk.size() % 4) chunk += ' ';
  std::vector<uint8_t> glb(20 + chunk.size());
  const uint32_t head[5] = {0x46546C67u, 2, (uint32_t)glb.size(), (uint32_t)chunk.size(), 0x4E4F534Au};
  std::memcpy(glb.data(), head, sizeof head);
  std::memcpy(glb.data() + 20, chunk.data(), chunk.size());
  for (const bool binary : {false, true}) {
    SCOPED_TRACE(binary ? "glb" : "gltf");
    // Resets the peak resident size to the present one.
    if (!(std::ofstream("/proc/self/clear_refs") << "5")) GTEST_SKIP() << "the peak resident size cannot be reset";
    const long long before = mesh_status_bytes("VmRSS:");
    vexa::pack::Bytes out;
    std::string error;
    ASSERT_TRUE(vexa::pack::gltf_to_mesh(binary ? glb : text, binary, folder_.path().string(), out, error)) << error;
    const long long peak = mesh_status_bytes("VmHWM:");
    ASSERT_GT(before, 0);
    EXPECT_LT(peak - before, (long long)(2 * uri.size())) << "peak " << peak << ", before " << before;
    const char* why = nullptr;
    EXPECT_TRUE(vexa::world::mesh_check(out.data(), out.size(), &why)) << why;
  }
}

// The glTF text of one triangle (0,0,0) (1,0,0) (0,1,0), counter-clockwise
// seen from +z, each vertex with the normal (0,0,1), under a node of the
// given transform members; drawn in order or through three indices.
std::string mirror_triangle_json(const std::string& node, bool indexed) {
  std::vector<uint8_t> buffer(72 + (indexed ? 8 : 0));
  const float positions[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  const float normals[9] = {0, 0, 1, 0, 0, 1, 0, 0, 1};
  const uint16_t indices[4] = {0, 1, 2, 0};
  std::memcpy(buffer.data(), positions, 36);
  std::memcpy(buffer.data() + 36, normals, 36);
  if (indexed) std::memcpy(buffer.data() + 72, indices, 8);
  return R"({"asset":{"version":"2.0"},"scenes":[{"nodes":[0]}],"nodes":[{"mesh":0)" + node + R"(}],)"
         R"("meshes":[{"primitives":[{"attributes":{"POSITION":0,"NORMAL":1})" +
         std::string(indexed ? R"(,"indices":2)" : "") +
         R"(}]}],"accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3"},)"
         R"({"bufferView":1,"componentType":5126,"count":3,"type":"VEC3"})" +
         std::string(indexed ? R"(,{"bufferView":2,"componentType":5123,"count":3,"type":"SCALAR"})" : "") +
         R"(],"bufferViews":[{"buffer":0,"byteLength":36},{"buffer":0,"byteOffset":36,"byteLength":36})" +
         std::string(indexed ? R"(,{"buffer":0,"byteOffset":72,"byteLength":6})" : "") +
         R"(],"buffers":[{"byteLength":)" + std::to_string(buffer.size()) +
         R"(,"uri":"data:application/octet-stream;base64,)" + mesh_base64(buffer) + R"("}]})";
}

// Whatever a node's transform does (mirror in one axis or three, turn),
// every packed normal points out of the front of its packed triangle: the
// side from which its corners run counter-clockwise.
TEST_F(MeshPack, NormalsFollowTheirFacesUnderMirroringAndTurningNodes) {
  struct Case {
    const char* node;
    float front[3];  // the face's front after the transform
  };
  const Case cases[] = {
      {R"(,"scale":[1,1,1])", {0, 0, 1}},
      {R"(,"scale":[-1,1,1])", {0, 0, 1}},
      {R"(,"scale":[-1,-1,-1])", {0, 0, -1}},
      {R"(,"scale":[1,-1,1])", {0, 0, 1}},
      {R"(,"scale":[-2,1,3])", {0, 0, 1}},
      // A quarter turn about x: +z turns to -y.
      {R"(,"rotation":[0.7071067811865476,0,0,0.7071067811865476])", {0, -1, 0}},
      // The same turn after a mirror in x, as a matrix (column-major).
      {R"(,"matrix":[-1,0,0,0, 0,0,1,0, 0,-1,0,0, 0,0,0,1])", {0, -1, 0}},
      // A shear that moves x by z, plain and after a mirror in x: the
      // triangle (at z 0) stays where it was, and so does its front.
      {R"(,"matrix":[1,0,0,0, 0,1,0,0, 1,0,1,0, 0,0,0,1])", {0, 0, 1}},
      {R"(,"matrix":[-1,0,0,0, 0,1,0,0, 1,0,1,0, 0,0,0,1])", {0, 0, 1}},
  };
  for (const Case& c : cases) {
    for (const bool indexed : {false, true}) {
      SCOPED_TRACE(std::string(c.node) + (indexed ? ", indexed" : ", in order"));
      const std::string json = mirror_triangle_json(c.node, indexed);
      vexa::pack::Bytes out;
      std::string error;
      ASSERT_TRUE(vexa::pack::gltf_to_mesh(vexa::pack::Bytes(json.begin(), json.end()), false,
                                           folder_.path().string(), out, error))
          << error;
      vexa::world::MeshMeta meta;
      vexa::ByteReader r(out.data(), out.size());
      ASSERT_TRUE(vexa::world::mesh_read_levels(r, meta));
      const vexa::world::MeshMetaElement& e = meta.levels[0].elements[0];
      ASSERT_EQ(e.count, 3);
      ASSERT_EQ(e.buffer_count, 2);
      ASSERT_EQ(e.buffers[1].slot, 1);
      float p[9], n[9];
      std::memcpy(p, out.data() + e.buffers[0].data_offset, sizeof p);
      std::memcpy(n, out.data() + e.buffers[1].data_offset, sizeof n);
      int corner[3] = {0, 1, 2};
      if (indexed) {
        ASSERT_EQ(e.index_type, 1);
        uint16_t idx[3];
        std::memcpy(idx, out.data() + e.index_offset, sizeof idx);
        for (int k = 0; k < 3; ++k) corner[k] = idx[k];
      }
      // The packed face's geometric normal, from its corners in drawn order.
      const float* a = &p[corner[0] * 3];
      const float* b = &p[corner[1] * 3];
      const float* d = &p[corner[2] * 3];
      const float u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, v[3] = {d[0] - a[0], d[1] - a[1], d[2] - a[2]};
      float face[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
      const float length = std::sqrt(face[0] * face[0] + face[1] * face[1] + face[2] * face[2]);
      ASSERT_GT(length, 0.0f);
      for (float& f : face) f /= length;
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(face[k], c.front[k], 1e-5) << "the face's front, axis " << k;
      for (int vertex = 0; vertex < 3; ++vertex)
        for (int k = 0; k < 3; ++k)
          EXPECT_NEAR(n[vertex * 3 + k], face[k], 1e-5) << "vertex " << vertex << ", axis " << k;
    }
  }
}

}  // namespace

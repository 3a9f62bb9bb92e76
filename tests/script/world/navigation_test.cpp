// Navigation meshes: nav set files written by the packer from a generated
// plane with an obstacle, read back and queried from scripts (nearest
// points, a path around the obstacle, a ray stopped at its edge), drawn into
// worlds, and malformed files refused.
#include <DetourNavMesh.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <utility>

#include "assets/vexa.assets.h"
#include "render/vexa.render.h"
#include "script/vexa.script.world.navigation.h"
#include "script/world/world_host.h"
#include "support/temp_folder.h"
#include "tools/pack/navigation.h"
#include "tools/pack/render_base.h"

namespace world_script_test {
namespace {

namespace sw = vexa::script::world;
using vexa::pack::Bytes;

// A 20 x 20 plane centred on the origin with a 4 x 4 hole in its middle
// (x and z from -2 to 2).
Bytes plane_with_hole() {
  Bytes file;
  std::string error;
  const vexa::pack::NavigationSettings settings;
  EXPECT_TRUE(vexa::pack::write_navigation_set(vexa::pack::navigation_plane(20, 8, 8, 12, 12), settings, file, error))
      << error;
  return file;
}

void write(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write((const char*)bytes.data(), (std::streamsize)bytes.size());
}

uint32_t u32_at(const Bytes& b, size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
void set_u32(Bytes& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

// The first tile's header, and its polygon i read from and written to the file.
dtMeshHeader nav_tile_header(const Bytes& b) {
  dtMeshHeader h;
  std::memcpy(&h, b.data() + 48, sizeof h);
  return h;
}
size_t nav_poly_offset(const Bytes& b, int i) {
  return 48 + ((sizeof(dtMeshHeader) + 3) & ~size_t(3)) + ((12 * nav_tile_header(b).vertCount + 3) & ~size_t(3)) +
         sizeof(dtPoly) * i;
}
dtPoly nav_poly(const Bytes& b, int i) {
  dtPoly poly;
  std::memcpy(&poly, b.data() + nav_poly_offset(b, i), sizeof poly);
  return poly;
}
void nav_set_poly(Bytes& b, int i, const dtPoly& poly) { std::memcpy(b.data() + nav_poly_offset(b, i), &poly, sizeof poly); }
// The first edge of polygon 0 with a link to another polygon of the tile.
int nav_first_linked_edge(const Bytes& b) {
  const dtPoly poly = nav_poly(b, 0);
  for (int k = 0; k < poly.vertCount; ++k)
    if (poly.neis[k] != 0) return k;
  return -1;
}

TEST(NavigationFile, WriterGivesAFileTheReaderTakes) {
  const Bytes file = plane_with_hole();
  ASSERT_GT(file.size(), 48u);
  EXPECT_EQ(std::string((const char*)file.data(), 4), "TESM");
  EXPECT_EQ(u32_at(file, 4), 1u);
  EXPECT_EQ(u32_at(file, 8), 1u);
  dtNavMesh* mesh = sw::nav_mesh_read(file.data(), file.size());
  ASSERT_NE(mesh, nullptr);
  const dtNavMesh& m = *mesh;
  ASSERT_EQ(m.getMaxTiles(), 1);
  const dtMeshTile* tile = m.getTile(0);
  ASSERT_NE(tile, nullptr);
  ASSERT_NE(tile->header, nullptr);
  EXPECT_GT(tile->header->polyCount, 4);
  dtFreeNavMesh(mesh);
}

TEST(NavigationFile, MalformedFilesAreRefused) {
  const Bytes good = plane_with_hole();
  const size_t tile = 48;  // the first tile's data
  struct Case {
    const char* name;
    void (*spoil)(Bytes&);
  };
  const Case cases[] = {
      {"empty", [](Bytes& b) { b.clear(); }},
      {"short header", [](Bytes& b) { b.resize(39); }},
      {"magic", [](Bytes& b) { b[0] = 'X'; }},
      {"version 2", [](Bytes& b) { set_u32(b, 4, 2); }},
      {"negative tile count", [](Bytes& b) { set_u32(b, 8, 0xFFFFFFFFu); }},
      {"tile count -2^31", [](Bytes& b) { set_u32(b, 8, 0x80000000u); }},
      {"no tiles allowed", [](Bytes& b) { set_u32(b, 32, 0); }},
      {"too many tiles", [](Bytes& b) { set_u32(b, 32, 1u << 30); }},
      {"negative polygons", [](Bytes& b) { set_u32(b, 36, 0xFFFFFFFFu); }},
      {"tile width NaN", [](Bytes& b) { set_u32(b, 24, 0x7FC00000u); }},
      // A tile far smaller than any search box: every query would visit
      // billions of tile places.
      {"tile width 1e-19", [](Bytes& b) { set_u32(b, 24, 0x20000041u); }},
      {"tile magic", [](Bytes& b) { b[48] ^= 1; }},
      {"tile version", [](Bytes& b) { set_u32(b, 48 + 4, 99); }},
      // The tile's polygon count beyond what its data holds.
      {"tile polygon count", [](Bytes& b) { set_u32(b, 48 + 24, 60000); }},
      {"tile vertex count", [](Bytes& b) { set_u32(b, 48 + 28, 0x7FFFFFFF); }},
      // A polygon's vertex index beyond the tile's vertices.
      {"polygon vertex", [](Bytes& b) {
         dtMeshHeader h;
         std::memcpy(&h, b.data() + 48, sizeof h);
         const size_t polys = 48 + ((sizeof(dtMeshHeader) + 3) & ~size_t(3)) + ((12 * h.vertCount + 3) & ~size_t(3));
         const uint16_t big = 0xFFFE;
         std::memcpy(b.data() + polys + offsetof(dtPoly, verts), &big, 2);
       }},
      // A ray cast walks from polygon to polygon through the edges it leaves
      // them by: polygons that are not convex or have no area, and links that
      // do not lead across their edge, send it round for ever.
      {"polygon with a repeated vertex", [](Bytes& b) {
         dtPoly poly = nav_poly(b, 0);
         poly.verts[2] = poly.verts[1];
         nav_set_poly(b, 0, poly);
       }},
      {"polygon wound the other way", [](Bytes& b) {
         dtPoly poly = nav_poly(b, 0);
         std::swap(poly.verts[0], poly.verts[2]);
         nav_set_poly(b, 0, poly);
       }},
      {"link to a polygon that does not share the edge", [](Bytes& b) {
         dtPoly poly = nav_poly(b, 0);
         const int k = nav_first_linked_edge(b);
         poly.neis[k] = (unsigned short)(poly.neis[k] % nav_tile_header(b).polyCount + 1);
         nav_set_poly(b, 0, poly);
       }},
      {"link to the next tile from inside the tile", [](Bytes& b) {
         dtPoly poly = nav_poly(b, 0);
         poly.neis[nav_first_linked_edge(b)] = DT_EXT_LINK | 0;
         nav_set_poly(b, 0, poly);
       }},
      {"vertices outside the tile", [](Bytes& b) {
         dtMeshHeader h = nav_tile_header(b);
         h.bmax[0] = h.bmin[0] + 0.5f * (h.bmax[0] - h.bmin[0]);
         std::memcpy(b.data() + 48, &h, sizeof h);
       }},
  };
  for (const Case& c : cases) {
    Bytes bad = good;
    c.spoil(bad);
    dtNavMesh* mesh = sw::nav_mesh_read(bad.data(), bad.size());
    EXPECT_EQ(mesh, nullptr) << c.name;
    if (mesh) dtFreeNavMesh(mesh);
  }
  (void)tile;
  // Version 1 without tiles is an empty mesh.
  Bytes empty(good.begin(), good.begin() + 40);
  set_u32(empty, 8, 0);
  dtNavMesh* mesh = sw::nav_mesh_read(empty.data(), empty.size());
  ASSERT_NE(mesh, nullptr);
  EXPECT_EQ(static_cast<const dtNavMesh&>(*mesh).getTile(0)->header, nullptr);
  dtFreeNavMesh(mesh);
}

// The plane's nav set with a second tile: a copy of the first placed one tile
// further along x; the two under references of the mesh's first and second
// tile slots.
Bytes two_tile_plane() {
  const Bytes one = plane_with_hole();
  Bytes two(one.begin(), one.begin() + 40);
  set_u32(two, 8, 0);
  set_u32(two, 32, 2);  // room for two tiles
  dtNavMesh* slots = sw::nav_mesh_read(two.data(), two.size());
  EXPECT_NE(slots, nullptr);
  const dtPolyRef first = slots ? slots->encodePolyId(1, 0, 0) : 0, second = slots ? slots->encodePolyId(1, 1, 0) : 0;
  if (slots) dtFreeNavMesh(slots);
  set_u32(two, 8, 2);
  two.insert(two.end(), one.begin() + 40, one.end());
  set_u32(two, 40, first);
  const size_t copy = two.size();
  two.insert(two.end(), one.begin() + 40, one.end());
  set_u32(two, copy, second);
  dtMeshHeader h;
  std::memcpy(&h, two.data() + copy + 8, sizeof h);
  h.x += 1;
  std::memcpy(two.data() + copy + 8, &h, sizeof h);
  return two;
}

// Both tiles of the two-tile file load; a tile reference of 0 ends the tiles
// on purpose, and the tiles before it load.
TEST(NavigationFile, TwoTilesLoadAndAZeroReferenceEndsTheTiles) {
  const Bytes whole = two_tile_plane();
  const size_t tile = (whole.size() - 40) / 2;  // one tile record: head and data
  ASSERT_GT(tile, 8u);
  dtNavMesh* mesh = sw::nav_mesh_read(whole.data(), whole.size());
  ASSERT_NE(mesh, nullptr);
  EXPECT_NE(static_cast<const dtNavMesh&>(*mesh).getTile(0)->header, nullptr);
  EXPECT_NE(static_cast<const dtNavMesh&>(*mesh).getTile(1)->header, nullptr);
  dtFreeNavMesh(mesh);

  Bytes ended = whole;
  set_u32(ended, 40 + tile, 0);
  mesh = sw::nav_mesh_read(ended.data(), ended.size());
  ASSERT_NE(mesh, nullptr);
  EXPECT_NE(static_cast<const dtNavMesh&>(*mesh).getTile(0)->header, nullptr);
  EXPECT_EQ(static_cast<const dtNavMesh&>(*mesh).getTile(1)->header, nullptr);
  dtFreeNavMesh(mesh);
}

// A mesh found by fuzzing: one polygon's corners are two of the same point,
// and the polygons on either side link to it, so a ray cast through it would
// pass between them for ever. The reader refuses it.
TEST(NavigationFile, AMeshWhereARayWouldWalkForEverIsRefused) {
  std::ifstream in(std::string(VEXA_SOURCE_DIR) + "/tests/script/world/fixtures/raycast_never_ends.navset",
                   std::ios::binary);
  const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(bytes.size(), 1284u);
  dtNavMesh* mesh = sw::nav_mesh_read(bytes.data(), bytes.size());
  EXPECT_EQ(mesh, nullptr);
  if (mesh) dtFreeNavMesh(mesh);
}

class Navigation : public WorldHostTest {
 protected:
  void SetUp() override {
    WorldHostTest::SetUp();
    ASSERT_TRUE(folder_.ok());
    write(folder_.file("level.navset"), plane_with_hole());
    // The engine's base data carries the debug drawing's two materials. (Its
    // 3D physics debug material stays out: a world made while it is loaded
    // holds that drawing's geometry in its render set too.)
    vexa::render::install_asset_hooks(render_);
    std::vector<vexa::pack::Name> names;
    std::vector<vexa::pack::Item> items;
    ASSERT_TRUE(vexa::pack::add_base_render_items(names, items, nullptr));
    for (const auto& item : items) {
      if (item.type == vexa::pack::AssetType::material && item.id != vexa::hash32("vexa: material/mesh.line")) {
        ASSERT_TRUE(vexa::assets::add_material(item.id, item.payload.data(), item.payload.size()));
      }
    }
    ASSERT_TRUE(vexa::assets::has_material(sw::kNavTriangleMaterial));
    ASSERT_TRUE(vexa::assets::has_material(sw::kNavLineMaterial));
  }
  void TearDown() override {
    sw::navigation_shutdown();
    vexa::assets::unload_all();
    vexa::render::remove_asset_hooks(render_);
    WorldHostTest::TearDown();
  }
  // The materials of the drawing's geometries in a world's render set.
  std::vector<u32> drawn_materials(const char* world) {
    std::vector<u32> out;
    const vexa::world::World w = vexa::world::world_get(vexa::hash32(world));
    vx::Array<u32> all(vx::memory::default_allocator());
    vexa::render::set_get_geometry(render_, vexa::world::world_get_render_set(w), all);
    for (u32 g : all) out.push_back(vexa::render::get_geometry(render_, g)->material);
    return out;
  }
  std::string nav(const std::string& source) {
    return world_script("import \"vexa: world/recast\" for Recast\nvar level = \"" + folder_.file("level.navset") +
                        "\"\n" + source);
  }
  vexa::test::TempFolder folder_{"vexa-nav"};
};

TEST_F(Navigation, QueriesWithoutAMeshAnswerNull) {
  EXPECT_EQ(nav("Sys.print([Recast.nearest_point(5, 5), Recast.get_path(1, 2, 3), Recast.raycast(1, 2), "
                "Recast.render(0), Recast.render_clear()])\n"),
            "[null, null, null, null, Recast]\n");
}

TEST_F(Navigation, PathGoesAroundTheObstacle) {
  const std::string out = nav(R"W(
Sys.print(Recast.load_nav(level))
var p = Recast.nearest_point([-6, 3, 5], [2, 10, 2])
Sys.print([p[0], p[1].abs < 0.5, p[2]])
var q = Recast.nearest_point([-6, 0, 0], [2, 4, 2])
Sys.print([q[0], q[1] < 0.5, q[2]])
Sys.print(Recast.nearest_point([0, 50, 0], [0.5, 0.5, 0.5]))
var path = Recast.get_path([-6, 0, 0], [6, 0, 0], [2, 4, 2])
var first = path[0]
var last = path[-1]
Sys.print([(first[0] + 6).abs < 0.1, (last[0] - 6).abs < 0.1, last[2].abs < 0.1])
var around = false
var inside = false
var longest = 0
for (i in 0...path.count) {
  var q = path[i]
  if (q[2].abs > 2) around = true
  if (q[0].abs < 2 && q[2].abs < 2) inside = true
  if (i > 0) {
    var dx = q[0] - path[i - 1][0]
    var dz = q[2] - path[i - 1][2]
    var d = (dx * dx + dz * dz).sqrt
    if (d > longest) longest = d
  }
}
Sys.print([around, inside, longest <= 2.001, path.count <= 2048])
)W");
  EXPECT_EQ(out, "true\n[-6, true, 5]\n[-6, true, 0]\nnull\n[true, true, true]\n[true, false, true, true]\n") << out;
}

TEST_F(Navigation, HugeCoordinatesAndSearchBoxesAreRefused) {
  const std::string setup = "import \"vexa: world/recast\" for Recast\nRecast.load_nav(\"" + folder_.file("level.navset") + "\")\n";
  const std::string box = "the navigation search box spans too many tiles of the mesh (make its half extents smaller)";
  const std::string bound = "navigation coordinates must be numbers from -1e8 to 1e8";
  EXPECT_EQ(world_fails(setup, "Recast.nearest_point([0, 0, 0], [1e6, 1, 1e6])"), box);
  EXPECT_EQ(world_fails(setup, "Recast.get_path([0, 0, 0], [1, 0, 1], [1e6, 1, 1e6])"), box);
  EXPECT_EQ(world_fails(setup, "Recast.nearest_point([1e30, 0, 0], [1, 1, 1])"), bound);
  EXPECT_EQ(world_fails(setup, "Recast.raycast([0 / 0, 0, 0], [1, 1, 1])"), bound);
  EXPECT_EQ(world_fails(setup, "Recast.get_path([0, 0, 0], [1e300, 0, 0], [1, 1, 1])"), bound);
}

// Every point argument of every query is a List of three numbers: another
// kind, another length or a non-number coordinate stops the fiber, in each
// place a point is taken, rather than reading as 0.
TEST_F(Navigation, EveryPointArgumentOfEveryQueryIsChecked) {
  const std::string setup = "import \"vexa: world/recast\" for Recast\nRecast.load_nav(\"" + folder_.file("level.navset") + "\")\n";
  const std::string shape = "navigation points must be Lists [x, y, z]";
  const std::string bound = "navigation coordinates must be numbers from -1e8 to 1e8";
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"[\"x\", 0, 0]", bound}, {"[0, null, 0]", bound}, {"[0, 0, true]", bound}, {"[0, 0, [1]]", bound},
      {"null", shape},          {"true", shape},         {"7", shape},          {"\"0, 0, 0\"", shape},
      {"[5, 0]", shape},        {"[0]", shape},          {"[]", shape},         {"[1, 2, 3, 4]", shape},
  };
  for (const auto& [point, error] : bad) {
    for (const std::string call : {"Recast.nearest_point(P, [2, 4, 2])", "Recast.nearest_point([0, 0, 0], P)",
                                   "Recast.get_path(P, [1, 0, 1], [2, 4, 2])", "Recast.get_path([0, 0, 0], P, [2, 4, 2])",
                                   "Recast.get_path([0, 0, 0], [1, 0, 1], P)", "Recast.raycast(P, [1, 0, 1])",
                                   "Recast.raycast([0, 0, 0], P)"}) {
      const std::string code = call.substr(0, call.find('P')) + point + call.substr(call.find('P') + 1);
      EXPECT_EQ(world_fails(setup, code), error) << code;
    }
  }
  // The same calls with good points still answer.
  EXPECT_EQ(nav("Recast.load_nav(level)\nSys.print(Recast.raycast([-6, 0, 0], [6, 0, 0])[0] < -2)\n"), "true\n");
}

TEST_F(Navigation, RayStopsAtTheEdge) {
  const std::string out = nav(R"W(
Recast.load_nav(level)
var hit = Recast.raycast([-6, 0, 0], [6, 0, 0])
Sys.print([hit[0] < -2, hit[0] > -3.5, hit[1], hit[2]])
Sys.print(Recast.raycast([-6, 0, -8], [6, 0, -8]))
)W");
  EXPECT_EQ(out, "[true, true, 0, 0]\nnull\n") << out;
}

// An end point off the mesh: the ray heads for it and stops where it leaves
// the mesh (z = -10 on the plane's edge), on the line between the points.
TEST_F(Navigation, RayToAnEndOffTheMeshStopsAtTheMeshEdge) {
  const std::string out = nav(R"W(
Recast.load_nav(level)
for (end in [[0, 0, -40], [-40, 0, -6]]) {
  var hit = Recast.raycast([0, 0, -6], end)
  Sys.print(hit == null ? "none" : [hit[0] > -10.5 && hit[0] <= 0, hit[1], hit[2] > -10.5 && hit[2] <= -6,
                                    hit[0] == 0 || hit[2] == -6, hit[0] < -9 || hit[2] < -9])
}
)W");
  EXPECT_EQ(out, "[true, 0, true, true, true]\n[true, 0, true, true, true]\n") << out;
}

TEST_F(Navigation, FailedLoadsKeepTheMeshAndItsQuery) {
  Bytes bad = plane_with_hole();
  bad[0] = 'X';
  write(folder_.file("bad.navset"), bad);
  const std::string out = nav("var bad = \"" + folder_.file("bad.navset") + R"W("
Sys.print([Recast.load_nav(bad), Recast.load_nav("/nowhere/level.navset")])
Sys.print(Recast.load_nav(level))
var p = Recast.nearest_point([-6, 0, 5], [2, 4, 2])
Sys.print([Recast.load_nav(bad), p[0], p[2]])
)W");
  // (The file helpers log the missing file.)
  EXPECT_NE(out.find("[false, false]\ntrue\n[false, -6, 5]\n"), std::string::npos) << out;
  // A negative tile count is refused with its reason, and the mesh stays.
  Bytes negative = plane_with_hole();
  set_u32(negative, 8, 0xFFFFFFFFu);
  const std::string path = folder_.file("negative.navset");
  write(path, negative);
  EXPECT_EQ(nav("Sys.print(Recast.load_nav(level))\n"
                "Sys.print(Recast.load_nav(\"" + path + "\"))\n"
                "var q = Recast.nearest_point([-6, 0, 5], [2, 4, 2])\n"
                "Sys.print([q[0], q[2]])\n"),
            "true\nfalse\n[-6, 5]\n");
  EXPECT_TRUE(logged("vexa / script / recast / the nav set `" + path + "` is refused: it announces -1 tiles"));
  EXPECT_EQ(world_fails("import \"vexa: world/recast\" for Recast\n", "Recast.load_nav(5)"), "path must be a String");
}

// The drawing uses the two debug material assets and stays with the world of
// its first drawing, whatever world later drawings name, until that world
// is gone.
TEST_F(Navigation, TheDrawingStaysWithItsFirstWorld) {
  const std::string out = nav(R"W(
Recast.load_nav(level)
var a = World.create("a")
var b = World.create("b")
Recast.render(a)
Sys.print([Render.set_get_geometry(World.render_set(a), []).count, Render.set_get_geometry(World.render_set(b), []).count])
Recast.render(b)
Sys.print([Render.set_get_geometry(World.render_set(a), []).count, Render.set_get_geometry(World.render_set(b), []).count])
var geo = Render.set_get_geometry(World.render_set(a), [])
Sys.print(Geometry.get_vert_count(geo[0]) > 0)
Recast.render_clear()
Sys.print(Geometry.get_vert_count(geo[0]))
)W");
  EXPECT_EQ(out, "[2, 0]\n[2, 0]\ntrue\n0\n") << out;
  const u32 triangles = vexa::assets::get_material(sw::kNavTriangleMaterial);
  const u32 lines = vexa::assets::get_material(sw::kNavLineMaterial);
  EXPECT_NE(triangles, lines);
  EXPECT_EQ(drawn_materials("a"), (std::vector<u32>{triangles, lines}));
  // Its world gone, the next drawing starts anew in the world it names.
  const std::string after = nav(R"W(
World.destroy(World.get("a"))
Recast.render_clear()
Recast.render(World.get("b"))
Sys.print(Render.set_get_geometry(World.render_set(World.get("b")), []).count)
)W");
  EXPECT_EQ(after, "2\n");
  EXPECT_EQ(drawn_materials("b"), (std::vector<u32>{triangles, lines}));
  EXPECT_EQ(world_fails("import \"vexa: world/recast\" for Recast\nRecast.load_nav(\"" + folder_.file("level.navset") + "\")\n",
                        "Recast.render(10 * 4294967296 + 1)"),
            "invalid world");
}

// Without the debug materials the drawing is refused with their number.
TEST_F(Navigation, DrawingWithoutTheDebugMaterialsIsRefused) {
  vexa::assets::remove_material(sw::kNavLineMaterial);
  EXPECT_EQ(world_fails("import \"vexa: world/recast\" for Recast\nRecast.load_nav(\"" + folder_.file("level.navset") +
                            "\")\nvar a = World.create(\"a\")\n",
                        "Recast.render(a)"),
            "navigation drawing needs the debug material asset `681677934`, which is not loaded");
}

// Cut points of the two-tile file and the reason each refusal gives.
struct NavCut {
  const char* name;
  size_t size;
  const char* reason;
};
std::vector<NavCut> nav_cuts(size_t whole) {
  const size_t tile = (whole - 40) / 2;
  return {
      {"inside the header", 39, "it has 39 bytes, fewer than its 40-byte header"},
      {"after the header", 40, "it ends inside the head of tile 1 of 2"},
      {"inside the first tile head", 44, "it ends inside the head of tile 1 of 2"},
      {"inside the first tile", 40 + tile / 2, "tile 1 of 2 has "},
      {"between the tiles", 40 + tile, "it ends inside the head of tile 2 of 2"},
      {"inside the second tile", 40 + tile + tile / 2, "tile 2 of 2 has "},
      {"before the last byte", whole - 1, "tile 2 of 2 has "},
  };
}

// A file that ends before the tiles its count announces is refused whole,
// wherever it is cut: nothing of it is loaded, and the reason is logged.
TEST_F(Navigation, FilesCutShortAreRefusedWithTheirReason) {
  const Bytes whole = two_tile_plane();
  write(folder_.file("whole.navset"), whole);
  for (const NavCut& cut : nav_cuts(whole.size())) {
    SCOPED_TRACE(cut.name);
    const Bytes bytes(whole.begin(), whole.begin() + (std::ptrdiff_t)cut.size);
    dtNavMesh* mesh = sw::nav_mesh_read(bytes.data(), bytes.size());
    EXPECT_EQ(mesh, nullptr);
    if (mesh) dtFreeNavMesh(mesh);
    const std::string path = folder_.file("cut.navset");
    write(path, bytes);
    render_script_test::log_lines().clear();
    // Refused from a script too, with no mesh to query afterwards.
    EXPECT_EQ(nav("Sys.print([Recast.load_nav(\"" + path + "\"), Recast.nearest_point([-6, 0, 5], [2, 4, 2])])\n"),
              "[false, null]\n");
    EXPECT_TRUE(logged("vexa / script / recast / the nav set `" + path + "` is refused: " + cut.reason))
        << testing::PrintToString(render_script_test::log_lines());
  }
  EXPECT_EQ(nav("Sys.print(Recast.load_nav(\"" + folder_.file("whole.navset") + "\"))\n"), "true\n");
}

}  // namespace
}  // namespace world_script_test

// The navigation set writer checks what it is given: geometry without area
// or extent and settings that are not finite, not positive or too large for
// the voxel field's integers are refused with a message, never voxelised.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <utility>

#include "tools/pack/navigation.h"

namespace fs = std::filesystem;

namespace {

// A fixture of "v x y z" and "f a b c" lines (indices from 0; '#' comments).
vexa::pack::NavigationGeometry navigation_fixture(const char* name) {
  std::ifstream in(fs::path(VEXA_SOURCE_DIR) / "tests" / "tools" / "fixtures" / name);
  vexa::pack::NavigationGeometry g;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string kind;
    s >> kind;
    if (kind == "v") {
      float x = 0, y = 0, z = 0;
      s >> x >> y >> z;
      g.vertices.insert(g.vertices.end(), {x, y, z});
    } else if (kind == "f") {
      int a = 0, b = 0, c = 0;
      s >> a >> b >> c;
      g.triangles.insert(g.triangles.end(), {a, b, c});
    }
  }
  return g;
}

TEST(NavigationPack, GeometryWithoutAreaOrExtentIsRefusedWithAMessage) {
  struct Case {
    const char* fixture;
    const char* said;
  };
  for (const Case& c : {Case{"navigation_collinear.obj", "triangle 0: its corners coincide or lie on one line"},
                        Case{"navigation_sliver.obj", "triangle 2: its corners coincide or lie on one line"},
                        Case{"navigation_point.obj", "triangle 0: its corners coincide or lie on one line"}}) {
    SCOPED_TRACE(c.fixture);
    const vexa::pack::NavigationGeometry g = navigation_fixture(c.fixture);
    ASSERT_FALSE(g.triangles.empty());
    vexa::pack::Bytes out;
    std::string error;
    EXPECT_FALSE(vexa::pack::write_navigation_set(g, {}, out, error));
    EXPECT_NE(error.find(c.said), std::string::npos) << error;
    EXPECT_TRUE(out.empty());
  }
  // A vertical wall alone has area but no extent across z to walk on.
  vexa::pack::NavigationGeometry wall{{0, 0, 0, 4, 0, 0, 0, 3, 0}, {0, 1, 2}};
  vexa::pack::Bytes out;
  std::string error;
  EXPECT_FALSE(vexa::pack::write_navigation_set(wall, {}, out, error));
  EXPECT_NE(error.find("no extent across x or z"), std::string::npos) << error;
}

// Ground is walked on from above only: the same plane with every triangle
// wound the other way round (clockwise seen from +y) faces down and gives
// nothing to walk on, with the message a level written that way meets.
TEST(NavigationPack, GroundFacingDownIsNotWalkedOn) {
  vexa::pack::NavigationGeometry down = vexa::pack::navigation_plane(10, 4, 4, 6, 6);
  for (size_t t = 0; t < down.triangles.size(); t += 3) std::swap(down.triangles[t + 1], down.triangles[t + 2]);
  vexa::pack::Bytes out;
  std::string error;
  EXPECT_FALSE(vexa::pack::write_navigation_set(down, {}, out, error));
  EXPECT_NE(error.find("navigation: the geometry has no walkable polygon"), std::string::npos) << error;
  EXPECT_TRUE(out.empty());
}

TEST(NavigationPack, SettingsThatTheVoxelFieldCannotHoldAreRefusedNamingThem) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* what;
    void (*change)(vexa::pack::NavigationSettings&, float nan, float inf);
    const char* said;
  };
  const Case cases[] = {
      {"NaN cell size", [](auto& s, float n, float) { s.cell_size = n; }, "`cell_size` is not a finite number"},
      {"zero cell size", [](auto& s, float, float) { s.cell_size = 0; },
       "`cell_size` and `cell_height` must be above 0"},
      {"zero cell height", [](auto& s, float, float) { s.cell_height = 0; }, "must be above 0"},
      {"infinite agent height", [](auto& s, float, float i) { s.agent_height = i; }, "`agent_height` is not a finite"},
      {"negative radius", [](auto& s, float, float) { s.agent_radius = -1; }, "`agent_radius` is below 0"},
      {"huge agent height", [](auto& s, float, float) { s.agent_height = 1e30f; }, "`agent_height` counts more than"},
      {"slope past upright", [](auto& s, float, float) { s.max_slope = 120; }, "`max_slope` is above 90 degrees"},
      {"huge min region", [](auto& s, float, float) { s.min_region_size = 100000; },
       "`min_region_size` is 100000, outside 0 to 10000 cells"},
      {"negative merge region", [](auto& s, float, float) { s.merge_region_size = -5; }, "`merge_region_size` is -5"},
      {"cells too small for the level", [](auto& s, float, float) { s.cell_size = 1e-3f; },
       "raise `cell_size`"},
  };
  const vexa::pack::NavigationGeometry plane = vexa::pack::navigation_plane(10, 4, 4, 6, 6);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vexa::pack::NavigationSettings settings;
    c.change(settings, nan, inf);
    vexa::pack::Bytes out;
    std::string error;
    EXPECT_FALSE(vexa::pack::write_navigation_set(plane, settings, out, error));
    EXPECT_NE(error.find(c.said), std::string::npos) << error;
  }
  vexa::pack::Bytes out;
  std::string error;
  EXPECT_TRUE(vexa::pack::write_navigation_set(plane, {}, out, error)) << error;
  EXPECT_FALSE(out.empty());
}

}  // namespace

// The script module "vexa: triangulate": the result map's layout, duplicates,
// the frame's hole, and the message of every refused argument (the fiber
// aborts, the engine carries on).
#include <string>

#include "script/host/host_fixture.h"

namespace {

// Put in front of each test's script. Each triple is copied with toList before it is sorted, so
// the result map itself stays as the module returned it. Sorting drops the starting corner and the
// winding: 2,0,1 and 0,1,2 both print as 0,1,2.
const char* kPrelude = R"wren(
import "vexa: triangulate" for Triangulate
class T {
  // Triangles as sorted index triples, the list sorted, for a stable print.
  static tris(r) {
    var out = r["tris"].map {|t|
      var s = t.toList
      s.sort()
      return "%(s[0]),%(s[1]),%(s[2])"
    }.toList
    out.sort {|a, b| a < b }
    return out
  }
}
)wren";

class TriangulateScriptTest : public HostTest {
 protected:
  // Runs the prelude and `body` as one script under a name not yet used in this test, and returns
  // what run_ok gives back, which the tests compare with the expected print.
  std::string script(const std::string& body) {
    const std::string name = "case" + std::to_string(++modules_);
    return run_ok(std::string(kPrelude) + body, name.c_str());
  }
  // Raised before use, so the first script is "case1"; gtest builds a new fixture for each test,
  // so the count starts again there.
  int modules_ = 0;
};

// The corners must come back in the order given. Either diagonal may split the square, so the
// triangles are checked by count and index range, not by exact triples.
TEST_F(TriangulateScriptTest, SquareMapHasVertsAndTris) {
  EXPECT_EQ(script("var r = Triangulate.points([[0, 0], [1, 0], [1, 1], [0, 1]])\n"
                   "Sys.print([r.count, r.containsKey(\"verts\"), r.containsKey(\"tris\")])\n"
                   "Sys.print(r[\"verts\"])\n"
                   "Sys.print(r[\"tris\"].count)\n"
                   "Sys.print(r[\"tris\"].all {|t| t.count == 3 && t.all {|i| i is Num && i >= 0 && i < 4 } })\n"),
            "[2, true, true]\n[[0, 0], [1, 0], [1, 1], [0, 1]]\n2\ntrue\n");
}

// Five points shrink to three: the second (2, 0) and the closing (0, 0) go, as does the extra 7.
// One triangle is left, so its sorted triple is certain.
TEST_F(TriangulateScriptTest, DuplicatesAreMergedAndExtraElementsIgnored) {
  EXPECT_EQ(script("var r = Triangulate.points([[0, 0, 7], [2, 0], [2, 0], [0, 2], [0, 0]])\n"
                   "Sys.print(r[\"verts\"])\n"
                   "Sys.print(T.tris(r))\n"),
            "[[0, 0], [2, 0], [0, 2]]\n[0,1,2]\n");
}

TEST_F(TriangulateScriptTest, FrameKeepsTheHoleEmpty) {
  EXPECT_EQ(script("var pts = [[0, 0], [4, 0], [4, 4], [0, 4], [1, 1], [3, 1], [3, 3], [1, 3]]\n"
                   "var edges = [[0, 1], [1, 2], [2, 3], [3, 0], [4, 5], [5, 6], [6, 7], [7, 4]]\n"
                   "var r = Triangulate.polys(pts, edges)\n"
                   "Sys.print(r[\"verts\"].count)\n"
                   "Sys.print(r[\"tris\"].count)\n"
                   // No triangle is made of inner corners only.
                   "Sys.print(r[\"tris\"].any {|t| t.all {|i| i >= 4 } })\n"),
            "8\n8\nfalse\n");
}

TEST_F(TriangulateScriptTest, RefusedArgumentsAbortTheFiber) {
  struct Case {
    std::string call;
    std::string error;
  };
  // In Wren 0/0 is NaN and 1/0 is infinity. 4294967296 is 2^32, which would wrap to the valid
  // index 0 if narrowed to 32 bits before the range check. The last two cases fix the order of
  // checks: with one point, a bad edge is reported before the point count.
  const Case cases[] = {
      {"Triangulate.points(3)", "Triangulate.points: the points must be a list of [x, y] lists"},
      {"Triangulate.points([[0, 0], [1, 0]])", "Triangulate.points: needs at least 3 points, got 2"},
      {"Triangulate.points([[0, 0], [1, 0], [1]])", "Triangulate.points: point 2 must be a list of at least 2 numbers"},
      {"Triangulate.points([[0, 0], 5, [1, 1]])", "Triangulate.points: point 1 must be a list of at least 2 numbers"},
      {"Triangulate.points([[0, 0], [1, \"a\"], [1, 1]])",
       "Triangulate.points: point 1 must be a list of at least 2 numbers"},
      {"Triangulate.points([[0, 0], [1, 0], [0/0, 1]])",
       "Triangulate.points: point 2 has a coordinate that is not a finite number"},
      {"Triangulate.points([[0, 0], [1, 0], [1/0, 1]])",
       "Triangulate.points: point 2 has a coordinate that is not a finite number"},
      {"Triangulate.polys([[0, 0], [1, 0], [0, 1]], null)", "Triangulate.polys: the edges must be a list of [a, b] lists"},
      {"Triangulate.polys([[0, 0], [1, 0], [0, 1]], [[0, 1], [1, 3]])",
       "Triangulate.polys: edge 1 needs vertex indices from 0 to 2"},
      {"Triangulate.polys([[0, 0], [1, 0], [0, 1]], [[-1, 1]])",
       "Triangulate.polys: edge 0 needs vertex indices from 0 to 2"},
      {"Triangulate.polys([[0, 0], [1, 0], [0, 1]], [[0/0, 1]])",
       "Triangulate.polys: edge 0 needs vertex indices from 0 to 2"},
      {"Triangulate.polys([[0, 0], [1, 0], [0, 1]], [[4294967296, 1]])",
       "Triangulate.polys: edge 0 needs vertex indices from 0 to 2"},
      {"Triangulate.polys([[0, 0], [1, 0], [0, 1]], [[0]])",
       "Triangulate.polys: edge 0 must be a list of at least 2 numbers"},
      {"Triangulate.polys([[0, 0]], [[0, 1]])", "Triangulate.polys: edge 0 needs vertex indices from 0 to 0"},
      {"Triangulate.polys([[0, 0]], [])", "Triangulate.polys: needs at least 3 points, got 1"},
  };
  std::string body;
  std::string want;
  for (const Case& c : cases) {
    // Each call gets its own block, so `f` can be declared again, and its own fiber, whose try()
    // catches the abort and leaves the message in f.error.
    body += "{\n  var f = Fiber.new { " + c.call + " }\n  f.try()\n  Sys.print(f.error)\n}\n";
    want += c.error + "\n";
  }
  // The final line prints only if the outer fiber outlived every abort.
  EXPECT_EQ(script(body + "Sys.print(\"still running\")\n"), want + "still running\n");
}

// Truncated, the edges are 0-1, 1-2 and 2-0, a closed triangle. Rounding to nearest would turn the
// first into 1-2 and leave the outline open.
TEST_F(TriangulateScriptTest, FractionalIndicesAreTruncated) {
  EXPECT_EQ(script("var r = Triangulate.polys([[0, 0], [1, 0], [0, 1]], [[0.9, 1.5], [1, 2], [2.2, 0]])\n"
                   "Sys.print(T.tris(r))\n"),
            "[0,1,2]\n");
}

}  // namespace

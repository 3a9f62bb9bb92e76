#pragma once
// Multi-channel signed distance fields of glyph outlines, with the true
// signed distance in the fourth channel (MTSDF):
//   Shape            contours of linear, quadratic and cubic edges (glyph units)
//   shape_from_face  reads the loaded glyph of a FreeType face (coordinates / 64)
//   validate, normalize, bounds
//   color_edges      simple edge colouring: corners sharper than the angle
//                    threshold separate edges of different channel pairs
//   generate_mtsdf   per channel the pseudo-distance of the nearest edge of
//                    that channel, alpha the true distance (sign by winding),
//                    then error correction of texels whose channel median
//                    disagrees with the true distance away from corners

#include <cstdint>
#include <vector>

struct FT_FaceRec_;

namespace vexa::pack::msdf {

struct Vec2 {
  double x = 0, y = 0;
};

enum Channel : uint8_t { kRed = 1, kGreen = 2, kBlue = 4, kYellow = 3, kMagenta = 5, kCyan = 6, kWhite = 7 };

struct Edge {
  uint8_t degree = 1;  // 1 linear, 2 quadratic, 3 cubic
  Vec2 p[4];           // control points; p[degree] is the end
  uint8_t color = kWhite;
};

struct Contour {
  std::vector<Edge> edges;
};

struct Shape {
  std::vector<Contour> contours;
};

struct Bounds {
  double l = 0, b = 0, r = 0, t = 0;
};

// The outline of the glyph loaded in the face's slot (FT_LOAD_NO_SCALE), in
// glyph units; false when the slot holds no outline.
bool shape_from_face(FT_FaceRec_* face, Shape& out);
// Every contour closed: each edge starts where the previous one ends.
bool validate(const Shape& shape);
// Drops empty contours and splits one-edge contours in three, so every
// contour can be coloured.
void normalize(Shape& shape);
// Tight bounds of the outline; l > r when it is empty.
Bounds bounds(const Shape& shape);
void color_edges(Shape& shape, double angle_threshold);

// Distance range `range` in shape units; a texel (x, y) samples shape point
// (x + 0.5, y + 0.5) / scale - translate. Output: width * height * 4 floats,
// row 0 at the bottom, each the normalized distance (0.5 on the outline,
// changing by 1 across one range, above 0.5 inside).
void generate_mtsdf(const Shape& shape, int width, int height, double scale, Vec2 translate, double range,
                    std::vector<float>& out);

}  // namespace vexa::pack::msdf

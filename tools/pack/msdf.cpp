// The multi-channel signed distance field generator of the font compiler.
// Distances are signed with the inside positive; an edge's own sign says on
// which side of it a point lies (right of its direction for clockwise
// contours), corrected by the orientation of the whole outline.

#include "tools/pack/msdf.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cmath>

namespace vexa::pack::msdf {

namespace {

Vec2 operator+(Vec2 a, Vec2 b) { return {a.x + b.x, a.y + b.y}; }
Vec2 operator-(Vec2 a, Vec2 b) { return {a.x - b.x, a.y - b.y}; }
Vec2 operator*(double s, Vec2 a) { return {s * a.x, s * a.y}; }
double dot(Vec2 a, Vec2 b) { return a.x * b.x + a.y * b.y; }
double cross(Vec2 a, Vec2 b) { return a.x * b.y - a.y * b.x; }
double length(Vec2 a) { return std::sqrt(dot(a, a)); }
Vec2 normalized(Vec2 a) {
  const double l = length(a);
  return l > 0 ? Vec2{a.x / l, a.y / l} : Vec2{0, 1};
}
double sign_of(double v) { return v > 0 ? 1.0 : -1.0; }
bool same(Vec2 a, Vec2 b) { return a.x == b.x && a.y == b.y; }

Vec2 point_at(const Edge& e, double t) {
  const double u = 1 - t;
  switch (e.degree) {
    case 1: return u * e.p[0] + t * e.p[1];
    case 2: return (u * u) * e.p[0] + (2 * u * t) * e.p[1] + (t * t) * e.p[2];
    default:
      return (u * u * u) * e.p[0] + (3 * u * u * t) * e.p[1] + (3 * u * t * t) * e.p[2] + (t * t * t) * e.p[3];
  }
}

Vec2 direction_at(const Edge& e, double t) {
  const double u = 1 - t;
  Vec2 d;
  switch (e.degree) {
    case 1: return e.p[1] - e.p[0];
    case 2:
      d = (2 * u) * (e.p[1] - e.p[0]) + (2 * t) * (e.p[2] - e.p[1]);
      return (d.x == 0 && d.y == 0) ? e.p[2] - e.p[0] : d;
    default:
      d = (3 * u * u) * (e.p[1] - e.p[0]) + (6 * u * t) * (e.p[2] - e.p[1]) + (3 * t * t) * (e.p[3] - e.p[2]);
      if (d.x == 0 && d.y == 0) d = t < 0.5 ? e.p[2] - e.p[0] : e.p[3] - e.p[1];
      return (d.x == 0 && d.y == 0) ? e.p[3] - e.p[0] : d;
  }
}

Vec2 start_of(const Edge& e) { return e.p[0]; }
Vec2 end_of(const Edge& e) { return e.p[e.degree]; }

// Splits an edge at t (de Casteljau).
void split(const Edge& e, double t, Edge& a, Edge& b) {
  a = b = e;
  Vec2 q[4][4];
  for (int i = 0; i <= e.degree; ++i) q[0][i] = e.p[i];
  for (int k = 1; k <= e.degree; ++k)
    for (int i = 0; i + k <= e.degree; ++i) q[k][i] = (1 - t) * q[k - 1][i] + t * q[k - 1][i + 1];
  for (int i = 0; i <= e.degree; ++i) a.p[i] = q[i][0], b.p[i] = q[e.degree - i][i];
}

void split_thirds(const Edge& e, Edge out[3]) {
  Edge rest;
  split(e, 1.0 / 3.0, out[0], rest);
  split(rest, 0.5, out[1], out[2]);
}

// Real roots of a t^3 + b t^2 + c t + d = 0 (lower degrees when leading terms vanish).
int solve_cubic(double a, double b, double c, double d, double roots[3]) {
  if (std::fabs(a) < 1e-12 * (std::fabs(b) + std::fabs(c) + std::fabs(d)) || a == 0) {
    if (std::fabs(b) < 1e-14) {
      if (c == 0) return 0;
      roots[0] = -d / c;
      return 1;
    }
    const double disc = c * c - 4 * b * d;
    if (disc < 0) return 0;
    const double s = std::sqrt(disc);
    roots[0] = (-c + s) / (2 * b);
    roots[1] = (-c - s) / (2 * b);
    return disc == 0 ? 1 : 2;
  }
  const double A = b / a, B = c / a, C = d / a;
  const double q = (A * A - 3 * B) / 9;
  const double r = (A * (2 * A * A - 9 * B) + 27 * C) / 54;
  const double q3 = q * q * q;
  if (r * r < q3) {
    const double th = std::acos(std::clamp(r / std::sqrt(q3), -1.0, 1.0));
    const double m = -2 * std::sqrt(q);
    roots[0] = m * std::cos(th / 3) - A / 3;
    roots[1] = m * std::cos((th + 2 * M_PI) / 3) - A / 3;
    roots[2] = m * std::cos((th - 2 * M_PI) / 3) - A / 3;
    return 3;
  }
  double u = -std::cbrt(std::fabs(r) + std::sqrt(r * r - q3));
  if (r < 0) u = -u;
  const double v = u == 0 ? 0 : q / u;
  roots[0] = (u + v) - A / 3;
  return 1;
}

// A signed distance with the tie-break of equal distances: the edge met more
// squarely (smaller |cos| between its end direction and the point) wins.
struct Distance {
  double d = -1e240;
  double dot = 1;
  bool operator<(const Distance& o) const {
    return std::fabs(d) < std::fabs(o.d) || (std::fabs(d) == std::fabs(o.d) && dot < o.dot);
  }
};

// Signed distance from p to the edge (positive on its right) and the curve parameter of the nearest point.
Distance edge_distance(const Edge& e, Vec2 p, double& param) {
  Distance out;
  if (e.degree == 1) {
    const Vec2 aq = p - e.p[0], ab = e.p[1] - e.p[0];
    const double ll = dot(ab, ab);
    param = ll > 0 ? dot(aq, ab) / ll : 0;
    const Vec2 eq = (param > 0.5 ? e.p[1] : e.p[0]) - p;
    const double end_distance = length(eq);
    if (param > 0 && param < 1 && ll > 0) {
      const double ortho = cross(aq, ab) / std::sqrt(ll);
      if (std::fabs(ortho) < end_distance) return {ortho, 0};
    }
    out.d = sign_of(cross(aq, ab)) * end_distance;
    out.dot = std::fabs(dot(normalized(ab), normalized(eq)));
    return out;
  }
  // Curves: the ends, then the stationary points of the squared distance.
  const Vec2 d0 = direction_at(e, 0), d1 = direction_at(e, 1);
  Vec2 q = e.p[0] - p;
  double best = length(q);
  out.d = sign_of(cross(d0, q)) * best;
  param = -dot(q, d0) / std::max(dot(d0, d0), 1e-300);
  q = end_of(e) - p;
  if (length(q) < best) {
    best = length(q);
    out.d = sign_of(cross(d1, q)) * best;
    param = 1 + dot(p - end_of(e), d1) / std::max(dot(d1, d1), 1e-300);
  }
  auto consider = [&](double t) {
    if (!(t > 0 && t < 1)) return;
    const Vec2 qe = point_at(e, t) - p;
    const double dist = length(qe);
    if (dist <= best) {
      best = dist;
      out.d = sign_of(cross(direction_at(e, t), qe)) * dist;
      param = t;
    }
  };
  if (e.degree == 2) {
    const Vec2 qa = e.p[0] - p, ab = e.p[1] - e.p[0], br = e.p[2] - e.p[1] - ab;
    double roots[3];
    const int n = solve_cubic(dot(br, br), 3 * dot(ab, br), 2 * dot(ab, ab) + dot(qa, br), dot(qa, ab), roots);
    for (int i = 0; i < n; ++i) consider(roots[i]);
  } else {
    const Vec2 ab = e.p[1] - e.p[0], br = e.p[2] - e.p[1] - ab, as = (e.p[3] - e.p[2]) - (e.p[2] - e.p[1]) - br;
    for (int s = 0; s <= 4; ++s) {
      double t = s / 4.0;
      for (int it = 0; it < 6; ++it) {
        const Vec2 qe = point_at(e, t) - p;
        const Vec2 v1 = (3.0) * ab + (6 * t) * br + (3 * t * t) * as;
        const Vec2 v2 = (6.0) * br + (6 * t) * as;
        const double den = dot(v1, v1) + dot(qe, v2);
        if (den == 0) break;
        t -= dot(qe, v1) / den;
        if (t < 0 || t > 1) break;
      }
      consider(t);
    }
  }
  if (param >= 0 && param <= 1) out.dot = 0;
  else if (param < 0.5) out.dot = std::fabs(dot(normalized(d0), normalized(e.p[0] - p)));
  else out.dot = std::fabs(dot(normalized(d1), normalized(end_of(e) - p)));
  return out;
}

// Past an end of the edge, the distance to the tangent line there, when it is nearer.
double pseudo_distance(const Edge& e, Vec2 p, double d, double param) {
  if (param < 0) {
    const Vec2 dir = normalized(direction_at(e, 0)), aq = p - e.p[0];
    if (dot(aq, dir) < 0) {
      const double pd = cross(aq, dir);
      if (std::fabs(pd) <= std::fabs(d)) return pd;
    }
  } else if (param > 1) {
    const Vec2 dir = normalized(direction_at(e, 1)), bq = p - end_of(e);
    if (dot(bq, dir) > 0) {
      const double pd = cross(bq, dir);
      if (std::fabs(pd) <= std::fabs(d)) return pd;
    }
  }
  return d;
}

bool is_corner(Vec2 a, Vec2 b, double cross_threshold) {
  a = normalized(a), b = normalized(b);
  return dot(a, b) <= 0 || std::fabs(cross(a, b)) > cross_threshold;
}

uint8_t next_color(uint8_t c) { return c == kCyan ? kMagenta : c == kMagenta ? kYellow : kCyan; }

// Polyline of the outline for the winding test.
void flatten(const Shape& shape, std::vector<std::vector<Vec2>>& out) {
  for (const Contour& c : shape.contours) {
    std::vector<Vec2> poly;
    for (const Edge& e : c.edges) {
      const int steps = e.degree == 1 ? 1 : 16;
      for (int i = 0; i < steps; ++i) poly.push_back(point_at(e, (double)i / steps));
    }
    if (!poly.empty()) out.push_back(std::move(poly));
  }
}

// Crossings of the outline with the horizontal line at y, sorted by x, each
// with the winding it adds for a point left of it.
struct Crossing {
  double x;
  int dir;
};

void row_crossings(const std::vector<std::vector<Vec2>>& polys, double y, std::vector<Crossing>& out) {
  out.clear();
  for (const auto& poly : polys) {
    const size_t n = poly.size();
    for (size_t i = 0; i < n; ++i) {
      const Vec2 a = poly[i], b = poly[(i + 1) % n];
      if ((a.y <= y) != (b.y <= y)) out.push_back({a.x + (y - a.y) / (b.y - a.y) * (b.x - a.x), b.y > a.y ? 1 : -1});
    }
  }
  std::sort(out.begin(), out.end(), [](const Crossing& l, const Crossing& r) { return l.x < r.x; });
}

double signed_area(const std::vector<std::vector<Vec2>>& polys) {
  double area = 0;
  for (const auto& poly : polys)
    for (size_t i = 0; i < poly.size(); ++i) area += cross(poly[i], poly[(i + 1) % poly.size()]);
  return area * 0.5;
}

struct OutlineSink {
  Shape* shape;
  Vec2 at;
};

Vec2 from_ft(const FT_Vector* v) { return {v->x / 64.0, v->y / 64.0}; }

int sink_move(const FT_Vector* to, void* user) {
  auto* s = (OutlineSink*)user;
  s->shape->contours.emplace_back();
  s->at = from_ft(to);
  return 0;
}
void add_edge(OutlineSink* s, Edge e) {
  if (s->shape->contours.empty()) s->shape->contours.emplace_back();
  bool degenerate = true;
  for (int i = 1; i <= e.degree; ++i) degenerate = degenerate && same(e.p[i], e.p[0]);
  if (!degenerate) s->shape->contours.back().edges.push_back(e);
  s->at = end_of(e);
}
int sink_line(const FT_Vector* to, void* user) {
  auto* s = (OutlineSink*)user;
  Edge e;
  e.degree = 1, e.p[0] = s->at, e.p[1] = from_ft(to);
  add_edge(s, e);
  return 0;
}
int sink_conic(const FT_Vector* control, const FT_Vector* to, void* user) {
  auto* s = (OutlineSink*)user;
  Edge e;
  e.degree = 2, e.p[0] = s->at, e.p[1] = from_ft(control), e.p[2] = from_ft(to);
  add_edge(s, e);
  return 0;
}
int sink_cubic(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
  auto* s = (OutlineSink*)user;
  Edge e;
  e.degree = 3, e.p[0] = s->at, e.p[1] = from_ft(c1), e.p[2] = from_ft(c2), e.p[3] = from_ft(to);
  add_edge(s, e);
  return 0;
}

}  // namespace

bool shape_from_face(FT_FaceRec_* face, Shape& out) {
  out.contours.clear();
  if (!face || !face->glyph || face->glyph->format != FT_GLYPH_FORMAT_OUTLINE) return false;
  OutlineSink sink{&out, {}};
  FT_Outline_Funcs funcs{};
  funcs.move_to = sink_move;
  funcs.line_to = sink_line;
  funcs.conic_to = sink_conic;
  funcs.cubic_to = sink_cubic;
  if (FT_Outline_Decompose(&face->glyph->outline, &funcs, &sink) != 0) return false;
  // FreeType closes each contour with a line only when its ends differ.
  for (Contour& c : out.contours) {
    if (c.edges.empty()) continue;
    const Vec2 first = start_of(c.edges.front()), last = end_of(c.edges.back());
    if (!same(first, last)) {
      Edge e;
      e.degree = 1, e.p[0] = last, e.p[1] = first;
      c.edges.push_back(e);
    }
  }
  return true;
}

bool validate(const Shape& shape) {
  for (const Contour& c : shape.contours) {
    if (c.edges.empty()) continue;
    Vec2 at = end_of(c.edges.back());
    for (const Edge& e : c.edges) {
      if (!same(start_of(e), at)) return false;
      at = end_of(e);
    }
  }
  return true;
}

void normalize(Shape& shape) {
  std::vector<Contour> kept;
  for (Contour& c : shape.contours) {
    if (c.edges.empty()) continue;
    if (c.edges.size() == 1) {
      Edge parts[3];
      split_thirds(c.edges[0], parts);
      c.edges.assign(parts, parts + 3);
    }
    kept.push_back(std::move(c));
  }
  shape.contours = std::move(kept);
}

Bounds bounds(const Shape& shape) {
  Bounds b{1e300, 1e300, -1e300, -1e300};
  auto add = [&](Vec2 p) {
    b.l = std::min(b.l, p.x), b.r = std::max(b.r, p.x);
    b.b = std::min(b.b, p.y), b.t = std::max(b.t, p.y);
  };
  for (const Contour& c : shape.contours)
    for (const Edge& e : c.edges) {
      add(e.p[0]);
      add(end_of(e));
      if (e.degree > 1)
        for (int i = 1; i < 64; ++i) add(point_at(e, i / 64.0));
    }
  return b;
}

void color_edges(Shape& shape, double angle_threshold) {
  const double cross_threshold = std::sin(angle_threshold);
  for (Contour& c : shape.contours) {
    const size_t m = c.edges.size();
    if (m == 0) continue;
    std::vector<size_t> corners;
    for (size_t i = 0; i < m; ++i) {
      const Edge& prev = c.edges[(i + m - 1) % m];
      if (is_corner(direction_at(prev, 1), direction_at(c.edges[i], 0), cross_threshold)) corners.push_back(i);
    }
    if (corners.empty()) {
      for (Edge& e : c.edges) e.color = kWhite;
    } else if (corners.size() == 1) {
      // One corner: three sections, the two beside the corner sharing one channel.
      if (m < 3) {
        std::vector<Edge> parts;
        for (size_t i = 0; i < m; ++i) {
          Edge t[3];
          split_thirds(c.edges[(corners[0] + i) % m], t);
          parts.insert(parts.end(), t, t + 3);
        }
        c.edges = parts;
        corners[0] = 0;
      }
      const size_t n = c.edges.size();
      const uint8_t colors[3] = {kCyan, kWhite, kYellow};
      for (size_t i = 0; i < n; ++i) c.edges[(corners[0] + i) % n].color = colors[i * 3 / n];
    } else {
      const size_t k = corners.size();
      const uint8_t initial = kCyan;
      uint8_t color = initial;
      size_t spline = 0;
      for (size_t i = 0; i < m; ++i) {
        const size_t index = (corners[0] + i) % m;
        if (spline + 1 < k && corners[spline + 1] == index) {
          ++spline;
          color = next_color(color);
          if (spline == k - 1 && color == initial) color = next_color(color);
        }
        c.edges[index].color = color;
      }
    }
  }
}

void generate_mtsdf(const Shape& shape, int width, int height, double scale, Vec2 translate, double range,
                    std::vector<float>& out) {
  out.assign((size_t)width * height * 4, 0.0f);
  std::vector<std::vector<Vec2>> polys;
  flatten(shape, polys);
  // Edge signs are positive on the right; for counter-clockwise outlines the inside is on the left.
  const double orientation = signed_area(polys) > 0 ? -1.0 : 1.0;
  std::vector<Vec2> corners;
  for (const Contour& c : shape.contours)
    for (size_t i = 0; i < c.edges.size(); ++i)
      if (c.edges[i].color != c.edges[(i + c.edges.size() - 1) % c.edges.size()].color)
        corners.push_back(start_of(c.edges[i]));  // where the colour changes: a corner to keep sharp
  const double texel = 1.0 / scale;
  std::vector<Crossing> crossings;
  for (int y = 0; y < height; ++y) {
    // Winding of each texel of the row: the crossings right of it, walked once from the right.
    row_crossings(polys, (y + 0.5) / scale - translate.y, crossings);
    size_t next = crossings.size();
    int winding_right = 0;
    std::vector<int> windings((size_t)width);
    for (int x = width - 1; x >= 0; --x) {
      const double px = (x + 0.5) / scale - translate.x;
      while (next > 0 && crossings[next - 1].x > px) winding_right += crossings[--next].dir;
      windings[(size_t)x] = winding_right;
    }
    for (int x = 0; x < width; ++x) {
      const Vec2 p{(x + 0.5) / scale - translate.x, (y + 0.5) / scale - translate.y};
      Distance best[3], nearest;
      const Edge* best_edge[3] = {nullptr, nullptr, nullptr};
      double best_param[3] = {0, 0, 0};
      for (const Contour& c : shape.contours)
        for (const Edge& e : c.edges) {
          double param = 0;
          const Distance d = edge_distance(e, p, param);
          if (d < nearest) nearest = d;
          for (int ch = 0; ch < 3; ++ch)
            if ((e.color & (1 << ch)) && d < best[ch]) best[ch] = d, best_edge[ch] = &e, best_param[ch] = param;
        }
      const double inside = windings[(size_t)x] != 0 ? 1.0 : -1.0;
      float* px = &out[((size_t)y * width + x) * 4];
      for (int ch = 0; ch < 3; ++ch) {
        double d = best_edge[ch] ? pseudo_distance(*best_edge[ch], p, best[ch].d, best_param[ch]) : -1e240;
        d *= orientation;
        px[ch] = (float)(d / range + 0.5);
      }
      px[3] = (float)(inside * std::fabs(nearest.d) / range + 0.5);
      // Error correction: a texel whose channel median lies on the wrong side
      // of the outline is an artifact; so is one far from every corner whose
      // median strays from the true distance by more than 10/9 of a texel.
      const float med = std::max(std::min(px[0], px[1]), std::min(std::max(px[0], px[1]), px[2]));
      const bool wrong_side = (med > 0.5f) != (px[3] > 0.5f) && std::fabs(px[3] - 0.5f) > 1e-6f;
      bool near_corner = false;
      for (const Vec2& c : corners)
        if (length(c - p) < range + texel) near_corner = true;
      const double deviation = std::fabs((double)med - px[3]) * range / texel;
      if (wrong_side) {
        px[0] = px[1] = px[2] = px[3];
      } else if (!near_corner && deviation > 10.0 / 9.0) {
        px[0] = px[1] = px[2] = med;
      }
    }
  }
}

}  // namespace vexa::pack::msdf

// The noise generators. Every lattice point gets its random numbers from an
// integer hash of (seed, coordinates); gradients come from fixed tables of
// unit vectors, so the sums have known bounds and each kind is scaled into
// [-1, 1] and clamped there against rounding.
#include "vexa.noise.h"

#include <cmath>

namespace vexa::noise {

namespace {

// The multipliers are odd, so multiplying by one modulo 2^32 is reversible: two different
// coordinates on an axis still differ before they are mixed.
constexpr uint32_t kP1 = 0x9E3779B1u;
constexpr uint32_t kP2 = 0x85EBCA77u;
constexpr uint32_t kP3 = 0xC2B2AE3Du;

// Every step, a shifted xor or an odd multiplication, can be undone, so different inputs give
// different outputs. Zero stays zero, which is why hash2 and hash3 add a constant to y and z
// before mixing them.
inline uint32_t mix(uint32_t h) {
  h ^= h >> 16;
  h *= 0x7FEB352Du;
  h ^= h >> 15;
  h *= 0x846CA68Bu;
  h ^= h >> 16;
  return h;
}
// y is mixed on its own before it is combined with x, so swapping x and y does not simply give the
// same hash. The casts to unsigned make negative coordinates wrap in a defined way. Changing
// anything here changes the noise produced for existing seeds.
inline uint32_t hash2(int32_t seed, int32_t x, int32_t y) {
  return mix((uint32_t)seed ^ ((uint32_t)x * kP1) ^ mix((uint32_t)y * kP2 + 0x632BE5ABu));
}
// The same scheme as hash2 with z mixed in as a third term, so a 3D slice at z = 0 does not repeat
// the 2D pattern of the same seed.
inline uint32_t hash3(int32_t seed, int32_t x, int32_t y, int32_t z) {
  return mix((uint32_t)seed ^ ((uint32_t)x * kP1) ^ mix((uint32_t)y * kP2 + 0x632BE5ABu) ^
             mix((uint32_t)z * kP3 + 0x1B873593u));
}
// The seed of the next octave. Seeds step in unsigned arithmetic, so the
// largest seed wraps to the smallest instead of overflowing.
inline int32_t next_seed(int32_t seed) { return (int32_t)((uint32_t)seed + 1u); }
// A number in [-1, 1] from a hash.
inline float unit(uint32_t h) { return (float)(h >> 8) * (2.0f / 16777215.0f) - 1.0f; }

// Lattice coordinates are limited to +-2^28 (NaN counts as 0), so that no
// conversion, coordinate sum or neighbour offset can overflow whatever a
// script passes.
inline int32_t fast_floor(float f) {
  // The comparison is negated so that NaN, which fails every ordering test, enters this branch and
  // is turned into 0 instead of reaching the integer conversion.
  if (!(f > -268435456.0f)) return f != f ? 0 : -268435456;
  if (!(f < 268435456.0f)) return 268435456;
  // The cast truncates toward zero, so negatives go one lower: -1.5 gives -2. A whole negative
  // number also goes one lower, -2.0 giving -3; the fraction is then 1.0, where the interpolating
  // kernels land on the upper lattice point, -2, so the value is still right.
  return f >= 0 ? (int32_t)f : (int32_t)f - 1;
}
// Blend curve with 0 at t = 0, 0.5 at t = 0.5 and 1 at t = 1. Its first and second derivatives are
// zero at both ends, which keeps cell borders free of visible creases.
inline float quintic(float t) { return t * t * t * (t * (t * 6 - 15) + 10); }
inline float lerp(float a, float b, float t) { return a + t * (b - a); }
// NaN fails both tests and comes back unchanged, so this limits the range but does not remove NaN.
inline float clamp1(float v) { return v < -1.0f ? -1.0f : (v > 1.0f ? 1.0f : v); }
// Catmull-Rom through b and c.
inline float cubic(float a, float b, float c, float d, float t) {
  // t = 0 gives b and t = 1 gives c. In between the curve can leave the range of its inputs: a =
  // -1, b = 1, c = 1, d = -1 at t = 0.5 gives 1.25. The cubic kernels divide by that factor once
  // per axis.
  return b + 0.5f * t * (c - a + t * (2.0f * a - 5.0f * b + 4.0f * c - d + t * (3.0f * (b - c) + d - a)));
}

// Sixteen unit directions around the circle.
constexpr float kGrad2[32] = {
    1.0f,        0.0f,        0.92387953f,  0.38268343f,  0.70710678f,  0.70710678f,  0.38268343f,  0.92387953f,
    0.0f,        1.0f,        -0.38268343f, 0.92387953f,  -0.70710678f, 0.70710678f,  -0.92387953f, 0.38268343f,
    -1.0f,       0.0f,        -0.92387953f, -0.38268343f, -0.70710678f, -0.70710678f, -0.38268343f, -0.92387953f,
    0.0f,        -1.0f,       0.38268343f,  -0.92387953f, 0.70710678f,  -0.70710678f, 0.92387953f,  -0.38268343f,
};
// The twelve cube edge directions (four repeated to make sixteen), unit length.
constexpr float kS = 0.70710678f;
// Three floats per direction. Padding twelve directions to sixteen lets grad3 choose with a
// four-bit mask instead of a division; the last four entries repeat earlier ones, so those
// directions come up twice as often.
constexpr float kGrad3[48] = {
    kS, kS, 0, -kS, kS, 0, kS, -kS, 0, -kS, -kS, 0, kS, 0, kS, -kS, 0, kS, kS, 0, -kS, -kS, 0, -kS,
    0,  kS, kS, 0, -kS, kS, 0, kS, -kS, 0, -kS, -kS, kS, kS, 0, -kS, kS, 0, 0, -kS, kS, 0, -kS, -kS,
};

// Takes bits 4 to 7 of the hash as the table index and returns the dot product of that direction
// with the offset from the lattice point. A hash of 0x35 picks entry 3, the direction (0.38268343,
// 0.92387953). At the lattice point itself the offset is zero and so is the result.
inline float grad2(uint32_t h, float x, float y) {
  const float* g = kGrad2 + ((h >> 4) & 15) * 2;
  return g[0] * x + g[1] * y;
}
inline float grad3(uint32_t h, float x, float y, float z) {
  const float* g = kGrad3 + ((h >> 4) & 15) * 3;
  return g[0] * x + g[1] * y + g[2] * z;
}

// --- simplex ----------------------------------------------------------------------

constexpr float kF2 = 0.36602540f;  // (sqrt(3) - 1) / 2
// kF2 skews the triangular lattice onto whole-number squares and kG2 takes it back. The two must
// stay a matched pair: (1 + 2 * kF2) * (1 - 2 * kG2) is 1.
constexpr float kG2 = 0.21132487f;  // (3 - sqrt(3)) / 6
// The 3D pair, matched in the same way: (1 + 3 * kF3) * (1 - 3 * kG3) = 2 * 0.5 = 1.
constexpr float kF3 = 1.0f / 3.0f;
constexpr float kG3 = 1.0f / 6.0f;

// Scales found by sampling the kernels' largest sums (with a small margin).
constexpr float kSimplex2Scale = 99.0f;
// Each scale belongs to one kernel radius and one gradient table. Changing the radius or the table
// means finding the scale again, or the output is cut off by clamp1 or fails to fill the range.
constexpr float kSimplex2SScale = 18.0f;
constexpr float kSimplex3Scale = 107.0f;
constexpr float kSimplex3SScale = 12.6f;

// Skews the point to find its square cell, turns the cell's corners back into plain coordinates,
// and adds up the contributions of the three corners of the triangle that holds the point.
float simplex2(int32_t seed, float x, float y) {
  const float s = (x + y) * kF2;
  const int32_t i = fast_floor(x + s), j = fast_floor(y + s);
  const float t = (float)(i + j) * kG2;
  const float x0 = x - ((float)i - t), y0 = y - ((float)j - t);
  // The diagonal splits the cell into two triangles, and this picks the middle corner. For (0.5,
  // 0.2) the cell is (0, 0), and 0.5 > 0.2 selects corner (1, 0), at offset (-0.289, 0.411).
  const int32_t i1 = x0 > y0 ? 1 : 0, j1 = 1 - i1;
  const float x1 = x0 - (float)i1 + kG2, y1 = y0 - (float)j1 + kG2;
  const float x2 = x0 - 1.0f + 2.0f * kG2, y2 = y0 - 1.0f + 2.0f * kG2;
  float n = 0;
  // The falloff reaches zero at a squared distance of 0.5, which is the height of a lattice
  // triangle, so a corner fades out before the point leaves the triangles around it. The test for
  // a > 0 is needed because the fourth power would turn a negative a positive again.
  float a = 0.5f - x0 * x0 - y0 * y0;
  if (a > 0) n += (a * a) * (a * a) * grad2(hash2(seed, i, j), x0, y0);
  a = 0.5f - x1 * x1 - y1 * y1;
  if (a > 0) n += (a * a) * (a * a) * grad2(hash2(seed, i + i1, j + j1), x1, y1);
  a = 0.5f - x2 * x2 - y2 * y2;
  if (a > 0) n += (a * a) * (a * a) * grad2(hash2(seed, i + 1, j + 1), x2, y2);
  return clamp1(n * kSimplex2Scale);
}

// The smooth variant: a wider kernel over every lattice point it reaches.
float simplex2s(int32_t seed, float x, float y) {
  const float s = (x + y) * kF2;
  const int32_t i = fast_floor(x + s), j = fast_floor(y + s);
  float n = 0;
  // The squared radius of 2/3 spans about 1.155 skewed units to each side, so indices from -1 to 2
  // around the cell cover every point in reach. A larger radius would need a wider loop, or
  // contributions would switch on abruptly at cell borders.
  for (int32_t di = -1; di <= 2; ++di) {
    for (int32_t dj = -1; dj <= 2; ++dj) {
      const int32_t pi = i + di, pj = j + dj;
      const float t = (float)(pi + pj) * kG2;
      const float dx = x - ((float)pi - t), dy = y - ((float)pj - t);
      const float a = 0.6666667f - dx * dx - dy * dy;
      if (a > 0) n += (a * a) * (a * a) * grad2(hash2(seed, pi, pj), dx, dy);
    }
  }
  return clamp1(n * kSimplex2SScale);
}

// The 3D form of simplex2: a skewed cube is divided into six tetrahedra, and the four corners of
// the one holding the point contribute.
float simplex3(int32_t seed, float x, float y, float z) {
  const float s = (x + y + z) * kF3;
  const int32_t i = fast_floor(x + s), j = fast_floor(y + s), k = fast_floor(z + s);
  const float t = (float)(i + j + k) * kG3;
  const float x0 = x - ((float)i - t), y0 = y - ((float)j - t), z0 = z - ((float)k - t);
  int32_t i1, j1, k1, i2, j2, k2;
  // Ranks the three offsets to find the tetrahedron. The walk from corner (0, 0, 0) to (1, 1, 1)
  // steps along the axis with the largest offset first, then the next largest. Offsets (0.3, 0.5,
  // 0.1) give (0, 1, 0) and then (1, 1, 0).
  if (x0 >= y0) {
    if (y0 >= z0) { i1 = 1; j1 = 0; k1 = 0; i2 = 1; j2 = 1; k2 = 0; }
    else if (x0 >= z0) { i1 = 1; j1 = 0; k1 = 0; i2 = 1; j2 = 0; k2 = 1; }
    else { i1 = 0; j1 = 0; k1 = 1; i2 = 1; j2 = 0; k2 = 1; }
  } else {
    if (y0 < z0) { i1 = 0; j1 = 0; k1 = 1; i2 = 0; j2 = 1; k2 = 1; }
    else if (x0 < z0) { i1 = 0; j1 = 1; k1 = 0; i2 = 0; j2 = 1; k2 = 1; }
    else { i1 = 0; j1 = 1; k1 = 0; i2 = 1; j2 = 1; k2 = 0; }
  }
  // Offsets from each corner to the point. Every lattice step taken adds kG3 back on all three
  // axes because of the unskewing, so the last corner, three steps away, ends up at x0 - 0.5.
  const float c[4][3] = {
      {x0, y0, z0},
      {x0 - (float)i1 + kG3, y0 - (float)j1 + kG3, z0 - (float)k1 + kG3},
      {x0 - (float)i2 + 2 * kG3, y0 - (float)j2 + 2 * kG3, z0 - (float)k2 + 2 * kG3},
      {x0 - 1 + 3 * kG3, y0 - 1 + 3 * kG3, z0 - 1 + 3 * kG3},
  };
  // Lattice steps of the same four corners, in the same order as c; the loop pairs the two by
  // index to hash the right corner.
  const int32_t o[4][3] = {{0, 0, 0}, {i1, j1, k1}, {i2, j2, k2}, {1, 1, 1}};
  float n = 0;
  for (int v = 0; v < 4; ++v) {
    const float a = 0.5f - c[v][0] * c[v][0] - c[v][1] * c[v][1] - c[v][2] * c[v][2];
    if (a > 0)
      n += (a * a) * (a * a) * grad3(hash3(seed, i + o[v][0], j + o[v][1], k + o[v][2]), c[v][0], c[v][1], c[v][2]);
  }
  return clamp1(n * kSimplex3Scale);
}

float simplex3s(int32_t seed, float x, float y, float z) {
  const float s = (x + y + z) * kF3;
  const int32_t i = fast_floor(x + s), j = fast_floor(y + s), k = fast_floor(z + s);
  float n = 0;
  // Tries 64 lattice points. The squared radius of 0.75 spans about 1.225 skewed units to each
  // side, so -1 to 2 is again wide enough. This costs far more than the four corners of simplex3.
  for (int32_t di = -1; di <= 2; ++di) {
    for (int32_t dj = -1; dj <= 2; ++dj) {
      for (int32_t dk = -1; dk <= 2; ++dk) {
        const int32_t pi = i + di, pj = j + dj, pk = k + dk;
        const float t = (float)(pi + pj + pk) * kG3;
        const float dx = x - ((float)pi - t), dy = y - ((float)pj - t), dz = z - ((float)pk - t);
        const float a = 0.75f - dx * dx - dy * dy - dz * dz;
        if (a > 0) n += (a * a) * (a * a) * grad3(hash3(seed, pi, pj, pk), dx, dy, dz);
      }
    }
  }
  return clamp1(n * kSimplex3SScale);
}

// --- Perlin and value -------------------------------------------------------------------

float perlin2(int32_t seed, float x, float y) {
  // The four corners of the square cell each give a gradient value, blended along x into a and b
  // and then along y. On a lattice point the result is 0, since the offset to that corner is zero
  // and the others have no weight.
  const int32_t x0 = fast_floor(x), y0 = fast_floor(y);
  const float fx = x - (float)x0, fy = y - (float)y0;
  const float u = quintic(fx), v = quintic(fy);
  const float a = lerp(grad2(hash2(seed, x0, y0), fx, fy), grad2(hash2(seed, x0 + 1, y0), fx - 1, fy), u);
  const float b = lerp(grad2(hash2(seed, x0, y0 + 1), fx, fy - 1), grad2(hash2(seed, x0 + 1, y0 + 1), fx - 1, fy - 1), u);
  // Unit gradients reach at most sqrt(2)/2.
  return clamp1(lerp(a, b, v) * 1.4142135f);
}

float perlin3(int32_t seed, float x, float y, float z) {
  const int32_t x0 = fast_floor(x), y0 = fast_floor(y), z0 = fast_floor(z);
  const float fx = x - (float)x0, fy = y - (float)y0, fz = z - (float)z0;
  const float u = quintic(fx), v = quintic(fy), w = quintic(fz);
  float layer[2];
  // Blends the four corners of the lower z face, then those of the upper one; the two faces are
  // joined along z after the loop. gz is the distance from the face in hand, negative for the
  // upper one.
  for (int dz = 0; dz < 2; ++dz) {
    const float gz = fz - (float)dz;
    const float a = lerp(grad3(hash3(seed, x0, y0, z0 + dz), fx, fy, gz),
                         grad3(hash3(seed, x0 + 1, y0, z0 + dz), fx - 1, fy, gz), u);
    const float b = lerp(grad3(hash3(seed, x0, y0 + 1, z0 + dz), fx, fy - 1, gz),
                         grad3(hash3(seed, x0 + 1, y0 + 1, z0 + dz), fx - 1, fy - 1, gz), u);
    layer[dz] = lerp(a, b, v);
  }
  // Unit gradients reach at most sqrt(3)/2.
  return clamp1(lerp(layer[0], layer[1], w) * 1.1547005f);
}

// Blends the random numbers of the four corners themselves instead of gradients. A weighted mean
// cannot leave the range of its inputs, so no scale is needed, and at whole coordinates the result
// is that lattice point's own number.
float value2(int32_t seed, float x, float y) {
  const int32_t x0 = fast_floor(x), y0 = fast_floor(y);
  const float u = quintic(x - (float)x0), v = quintic(y - (float)y0);
  const float a = lerp(unit(hash2(seed, x0, y0)), unit(hash2(seed, x0 + 1, y0)), u);
  const float b = lerp(unit(hash2(seed, x0, y0 + 1)), unit(hash2(seed, x0 + 1, y0 + 1)), u);
  return clamp1(lerp(a, b, v));
}

float value3(int32_t seed, float x, float y, float z) {
  const int32_t x0 = fast_floor(x), y0 = fast_floor(y), z0 = fast_floor(z);
  const float u = quintic(x - (float)x0), v = quintic(y - (float)y0), w = quintic(z - (float)z0);
  float layer[2];
  // Same order as perlin3: along x, then y within each z face, then between the two faces.
  for (int dz = 0; dz < 2; ++dz) {
    const float a = lerp(unit(hash3(seed, x0, y0, z0 + dz)), unit(hash3(seed, x0 + 1, y0, z0 + dz)), u);
    const float b = lerp(unit(hash3(seed, x0, y0 + 1, z0 + dz)), unit(hash3(seed, x0 + 1, y0 + 1, z0 + dz)), u);
    layer[dz] = lerp(a, b, v);
  }
  return clamp1(lerp(layer[0], layer[1], w));
}

// Catmull-Rom overshoots by at most a quarter per axis.
float value_cubic2(int32_t seed, float x, float y) {
  // (x1, y1) is the second of four points per axis. The curve runs between the second and third,
  // and the outer two only shape its slope, so the grid read goes from x1 - 1 to x1 + 2.
  const int32_t x1 = fast_floor(x), y1 = fast_floor(y);
  const float fx = x - (float)x1, fy = y - (float)y1;
  float rows[4];
  for (int r = 0; r < 4; ++r) {
    const int32_t yy = y1 - 1 + r;
    rows[r] = cubic(unit(hash2(seed, x1 - 1, yy)), unit(hash2(seed, x1, yy)), unit(hash2(seed, x1 + 1, yy)),
                    unit(hash2(seed, x1 + 2, yy)), fx);
  }
  // Two axes can each stretch the range by 1.25, and 1.25 * 1.25 = 1.5625.
  return clamp1(cubic(rows[0], rows[1], rows[2], rows[3], fy) * (1.0f / 1.5625f));
}

float value_cubic3(int32_t seed, float x, float y, float z) {
  const int32_t x1 = fast_floor(x), y1 = fast_floor(y), z1 = fast_floor(z);
  const float fx = x - (float)x1, fy = y - (float)y1, fz = z - (float)z1;
  float layers[4];
  // Reads 4 * 4 * 4 = 64 lattice values: rows along x are reduced to one value per y, then to one
  // per z layer.
  for (int l = 0; l < 4; ++l) {
    const int32_t zz = z1 - 1 + l;
    float rows[4];
    for (int r = 0; r < 4; ++r) {
      const int32_t yy = y1 - 1 + r;
      rows[r] = cubic(unit(hash3(seed, x1 - 1, yy, zz)), unit(hash3(seed, x1, yy, zz)),
                      unit(hash3(seed, x1 + 1, yy, zz)), unit(hash3(seed, x1 + 2, yy, zz)), fx);
    }
    layers[l] = cubic(rows[0], rows[1], rows[2], rows[3], fy);
  }
  // The third axis brings the largest stretch to 1.25 * 1.25 * 1.25 = 1.953125.
  return clamp1(cubic(layers[0], layers[1], layers[2], layers[3], fz) * (1.0f / 1.953125f));
}

// --- cellular ---------------------------------------------------------------------

// Cells searched on each side: feature points lie within jitter/2 of their
// cell's centre, so a larger jitter needs a wider window (limited to 3).
inline int32_t cell_window(float jitter) {
  const float j = std::fabs(jitter);
  // A jitter of 2 gives a window of 2 and a jitter of 5 gives 3. The negated test sends NaN here
  // as well, where it fails the second comparison and gets 3, so the window is never wider than
  // that.
  if (!(j <= 1.0f)) return j <= 3.0f ? 2 : 3;
  return 1;
}

// Distances are only compared during the search, and squares sort in the same order as their
// roots, so the euclidean case leaves the root to cellular_result and pays for it once instead of
// once per cell.
inline float cell_distance(int32_t kind, float dx, float dy, float dz) {
  switch (kind) {
    case euclidean: return dx * dx + dy * dy + dz * dz;  // rooted at the end
    case manhattan: return std::fabs(dx) + std::fabs(dy) + std::fabs(dz);
    case hybrid: return std::fabs(dx) + std::fabs(dy) + std::fabs(dz) + (dx * dx + dy * dy + dz * dz);
    default: return dx * dx + dy * dy + dz * dz;
  }
}

float cellular_result(const NoiseState& s, float d0, float d1, uint32_t closest) {
  if (s.cellular_distance == euclidean) {
    d0 = std::sqrt(d0);
    d1 = std::sqrt(d1);
  }
  switch (s.cellular_return) {
    // Depends only on the hash of the nearest feature point, so the value is constant over the
    // whole region nearest to that point.
    case cell_value: return unit(closest);
    case distance2: return d1 - 1.0f;
    case distance2_add: return (d1 + d0) * 0.5f - 1.0f;
    case distance2_sub: return d1 - d0 - 1.0f;
    case distance2_mul: return d1 * d0 * 0.5f - 1.0f;
    // d0 is not larger than d1, so when d1 is 0 both are; the test avoids 0 / 0 and gives the
    // lower end.
    case distance2_div: return d1 > 0.0f ? d0 / d1 - 1.0f : -1.0f;
    default: return d0 - 1.0f;
  }
}

float cellular2(const NoiseState& s, int32_t seed, float x, float y) {
  // Feature points scatter around whole coordinates, so adding 0.5 before the floor finds the
  // nearest cell centre, the middle of the search window.
  const int32_t cx = fast_floor(x + 0.5f), cy = fast_floor(y + 0.5f);
  const int32_t r = cell_window(s.cellular_jitter);
  const float jitter = s.cellular_jitter;
  float d0 = 1e30f, d1 = 1e30f;
  uint32_t closest = 0;
  for (int32_t xi = cx - r; xi <= cx + r; ++xi) {
    for (int32_t yi = cy - r; yi <= cy + r; ++yi) {
      const uint32_t h = hash2(seed, xi, yi);
      const float px = (float)xi + unit(h) * 0.5f * jitter;
      // Mixing the hash once more gives y a number of its own; with the same number for both axes
      // the feature points would lie on diagonals.
      const float py = (float)yi + unit(mix(h)) * 0.5f * jitter;
      const float d = cell_distance(s.cellular_distance, px - x, py - y, 0.0f);
      // The old nearest distance moves down to second place before it is replaced, which keeps d0
      // <= d1. On an equal distance the cell scanned first stays the nearest and the later one
      // becomes second.
      if (d < d0) {
        d1 = d0;
        d0 = d;
        closest = h;
      } else if (d < d1) {
        d1 = d;
      }
    }
  }
  return cellular_result(s, d0, d1, closest);
}

float cellular3(const NoiseState& s, int32_t seed, float x, float y, float z) {
  const int32_t cx = fast_floor(x + 0.5f), cy = fast_floor(y + 0.5f), cz = fast_floor(z + 0.5f);
  const int32_t r = cell_window(s.cellular_jitter);
  const float jitter = s.cellular_jitter;
  float d0 = 1e30f, d1 = 1e30f;
  uint32_t closest = 0;
  for (int32_t xi = cx - r; xi <= cx + r; ++xi) {
    for (int32_t yi = cy - r; yi <= cy + r; ++yi) {
      // The window is a cube here: 27 cells at a jitter up to 1, 125 up to 3 and 343 beyond that.
      for (int32_t zi = cz - r; zi <= cz + r; ++zi) {
        const uint32_t h = hash3(seed, xi, yi, zi);
        // The offsets for x, y and z come from h, one further mix and two further mixes, so one
        // lattice hash serves all three.
        const uint32_t h2 = mix(h);
        const float px = (float)xi + unit(h) * 0.5f * jitter;
        const float py = (float)yi + unit(h2) * 0.5f * jitter;
        const float pz = (float)zi + unit(mix(h2)) * 0.5f * jitter;
        const float d = cell_distance(s.cellular_distance, px - x, py - y, pz - z);
        if (d < d0) {
          d1 = d0;
          d0 = d;
          closest = h;
        } else if (d < d1) {
          d1 = d;
        }
      }
    }
  }
  return cellular_result(s, d0, d1, closest);
}

// --- one octave, fractal sums -------------------------------------------------------------

float single2(const NoiseState& s, int32_t seed, float x, float y) {
  switch (s.noise_type) {
    case open_simplex2s: return simplex2s(seed, x, y);
    case cellular: return cellular2(s, seed, x, y);
    case perlin: return perlin2(seed, x, y);
    case value_cubic: return value_cubic2(seed, x, y);
    case value: return value2(seed, x, y);
    // A noise type not listed above, including an out-of-range number, ends up as plain simplex.
    default: return simplex2(seed, x, y);
  }
}

float single3(const NoiseState& s, int32_t seed, float x, float y, float z) {
  switch (s.noise_type) {
    case open_simplex2s: return simplex3s(seed, x, y, z);
    case cellular: return cellular3(s, seed, x, y, z);
    case perlin: return perlin3(seed, x, y, z);
    case value_cubic: return value_cubic3(seed, x, y, z);
    case value: return value3(seed, x, y, z);
    default: return simplex3(seed, x, y, z);
  }
}

// The loops over octaves take their count from here, so zero or a negative number still runs one
// octave and a huge number stops at kMaxNoiseOctaves.
inline int32_t octaves_of(const NoiseState& s) {
  return s.octaves < 1 ? 1 : (s.octaves > kMaxNoiseOctaves ? kMaxNoiseOctaves : s.octaves);
}

// 1 / the sum of the octaves' amplitudes, so the sum stays within [-1, 1].
float fractal_bounding(const NoiseState& s) {
  // Octave signs can alternate with a negative gain, so magnitudes are summed. A gain of 0.5 over
  // three octaves sums to 1 + 0.5 + 0.25 = 1.75 and gives about 0.571.
  const float gain = std::fabs(s.gain);
  float amp = gain, sum = 1.0f;
  for (int32_t i = 1; i < octaves_of(s); ++i) {
    sum += amp;
    amp *= gain;
  }
  // A gain large enough to overflow the sum, or a NaN gain, falls back to 1 instead of passing on
  // 0 or NaN as the amplitude.
  return sum > 0.0f && std::isfinite(sum) ? 1.0f / sum : 1.0f;
}

// Folds any number into a triangle wave between 0 and 1 with period 2: 0.5 gives 0.5, 1.5 gives
// 0.5 and 2.3 gives 0.3. Using floor keeps negatives right too: -0.5 becomes 1.5 and then 0.5.
inline float ping_pong_of(float t) {
  t -= std::floor(t * 0.5f) * 2.0f;
  return t < 1.0f ? t : 2.0f - t;
}

// Sums the octaves of `single` (a callable taking the octave's seed and its
// frequency multiplier) in the state's fractal style.
template <typename F>
float fractal(const NoiseState& s, F single) {
  // The domain warp styles also take this path, so reading noise from a state set up for warping
  // gives a single octave.
  if (s.fractal_type != fbm && s.fractal_type != ridged && s.fractal_type != ping_pong) return single(s.seed, 1.0f);
  int32_t seed = s.seed;
  // The amplitude starts at the bounding factor, so the sum needs no division at the end.
  float sum = 0.0f, amp = fractal_bounding(s), scale = 1.0f;
  const float weighted = s.weighted_strength;
  for (int32_t i = 0; i < octaves_of(s); ++i) {
    float n = single(seed, scale);
    seed = next_seed(seed);
    float weight_source;
    if (s.fractal_type == fbm) {
      sum += n * amp;
      // Maps n from [-1, 1] to [0, 1] as the weight for the next octave. fmin is needed because
      // cellular values can be above 1.
      weight_source = std::fmin(n + 1.0f, 2.0f) * 0.5f;
    } else if (s.fractal_type == ridged) {
      n = std::fabs(n);
      // Folding at zero puts the peaks where the noise changes sign: n = 0 adds the full
      // amplitude, and n = 1 or -1 subtracts it.
      sum += (n * -2.0f + 1.0f) * amp;
      weight_source = 1.0f - n;
    } else {
      // The strength sets how many times the value is folded. With strength 2, n = 0 becomes 2,
      // folds to 0 and adds -amp, while n = 0.5 becomes 3, folds to 1 and adds +amp.
      n = ping_pong_of((n + 1.0f) * s.ping_pong_strength);
      sum += (n - 0.5f) * 2.0f * amp;
      weight_source = n;
    }
    // With a weighted strength of 0 the lerp gives 1 and just the gain applies. At 1 the amplitude
    // also follows this octave's value, so in fbm an octave at -1 silences the ones after it and
    // low areas stay smooth.
    amp *= lerp(1.0f, weight_source, weighted) * s.gain;
    scale *= s.lacunarity;
  }
  // Extreme gain or lacunarity can drive the sum to infinity or NaN; callers get 0 then.
  return std::isfinite(sum) ? sum : 0.0f;
}

// Turns 3D coordinates so that planes of constant z (or y) cut the lattice
// evenly: the z axis is mapped onto the lattice's main diagonal.
void rotate3(const NoiseState& s, float& x, float& y, float& z) {
  // A pure rotation, so distances and feature sizes are kept: (0, 0, 1) becomes about (-0.577,
  // -0.577, 0.577). The sum xy is taken before x and y change, because z needs the original
  // values. Any other rotation type leaves the point alone.
  if (s.rotation_type3d == improve_xy_planes) {
    const float xy = x + y;
    const float s2 = xy * -0.21132487f;
    const float zz = z * 0.57735027f;
    x += s2 - zz;
    y += s2 - zz;
    z = zz + xy * 0.57735027f;
  } else if (s.rotation_type3d == improve_xz_planes) {
    const float xz = x + z;
    const float s2 = xz * -0.21132487f;
    const float yy = y * 0.57735027f;
    x += s2 - yy;
    z += s2 - yy;
    y = yy + xz * 0.57735027f;
  }
}

// --- domain warp ------------------------------------------------------------------

// The offset of one warp octave at (x, y) already scaled by the frequency.
void warp_offset2(const NoiseState& s, int32_t seed, float x, float y, float& dx, float& dy) {
  // Each axis samples the same kernel with a different seed. With a shared seed dx and dy would be
  // equal and points could move only along the diagonal.
  switch (s.domain_warp_type) {
    case warp_open_simplex2_reduced:
      dx = simplex2(seed, x, y);
      dy = simplex2(seed ^ 0x2C1B3C6D, x, y);
      break;
    case warp_basic_grid:
      dx = value2(seed, x, y);
      dy = value2(seed ^ 0x2C1B3C6D, x, y);
      break;
    default:
      dx = simplex2s(seed, x, y);
      dy = simplex2s(seed ^ 0x2C1B3C6D, x, y);
      break;
  }
}

// The 3D counterpart, with a third seed for z. The coordinates arrive already scaled and rotated
// by domain_warp_3d.
void warp_offset3(const NoiseState& s, int32_t seed, float x, float y, float z, float& dx, float& dy, float& dz) {
  switch (s.domain_warp_type) {
    case warp_open_simplex2_reduced:
      dx = simplex3(seed, x, y, z);
      dy = simplex3(seed ^ 0x2C1B3C6D, x, y, z);
      dz = simplex3(seed ^ 0x297A2D39, x, y, z);
      break;
    case warp_basic_grid:
      dx = value3(seed, x, y, z);
      dy = value3(seed ^ 0x2C1B3C6D, x, y, z);
      dz = value3(seed ^ 0x297A2D39, x, y, z);
      break;
    default:
      dx = simplex3s(seed, x, y, z);
      dy = simplex3s(seed ^ 0x2C1B3C6D, x, y, z);
      dz = simplex3s(seed ^ 0x297A2D39, x, y, z);
      break;
  }
}

}  // namespace

float get_2d(const NoiseState& s, float x, float y) {
  x *= s.frequency;
  y *= s.frequency;
  // The frequency is applied once above; the fractal passes a growing multiplier per octave on top
  // of it.
  const float v = fractal(s, [&](int32_t seed, float scale) { return single2(s, seed, x * scale, y * scale); });
  // Cellular results are built from distances and can be above 1, so they are returned as they
  // are.
  return s.noise_type == cellular ? v : clamp1(v);
}

float get_3d(const NoiseState& s, float x, float y, float z) {
  x *= s.frequency;
  y *= s.frequency;
  z *= s.frequency;
  // One rotation ahead of the octaves is enough, since scaling a rotated point equals rotating a
  // scaled one.
  rotate3(s, x, y, z);
  const float v =
      fractal(s, [&](int32_t seed, float scale) { return single3(s, seed, x * scale, y * scale, z * scale); });
  return s.noise_type == cellular ? v : clamp1(v);
}

void domain_warp_2d(const NoiseState& s, float& x, float& y) {
  const bool progressive = s.fractal_type == domain_warp_progressive;
  const bool independent = s.fractal_type == domain_warp_independent;
  const int32_t octaves = progressive || independent ? octaves_of(s) : 1;
  // Shares the warp strength among the octaves. An amplitude of 30 with gain 0.5 and two octaves
  // gives steps of up to 20 and 10, so the total shift per axis stays about 30. Other fractal
  // types use one octave at full strength.
  float amp = s.domain_warp_amp * (progressive || independent ? fractal_bounding(s) : 1.0f);
  float freq = s.frequency;
  int32_t seed = s.seed;
  const float ox = x, oy = y;
  for (int32_t i = 0; i < octaves; ++i) {
    // Progressive octaves sample where the previous ones moved the point;
    // independent octaves all sample the original point.
    const float sx = independent ? ox : x, sy = independent ? oy : y;
    // Both offsets are computed before x or y moves, so the shift in y does not depend on the new
    // x.
    float dx = 0, dy = 0;
    warp_offset2(s, seed, sx * freq, sy * freq, dx, dy);
    seed = next_seed(seed);
    x += dx * amp;
    y += dy * amp;
    amp *= s.gain;
    freq *= s.lacunarity;
  }
}

void domain_warp_3d(const NoiseState& s, float& x, float& y, float& z) {
  const bool progressive = s.fractal_type == domain_warp_progressive;
  const bool independent = s.fractal_type == domain_warp_independent;
  const int32_t octaves = progressive || independent ? octaves_of(s) : 1;
  float amp = s.domain_warp_amp * (progressive || independent ? fractal_bounding(s) : 1.0f);
  float freq = s.frequency;
  int32_t seed = s.seed;
  const float ox = x, oy = y, oz = z;
  for (int32_t i = 0; i < octaves; ++i) {
    // Works on a scaled copy, because the caller's point must stay in its own units and axes. The
    // rotation is done inside the loop since a progressive warp samples a new point each time.
    float sx = (independent ? ox : x) * freq, sy = (independent ? oy : y) * freq, sz = (independent ? oz : z) * freq;
    rotate3(s, sx, sy, sz);
    float dx = 0, dy = 0, dz = 0;
    warp_offset3(s, seed, sx, sy, sz, dx, dy, dz);
    seed = next_seed(seed);
    x += dx * amp;
    y += dy * amp;
    z += dz * amp;
    amp *= s.gain;
    freq *= s.lacunarity;
  }
}

namespace kernel {
// The kernels above are local to their unnamed namespace; these forwarders make them callable from
// outside, with no frequency, rotation or octaves applied. The noise:: prefix is required: a plain
// simplex2 here would find this function and call itself forever.
float simplex2(int32_t seed, float x, float y) { return noise::simplex2(seed, x, y); }
float simplex2s(int32_t seed, float x, float y) { return noise::simplex2s(seed, x, y); }
float perlin2(int32_t seed, float x, float y) { return noise::perlin2(seed, x, y); }
float value_cubic2(int32_t seed, float x, float y) { return noise::value_cubic2(seed, x, y); }
float value2(int32_t seed, float x, float y) { return noise::value2(seed, x, y); }
// The state supplies jitter, distance and return kind; its own seed is ignored in favour of the
// argument.
float cellular2(const NoiseState& s, int32_t seed, float x, float y) { return noise::cellular2(s, seed, x, y); }
float simplex3(int32_t seed, float x, float y, float z) { return noise::simplex3(seed, x, y, z); }
float simplex3s(int32_t seed, float x, float y, float z) { return noise::simplex3s(seed, x, y, z); }
float perlin3(int32_t seed, float x, float y, float z) { return noise::perlin3(seed, x, y, z); }
float value_cubic3(int32_t seed, float x, float y, float z) { return noise::value_cubic3(seed, x, y, z); }
float value3(int32_t seed, float x, float y, float z) { return noise::value3(seed, x, y, z); }
// Like cellular2, it returns the raw cellular value, which may be above 1.
float cellular3(const NoiseState& s, int32_t seed, float x, float y, float z) {
  return noise::cellular3(s, seed, x, y, z);
}
}  // namespace kernel

}  // namespace vexa::noise

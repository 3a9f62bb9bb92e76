#pragma once
// Coherent noise: 2D and 3D noise of six kinds (two simplex variants,
// cellular, Perlin, cubic value and value), fractal sums (FBm, ridged,
// ping-pong), 3D domain rotations, and domain warps, all driven by one plain
// state record. Evaluation allocates nothing and keeps no state of its own;
// the same state and coordinates always give the same value.
//
// Values of the simplex, Perlin and value kinds lie in [-1, 1]. Enumeration
// fields outside their range fall back to the field's default; the octave count
// is limited to [1, kMaxNoiseOctaves] and the cellular search window to what
// a jitter of 5 needs, so no field value can make an evaluation unbounded.
#include <cstdint>

namespace vexa::noise {

enum NoiseType : int32_t { open_simplex2 = 0, open_simplex2s = 1, cellular = 2, perlin = 3, value_cubic = 4, value = 5 };
enum RotationType3D : int32_t { rotation_none = 0, improve_xy_planes = 1, improve_xz_planes = 2 };
enum FractalType : int32_t {
  fractal_none = 0, fbm = 1, ridged = 2, ping_pong = 3, domain_warp_progressive = 4, domain_warp_independent = 5
};
enum CellularDistance : int32_t { euclidean = 0, euclidean_sq = 1, manhattan = 2, hybrid = 3 };
enum CellularReturn : int32_t {
  cell_value = 0, distance = 1, distance2 = 2, distance2_add = 3, distance2_sub = 4, distance2_mul = 5, distance2_div = 6
};
enum DomainWarpType : int32_t { warp_open_simplex2 = 0, warp_open_simplex2_reduced = 1, warp_basic_grid = 2 };

inline constexpr int32_t kMaxNoiseOctaves = 16;

// One generator's settings: fifteen 32-bit fields; enumerations are stored as
// plain integers so any value a script gives is kept as it is.
struct NoiseState {
  int32_t seed = 1337;
  float frequency = 0.01f;
  int32_t noise_type = open_simplex2;
  int32_t rotation_type3d = rotation_none;
  int32_t fractal_type = fractal_none;
  int32_t octaves = 3;
  float lacunarity = 2.0f;
  float gain = 0.5f;
  float weighted_strength = 0.0f;
  float ping_pong_strength = 2.0f;
  int32_t cellular_distance = euclidean_sq;
  int32_t cellular_return = distance;
  float cellular_jitter = 1.0f;
  int32_t domain_warp_type = warp_open_simplex2;
  float domain_warp_amp = 30.0f;
};
static_assert(sizeof(NoiseState) == 60);

float get_2d(const NoiseState& state, float x, float y);
float get_3d(const NoiseState& state, float x, float y, float z);
// Moves the point by the state's domain warp (fractal types 4 and 5 give the
// progressive and independent octave warps; any other fractal type one warp).
void domain_warp_2d(const NoiseState& state, float& x, float& y);
void domain_warp_3d(const NoiseState& state, float& x, float& y, float& z);

// The single-octave kernels at unit frequency, without the state's dispatch,
// fractal sum or rotation: the plain math that the calls above wrap.
namespace kernel {
float simplex2(int32_t seed, float x, float y);
float simplex2s(int32_t seed, float x, float y);
float perlin2(int32_t seed, float x, float y);
float value_cubic2(int32_t seed, float x, float y);
float value2(int32_t seed, float x, float y);
float cellular2(const NoiseState& state, int32_t seed, float x, float y);
float simplex3(int32_t seed, float x, float y, float z);
float simplex3s(int32_t seed, float x, float y, float z);
float perlin3(int32_t seed, float x, float y, float z);
float value_cubic3(int32_t seed, float x, float y, float z);
float value3(int32_t seed, float x, float y, float z);
float cellular3(const NoiseState& state, int32_t seed, float x, float y, float z);
}  // namespace kernel

}  // namespace vexa::noise

// vexa: noise — coherent noise generators addressed by handle: 2D and 3D
// noise, fractal sums and domain warps. Types: 0 OpenSimplex2,
// 1 OpenSimplex2S, 2 cellular, 3 Perlin, 4 cubic value, 5 value.
class Noise {
  foreign static create(type)
  foreign static create(type, seed)
  foreign static destroy(handle)
  foreign static valid(handle)
  foreign static get2D(handle, x, y)
  foreign static get3D(handle, x, y, z)
  foreign static domain_warp2D(handle, x, y)
  foreign static domain_warp3D(handle, x, y, z)
  foreign static set_seed(handle, value)
  foreign static set_frequency(handle, value)
  foreign static set_type(handle, value)
  foreign static set_rotation_type3D(handle, value)
  foreign static set_fractal_type(handle, value)
  foreign static set_fractal_octaves(handle, value)
  foreign static set_fractal_lacunarity(handle, value)
  foreign static set_fractal_gain(handle, value)
  foreign static set_fractal_weighted_strength(handle, value)
  foreign static set_fractal_ping_pong_strength(handle, value)
  foreign static set_cellular_distance_func(handle, value)
  foreign static set_cellular_return_type(handle, value)
  foreign static set_cellular_jitter(handle, value)
  foreign static set_domain_warp_type(handle, value)
  foreign static set_domain_warp_amp(handle, value)
}

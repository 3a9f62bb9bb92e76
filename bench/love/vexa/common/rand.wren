// The pictures' pseudo-random numbers: the minimal standard generator
// (x * 16807 mod 2^31 - 1), exact in doubles, so that the LÖVE twins
// (bench/love/lovegame/common/rand.lua) place everything at the same spots.
class Rand {
  construct new(seed) { _s = seed }
  // A number in [0, 1).
  next {
    _s = (_s * 16807) % 2147483647
    return _s / 2147483647
  }
}

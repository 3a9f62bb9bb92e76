#pragma once
// The one checked conversion from a number (a script Num or a settings
// number, both 64-bit floats) to an integer: truncation toward zero into the
// caller's range, telling NaN and values outside the range apart instead of
// casting them (a float-to-integer cast outside the target type's range is
// undefined behaviour). Script bindings and the settings getters both use it.
#include <cmath>
#include <cstdint>

namespace vexa {

// The largest integer a 64-bit float holds exactly (2^53): the widest range a
// script number can name without losing units.
inline constexpr int64_t kMaxExactInteger = 9007199254740992LL;

// `fraction`: only from to_whole_integer, for a value in the range that is not whole.
enum class IntegerCheck : uint8_t { ok = 0, not_a_number = 1, below = 2, above = 3, fraction = 4 };

// Truncates `value` toward zero. `ok` when the result lies in [lo, hi] (lo <=
// hi): `out` is then that integer. Otherwise `out` is the nearest bound (`lo`
// for NaN), the clamped value for callers that clamp instead of refusing.
inline IntegerCheck to_integer(double value, int64_t lo, int64_t hi, int64_t& out) {
  if (std::isnan(value)) {
    out = lo;
    return IntegerCheck::not_a_number;
  }
  const double t = std::trunc(value);
  // Both limits are exact powers of two: every double strictly between them
  // converts to int64_t.
  if (t < -9223372036854775808.0) {
    out = lo;
    return IntegerCheck::below;
  }
  if (t >= 9223372036854775808.0) {
    out = hi;
    return IntegerCheck::above;
  }
  const int64_t i = static_cast<int64_t>(t);
  if (i < lo) {
    out = lo;
    return IntegerCheck::below;
  }
  if (i > hi) {
    out = hi;
    return IntegerCheck::above;
  }
  out = i;
  return IntegerCheck::ok;
}

// The form for values that must be whole: as to_integer, and `fraction`
// for a value in the range with a fractional part (`out` is then its
// truncation).
inline IntegerCheck to_whole_integer(double value, int64_t lo, int64_t hi, int64_t& out) {
  const IntegerCheck check = to_integer(value, lo, hi, out);
  if (check == IntegerCheck::ok && std::trunc(value) != value) return IntegerCheck::fraction;
  return check;
}

// The clamping form: the truncated value limited to [lo, hi]; NaN gives `nan`.
inline int64_t clamp_to_integer(double value, int64_t lo, int64_t hi, int64_t nan) {
  int64_t out = 0;
  const IntegerCheck check = to_integer(value, lo, hi, out);
  return check == IntegerCheck::not_a_number ? nan : out;
}

}  // namespace vexa

// `vexa: bytes`: the foreign classes Floats (a growable float array that can
// also hold a 4x4 projection or transform matrix), Uint16 (a fixed array of
// 16-bit values) and Bytes (a fixed byte buffer with little-endian typed
// access). Every index, offset and length a script gives is checked against
// the storage before it is used; a bad one aborts the fiber.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "script/vexa.script.core_modules.h"
#include "script/vexa.script.internal.h"
#include "vexa.log.h"
#include "vexa.number.h"

namespace vexa::script {

namespace {

// Largest sizes a script may ask for (elements of Floats and Uint16, bytes of
// Bytes); a larger request aborts instead of asking the allocator.
constexpr int64_t kMaxFloats = 1ll << 28;
// Counts elements, so the largest array takes 2^29 * 2 = 2^30 bytes, as much as the largest Floats
// at 2^28 * 4.
constexpr int64_t kMaxUint16 = 1ll << 29;
constexpr int64_t kMaxBytes = 1ll << 31;

// Lives inside the Wren object, while `data` is a separate heap block owned by it. `size` never
// exceeds `capacity`, and both count elements. `data` is null until the first growth, so code that
// touches it must first know that `size` is not zero.
struct Floats {
  float* data;
  uint32_t size;
  uint32_t capacity;
};

struct Uint16s {
  uint64_t length;  // bytes: twice the element count
  uint16_t* data;
};

// `data` is null exactly when `length` is 0. The allocator, set_from and bytes_take all keep this,
// and the length tests before memory calls depend on it.
struct Bytes {
  uint64_t length;
  uint8_t* data;
};

// Declared early because the receiver helpers pass these functions to wrenGetSlotForeignOf to say
// which foreign class they expect. bind_bytes_class registers the same functions, so the two must
// stay in step.
void floats_allocate(WrenVM* vm);
void uint16_allocate(WrenVM* vm);
void bytes_allocate(WrenVM* vm);

// A null result means the fiber is already aborted; callers only have to return.
Floats* floats_self(WrenVM* vm) {
  auto* f = static_cast<Floats*>(wrenGetSlotForeignOf(vm, 0, floats_allocate));
  if (!f) abort_fiber(vm, "expected a Floats receiver");
  return f;
}
Uint16s* uint16_self(WrenVM* vm) {
  auto* u = static_cast<Uint16s*>(wrenGetSlotForeignOf(vm, 0, uint16_allocate));
  if (!u) abort_fiber(vm, "expected a Uint16 receiver");
  return u;
}
// Takes a slot because set_from and copy also read a second Bytes from slot 1; the slot decides
// which message is used.
Bytes* bytes_of(WrenVM* vm, int slot) {
  auto* b = static_cast<Bytes*>(wrenGetSlotForeignOf(vm, slot, bytes_allocate));
  if (!b) abort_fiber(vm, slot == 0 ? "expected a Bytes receiver" : "expected a Bytes argument");
  return b;
}

// Grows the storage to hold `size` elements; new elements are zero so that no
// script ever reads memory it did not write.
bool floats_resize(WrenVM* vm, Floats& f, int64_t size) {
  // The range check comes first because the size is then narrowed to 32 bits.
  if (size < 0 || size > kMaxFloats) {
    abort_fiber(vm, "floats size out of range");
    return false;
  }
  const uint32_t n = (uint32_t)size;
  if (n > f.capacity) {
    // Grows to twice the old capacity plus 8, so repeated small resizes seldom reallocate: 0
    // becomes 8, then 24, then 56. A larger request wins: 16 elements from an empty array gives a
    // capacity of 16. The cap below cannot fall under `n`, which has already been checked against
    // the same limit.
    uint64_t capacity = (uint64_t)f.capacity * 2 + 8;
    if (capacity < n) capacity = n;
    if (capacity > (uint64_t)kMaxFloats) capacity = (uint64_t)kMaxFloats;
    // The result goes into its own pointer because a failed realloc leaves the old block
    // allocated; `f` then still owns valid storage of the old size. A null `f.data` makes this a
    // plain allocation.
    auto* grown = static_cast<float*>(std::realloc(f.data, capacity * sizeof(float)));
    if (!grown) {
      abort_fiber(vm, "out of memory for floats");
      return false;
    }
    f.data = grown;
    f.capacity = (uint32_t)capacity;
  }
  // Clears from the old size, not the old capacity. Shrinking keeps the block and its contents, so
  // going from 10 to 3 and back to 10 must zero the 7 elements that return.
  if (n > f.size) std::memset(f.data + f.size, 0, (size_t)(n - f.size) * sizeof(float));
  f.size = n;
  return true;
}

// --- allocators and finalizers ----------------------------------------------------------

void floats_allocate(WrenVM* vm) {
  auto* f = static_cast<Floats*>(wrenSetSlotNewForeign(vm, 0, 0, sizeof(Floats)));
  *f = Floats{nullptr, 0, 0};
  // The struct is emptied before the first step that can fail, so an aborted construction still
  // leaves something floats_finalize can free.
  int64_t n = 0;
  if (!int_arg(vm, 1, 0, kMaxFloats, "Floats count", n)) return;
  floats_resize(vm, *f, n);
}
// Gets only the object's memory and no VM, so it can do nothing but release the block. Freeing a
// null pointer is allowed, which covers arrays that never grew.
void floats_finalize(void* data) {
  auto* f = static_cast<Floats*>(data);
  std::free(f->data);
  *f = Floats{nullptr, 0, 0};
}

void uint16_allocate(WrenVM* vm) {
  auto* u = static_cast<Uint16s*>(wrenSetSlotNewForeign(vm, 0, 0, sizeof(Uint16s)));
  *u = Uint16s{0, nullptr};
  int64_t n = 0;
  if (!int_arg(vm, 1, 0, kMaxUint16, "Uint16 count", n)) return;
  // An empty array keeps its null pointer and needs no allocation.
  if (n == 0) return;
  // calloc zeroes the elements, so a new array reads as 0 everywhere.
  u->data = static_cast<uint16_t*>(std::calloc((size_t)n, sizeof(uint16_t)));
  if (!u->data) {
    abort_fiber(vm, "out of memory for Uint16");
    return;
  }
  // Set only once the storage exists, so a failed allocation leaves a length of 0 and every index
  // is refused. Five elements give a length of 10.
  u->length = (uint64_t)n * 2;
}
void uint16_finalize(void* data) {
  auto* u = static_cast<Uint16s*>(data);
  std::free(u->data);
  *u = Uint16s{0, nullptr};
}

void bytes_allocate(WrenVM* vm) {
  auto* b = static_cast<Bytes*>(wrenSetSlotNewForeign(vm, 0, 0, sizeof(Bytes)));
  *b = Bytes{0, nullptr};
  int64_t n = 0;
  if (!int_arg(vm, 1, 0, kMaxBytes, "Bytes length", n)) return;
  if (n == 0) return;
  b->data = static_cast<uint8_t*>(std::calloc((size_t)n, 1));
  if (!b->data) {
    abort_fiber(vm, "out of memory for bytes");
    return;
  }
  // Follows the allocation for the same reason as in uint16_allocate: a nonzero length promises a
  // valid pointer.
  b->length = (uint64_t)n;
}
void bytes_finalize(void* data) {
  auto* b = static_cast<Bytes*>(data);
  std::free(b->data);
  *b = Bytes{0, nullptr};
}

// --- list copies ---------------------------------------------------------------------

// Reads element `index` of the list in slot `list` as a number (slot `tmp`
// receives it); a non-number aborts.
bool list_number(WrenVM* vm, int list, int index, int tmp, double& out) {
  // Overwrites slot `tmp`, so the caller must have ensured that slot and must not keep an argument
  // in it.
  wrenGetListElement(vm, list, index, tmp);
  return number_arg(vm, tmp, "list element", out);
}

// --- Floats --------------------------------------------------------------------------

void floats_resize_m(WrenVM* vm) {
  Floats* f = floats_self(vm);
  int64_t n = 0;
  if (!f || !int_arg(vm, 1, 0, kMaxFloats, "Floats.resize count", n)) return;
  floats_resize(vm, *f, n);
}

// Turns slot 1 into an element index in the range 0 to size - 1. `out` is written only on success.
bool floats_index(WrenVM* vm, const Floats& f, uint32_t& out) {
  if (wrenGetSlotType(vm, 1) != WREN_TYPE_NUM) {
    abort_fiber(vm, "Floats index expects a number");
    return false;
  }
  int64_t i = 0;
  // The cast to a signed type comes before the subtraction, so a size of 0 gives an upper bound of
  // -1 instead of wrapping to a huge number. The separate size test rejects the empty array
  // whatever to_integer makes of that reversed range.
  if (vexa::to_integer(wrenGetSlotDouble(vm, 1), 0, (int64_t)f.size - 1, i) != vexa::IntegerCheck::ok ||
      f.size == 0) {
    abort_fiber(vm, "index out of range for floats");
    return false;
  }
  out = (uint32_t)i;
  return true;
}

void floats_get(WrenVM* vm) {
  Floats* f = floats_self(vm);
  uint32_t i = 0;
  if (!f || !floats_index(vm, *f, i)) return;
  wrenSetSlotDouble(vm, 0, f->data[i]);
}

// Index and value are both checked before the store, so a failed call changes nothing. The value
// is narrowed to float, so 0.1 reads back as roughly 0.100000001.
void floats_set2(WrenVM* vm) {
  Floats* f = floats_self(vm);
  uint32_t i = 0;
  double v = 0;
  if (!f || !floats_index(vm, *f, i) || !number_arg(vm, 2, "Floats.set value", v)) return;
  f->data[i] = (float)v;
}

// Replaces the whole array: afterwards the size equals the list's count, even if the array was
// longer before.
void floats_set_list(WrenVM* vm) {
  Floats* f = floats_self(vm);
  if (!f || !list_arg(vm, 1, "Floats.set")) return;
  const int count = wrenGetListCount(vm, 1);
  // Read every element before changing anything, so a bad element leaves the
  // array as it was.
  float* values = static_cast<float*>(std::malloc(sizeof(float) * (size_t)(count > 0 ? count : 1)));
  // The call itself supplies only slots 0 and 1; slot 2 is scratch space for the elements.
  wrenEnsureSlots(vm, 3);
  for (int i = 0; i < count; ++i) {
    double v = 0;
    if (!list_number(vm, 1, i, 2, v)) {
      std::free(values);
      return;
    }
    values[i] = (float)v;
  }
  // `f->data` is read after the resize, which may have moved the block. The count test skips the
  // copy for an empty list, where the pointer can still be null.
  if (floats_resize(vm, *f, count) && count > 0) std::memcpy(f->data, values, sizeof(float) * (size_t)count);
  std::free(values);
}

// Copies `count` list elements starting at `from` into the array starting at `at`. The array grows
// when needed but is never shortened here.
void floats_set4(WrenVM* vm) {
  Floats* f = floats_self(vm);
  if (!f || !list_arg(vm, 1, "Floats.set")) return;
  int64_t at = 0, from = 0, count = 0;
  if (!int_arg(vm, 2, 0, kMaxFloats, "Floats.set at", at) || !int_arg(vm, 3, 0, INT32_MAX, "Floats.set from", from) ||
      !int_arg(vm, 4, 0, kMaxFloats, "Floats.set count", count))
    return;
  // With size 5, `at` 4 and `count` 3 the array grows to 7; with size 10 it stays at 10. The sum
  // is formed in 64 bits, so two large arguments cannot wrap, and floats_resize refuses a sum
  // above the limit.
  if (at + count > f->size && !floats_resize(vm, *f, at + count)) return;
  const int list_count = wrenGetListCount(vm, 1);
  if (list_count < from + count) {
    abort_fiber(vm, "insufficient elements in source list");
    return;
  }
  // Slots 0 to 4 hold the receiver and the four arguments, so slot 5 is the first free one for
  // list elements.
  wrenEnsureSlots(vm, 6);
  for (int64_t i = 0; i < count; ++i) {
    double v = 0;
    // The cast to int cannot lose anything, because `from + count` was found to be no larger than
    // the list's int count.
    if (!list_number(vm, 1, (int)(from + i), 5, v)) return;
    f->data[at + i] = (float)v;
  }
}

// Reports bytes, unlike size and capacity, which report elements: 10 floats give 40.
void floats_length(WrenVM* vm) {
  if (Floats* f = floats_self(vm)) wrenSetSlotDouble(vm, 0, (double)f->size * 4.0);
}
void floats_capacity(WrenVM* vm) {
  if (Floats* f = floats_self(vm)) wrenSetSlotDouble(vm, 0, (double)f->capacity);
}
void floats_size(WrenVM* vm) {
  if (Floats* f = floats_self(vm)) wrenSetSlotDouble(vm, 0, (double)f->size);
}

// Reads `n` numbers from slots 1..n as floats.
bool float_args(WrenVM* vm, int n, float* out) {
  // Slot 0 is the receiver, so argument `i` sits in slot `i + 1`.
  for (int i = 0; i < n; ++i) {
    double v = 0;
    if (!number_arg(vm, i + 1, "Floats matrix argument", v)) return false;
    out[i] = (float)v;
  }
  return true;
}

// Sets the size to exactly 16, cutting a longer array short. Callers must fetch `f->data` after
// this call, since the resize may move it.
bool matrix16(WrenVM* vm, Floats*& f) {
  f = floats_self(vm);
  return f && floats_resize(vm, *f, 16);
}

// The arguments are read before the resize, so a bad one leaves the array unchanged. For 0, 0,
// 800, 600, -1, 1 the result has m[0] = 0.0025, m[5] = -0.00333, m[12] = -1 and m[13] = 1: the
// point (0, 0) maps to (-1, 1) and (800, 600) to (1, -1).
void floats_ortho(WrenVM* vm) {
  float a[6];
  Floats* f = nullptr;
  if (!float_args(vm, 6, a) || !matrix16(vm, f)) return;
  const float l = a[0], t = a[1], r = a[2], b = a[3], n = a[4], fa = a[5];
  float* m = f->data;
  std::memset(m, 0, sizeof(float) * 16);
  m[0] = 2.0f / (r - l);
  m[5] = 2.0f / (t - b);
  m[10] = -2.0f / (fa - n);
  m[12] = -(r + l) / (r - l);
  m[13] = -(t + b) / (t - b);
  m[14] = -(fa + n) / (fa - n);
  m[15] = 1.0f;
}

void floats_perspective(WrenVM* vm) {
  float a[4];
  Floats* f = nullptr;
  if (!float_args(vm, 4, a)) return;
  // A zero-width aspect has no projection.
  if (std::fabs(a[1] - 1.1920929e-7f) == 0.0f || a[1] == 0.0f) {
    abort_fiber(vm, "perspective aspect must not be zero");
    return;
  }
  // Done only after the aspect test, so a refused projection keeps the old contents.
  if (!matrix16(vm, f)) return;
  // An `a[0]` of 90 gives about 0.7854, whose tangent is 1, so m[5] becomes 1 and m[0] becomes 1
  // divided by the aspect.
  const float h = std::tan(a[0] * 0.008726646f);
  const float n = a[2], fa = a[3];
  float* m = f->data;
  std::memset(m, 0, sizeof(float) * 16);
  m[0] = 1.0f / (a[1] * h);
  m[5] = 1.0f / h;
  // With `n` = 1 and `fa` = 3, m[10] is -2 and m[14] is -3. Since m[11] makes the divisor -z, a
  // depth of z = -1 ends at -1 and z = -3 at 1. m[15] must stay at the 0 left by memset.
  m[10] = -(fa + n) / (fa - n);
  m[11] = -1.0f;
  m[14] = -(2.0f * fa * n) / (fa - n);
}

// Builds translation (arguments 1 to 3), rotation in radians about x, y and z (4 to 6) and scale
// (7 to 9) into one matrix. A point is scaled first, then rotated, then moved.
void floats_transform(WrenVM* vm) {
  float a[9];
  Floats* f = nullptr;
  if (!float_args(vm, 9, a) || !matrix16(vm, f)) return;
  // A quaternion uses half angles. The products below combine the three turns so that x is applied
  // first, then y, then z. For a z angle of pi/2 alone, w and z are both about 0.7071, which gives
  // r[0] = 0, r[1] = 1 and r[3] = -1: the x axis turns onto the y axis.
  const float cx = std::cos(a[3] * 0.5f), cy = std::cos(a[4] * 0.5f), cz = std::cos(a[5] * 0.5f);
  const float sx = std::sin(a[3] * 0.5f), sy = std::sin(a[4] * 0.5f), sz = std::sin(a[5] * 0.5f);
  const float w = cx * cy * cz + sx * sy * sz;
  const float x = sx * cy * cz - cx * sy * sz;
  const float y = cx * sy * cz + sx * cy * sz;
  const float z = cx * cy * sz - sx * sy * cz;
  // Rotation matrix of the quaternion, column-major.
  float r[9];
  r[0] = 1 - 2 * (y * y + z * z);
  r[1] = 2 * (x * y + w * z);
  r[2] = 2 * (x * z - w * y);
  r[3] = 2 * (x * y - w * z);
  r[4] = 1 - 2 * (x * x + z * z);
  r[5] = 2 * (y * z + w * x);
  r[6] = 2 * (x * z + w * y);
  r[7] = 2 * (y * z - w * x);
  r[8] = 1 - 2 * (x * x + y * y);
  float* m = f->data;
  const float s[3] = {a[6], a[7], a[8]};
  for (int c = 0; c < 3; ++c) {
    // `r` has three values per column and `m` four, so column 1, row 2 copies r[5] to m[6].
    // Multiplying whole columns by their scale is what puts scaling before rotation. The loop and
    // the four stores after it write all 16 elements, so no memset is needed.
    for (int row = 0; row < 3; ++row) m[c * 4 + row] = r[c * 3 + row] * s[c];
    m[c * 4 + 3] = 0.0f;
  }
  m[12] = a[0];
  m[13] = a[1];
  m[14] = a[2];
  m[15] = 1.0f;
}

// --- Uint16 --------------------------------------------------------------------------

bool uint16_index(WrenVM* vm, const Uint16s& u, uint64_t& out) {
  if (wrenGetSlotType(vm, 1) != WREN_TYPE_NUM) {
    abort_fiber(vm, "Uint16 index expects a number");
    return false;
  }
  int64_t i = 0;
  const uint64_t count = u.length / 2;
  // The empty array is tested first, so the bound `count - 1` is only used when it is at least 0.
  if (count == 0 || vexa::to_integer(wrenGetSlotDouble(vm, 1), 0, (int64_t)count - 1, i) != vexa::IntegerCheck::ok) {
    abort_fiber(vm, "index out of range for Uint16");
    return false;
  }
  out = (uint64_t)i;
  return true;
}

// A value stored as a 32-bit integer's low 16 bits.
bool low16(WrenVM* vm, int slot, uint16_t& out) {
  int64_t v = 0;
  if (!int_arg(vm, slot, INT32_MIN, INT32_MAX, "Uint16 value", v)) return false;
  // Keeps the low 16 bits instead of refusing larger values: -1 is stored as 65535 and 70000 as
  // 4464.
  out = (uint16_t)(uint32_t)(int32_t)v;
  return true;
}

void uint16_get(WrenVM* vm) {
  Uint16s* u = uint16_self(vm);
  uint64_t i = 0;
  if (!u || !uint16_index(vm, *u, i)) return;
  wrenSetSlotDouble(vm, 0, u->data[i]);
}

void uint16_set2(WrenVM* vm) {
  Uint16s* u = uint16_self(vm);
  uint64_t i = 0;
  uint16_t v = 0;
  if (!u || !uint16_index(vm, *u, i) || !low16(vm, 2, v)) return;
  u->data[i] = v;
}

// Unlike the Floats version this never resizes: a list that is too long aborts before any write,
// and a shorter one leaves the remaining elements as they were.
void uint16_set_list(WrenVM* vm) {
  Uint16s* u = uint16_self(vm);
  if (!u || !list_arg(vm, 1, "Uint16.set")) return;
  const int count = wrenGetListCount(vm, 1);
  if ((uint64_t)count > u->length / 2) {
    abort_fiber(vm, "Uint16 array is too small to contain list.");
    return;
  }
  wrenEnsureSlots(vm, 3);
  for (int i = 0; i < count; ++i) {
    wrenGetListElement(vm, 1, i, 2);
    uint16_t v = 0;
    // Elements are stored as they are read, so a bad one ends the call with the earlier ones
    // already written.
    if (!low16(vm, 2, v)) return;
    u->data[i] = v;
  }
}

void uint16_set4(WrenVM* vm) {
  Uint16s* u = uint16_self(vm);
  if (!u || !list_arg(vm, 1, "Uint16.set")) return;
  int64_t at = 0, from = 0, count = 0;
  if (!int_arg(vm, 2, 0, kMaxUint16, "Uint16.set at", at) || !int_arg(vm, 3, 0, INT32_MAX, "Uint16.set from", from) ||
      !int_arg(vm, 4, 0, kMaxUint16, "Uint16.set count", count))
    return;
  // Both terms are at most 2^29, so the sum cannot overflow. A `count` of 0 passes even when `at`
  // equals the element count, and the loop then does nothing.
  if ((uint64_t)(at + count) > u->length / 2) {
    abort_fiber(vm, "Trying to write into array out of bounds.");
    return;
  }
  const int list_count = wrenGetListCount(vm, 1);
  if (list_count < from + count) {
    abort_fiber(vm, "Trying to read from list out of bounds.");
    return;
  }
  wrenEnsureSlots(vm, 6);
  for (int64_t i = 0; i < count; ++i) {
    wrenGetListElement(vm, 1, (int)(from + i), 5);
    uint16_t v = 0;
    if (!low16(vm, 5, v)) return;
    u->data[at + i] = v;
  }
}

// Reports bytes, like Floats: 5 elements give 10.
void uint16_length(WrenVM* vm) {
  if (Uint16s* u = uint16_self(vm)) wrenSetSlotDouble(vm, 0, (double)u->length);
}

// --- Bytes ---------------------------------------------------------------------------

// An offset at which `width` bytes lie within the buffer.
bool bytes_offset(WrenVM* vm, const Bytes& b, int slot, uint64_t width, uint64_t& out) {
  if (wrenGetSlotType(vm, slot) != WREN_TYPE_NUM) {
    abort_fiber(vm, "Bytes offset expects a number");
    return false;
  }
  int64_t o = 0;
  // The length test must come first, because the unsigned subtraction would wrap for a buffer
  // shorter than `width`. In a 10-byte buffer a 4-byte value may start at 0 to 6. No alignment is
  // demanded, since put and take go through memcpy.
  if (b.length < width ||
      vexa::to_integer(wrenGetSlotDouble(vm, slot), 0, (int64_t)(b.length - width), o) != vexa::IntegerCheck::ok) {
    abort_fiber(vm, "index out of range for bytes");
    return false;
  }
  out = (uint64_t)o;
  return true;
}

// Expects an offset already checked by bytes_offset. Writing the 16-bit value 0x1234 stores 0x34
// first, then 0x12.
template <typename T>
void put(Bytes& b, uint64_t at, T v) {
  uint8_t raw[sizeof(T)];
  std::memcpy(raw, &v, sizeof(T));
  // Little-endian whatever the host is.
  if constexpr (std::endian::native == std::endian::big) std::reverse(raw, raw + sizeof(T));
  std::memcpy(b.data + at, raw, sizeof(T));
}
// Mirror of put, with the same precondition; going through `raw` avoids an unaligned read.
template <typename T>
T take(const Bytes& b, uint64_t at) {
  uint8_t raw[sizeof(T)];
  std::memcpy(raw, b.data + at, sizeof(T));
  if constexpr (std::endian::native == std::endian::big) std::reverse(raw, raw + sizeof(T));
  T v;
  std::memcpy(&v, raw, sizeof(T));
  return v;
}

// Reads a setter's integer value: truncated into [lo, hi].
bool setter_int(WrenVM* vm, int64_t lo, int64_t hi, int64_t& out) {
  return int_arg(vm, 2, lo, hi, "Bytes value", out);
}

// `T` fixes how many bytes are written, `Lo` and `Hi` what int_arg is asked to accept. The table
// passes unsigned types even for signed setters, so the cast just keeps the low bits: -1 written
// as one byte is 0xFF, which get_int8 reads back as -1.
template <typename T, int64_t Lo, int64_t Hi>
void set_int(WrenVM* vm) {
  Bytes* b = bytes_of(vm, 0);
  uint64_t at = 0;
  int64_t v = 0;
  if (!b || !bytes_offset(vm, *b, 1, sizeof(T), at) || !setter_int(vm, Lo, Hi, v)) return;
  put<T>(*b, at, (T)v);
}

// Also serves float and double, as it only needs take and a conversion. Results leave as doubles,
// so 64-bit integers beyond 2^53 may be rounded: 2^53 + 1 comes back as 2^53.
template <typename T>
void get_int(WrenVM* vm) {
  Bytes* b = bytes_of(vm, 0);
  uint64_t at = 0;
  if (!b || !bytes_offset(vm, *b, 1, sizeof(T), at)) return;
  wrenSetSlotDouble(vm, 0, (double)take<T>(*b, at));
}

void bytes_set_uint16(WrenVM* vm) {
  Bytes* b = bytes_of(vm, 0);
  if (!b) return;
  // Starts at -1 so that an offset that is not a number also shows as negative in the log line.
  int64_t o = -1;
  if (wrenGetSlotType(vm, 1) == WREN_TYPE_NUM) vexa::to_integer(wrenGetSlotDouble(vm, 1), INT64_MIN, INT64_MAX, o);
  // The `b->length < 2` test guards the subtraction after it from wrapping. In a 10-byte buffer
  // the last accepted offset is 8.
  if (wrenGetSlotType(vm, 1) != WREN_TYPE_NUM || o < 0 || b->length < 2 || (uint64_t)o > b->length - 2) {
    vexa::log::error("writing to index `{}` but there are `{}` items\n", o, b->length);
    abort_fiber(vm, "trying to write out of bounds in bytes!");
    return;
  }
  int64_t v = 0;
  if (!setter_int(vm, INT32_MIN, INT32_MAX, v)) return;
  put<uint16_t>(*b, (uint64_t)o, (uint16_t)(uint32_t)(int32_t)v);
}

void bytes_set_uint64(WrenVM* vm) {
  Bytes* b = bytes_of(vm, 0);
  uint64_t at = 0;
  double d = 0;
  if (!b || !bytes_offset(vm, *b, 1, 8, at) || !number_arg(vm, 2, "Bytes value", d)) return;
  uint64_t v = 0;
  // Values from 2^63 up to but not including 2^64 do not fit in int64_t and are converted
  // directly. The rest take the signed path, where a negative number keeps its bit pattern: -1
  // becomes eight 0xFF bytes.
  if (d >= 9223372036854775808.0 && d < 18446744073709551616.0) {
    v = (uint64_t)d;
  } else {
    int64_t i = 0;
    if (!setter_int(vm, INT64_MIN, INT64_MAX, i)) return;
    v = (uint64_t)i;
  }
  put<uint64_t>(*b, at, v);
}

template <typename T>
void set_float(WrenVM* vm) {
  Bytes* b = bytes_of(vm, 0);
  uint64_t at = 0;
  double d = 0;
  if (!b || !bytes_offset(vm, *b, 1, sizeof(T), at) || !number_arg(vm, 2, "Bytes value", d)) return;
  put<T>(*b, at, (T)d);
}

// Makes this buffer an independent copy of the other, taking over its length whatever the old one
// was. Copying from itself returns at once.
void bytes_set_from(WrenVM* vm) {
  Bytes* self = bytes_of(vm, 0);
  Bytes* other = self ? bytes_of(vm, 1) : nullptr;
  if (!self || !other || self == other) return;
  // The copy is made before the own storage goes, so the source stays valid
  // whatever it is.
  uint8_t* copy = nullptr;
  // An empty source leaves `copy` null, so the target ends up empty with a null pointer. If malloc
  // fails, the target still has its old contents.
  if (other->length) {
    copy = static_cast<uint8_t*>(std::malloc((size_t)other->length));
    if (!copy) {
      abort_fiber(vm, "out of memory for bytes");
      return;
    }
    std::memcpy(copy, other->data, (size_t)other->length);
  }
  std::free(self->data);
  self->data = copy;
  self->length = other->length;
}

// Checks a copy of `length` bytes to `to` of `self` from `from` of `other`.
bool copy_range(const Bytes& self, const Bytes& other, int64_t to, int64_t from, int64_t length) {
  if (to < 0 || from < 0 || length <= 0) return false;
  if ((uint64_t)to >= self.length || (uint64_t)length > self.length || (uint64_t)(to + length) > self.length) return false;
  return (uint64_t)(from + length) <= other.length;
}

void bytes_copy(WrenVM* vm, bool with_from) {
  Bytes* self = bytes_of(vm, 0);
  Bytes* other = self ? bytes_of(vm, 1) : nullptr;
  if (!other) return;
  int64_t to = 0, from = 0, length = 0;
  // The four-argument form puts `from` in slot 3 and pushes the length to slot 4; the short form
  // copies from offset 0.
  const int len_slot = with_from ? 4 : 3;
  // The lower bound lets negative numbers through on purpose of the later check: copy_range
  // rejects them, and the script gets the copy message.
  if (!int_arg(vm, 2, INT32_MIN, kMaxBytes, "Bytes.copy offset", to)) return;
  if (with_from && !int_arg(vm, 3, INT32_MIN, kMaxBytes, "Bytes.copy from", from)) return;
  if (!int_arg(vm, len_slot, INT32_MIN, kMaxBytes, "Bytes.copy length", length)) return;
  if (!copy_range(*self, *other, to, from, length)) {
    abort_fiber(vm, "copy out of range for bytes");
    return;
  }
  // memmove, because both arguments may be the same Bytes and the ranges may overlap.
  std::memmove(self->data + to, other->data + from, (size_t)length);
}
void bytes_copy3(WrenVM* vm) { bytes_copy(vm, false); }
void bytes_copy4(WrenVM* vm) { bytes_copy(vm, true); }

// Zeroes the contents but keeps the length and the storage.
void bytes_clear(WrenVM* vm) {
  if (Bytes* b = bytes_of(vm, 0)) {
    if (b->length) std::memset(b->data, 0, (size_t)b->length);
  }
}

void bytes_length(WrenVM* vm) {
  if (Bytes* b = bytes_of(vm, 0)) wrenSetSlotDouble(vm, 0, (double)b->length);
}

void bytes_bytes(WrenVM* vm) {
  // An empty buffer has a null pointer, so a valid empty string stands in for it.
  if (Bytes* b = bytes_of(vm, 0)) wrenSetSlotBytes(vm, 0, b->length ? (const char*)b->data : "", (size_t)b->length);
}

void bytes_set_string(WrenVM* vm, bool with_length) {
  Bytes* b = bytes_of(vm, 0);
  const char* text = nullptr;
  int text_length = 0;
  if (!b || !string_arg(vm, 2, "Bytes.set_string", text, text_length)) return;
  int64_t length = text_length;
  if (with_length && !int_arg(vm, 3, 0, text_length, "Bytes.set_string length", length)) return;
  // Returns before the offset is looked at, so writing an empty text succeeds with any offset.
  if (length == 0) return;
  uint64_t at = 0;
  // The whole text must fit: 5 bytes into an 8-byte buffer may start at 3 at most. No terminating
  // zero is written.
  if (!bytes_offset(vm, *b, 1, (uint64_t)length, at)) return;
  std::memcpy(b->data + at, text, (size_t)length);
}
void bytes_set_string2(WrenVM* vm) { bytes_set_string(vm, false); }
void bytes_set_string3(WrenVM* vm) { bytes_set_string(vm, true); }

void bytes_get_string(WrenVM* vm) {
  Bytes* b = bytes_of(vm, 0);
  if (!b) return;
  int64_t length = 0;
  if (wrenGetSlotType(vm, 2) != WREN_TYPE_NUM) {
    abort_fiber(vm, "Bytes.get_string length expects a number");
    return;
  }
  // Bounds the length by the whole buffer first; bytes_offset then checks it together with the
  // offset. In a 4-byte buffer a length of 3 passes here, but offset 2 still aborts because only 0
  // and 1 leave room.
  if (vexa::to_integer(wrenGetSlotDouble(vm, 2), 0, (int64_t)b->length, length) != vexa::IntegerCheck::ok) {
    abort_fiber(vm, "index out of range for bytes");
    return;
  }
  uint64_t at = 0;
  // The offset must lie inside the buffer even for an empty text.
  if (!bytes_offset(vm, *b, 1, length ? (uint64_t)length : 1, at)) return;
  // The length is passed along, so zero bytes inside the range stay part of the string.
  wrenSetSlotBytes(vm, 0, (const char*)b->data + at, (size_t)length);
}

// Overloads differ only in the number of underscores, so each text must match the signature
// declared in the script exactly.
constexpr MethodEntry kFloats[] = {
    {"resize(_)", floats_resize_m},
    {"get(_)", floats_get},
    {"set(_,_)", floats_set2},
    {"set(_)", floats_set_list},
    {"set(_,_,_,_)", floats_set4},
    {"length_()", floats_length},
    {"capacity_()", floats_capacity},
    {"size_()", floats_size},
    {"ortho(_,_,_,_,_,_)", floats_ortho},
    {"perspective(_,_,_,_)", floats_perspective},
    {"transform(_,_,_,_,_,_,_,_,_)", floats_transform},
};

constexpr MethodEntry kUint16[] = {
    {"get(_)", uint16_get},
    {"set(_,_)", uint16_set2},
    {"set(_)", uint16_set_list},
    {"set(_,_,_,_)", uint16_set4},
    {"length_()", uint16_length},
};

// The plain get reads a signed byte, so 200 stored with set comes back as -56. set_uint32 asks for
// the 64-bit range because values such as 4294967295 do not fit in a signed 32-bit integer.
constexpr MethodEntry kBytes[] = {
    {"set_from(_)", bytes_set_from},
    {"copy(_,_,_)", bytes_copy3},
    {"copy(_,_,_,_)", bytes_copy4},
    {"clear()", bytes_clear},
    {"get(_)", get_int<int8_t>},
    {"get_int8(_)", get_int<int8_t>},
    {"set(_,_)", set_int<uint8_t, INT32_MIN, INT32_MAX>},
    {"set_int8(_,_)", set_int<uint8_t, INT32_MIN, INT32_MAX>},
    {"set_uint8(_,_)", set_int<uint8_t, INT32_MIN, INT32_MAX>},
    {"set_int16(_,_)", set_int<uint16_t, INT32_MIN, INT32_MAX>},
    {"get_int16(_)", get_int<int16_t>},
    {"set_uint16(_,_)", bytes_set_uint16},
    {"get_uint16(_)", get_int<uint16_t>},
    {"set_int32(_,_)", set_int<uint32_t, INT32_MIN, INT32_MAX>},
    {"get_int32(_)", get_int<int32_t>},
    {"set_uint32(_,_)", set_int<uint32_t, INT64_MIN, INT64_MAX>},
    {"get_uint32(_)", get_int<uint32_t>},
    {"set_int64(_,_)", set_int<uint64_t, INT64_MIN, INT64_MAX>},
    {"get_int64(_)", get_int<int64_t>},
    {"set_uint64(_,_)", bytes_set_uint64},
    {"get_uint64(_)", get_int<uint64_t>},
    {"set_float32(_,_)", set_float<float>},
    {"get_float32(_)", get_int<float>},
    {"set_float64(_,_)", set_float<double>},
    {"get_float64(_)", get_int<double>},
    {"length_()", bytes_length},
    {"bytes()", bytes_bytes},
    {"set_string(_,_)", bytes_set_string2},
    {"set_string(_,_,_)", bytes_set_string3},
    {"get_string(_,_)", bytes_get_string},
};

// Takes the table by reference so that its entry count is deduced and cannot drift from the array.
template <size_t N>
WrenForeignMethodFn lookup(const MethodEntry (&table)[N], const char* signature) {
  return find_method(table, (int)N, signature);
}

}  // namespace

// Returns null for a class name that is not one of the three.
WrenForeignMethodFn bind_bytes(const char* class_name, const char* signature) {
  if (std::strcmp(class_name, "Floats") == 0) return lookup(kFloats, signature);
  if (std::strcmp(class_name, "Uint16") == 0) return lookup(kUint16, signature);
  if (std::strcmp(class_name, "Bytes") == 0) return lookup(kBytes, signature);
  return nullptr;
}

WrenForeignClassMethods bind_bytes_class(const char* class_name) {
  // Value-initialized, so an unknown class name yields null for both functions.
  WrenForeignClassMethods m{};
  if (std::strcmp(class_name, "Floats") == 0) {
    m.allocate = floats_allocate;
    m.finalize = floats_finalize;
  } else if (std::strcmp(class_name, "Uint16") == 0) {
    m.allocate = uint16_allocate;
    m.finalize = uint16_finalize;
  } else if (std::strcmp(class_name, "Bytes") == 0) {
    m.allocate = bytes_allocate;
    m.finalize = bytes_finalize;
  }
  return m;
}

// Hands out the array's own storage, not a copy. The pointer goes stale once the array is resized
// or finalized, so it must not be kept across script calls. A wrong type returns false without
// aborting, leaving the message to the caller.
bool floats_view(WrenVM* vm, int slot, FloatsView& out) {
  auto* f = static_cast<Floats*>(wrenGetSlotForeignOf(vm, slot, floats_allocate));
  if (!f) return false;
  out = FloatsView{f->data, f->size, f->capacity};
  return true;
}

// Accepts a Uint16 as well, which works without conversion because its length is already in bytes.
// The view's pointer is null for an empty object.
bool bytes_view(WrenVM* vm, int slot, BytesView& out) {
  if (auto* b = static_cast<Bytes*>(wrenGetSlotForeignOf(vm, slot, bytes_allocate))) {
    out = BytesView{b->data, b->length};
    return true;
  }
  if (auto* u = static_cast<Uint16s*>(wrenGetSlotForeignOf(vm, slot, uint16_allocate))) {
    out = BytesView{reinterpret_cast<uint8_t*>(u->data), u->length};
    return true;
  }
  return false;
}

// Replaces the contents with a copy of `data`. False means either a wrong type or a failed
// allocation, and in both cases the object is unchanged. The old block is freed only after
// copying, so `data` may point into it.
bool bytes_take(WrenVM* vm, int slot, const uint8_t* data, uint64_t length) {
  auto* b = static_cast<Bytes*>(wrenGetSlotForeignOf(vm, slot, bytes_allocate));
  if (!b) return false;
  uint8_t* copy = nullptr;
  if (length) {
    copy = static_cast<uint8_t*>(std::malloc((size_t)length));
    if (!copy) return false;
    std::memcpy(copy, data, (size_t)length);
  }
  std::free(b->data);
  b->data = copy;
  b->length = length;
  return true;
}

}  // namespace vexa::script

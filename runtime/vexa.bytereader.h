#pragma once
// A read cursor over a little-endian byte buffer. Binary readers (settings
// items, compiled blocks, asset records) take fixed-size values at the cursor
// and advance it. The reader knows the buffer's length: a read that would go
// past the end reads nothing, leaves the cursor where it was and returns false,
// so a truncated or corrupt record can be rejected instead of read out of
// bounds.

#include "vx/memory.h"
#include "vx/types.h"

#include <bit>
#include <cstring>
#include <type_traits>

namespace vexa {

static_assert(std::endian::native == std::endian::little,
              "binary records are little-endian and read by plain copies");

struct ByteReader {
  u64 offset = 0;              // bytes consumed so far
  const u8* data = nullptr;    // the buffer's first byte
  u64 length = 0;              // bytes in the buffer

  ByteReader() = default;
  ByteReader(const void* bytes, u64 size) : offset(0), data((const u8*)bytes), length(bytes ? size : 0) {}

  // Bytes left after the cursor.
  u64 remaining() const { return offset < length ? length - offset : 0; }
  // Whether `n` more bytes can be read.
  bool has(u64 n) const { return n <= remaining(); }
  // The byte at the cursor (valid while has(1)).
  const u8* cursor() const { return data + offset; }

  // Copies a fixed-size value (bytewise, so unaligned positions are fine).
  template <typename T>
  bool read(T& out) {
    static_assert(std::is_trivially_copyable_v<T>);
    if (!has(sizeof(T))) return false;
    std::memcpy(&out, data + offset, sizeof(T));
    offset += sizeof(T);
    return true;
  }
  // Reads a value without advancing.
  template <typename T>
  bool peek(T& out) const {
    static_assert(std::is_trivially_copyable_v<T>);
    if (!has(sizeof(T))) return false;
    std::memcpy(&out, data + offset, sizeof(T));
    return true;
  }

  // Copies `n` bytes out.
  bool bytes(void* out, u64 n) {
    if (!has(n)) return false;
    if (n) std::memcpy(out, data + offset, n);
    offset += n;
    return true;
  }
  // Advances by `n` bytes.
  bool skip(u64 n) {
    if (!has(n)) return false;
    offset += n;
    return true;
  }

  // Copies a text of `size` bytes at the cursor into a new NUL-terminated
  // string from `allocator` (alignment 8, tag "string") and advances by the
  // size rounded up to a multiple of `alignment` (1 or more). The caller owns
  // the text. Null, with the cursor unchanged, when the text or its padding
  // would run past the end of the buffer.
  char* string(vx::Allocator& allocator, u32 size, u8 alignment) {
    const u64 align = alignment ? alignment : 1;
    const u64 step = ((u64)size + align - 1) / align * align;
    if (!has(step) || size == 0xFFFFFFFFu) return nullptr;
    char* text = (char*)allocator.allocate(size + 1, 8, __FILE__, "string", __LINE__);
    if (!text) return nullptr;
    if (size) std::memcpy(text, data + offset, size);
    text[size] = 0;
    offset += step;
    return text;
  }
};

}  // namespace vexa

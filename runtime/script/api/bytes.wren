// vexa: bytes — raw numeric storage outside the script heap: Floats (a
// growable float array, also a 4x4 matrix), Uint16 (fixed 16-bit values) and
// Bytes (a fixed byte buffer with little-endian typed access).
foreign class Floats {
  construct new(count) {}
  foreign resize(count)
  foreign get(index)
  foreign set(index, value)
  foreign set(list)
  foreign set(list, at, from, count)
  foreign length_()
  foreign capacity_()
  foreign size_()
  foreign ortho(left, top, right, bottom, near, far)
  foreign perspective(fov, aspect, near, far)
  foreign transform(x, y, z, rx, ry, rz, sx, sy, sz)
  length { length_() }
  capacity { capacity_() }
  size { size_() }
}

foreign class Uint16 {
  construct new(count) {}
  foreign get(index)
  foreign set(index, value)
  foreign set(list)
  foreign set(list, at, from, count)
  foreign length_()
  length { length_() }
  count { length_() / 2 }
}

foreign class Bytes {
  construct new(length) {}
  foreign set_from(other)
  // Copies `length` bytes of `other` into these at `at` (from `other`'s
  // start, or from `from`); the two may be the same Bytes.
  foreign copy(other, at, length)
  foreign copy(other, to, from, length)
  foreign clear()
  foreign get(offset)
  foreign set(offset, value)
  foreign get_int8(offset)
  foreign set_int8(offset, value)
  foreign set_uint8(offset, value)
  foreign get_int16(offset)
  foreign set_int16(offset, value)
  foreign get_uint16(offset)
  foreign set_uint16(offset, value)
  foreign get_int32(offset)
  foreign set_int32(offset, value)
  foreign get_uint32(offset)
  foreign set_uint32(offset, value)
  foreign get_int64(offset)
  foreign set_int64(offset, value)
  foreign get_uint64(offset)
  foreign set_uint64(offset, value)
  foreign get_float32(offset)
  foreign set_float32(offset, value)
  foreign get_float64(offset)
  foreign set_float64(offset, value)
  foreign length_()
  foreign bytes()
  foreign set_string(offset, text)
  foreign set_string(offset, text, length)
  foreign get_string(offset, length)
  length { length_() }
}

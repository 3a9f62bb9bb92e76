// Floats, Uint16 and Bytes: element access, matrices, typed little-endian
// values, copies, and the calls that must abort instead of touching memory
// outside the storage.
#include "modules_fixture.h"

namespace {

using BytesModule = ModulesTest;
// Goes in front of the scripts below and is the `imports` argument of error_of. It ends in a
// newline, so the script text that follows begins on a line of its own.
const char* kImport = "import \"vexa: bytes\" for Floats, Uint16, Bytes\n";

TEST_F(BytesModule, FloatsStartAtZeroAndRoundToFloat) {
  // `size` counts elements and `length` counts bytes, four to an element: 3 gives 12, and after
  // the set 5 gives 20. Setting a list of five into an array of three grows the array. Elements
  // are stored as floats, so 2.5 comes back exactly, while 0.1 returns as the nearest float, which
  // differs from the script's double 0.1 and makes the comparison false.
  const std::string out = run_ok(std::string(kImport) +
                                 "var f = Floats.new(3)\n"
                                 "Sys.print([f.get(0), f.get(1), f.get(2), f.size, f.length])\n"
                                 "f.set([1, 2.5, 0.1, 4, 5])\n"
                                 "Sys.print([f.size, f.length, f.get(1), f.get(2) == 0.1])\n");
  EXPECT_EQ(out, "[0, 0, 0, 3, 12]\n[5, 20, 2.5, false]\n");
}

TEST_F(BytesModule, ResizeClearsNewElements) {
  // Grow, write, shrink, then grow past the old size: the regrown elements are
  // zero, not what was written before.
  const std::string out = run_ok(std::string(kImport) +
                                 "var f = Floats.new(2)\n"
                                 "f.resize(40)\n"
                                 "for (i in 0...40) f.set(i, 7)\n"
                                 "f.resize(1)\n"
                                 "f.resize(40)\n"
                                 "var sum = 0\n"
                                 "for (i in 1...40) sum = sum + f.get(i)\n"
                                 "Sys.print([f.get(0), sum])\n");
  // Element 0 lies inside the shrunken size of 1 and keeps its 7. The range `1...40` leaves out
  // 40, so the sum covers elements 1 to 39; stale values there would give 39 * 7 = 273 instead of
  // 0.
  EXPECT_EQ(out, "[7, 0]\n");
}

TEST_F(BytesModule, SetRangeGrowsFirstThenChecksTheList) {
  // The arguments after the list are the position in the array, the position in the list and the
  // count. The first call needs 2 + 4 = 6 elements, so the array grows from 3 to 6 before the list
  // of three proves too short, and the failed call leaves the new size behind. The second copies
  // list elements 1 to 3 (8, 7, 6) to array elements 1 to 3, so element 0 is still zero.
  const std::string out = run_ok(std::string(kImport) +
                                 "var f = Floats.new(3)\n"
                                 "Sys.print(Fiber.new { f.set([1, 2, 3], 2, 0, 4) }.try())\n"
                                 "Sys.print(f.size)\n"
                                 "f.set([9, 8, 7, 6], 1, 1, 3)\n"
                                 "Sys.print([f.get(0), f.get(1), f.get(2), f.get(3)])\n",
                                 "m2");
  EXPECT_EQ(out, "insufficient elements in source list\n6\n[0, 8, 7, 6]\n");
}

// A script body that must abort, and the exact text of the error it must raise.
struct AbortCase {
  const char* body;
  const char* message;
};

TEST_F(BytesModule, OutOfRangeCallsAbortTheFiber) {
  // Many of these cases sit one step past the limit: on 8 bytes, get_int32(5) would end at 5 + 4 =
  // 9, set_float64(1) at 1 + 8 = 9 and get_string(4, 5) at 9. Uint16 keeps its size where Floats
  // grows, so a list of five into four elements is an error. Copies are checked against both ends:
  // position 6 plus 4 bytes passes the 8 of the target, and a source of 2 bytes cannot supply 4. A
  // copy of zero bytes is refused too.
  const AbortCase cases[] = {
      {"Floats.new(3).get(3)", "index out of range for floats"},
      {"Floats.new(3).get(-1)", "index out of range for floats"},
      {"Floats.new(3).set(3, 1)", "index out of range for floats"},
      {"Floats.new(3).get(\"a\")", "Floats index expects a number"},
      {"Floats.new(3).set(7)", "Floats.set expects a list"},
      {"Floats.new(3).set([1, \"x\"])", "list element expects a number"},
      {"Uint16.new(4).set([1, 2, 3, 4, 5])", "Uint16 array is too small to contain list."},
      {"Uint16.new(4).set([1, 2], 3, 0, 2)", "Trying to write into array out of bounds."},
      {"Uint16.new(4).set([1, 2], 0, 1, 2)", "Trying to read from list out of bounds."},
      {"Uint16.new(4).get(4)", "index out of range for Uint16"},
      {"Uint16.new(4).set(-1, 0)", "index out of range for Uint16"},
      {"Bytes.new(8).set_uint16(7, 1)", "trying to write out of bounds in bytes!"},
      {"Bytes.new(8).get_string(8, 1)", "index out of range for bytes"},
      {"Bytes.new(8).get_string(4, 5)", "index out of range for bytes"},
      {"Bytes.new(8).get_int32(5)", "index out of range for bytes"},
      {"Bytes.new(8).set_float64(1, 0)", "index out of range for bytes"},
      {"Bytes.new(8).set(8, 0)", "index out of range for bytes"},
      {"Bytes.new(8).get(-1)", "index out of range for bytes"},
      {"Bytes.new(8).set_string(6, \"abc\")", "index out of range for bytes"},
      {"Bytes.new(8).set_string(0, \"abc\", 4)", "Bytes.set_string length expects an integer from 0 to 3, got 4"},
      {"Bytes.new(8).copy(Bytes.new(4), 6, 4)", "copy out of range for bytes"},
      {"Bytes.new(8).copy(Bytes.new(2), 0, 4)", "copy out of range for bytes"},
      {"Bytes.new(8).copy(Bytes.new(8), 0, 6, 4)", "copy out of range for bytes"},
      {"Bytes.new(8).copy(Bytes.new(8), 0, 0, 0)", "copy out of range for bytes"},
      {"Bytes.new(8).copy(Floats.new(8), 0, 4)", "expected a Bytes argument"},
      {"Bytes.new(-1)", "Bytes length expects an integer from 0 to 2147483648, got -1"},
      {"Bytes.new(8).set_int32(0, 1/0)", "Bytes value expects an integer from -2147483648 to 2147483647, got inf"},
  };
  // error_of gives each body its own module and fiber, so one abort does not end the loop. A body
  // that raises nothing yields an empty string, which differs from every message in the table and
  // fails here with the body printed.
  for (const AbortCase& c : cases) EXPECT_EQ(error_of(kImport, c.body), c.message) << c.body;
}

TEST_F(BytesModule, TypedValuesAreLittleEndian) {
  // Plain `get` is signed: -1 as int32 fills four bytes with 0xff, which read back as 4294967295
  // or as -1 each. Finite values too large for an unsigned type keep their low bits, so 65537
  // stored as uint16 is 1 and 4294967296 + 5 as uint32 is 5. The float 0.5 is 0x3f000000, whose
  // top byte 0x3f (63) lands at the highest offset, 7.
  const std::string out = run_ok(std::string(kImport) +
                                 "var b = Bytes.new(8)\n"
                                 "b.set_int32(0, -1)\n"
                                 "Sys.print([b.get_uint32(0), b.get_int8(3), b.get(0)])\n"
                                 "b.set_uint16(6, 65537)\n"
                                 "Sys.print([b.get_uint16(6), b.get_int8(6), b.get_int8(7)])\n"
                                 "b.set_int16(0, -2)\n"
                                 "Sys.print([b.get_int16(0), b.get_uint16(0)])\n"
                                 "b.set_uint32(0, 4294967296 + 5)\n"
                                 "Sys.print(b.get_uint32(0))\n"
                                 "b.set_int64(0, -3)\n"
                                 "Sys.print(b.get_int64(0))\n"
                                 "b.set_float64(0, 0.1)\n"
                                 "Sys.print(b.get_float64(0) == 0.1)\n"
                                 "b.set_float32(4, 0.5)\n"
                                 "Sys.print([b.get_float32(4), b.get(7), b.get(6)])\n"
                                 "b.set_uint64(0, 18446744073709549568)\n"
                                 "Sys.print([b.get(0), b.get(1), b.get(7), b.get_uint64(0) == 18446744073709549568])\n");
  // The last row stores 2^64 - 2048, the largest double below 2^64. Its bits are
  // 0xfffffffffffff800, so byte 0 is 0, byte 1 is 0xf8 (-8 when signed) and byte 7 is 0xff (-1).
  EXPECT_EQ(out, "[4294967295, -1, -1]\n[1, 1, 0]\n[-2, 65534]\n5\n-3\ntrue\n[0.5, 63, 0]\n[0, -8, -1, true]\n");
}

// A NaN read from bytes may carry any bits, among them the bits the VM
// gives null, true or an object; it must come out as a plain NaN number.
TEST_F(BytesModule, NaNsWithAnyBitsReadAsPlainNaN) {
  // Each double is put together from its low 32 bits at offset 0, the middle 16 at offset 4 and
  // the top 16 at offset 6, the order in which a little-endian double lies in memory. `show` asks
  // what a mistaken tag would get wrong: whether the value is a Num, is NaN, differs from itself
  // and prints as nan.
  const std::string out = run_ok(std::string(kImport) +
                                 "var b = Bytes.new(8)\n"
                                 "var show = Fn.new { |x| Sys.print([x is Num, x.isNan, x == x, \"%(x)\"]) }\n"
                                 // Little-endian doubles: 7ffc000000000001 (the null tag),
                                 // 7ffc000000000003 (true), fffc000000001000 (an object).
                                 "for (bits in [[1, 0, 0x7ffc], [3, 0, 0x7ffc], [0x1000, 0, 0xfffc]]) {\n"
                                 "  b.set_uint32(0, bits[0])\n"
                                 "  b.set_uint16(4, bits[1])\n"
                                 "  b.set_uint16(6, bits[2])\n"
                                 "  show.call(b.get_float64(0))\n"
                                 "}\n"
                                 // A float NaN whose payload reaches those bits once widened.
                                 "b.set_uint32(0, 0xffffffff)\n"
                                 "show.call(b.get_float32(0))\n"
                                 "var m = {}\n"
                                 "m[b.get_float32(0)] = 1\n"
                                 "Sys.print(m.count)\n");
  // Four equal rows, three from doubles and one from the float. The final 1 shows that such a NaN
  // is also accepted as a map key.
  EXPECT_EQ(out,
            "[true, true, false, nan]\n[true, true, false, nan]\n[true, true, false, nan]\n"
            "[true, true, false, nan]\n1\n");
}

TEST_F(BytesModule, StringsAndCopies) {
  // With the length 2, set_string writes only "ab", so byte 2 keeps its zero from creation. The
  // copy of `b` onto itself moves bytes 4 to 7 to 0 to 3 within one storage. After clear, get(7)
  // still works: the bytes are zeroed but the length stays 8.
  const std::string out = run_ok(std::string(kImport) +
                                 "var b = Bytes.new(8)\n"
                                 "var src = Bytes.new(4)\n"
                                 "src.set_string(0, \"wxyz\")\n"
                                 "b.copy(src, 4, 4)\n"
                                 "b.set_string(0, \"abcdef\", 2)\n"
                                 "Sys.print(b.get_string(4, 4))\n"
                                 "Sys.print(b.get_string(0, 2))\n"
                                 "Sys.print([b.get(2), b.bytes().count])\n"
                                 "b.copy(b, 0, 4, 4)\n"
                                 "Sys.print(b.get_string(0, 8))\n"
                                 "b.clear()\n"
                                 "Sys.print([b.get(0), b.get(7)])\n");
  EXPECT_EQ(out, "wxyz\nab\n[0, 8]\nwxyzwxyz\n[0, 0]\n");
}

TEST_F(BytesModule, SetFromCopiesOtherAndSelfSafely) {
  // Setting from itself must not lose the content, as would happen if the target were emptied or
  // reallocated before the source was read. Then `b` grows from 2 bytes to the 4 of its source.
  // Writing 90 ("Z") into `a` afterwards leaves `b` at "abcd", so the two share no storage.
  const std::string out = run_ok(std::string(kImport) +
                                 "var a = Bytes.new(4)\n"
                                 "a.set_string(0, \"abcd\")\n"
                                 "a.set_from(a)\n"
                                 "Sys.print([a.length, a.get_string(0, 4)])\n"
                                 "var b = Bytes.new(2)\n"
                                 "b.set_from(a)\n"
                                 "a.set(0, 90)\n"
                                 "Sys.print([b.length, b.get_string(0, 4), a.get_string(0, 4)])\n");
  EXPECT_EQ(out, "[4, abcd]\n[4, abcd, Zbcd]\n");
}

TEST_F(BytesModule, Matrices) {
  // ortho turns the empty array into 16 floats, stored by columns with the translation in 12 to
  // 14. It maps x = 800 to 1 and y = 600 to -1, so y points down and element 5 is -2 / 600. For
  // perspective with 90 degrees, aspect 2, near 1 and far 3, element 5 is 1 / tan(45°) = 1,
  // element 0 is 1 / 2, element 10 is -(3 + 1) / (3 - 1) = -2 and element 14 is -2 * 3 * 1 / (3 -
  // 1) = -3.
  const std::string out = run_ok(std::string(kImport) +
                                 "var m = Floats.new(0)\n"
                                 "m.ortho(0, 0, 800, 600, -1, 1)\n"
                                 "Sys.print([m.size, (m.get(0) * 800 + m.get(12) - 1).abs < 1e-6, (m.get(5) * 600 + m.get(13) + 1).abs < 1e-6, (m.get(5) + 2 / 600).abs < 1e-7])\n"
                                 "m.perspective(90, 2, 1, 3)\n"
                                 "Sys.print([m.get(11), m.get(15), (m.get(5) - 1).abs < 1e-6, (m.get(0) - 0.5).abs < 1e-6, m.get(10), m.get(14)])\n"
                                 "m.transform(1, 2, 3, 0, 0, Num.pi / 2, 2, 3, 4)\n"
                                 "Sys.print([m.get(12), m.get(13), m.get(14), m.get(15)])\n"
                                 "Sys.print([m.get(0).abs < 1e-6, (m.get(1) - 2).abs < 1e-6, (m.get(4) + 3).abs < 1e-6, m.get(10)])\n");
  // The transform turns a quarter circle about z after scaling by 2, 3 and 4: the x axis becomes
  // (0, 2, 0) and the y axis (-3, 0, 0). Those elements are compared with a tolerance because pi /
  // 2 is not exact.
  EXPECT_EQ(out, "[16, true, true, true]\n[-1, 0, true, true, -2, -3]\n[1, 2, 3, 1]\n[true, true, true, 4]\n");
}

}  // namespace

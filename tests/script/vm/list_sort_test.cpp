// List.sort on inputs that defeat a plain quicksort (sorted, reversed, all
// equal, organ pipe, few distinct keys): every list comes out ordered with
// its elements kept, in fewer than 4 n log2(n) calls of the comparer, which
// counts its calls and fails the sort past that bound. A comparer that
// answers at random still ends with the same elements.

#include <string>

#include "vm_run_support.h"

namespace {

using vm_run::VmRun;

class ListSort : public VmRun {};

TEST_F(ListSort, HardInputsSortInNLogNComparisons) {
  const std::string source = R"wren(
var n = 4096
var shapes = [
  ["sorted", Fn.new {|i| i }],
  ["reversed", Fn.new {|i| n - i }],
  ["all equal", Fn.new {|i| 7 }],
  ["organ pipe", Fn.new {|i| i < n / 2 ? i : n - i }],
  ["few distinct keys", Fn.new {|i| i % 100 }],
]
var bound = 4 * n * n.log2
for (shape in shapes) {
  var list = []
  var sum = 0
  for (i in 0...n) {
    var value = shape[1].call(i)
    list.add(value)
    sum = sum + value
  }
  var calls = 0
  var fiber = Fiber.new {
    list.sort {|a, b|
      calls = calls + 1
      if (calls > bound) Fiber.abort("more than %(bound) comparisons")
      return a < b
    }
  }
  var error = fiber.try()
  var ordered = true
  var after = 0
  for (i in 0...n) {
    if (i > 0 && list[i] < list[i - 1]) ordered = false
    after = after + list[i]
  }
  Sys.print("%(shape[0]): %(fiber.error == null ? "done" : error), ordered %(ordered), kept %(after == sum && list.count == n)")
}
)wren";
  EXPECT_EQ(output(source),
            "sorted: done, ordered true, kept true\n"
            "reversed: done, ordered true, kept true\n"
            "all equal: done, ordered true, kept true\n"
            "organ pipe: done, ordered true, kept true\n"
            "few distinct keys: done, ordered true, kept true\n");
}

// The comparer decides the order, whatever it answers: a descending one
// sorts descending, and one that answers at random (no consistent order)
// still ends, with every element kept and no index out of bounds.
TEST_F(ListSort, TheComparerDecidesTheOrder) {
  const std::string source = R"wren(
var n = 1000
var list = (0...n).map {|i| (i * 7919) % n }.toList
list.sort {|a, b| a > b }
var descending = true
for (i in 1...n) if (list[i] > list[i - 1]) descending = false
Sys.print(descending)
var state = 1
var coin = Fn.new {
  state = (state * 16807) % 2147483647
  return state % 2 == 0
}
for (size in [0, 1, 2, 3, 4, 7, 100, n]) {
  var items = (0...size).map {|i| i }.toList
  items.sort {|a, b| coin.call() }
  var seen = List.filled(size, false)
  for (item in items) seen[item] = true
  Sys.print("%(size): %(items.count == size && seen.all {|s| s })")
}
)wren";
  EXPECT_EQ(output(source), "true\n0: true\n1: true\n2: true\n3: true\n4: true\n7: true\n100: true\n1000: true\n");
}

}  // namespace

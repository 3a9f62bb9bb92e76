// Operators, iteration and joins that the interpreter and core run natively
// must give what the general methods give.
class Text {
  construct new(s) { _s = s }
  toString { "<%(_s)>" }
}
for (pair in [[7, 3], [-7, 3], [7, -3], [-7, -3], [6, 3], [-6, 3], [0, 5], [-0, 5],
              [7.5, 2], [9007199254740993, 10], [1e300, 7], [5, 0], [5, 1 / 0], [1 / 0, 5]]) {
  var a = pair[0]
  var b = pair[1]
  Sys.print([a % b, a + b, a - b, a * b, a / b, a < b, a > b, a <= b, a >= b, a == b, a != b])
}
Sys.print(1 / (-6 % 3))
Sys.print(1 / (6 % 3))
Sys.print(0 / 0 == 0 / 0)
Sys.print(Fiber.new { 1 + "a" }.try())
Sys.print(Fiber.new { 1 < null }.try())
Sys.print(Fiber.new { "a" % 2 }.try())
Sys.print(Fiber.new { [1, 2].iterate(1.5) }.try())
Sys.print(Fiber.new { [1, 2].iteratorValue(7) }.try())
Sys.print(Fiber.new { (1..3).iterate("x") }.try())
Sys.print([1, 2].iterate(-1))
Sys.print([].iterate(null))
Sys.print((1..3).iterate(null))
Sys.print((5...5).iterate(null))
Sys.print((2..0).iterate(1))
Sys.print((0...2).iterate(1))
Sys.print((0...2.5).iterate(2))
var total = 0
for (i in 3..1) total = total * 10 + i
for (i in 0.5...3) total = total + i
Sys.print(total)
for (x in [1, "b", null]) Sys.write(x)
Sys.print()
Sys.print([1, "b", null, true, false, 2.5].join("--"))
Sys.print([1, "b", null, true, false, 2.5].join())
Sys.print([].join(5))
Sys.print(["only"].join(5))
Sys.print(Fiber.new { [1, 2].join(5) }.try())
Sys.print([Text.new(1), 2, Text.new("x")].join(", "))
Sys.print([Text.new(1), 2].join())
Sys.print((1..5).join("+"))
var big = []
for (i in 0...2000) big.add(i)
var joined = big.join(",")
Sys.print(joined.count)
Sys.print(joined.split(",").count)
Sys.print(joined[-9..-1])
var words = {}
for (i in 1..300) words["w%(i)"] = i
var sum = 0
for (i in 1..300) sum = sum + words["w%(i)"]
Sys.print(sum)
Sys.print("héllo wörld".count)
Sys.print("".count)
Sys.print("a\xffb".count)
// Constant right operands.
for (x in [-7, -0.5, 0, 7, 7.25, 1 / 0]) {
  Sys.print([x % 3, x + 2, x - 2, x * 2, x / 2, x < 7, x > 7, x <= 7, x >= 7, x == 7, x != 7])
  if (x < 0) Sys.write("neg ")
  if (x >= 7) Sys.write("big ")
  if (x == 0) Sys.write("zero ")
  if (x != 0) Sys.write("nonzero ")
  Sys.print(x > 7 ? "above" : "not above")
}
Sys.print(Fiber.new { "a" + 1 }.try())
Sys.print(Fiber.new { null < 1 }.try())
Sys.print([1] == 1)
Sys.print("ab" == "ab")
Sys.print((1..3).contains(2))
var k = 0
while (k < 10) k = k + 3
Sys.print(k)
// Appends return what they add (add) or the list (addCore_).
var appended = []
Sys.print(appended.add(3))
Sys.print(appended.add(null))
Sys.print(appended.addCore_(4) == appended)
for (i in 0...10) appended.add("s%(i)")
Sys.print(appended)
// Subscripts of maps and lists with number keys run inline; every other
// key, index or receiver takes the method, with its errors.
var numbers = {}
for (i in 1..20) numbers[i] = i * i
numbers[-0] = "minus zero"
numbers[0.5] = "half"
Sys.print([numbers[1], numbers[20], numbers[21], numbers[0], numbers[-0], numbers[0.5], numbers[0 / 0]])
Sys.print(numbers[7] = "seven")
Sys.print([numbers[7], numbers.count])
Sys.print(Fiber.new { numbers[[1]] }.try())
Sys.print(Fiber.new { numbers[[1]] = 2 }.try())
Sys.print(numbers["a"] = 3)
var squares = [0, 1, 4, 9]
Sys.print([squares[0], squares[3], squares[-1], squares[1..2]])
Sys.print(squares[2] = "four")
Sys.print(squares[-1] = "last")
Sys.print(squares)
Sys.print(Fiber.new { squares[4] }.try())
Sys.print(Fiber.new { squares[1.5] }.try())
Sys.print(Fiber.new { squares[4] = 1 }.try())
Sys.print(Fiber.new { squares[0 / 0] = 1 }.try())
Sys.print(Fiber.new { squares["x"] }.try())
Sys.print("text"[1])
Sys.print(Fiber.new { 5[0] }.try())
Sys.print(Fiber.new { null[0] = 1 }.try())
var grown = {}
for (i in 0...1000) grown[i * 3] = i
var grownTotal = 0
for (i in 0...1000) grownTotal = grownTotal + grown[i * 3]
Sys.print([grown.count, grownTotal, grown[2997], grown[2998]])
// Removing number keys from maps, and remove(_) on other receivers.
var runMap = {}
for (i in 1..40) runMap[i] = i * 10
var mixed = {0.5: "half", -0: "zero", 2: "two", "s": 3}
Sys.print([runMap.remove(3), runMap.remove(3), runMap.remove(41), runMap.remove(2.5), runMap.remove(0 / 0)])
Sys.print([runMap.remove(-0), runMap.count, runMap[4], runMap[3]])
Sys.print([mixed.remove(0.5), mixed.remove(0), mixed.remove(2), mixed.remove(2), mixed.count])
for (i in 1..40) runMap.remove(i)
Sys.print([runMap.count, runMap.remove(1)])
runMap[7] = 1
Sys.print(runMap)
Sys.print(Fiber.new { mixed.remove([1]) }.try())
Sys.print([[1, 2, 2].remove(2), [1].remove(5), Text.new(1).toString])
class Drawer {
  construct new() {}
  remove(x) { "drawer %(x)" }
}
for (receiver in [Drawer.new(), {1: 9}, [1, 2]]) Sys.print(receiver.remove(1))

// Map primitives, ordered keys and the Map methods of the core source.
var map = {"c": 1, "a": 2, "b": 3}
Sys.print(map.orderedKeys)
Sys.print(map["a"])
Sys.print(map["zz"])
Sys.print(map.count)
Sys.print(map.containsKey("b"))
Sys.print(map.containsKey("q"))
Sys.print(map.remove("a"))
Sys.print(map.remove("a"))
Sys.print(map.orderedKeys)
map["c"] = 10
Sys.print(map.orderedKeys)
map["a"] = 4
Sys.print(map.orderedKeys)
Sys.print(map["c"])
Sys.print(Fiber.new { map[[1]] = 1 }.try())
Sys.print(Fiber.new { map[[1]] }.try())
var keys = {}
keys[1..2] = "range"
keys[Num] = "class"
keys[true] = "bool"
keys[null] = "null"
Sys.print(keys[1..2])
Sys.print(keys[Num])
Sys.print(keys[true])
Sys.print(keys[null])
Sys.print({1: "one"})
Sys.print({})
var sum = 0
for (entry in {"x": 1, "y": 2}) sum = sum + entry.value
Sys.print(sum)
var entry = {"k": "v"}.iteratorValue({"k": "v"}.iterate(null))
Sys.print(entry)
Sys.print(entry.key)
Sys.print({"a": 1}.keys.toList)
Sys.print({"a": 1}.values.toList)
map.clear()
Sys.print(map.count)
Sys.print(map)
Sys.print(Fiber.new { {"a": 1}.keyIteratorValue_(0.5) }.try())
var empty = {"a": 1}
empty.remove("a")
Sys.print(empty.iterate(null))
var big = {}
for (i in 0...100) big[i] = i * i
Sys.print(big.count)
Sys.print(big[99])
for (i in 0...95) big.remove(i)
Sys.print(big.orderedKeys)
var seen = 0
for (key in big.keys) seen = seen + key
Sys.print(seen)
Sys.print(Fiber.new { {"a": 1}.keyIteratorValue_(3) }.try())

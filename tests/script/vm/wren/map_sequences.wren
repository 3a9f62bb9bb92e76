// The key and value sequences of maps: the order of the map's slots, the
// same errors as the map's own methods, and sequences that hold something
// other than a map.
var m = {}
for (i in 1..20) m[i * i] = "v%(i)"
m["s"] = 0.5
m.remove(4)
m.remove(100)
var keys = []
for (k in m.keys) keys.add(k)
var values = []
for (v in m.values) values.add(v)
var entries = []
for (e in m) entries.add("%(e.key)=%(e.value)")
Sys.print(keys)
Sys.print(values)
Sys.print(entries)
Sys.print("%(m.keys.toList)" == "%(keys)")
Sys.print(m.keys.count)
Sys.print(m.values.where {|v| v is String }.count)
Sys.print(m.keys.map {|k| k is Num ? k : 0 }.reduce {|a, b| a + b })

// A run of number keys, with removals the table has not seen.
var run = {}
for (i in 0...50) run[i] = i * 2
for (i in 0...50) if (i % 7 == 3) run.remove(i)
var sum = 0
for (k in run.keys) sum = sum + k + run[k]
Sys.print(sum)
Sys.print(run.values.toList.count)

// The steps asked for one by one.
var seq = m.keys
var it = seq.iterate(null)
Sys.print(it)
Sys.print(seq.iteratorValue(it) == keys[0])
Sys.print(m.values.iteratorValue(it) == values[0])
Sys.print(seq.iterate(1e9))
Sys.print(seq.iterate(-1))
Sys.print({}.keys.iterate(null))

var fiber = Fiber.new { seq.iterate("x") }
fiber.try()
Sys.print(fiber.error)
fiber = Fiber.new { seq.iterate(1.5) }
fiber.try()
Sys.print(fiber.error)
fiber = Fiber.new { seq.iteratorValue(-1) }
fiber.try()
Sys.print(fiber.error)
fiber = Fiber.new { m.values.iteratorValue(1e9) }
fiber.try()
Sys.print(fiber.error)
// An empty slot: the first one the map's iteration steps over.
var empty = 0
var next = m.iterate(null)
while (next == empty) {
  empty = empty + 1
  next = m.iterate(empty - 1)
}
fiber = Fiber.new { seq.iteratorValue(empty) }
fiber.try()
Sys.print(fiber.error)

// Sequences that hold no map pass the question on as the core's bodies do.
class ListKeys is MapKeySequence {
  construct new(list) { super(list) }
}
class NoMap is MapValueSequence {
  construct new() {}
}
class Counted is MapKeySequence {
  construct new(map) {
    super(map)
    _steps = 0
  }
  iterate(n) {
    _steps = _steps + 1
    return super.iterate(n)
  }
  steps { _steps }
}
var lk = ListKeys.new([10, 20, 30])
Sys.print(lk.iterate(null))
Sys.print(lk.iterate(2))
fiber = Fiber.new { lk.iteratorValue(0) }
fiber.try()
Sys.print(fiber.error)
fiber = Fiber.new { NoMap.new().iterate(null) }
fiber.try()
Sys.print(fiber.error)
fiber = Fiber.new { NoMap.new().iteratorValue(0) }
fiber.try()
Sys.print(fiber.error)
var counted = Counted.new(m)
Sys.print("%(counted.toList)" == "%(keys)")
Sys.print(counted.steps)
Sys.print(MapKeySequence.new(run).toList.count)

// Loops that change the map as they go: removals wait for the table, new
// keys grow it, and the loop goes on from its iterator's slot.
var changing = {}
for (i in 1..40) changing[i] = i
var seen = []
for (k in changing.keys) {
  seen.add(k)
  if (k % 4 == 0) changing.remove(k + 1)
  if (k == 8) changing[41] = 41
  if (k == 12) changing["late"] = 0
}
Sys.print(seen)
var valuesSeen = []
for (v in changing.values) {
  valuesSeen.add(v)
  if (v == 3) changing.remove(2)
}
Sys.print(valuesSeen)
var objects = {}
for (i in 0...6) objects[i] = [i]
for (v in objects.values) v.add(v[0] * 10)
Sys.print(objects.values.toList)

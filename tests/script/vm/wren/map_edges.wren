var m = {}
for (i in 1..200) m["k%(i)"] = i
for (i in 1..150) m.remove("k%(i * 1)")
Sys.print(m.count)
Sys.print(m.keys.toList)
for (i in 1..10) m[i] = i * i
m.remove(3)
m[3] = "back"
m[0.5] = "half"
m[null] = "null"
m[true] = "t"
m[1..2] = "range"
Sys.print(m[1..2])
Sys.print(m.keys.toList)
Sys.print(m.values.toList)
Sys.print(m.containsKey("k151"))
Sys.print(m.containsKey("k150"))
var n = {}
for (i in 1..100) n[i] = i
for (i in 1..100) n.remove(i)
Sys.print(n.count)
n["a"] = 1
Sys.print(n)
var l = []
l.add(1)
l.add(2)
Sys.print(l)
Sys.print("%(1) %(2.5) %(true) %(null) %(-3) %([1, "x"])")
Sys.print([1, 2, 3].join(","))
Sys.print([1.5, "a", 2].join())
var om = {}
for (i in 1..40) om[i] = i
for (i in 1..30) if (i % 3 != 0) om.remove(i)
Sys.print(om.orderedKeys)
om[5] = "again"
om[35] = "update"
for (i in 31..38) om.remove(i)
Sys.print(om.orderedKeys)
for (k in om.orderedKeys) om.remove(k)
Sys.print(om.orderedKeys)
om["z"] = 1
Sys.print(om.orderedKeys)
// A large map's text, and a loop that removes keys of a run as it steps.
var wide = {}
for (i in 0...3000) wide["k%(i)"] = i
var wideText = wide.toString
Sys.print([wideText.count, wideText[0..24], wideText[-14..-1]])
var stepped = {}
for (i in 0...3000) stepped[i] = i
var steps = 0
var order = 0
for (k in stepped.keys) {
  if (k % 2 == 0) stepped.remove(k)
  steps = steps + 1
  order = (order * 31 + k) % 1000003
}
Sys.print([steps, stepped.count, order])

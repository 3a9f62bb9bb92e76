var out = []
for (i in 1..4) out.add(i)
for (i in 4..1) out.add(i)
for (i in 1...4) out.add(i)
for (i in 4...1) out.add(i)
for (i in 1...1) out.add("never")
for (i in 1..1) out.add("once")
for (i in 1.5..4) out.add(i)
for (i in -2..0.5) out.add(i)
for (i in []) out.add("never")
for (i in [7]) out.add(i)
var l = [1, 2, 3]
for (i in l) {
  out.add(i)
  if (l.count < 6) l.add(i * 10)
}
var m = [1, 2, 3, 4, 5]
for (i in m) {
  out.add(i)
  if (m.count > 2) m.removeAt(0)
}
for (c in "abc") out.add(c)
for (k in {1: 2}.keys) out.add(k)
class Seq is Sequence {
  construct new() {}
  iterate(i) { i == null ? 0 : (i < 2 ? i + 1 : false) }
  iteratorValue(i) { "s%(i)" }
}
for (s in Seq.new()) out.add(s)
var f = Fn.new {
  var a = 1
  var b = 2
  var c = 3
  var d = 4
  var e = 5
  var g = 6
  var h = 7
  var k = 8
  for (i in 1..3) out.add(i + a + k)
  for (j in [9, 8]) for (q in 1..2) out.add(j * q)
}
f.call()
Sys.print(out)
// break and continue
var r = []
for (i in 1..10) {
  if (i % 2 == 0) continue
  if (i > 7) break
  r.add(i)
}
Sys.print(r)
// closures capture loop variable
var fns = []
for (i in 1..3) fns.add(Fn.new { i })
Sys.print(fns.map {|f| f.call() }.toList)
Sys.print(1 + 2 * 3 - 4 / 8 % 3)
Sys.print(-7 % 3)
Sys.print(7 % -3)
Sys.print(7.5 % 2)
Sys.print(-0 % 5)
Sys.print(0 % 5)
Sys.print(5 % 0)
Sys.print(1 < 2 && 2 <= 2 && 3 > 2 && 3 >= 3 && 1 == 1 && 1 != 2)
Sys.print("a" + "b")
Sys.print("a" == "a")
Sys.print("a" != "b")
Sys.print([1] == [1])
var x = 10
while (x > 0) x = x - 3
Sys.print(x)
Sys.print(null == 1)
Sys.print(1 == null)
Sys.print(1 == "1")
Sys.print(1 != "1")
Sys.print((1..3).iterate(null))
Sys.print((1..3).iterate(3))
Sys.print([1,2].iterate(1))
Sys.print([1,2].iterate(-1))
Sys.print([1,2].iterate(5))
Sys.print([1,2].iteratorValue(1))
Sys.print((1...1).iterate(null))
var big = 4294967296 * 3 + 5
Sys.print(big % 7)
Sys.print(9007199254740993 % 10)
var fib
fib = Fn.new {|n| n < 2 ? n : fib.call(n - 1) + fib.call(n - 2) }
Sys.print(fib.call(15))
class A {
  static get(n) { n < 2 ? n : get(n - 1) + get(n - 2) }
  construct new(v) { _v = v }
  v { _v }
  +(o) { A.new(_v + o.v) }
  <(o) { _v < o.v }
}
Sys.print(A.get(15))
Sys.print((A.new(1) + A.new(2)).v)
Sys.print(A.new(1) < A.new(2))
for (i in 1..2) Sys.print(i < 2 ? "lt" : "ge")

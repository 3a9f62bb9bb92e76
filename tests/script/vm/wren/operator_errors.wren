var f = Fiber.new { 1 < "a" }
Sys.print(f.try())
var g = Fiber.new {
  for (i in 1..3) i.foo
}
Sys.print(g.try())
var h = Fiber.new { "a" - 1 }
Sys.print(h.try())
var k = Fiber.new { null + 1 }
Sys.print(k.try())
var l = Fiber.new { 1 + null }
Sys.print(l.try())
var m = Fiber.new { 1 < null }
Sys.print(m.try())
var n = Fiber.new {
  for (x in 5) {}
}
Sys.print(n.try())
var o = Fiber.new {
  for (x in null) {}
}
Sys.print(o.try())
class Q {
  construct new() {}
  iterate(x) { x == null ? 1 : false }
}
var p = Fiber.new {
  for (x in Q.new()) {}
}
Sys.print(p.try())
var rec
rec = Fn.new {|n| n == 0 ? 0 : 1 + rec.call(n - 1) }
Sys.print(rec.call(5000))
class D {
  static deep(n) { n == 0 ? 0 : 1 + deep(n - 1) }
}
Sys.print(D.deep(20000))

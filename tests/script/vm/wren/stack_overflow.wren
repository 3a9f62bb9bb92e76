// Unbounded recursion is a runtime error a fiber can catch, through method
// calls and through function calls alike; the stack stays usable after it.
class Deep {
  static down(n) { down(n + 1) }
}
Sys.print(Fiber.new { Deep.down(0) }.try())
var g
g = Fn.new {|n| g.call(n + 1) }
Sys.print(Fiber.new { g.call(0) }.try())
class Count {
  static to(n) { n == 0 ? 0 : 1 + to(n - 1) }
}
Sys.print(Count.to(100000))

// Class creation checks.
Sys.print(Fiber.new {
  class A is 3 {}
}.try())
for (base in [Class, Fiber, Fn, List, Map, Range, String, Bool, Null, Num]) {
  Sys.print(Fiber.new {
    class Sub is base {}
  }.try())
}
Sys.print(Fiber.new {
  class Ok is Object {}
  return Ok.name
}.try())
class WithField {
  construct new() { _a = 1 }
}
Sys.print(Fiber.new {
  foreign class F is WithField {}
}.try())
Sys.print(Fiber.new {
  foreign class NoAllocator {
    construct new() {}
  }
  NoAllocator.new()
}.try())
Sys.print(Fiber.new {
  class G {
    foreign method()
  }
}.try())
Sys.print(Fiber.new {
  foreign class H {}
  class I is H {}
}.try())

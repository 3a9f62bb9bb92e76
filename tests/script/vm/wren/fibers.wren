// Fibers: call, yield, transfer, try, abort and their error texts.
var fiber = Fiber.new {|first|
  Sys.print("got %(first)")
  var second = Fiber.yield(1)
  Sys.print("got %(second)")
  Fiber.yield()
  return "done"
}
Sys.print(fiber.call("a"))
Sys.print(fiber.call("b"))
Sys.print(fiber.isDone)
Sys.print(fiber.call())
Sys.print(fiber.isDone)
Sys.print(Fiber.new { fiber.call() }.try())
var noParam = Fiber.new { "ran" }
Sys.print(noParam.call("ignored"))

var failing = Fiber.new {
  Fiber.abort("boom")
  Sys.print("not reached")
}
Sys.print(failing.try())
Sys.print(failing.error)
Sys.print(failing.isDone)
Sys.print(Fiber.new { failing.call() }.try())

var nullAbort = Fiber.new {
  Fiber.abort(null)
  return "kept going"
}
Sys.print(nullAbort.call())

var numberError = Fiber.new { Fiber.abort(42) }
Sys.print(numberError.try())

var outer = Fiber.new {
  var inner = Fiber.new { 1 + "x" }
  inner.call()
}
Sys.print(outer.try())

Sys.print(Fiber.new { Fiber.current.call() }.try())
Sys.print(Fiber.new { Fiber.new {|a, b| a } }.try())
Sys.print(Fiber.new { Fn.new {|a| a }.call() }.try())
Sys.print(Fiber.new { 1 }.try(2))

var main = Fiber.current
var other = Fiber.new {
  Sys.print("in other")
  main.transfer("back")
}
Sys.print(other.transfer())
var catcher = Fiber.new {
  Fiber.new { Fiber.yield(5) }.call()
}
Sys.print(catcher.call())
Sys.print(Fiber.new { Fn.new {}.call(1, 2) }.try())
var a = Fiber.new { Fiber.yield("from a") }
var b = Fiber.new { a.call() }
Sys.print(b.call())
Sys.print(Fiber.new { a.call() }.try())
var errorTarget = Fiber.new { Sys.print("never") }
var sender = Fiber.new { errorTarget.transferError("sent") }
Sys.print(Fiber.new { sender.call() }.try())

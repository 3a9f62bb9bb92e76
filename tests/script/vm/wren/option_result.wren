// Option and Result.
var ok = Result.ok(5)
Sys.print(ok.isOk)
Sys.print(ok.isErr)
Sys.print(ok)
Sys.print(ok.kind)
Sys.print(ok.value)
Sys.print(ok.get())
Sys.print(ok.get("why"))
var err = Result.err("bad")
Sys.print(err)
Sys.print(err.isErr)
Sys.print(Fiber.new { err.get() }.try())
Sys.print(Fiber.new { err.get("needed it") }.try())
Sys.print(err.getOr(1))
Sys.print(ok.getOr(1))
Sys.print(err.getElse { "fallback" })
Sys.print(ok.getElse { Fiber.abort("never called") })
err.error {|e| Sys.print("error handler got %(e)") }
ok.error {|e| Sys.print("not called") }
ok.then {|v| Sys.print("then got %(v)") }
Sys.print(err.then {|v| Sys.print("not called") } == err)
Sys.print(Result.ok(1) == Result.ok(1))
Sys.print(Result.ok([1]) == Result.ok([1]))
Sys.print(Result.ok(1) == Result.err(1))
var text = "same"
Sys.print(Result.ok(text) == Result.ok(text))
Sys.print(Result.ok(text) == Result.ok("sa" + "me"))
Sys.print(Result.new(1, "x"))
Sys.print(Result.new(7, "x").isOk || Result.new(7, "x").isErr)
Sys.print(Result.new(7, "x"))
Sys.print(Fiber.new { Result.new("0", 1) }.try())
Sys.print(Result.Ok)
Sys.print(Result.Err)
Sys.print(Fiber.new { {}[Result.ok(1)] = 1 }.try())

var some = Option.some(3)
Sys.print(some)
Sys.print(some.isSome)
Sys.print(some.isNone)
var none = Option.none()
Sys.print(none)
Sys.print(none.isNone)
Sys.print(none.value)
Sys.print(Option.new(0, 7).value)
Sys.print(Option.new(1, 7).value)
Sys.print(Fiber.new { Option.new(null, 7) }.try())
some.get {|v| Sys.print("some %(v)") }
none.get {|v| Sys.print("not called") }
none.or_else {|v| Sys.print("or_else %(v)") }
Sys.print(Option.some(1) == Option.some(1))
Sys.print(Option.none() == Option.none())
Sys.print(Option.Some)
Sys.print(Option.None)
Sys.print(Fiber.new {
  class Sub is Result {}
}.try())
Sys.print(Fiber.new {
  class Sub is Option {}
}.try())

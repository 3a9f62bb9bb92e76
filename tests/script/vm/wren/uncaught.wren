// An uncaught runtime error reports the failing line and every frame of a
// named module, innermost first.
class Thrower {
  static fail(value) {
    return value.missing
  }
}
var call = Fn.new {|v|
  Thrower.fail(v)
}
Sys.print("before")
call.call(3)
Sys.print("not reached")

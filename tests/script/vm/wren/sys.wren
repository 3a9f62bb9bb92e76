// Sys: output, stack inspection, call handles and collection.
Sys.write("a")
Sys.write(1)
Sys.print()
Sys.printAll([1, "b", null])
Sys.writeAll(["x", "y"])
Sys.print()
class BadString {
  construct new() {}
  toString { 42 }
}
Sys.print(BadString.new())
Sys.print(Sys.print("returned"))
class Inspect {
  static trace() { Sys.stackTrace() }
  static caller() { Sys.stackCaller() }
}
var trace = null
[1].each {|n| trace = Inspect.trace() }
Sys.print(trace.count)
Sys.print(trace[0]["module"])
Sys.print(trace[0]["method"])
Sys.print(trace[0]["line"])
Sys.print(trace[1]["method"])
Sys.print(trace[2]["method"])
Sys.print(trace[0].orderedKeys)
Sys.print(Inspect.caller())
Sys.print(Sys.stackCaller())
var handle = Sys.makeCallHandle("[_]=(_)")
var list = [1, 2]
Sys.print(Sys.callHandle(handle, list, 0, "set"))
Sys.print(list)
Sys.print(Sys.call(list, "[_]", 1, null))
Sys.print(Sys.call(list, "count", null, null))
Sys.print(Sys.call("abc", "+(_)", "def", null))
Sys.print(Fiber.new { Sys.callHandle(1, list, 0, 1) }.try())
Sys.print(Fiber.new { Sys.callHandle(Fn.new {}, list, 0, 1) }.try())
Sys.print(Fiber.new { Sys.call(list, 1, 0, 1) }.try())
Sys.print(Fiber.new { Sys.call(list, "f(_,_,_)", 0, 1) }.try())
Sys.print(Fiber.new { Sys.makeCallHandle(1) }.try())
Sys.print(Sys.makeCallHandle("count"))
Sys.print(Sys.gc())
Sys.print(Sys.gcBytesAllocated() > 0)
Sys.print(Sys.clock >= 0)
Sys.printStackTrace()
Sys.print(Fiber.new { 1.nope }.try())
Sys.print(Fiber.new { Num.nope() }.try())
Sys.print(Fiber.new { 1 is 2 }.try())

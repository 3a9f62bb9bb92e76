// Numbers, strings, variables, control flow, closures and upvalues.
Sys.print(1 + 2 * 3)
Sys.print(10 / 4)
Sys.print(-7 % 3)
Sys.print(1e15)
Sys.print(-0)
Sys.print(0.1)
Sys.print(1 / 3)
Sys.print(2.pow(63))
Sys.print(1 / 0)
Sys.print(-1 / 0)
Sys.print(0 / 0)
var name = "world"
Sys.print("hello %(name)! %(1 + 1)")
var i = 0
while (i < 3) {
  i = i + 1
  if (i == 2) continue
  Sys.write(i)
}
Sys.print()
for (n in 1..3) Sys.write(n)
Sys.print()
var counter = Fn.new {
  var count = 0
  return Fn.new { count = count + 1 }
}.call()
counter.call()
counter.call()
Sys.print(counter.call())
var fns = []
for (k in 1..3) fns.add(Fn.new { k * 10 })
Sys.print(fns.map {|f| f.call() }.toList)
var one = Fn.new {|a| a }
Sys.print(one.call(1, 2, 3))
Sys.print(one.arity)
Sys.print(one)
Sys.print(true && false || true)
Sys.print(null == false)
Sys.print(!null)
Sys.print(true.toString + false.toString)
Sys.print(Object.same(1, 1))
Sys.print(This)
var big = 1
for (n in 1..20) big = big * 2
Sys.print(big)
Sys.print(Fn.new {|a, b| a + b }.call(1, 2))
Sys.print("%([1, 2]) and %(true) %(null) %(1.5) %(-0) %("s")")

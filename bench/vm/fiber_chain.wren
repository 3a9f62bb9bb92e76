// Chains of fibers, each calling the next one from inside its own run.
var depth = 100
var chains = 1000
var total = 0
for (c in 1..chains) {
  var next = Fiber.new { c }
  for (i in 1..depth) {
    var callee = next
    next = Fiber.new { callee.call() + 1 }
  }
  total = total + next.call()
}
Sys.print(total)

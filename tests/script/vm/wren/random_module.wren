// The random module: seeded determinism and its helpers.
import "random" for Random
var a = Random.new(12345)
var b = Random.new(12345)
var same = true
for (i in 1..100) {
  if (a.int() != b.int()) same = false
  if (a.float() != b.float()) same = false
}
Sys.print(same)
var inRange = true
var r = Random.new([1, 2, 3])
for (i in 1..1000) {
  var f = r.float()
  if (f < 0 || f >= 1) inRange = false
  var n = r.int(3)
  if (n < 0 || n > 2 || !n.isInteger) inRange = false
  var m = r.int(5, 8)
  if (m < 5 || m >= 8) inRange = false
  var g = r.float(2, 4)
  if (g < 2 || g >= 4) inRange = false
}
Sys.print(inRange)
var cyclic = Random.new([1, 2, 3])
var full = Random.new([1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1])
Sys.print(cyclic.int() == full.int())
var list = [1, 2, 3, 4, 5]
var sample = r.sample(list, 5)
sample.sort()
Sys.print(sample)
Sys.print(r.sample(list, 2).count)
Sys.print(list.contains(r.sample(list)))
var big = (1..100).toList
var picked = r.sample(big, 3)
Sys.print(picked.count)
Sys.print(picked[0] != picked[1] && picked[1] != picked[2] && picked[0] != picked[2])
var shuffled = [1, 2, 3, 4, 5, 6]
r.shuffle(shuffled)
shuffled.sort()
Sys.print(shuffled)
r.shuffle([])
Sys.print(Fiber.new { Random.new([]) }.try())
Sys.print(Fiber.new { Random.new("ab") }.try())
Sys.print(Fiber.new { Random.new(true) }.try())
Sys.print(Fiber.new { r.sample([]) }.try())
Sys.print(Fiber.new { r.sample([1], 2) }.try())
Sys.print(Random.new().float() < 1)
var known = Random.new([1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16])
Sys.print(known.int())
Sys.print(known.int())

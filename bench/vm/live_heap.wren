// A game's heap: about 80 MB of small lists, strings and maps kept alive (the
// lists of the last 50 frames) while each frame makes 5,000 more.
var keep = List.filled(50, null)
for (n in 0...2400) {
  var l = []
  for (i in 0...5000) l.add([i, "s%(i)", {"k": i}])
  keep[n % 50] = l
}
var total = 0
for (l in keep) total = total + l.count + l[4999][2]["k"]
Sys.print("kept %(total)")

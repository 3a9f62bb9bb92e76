// Ten times the work of string_replace: 100,000 occurrences, 3,000 times over.
var text = "abx" * 100000
var total = 0
for (i in 1..3000) {
  var replaced = text.replace("x", "yz")
  total = total + replaced.byteCount_
}
Sys.print(total)

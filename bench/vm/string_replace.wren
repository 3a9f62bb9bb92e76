// 10,000 occurrences replaced in one text, 3,000 times over.
var text = "abx" * 10000
var total = 0
for (i in 1..3000) {
  var replaced = text.replace("x", "yz")
  total = total + replaced.byteCount_
}
Sys.print(total)

// A 16-byte text repeated 2,000 times, 60,000 times over.
var total = 0
for (i in 1..60000) {
  var text = "abcdefghijklmnop" * 2000
  total = total + text.byteCount_
}
Sys.print(total)

// Ten times the work of string_repeat: 20,000 repeats, 60,000 times over.
var total = 0
for (i in 1..60000) {
  var text = "abcdefghijklmnop" * 20000
  total = total + text.byteCount_
}
Sys.print(total)

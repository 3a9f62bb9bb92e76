var n = 1000000
var map = {}
for (i in 1..n) map[i] = i
var sum = 0
for (i in 1..n) sum = sum + map[i]
var removed = 0
var i = 3
while (i <= n) {
  if (map.remove(i) != null) removed = removed + 1
  i = i + 3
}
var keySum = 0
var valueSum = 0
for (key in map.keys) {
  keySum = keySum + key
  valueSum = valueSum + map[key]
}
Sys.print(sum)
Sys.print(removed)
Sys.print(map.count)
Sys.print(keySum == valueSum)
Sys.print(keySum)

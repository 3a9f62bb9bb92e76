var list = []
for (i in 0...1000000) list.add(i)
var sum = 0
for (i in list) sum = sum + i
var j = 0
var count = 0
while (j < 2000000) {
  count = count + j % 7
  j = j + 1
}
Sys.print(sum)
Sys.print(count)

var map = {}
for (i in 1..100000) map["key%(i)"] = i
var sum = 0
for (i in 1..100000) sum = sum + map["key%(i)"]
for (i in 1..1000) map.remove("key%(i * 7)")
var parts = []
for (i in 0...100000) parts.add(i.toString)
var text = parts.join(",")
Sys.print(sum)
Sys.print(map.count)
Sys.print(text.count > 0)

import "m" for A as B, C
var x = [1, 2, {"a": 3}]
for (i in 1..3) {
  if (i > 1) break else continue
}
while (x) {
  x = x ? null : "s%(x)t"
}

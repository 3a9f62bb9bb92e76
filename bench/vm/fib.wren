class Fib {
  static get(n) {
    if (n < 2) return n
    return get(n - 1) + get(n - 2)
  }
}
var total = 0
for (i in 1..5) total = total + Fib.get(27)
Sys.print(total)

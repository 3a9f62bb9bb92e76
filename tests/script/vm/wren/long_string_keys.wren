// Long Strings (hashed on first use) as map keys and in equality: the same
// text made by every route finds one entry, a text one byte apart another.
var unit = "abcdefghij"
var routes = [
  Fn.new { unit * 40 },
  Fn.new {
    var s = ""
    for (i in 0...40) s = s + unit
    return s
  },
  Fn.new { (0...40).map { unit }.join() },
  Fn.new { ("%(unit * 20)" + "%(unit * 20)") },
  Fn.new { (unit * 41)[0...400] },
  Fn.new { (unit * 41)[10..-1] },
  Fn.new { (unit * 40).bytes.map {|b| String.fromByte(b) }.join() },
]

var keys = {}
keys[routes[0].call()] = "first"
for (route in routes) {
  var s = route.call()
  Sys.print([s.count, keys[s], keys.containsKey(s), s == routes[0].call(), s != routes[0].call()])
}

// Keys that differ only in their last byte, or only in length.
var near = unit * 39 + "abcdefghiX"
var shorter = unit * 39 + "abcdefghi"
Sys.print([near == routes[0].call(), keys.containsKey(near), keys.containsKey(shorter)])
keys[near] = "near"
keys[shorter] = "shorter"
for (route in routes) keys[route.call()] = "again"
Sys.print([keys.count, keys[routes[3].call()], keys[unit * 39 + "abcdefghiX"], keys[shorter]])
Sys.print(keys.remove(routes[6].call()))
Sys.print([keys.count, keys.containsKey(routes[0].call())])

// A long text used as a key before and after being compared.
var a = unit * 100
var b = unit * 100
Sys.print(a == b)
var set = {a: 1}
Sys.print(set[b])

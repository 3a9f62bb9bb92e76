// Classes, metaclasses, inheritance of instance and static methods.
class A {
  construct new(x) {
    _x = x
  }
  static make() { this.new(7) }
  x { _x }
  describe { "A(%(_x))" }
  toString { describe }
}
class B is A {
  construct new(x, y) {
    super(x)
    _y = y
  }
  describe { "B(%(x), %(_y)) from " + super.describe }
}
var b = B.new(1, 2)
Sys.print(b)
Sys.print(b is A)
Sys.print(b is B)
Sys.print(b is Object)
Sys.print(b is String)
Sys.print(b.type)
Sys.print(B.supertype)
Sys.print(Object.supertype)
Sys.print(B.name)
Sys.print(B.type)
Sys.print(B.type.type)
Sys.print(B.make().x)
Sys.print(B.make().type)
class Counter {
  static count { __count }
  static bump() {
    if (__count == null) __count = 0
    __count = __count + 1
  }
}
Counter.bump()
Counter.bump()
Sys.print(Counter.count)
class Plain {
  construct new() {}
}
Sys.print(Plain.new())
class Shape {
  area { 0 }
  static kind { "shape" }
}
class Square is Shape {
  construct new(s) { _s = s }
  area { _s * _s }
}
Sys.print(Square.new(3).area)
Sys.print(Square.kind)
Sys.print([1, 2].type)
Sys.print(1.type)
Sys.print(Object.name.type)
class Getter {
  value { 1 }
  static make { 2 }
}
var methods = Getter.methods
Sys.print(methods.contains("value"))
Sys.print(methods.contains("static make"))
Sys.print(methods.contains("toString"))
Sys.print(methods.contains("static name"))
Sys.print(methods.contains("make"))
#!author = "me"
class WithAttributes {
  #!tag = 1
  method() {}
}
Sys.print(WithAttributes.attributes.self[null]["author"])
Sys.print(WithAttributes.attributes.methods["method()"][null]["tag"])
Sys.print(Plain.attributes)
Sys.print("<%(b)>")

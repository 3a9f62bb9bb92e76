foreign class P {
  construct new() {}
  foreign static pid(proc: Proc) : Num
}
#group(a = 1, b)
class Q is P {
  #!tag = "x"
  foo {
    return super.foo
  }
  static make(a: List<Num>) { __count = a.count }
}

class A is B {
  #!x = 1
  var s: Num = 1
  construct new(a: Num) { _a = a }
  static count { __count }
  foo(a, b) { a + b * 2 }
  [i]=(v) { _l[i] = v }
  - { 0 }
}

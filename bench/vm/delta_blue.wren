// A constraint-solver-style object workload: chains of variables linked by
// equality constraints, planned and re-executed.
class Variable {
  construct new(name, value) {
    _name = name
    _value = value
    _constraints = []
    _determinedBy = null
    _mark = 0
  }
  value { _value }
  value=(v) { _value = v }
  constraints { _constraints }
  determinedBy { _determinedBy }
  determinedBy=(c) { _determinedBy = c }
  mark { _mark }
  mark=(m) { _mark = m }
  addConstraint(c) { _constraints.add(c) }
}
class Equality {
  construct new(from, to) {
    _from = from
    _to = to
    from.addConstraint(this)
    to.addConstraint(this)
  }
  output { _to }
  input { _from }
  execute() { _to.value = _from.value }
}
class Planner {
  construct new() { _mark = 0 }
  plan(source) {
    _mark = _mark + 1
    var plan = []
    var todo = [source]
    while (todo.count > 0) {
      var v = todo.removeAt(todo.count - 1)
      if (v.mark != _mark) {
        v.mark = _mark
        for (c in v.constraints) {
          if (c.input == v) {
            plan.add(c)
            todo.add(c.output)
          }
        }
      }
    }
    return plan
  }
}
var chain = []
for (i in 0..200) chain.add(Variable.new("v%(i)", 0))
for (i in 0...200) Equality.new(chain[i], chain[i + 1])
var planner = Planner.new()
var total = 0
for (round in 1..300) {
  chain[0].value = round
  var plan = planner.plan(chain[0])
  for (c in plan) c.execute()
  total = total + chain[200].value
}
Sys.print(total)

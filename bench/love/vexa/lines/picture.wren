// 1,000 open polylines of 8 points, 2 points wide, miter joins, butt caps,
// each its own colour.
import "vexa: draw" for Draw, DrawStyle
import "rand" for Rand

class Picture {
  static draws { true }
  construct new(context) {
    _context = context
    var r = Rand.new(2)
    _lines = []
    for (i in 0...1000) {
      var x = 20 + r.next * 760
      var y = 20 + r.next * 560
      var points = []
      for (p in 0...8) {
        points.add([x, y])
        x = x + r.next * 40 - 20
        y = y + r.next * 40 - 20
      }
      var style = DrawStyle.new([r.next, r.next, r.next, 1], 2)
      style.join = Draw.miter
      _lines.add([points, style.list])
    }
  }
  draw() {
    var c = _context
    for (l in _lines) Draw.path(c, l[0], l[1], false)
  }
}

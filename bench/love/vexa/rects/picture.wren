// 10,000 filled rectangles of 4 to 20 points, each its own colour.
import "vexa: draw" for Draw
import "rand" for Rand

class Picture {
  static draws { true }
  construct new(context) {
    _context = context
    var r = Rand.new(1)
    _rects = []
    for (i in 0...10000) {
      _rects.add([r.next * 780, r.next * 580, 4 + r.next * 16, 4 + r.next * 16, [r.next, r.next, r.next, 1]])
    }
  }
  draw() {
    var c = _context
    for (q in _rects) Draw.quad(c, q[0], q[1], 0, q[2], q[3], 0, q[4])
  }
}

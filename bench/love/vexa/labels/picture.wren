// 2,000 text labels ("label N"), DejaVu Sans at 12 points, white.
import "vexa: draw" for Draw
import "rand" for Rand

class Picture {
  static draws { true }
  construct new(context) {
    _context = context
    _white = [1, 1, 1, 1]
    var r = Rand.new(4)
    _labels = []
    // LÖVE places a label's top at y below the window's top; this view's y
    // goes up from the bottom (600 points high) and a text hangs below its
    // y: each label then covers the same pixels as its twin.
    for (i in 0...2000) _labels.add([r.next * 740, 600 - r.next * 584, "label %(i)"])
  }
  draw() {
    var c = _context
    for (l in _labels) Draw.text(c, l[0], l[1], 0, 100, 16, l[2], 12, "bench/font", _white, 0, 0)
  }
}

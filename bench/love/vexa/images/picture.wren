// 10,000 16 x 16 image quads of one 16 x 16 image (bench/quad), at 1:1.
import "vexa: draw" for Draw
import "vexa: render" for Material
import "vexa: assets" for Assets
import "rand" for Rand

class Picture {
  static draws { true }
  construct new(context) {
    _context = context
    _material = Material.create("vexa: material_basis/image")
    Material.set_input(_material, "image.image", [Assets.get_image("bench/quad")])
    _white = [1, 1, 1, 1]
    _uv = [0, 0, 1, 1]
    var r = Rand.new(3)
    _spots = []
    for (i in 0...10000) _spots.add([r.next * 784, r.next * 584])
  }
  draw() {
    var c = _context
    for (s in _spots) Draw.image(c, s[0], s[1], 0, 16, 16, 0, _white, _uv, _material)
  }
}

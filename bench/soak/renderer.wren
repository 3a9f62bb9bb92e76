// The sample game's renderer module: constructed by the engine's Runtime
// before the game starts and ticked after the game every frame.
//
// It draws through a render path of two layers into the window:
//  - the render layer "sample: scene" clears the screen to blue and draws the
//    set's geometry (one triangle, white at the top, with the engine's solid
//    material, whose basis draws in layers named "default");
//  - the pass layer "sample: mask" draws one triangle over the screen with a
//    material that writes only the green channel, in black: where it lands,
//    green is taken out. The pass goes through the same view as the scene, so
//    with the view below it covers the part of the screen right of and above
//    the lines x = -1 and y = -1 and left of x + y = 2 (view units).
// The view shows -2 to 2 on both axes, with the camera at the origin.
// Then the game's draw set (Game.draw_set of the entry module "main", drawn
// through "vexa: draw") goes through a path of one render layer,
// "sample: draw", that keeps what is on screen, with a view in window units:
// (0, 0) at the bottom left, one unit per window point.
// With device "none" the same calls run and nothing is drawn.
import "vexa: render" for Render, Geometry, Material, Image
import "vexa: bytes" for Floats
import "vexa: settings" for Settings

class Renderer {
  construct new() {
    Sys.print("sample / renderer / new")
  }

  // A vertex buffer of the floats, or 0 where the device keeps none.
  static buffer(values) {
    var floats = Floats.new(values.count)
    floats.set(values)
    return Render.create_vertex_buffer(floats, values.count * 4)
  }

  ready() {
    // An image the game can draw into by its name (4 x 4 RGBA8).
    _canvas = Image.create(["sample: canvas", 3, 14, 4, 4, 1, 1, 1, 1, 0])
    if (_canvas != 0) Render.define_resource("sample: canvas", _canvas)

    // The full-screen pass reads the renderer's two-float positions.
    Render.define_vertex_format("sample: fullscreen", [1, "position", 14, 0, 0, 1, 8])
    Material.define("sample: mask green", Renderer.mask_basis)
    _mask = Material.create("sample: mask green")

    _path = Render.create_path()
    var scene = Render.pass([Render.color("target", [0.2, 0.4, 0.8, 1], Render.clear)])
    Render.path_add_render_layer(_path, "sample: scene", ["default"], [],
        Render.render_layer("sample: scene", Render.sort_by_state, 0, "", scene))
    var keep = Render.pass([Render.color("target", [0, 0, 0, 1], Render.load)])
    Render.path_add_pass_layer(_path, "sample: mask", Render.pass_layer(_mask, keep))
    _draw_path = Render.create_path()
    Render.path_add_render_layer(_draw_path, "sample: draw", ["default"], [],
        Render.render_layer("sample: draw", Render.sort_by_state, 0, "", keep))

    // One triangle: position (x, y, z, w), colour, uv and extra per vertex,
    // each in its own buffer as the solid material's vertex format reads them.
    _material = Material.create("vexa: material_basis/solid")
    _geometry = Geometry.create(Geometry.triangles, _material, 3)
    var buffers = [
      Renderer.buffer([-1.5, -1.5, 0, 1, 1.5, -1.5, 0, 1, 0, 1.5, 0, 1]),
      Renderer.buffer([1, 0.5, 0, 1, 1, 0.5, 0, 1, 1, 1, 1, 1]),
      Renderer.buffer([0, 0, 1, 0, 0.5, 1]),
      Renderer.buffer([0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0])
    ]
    for (slot in 0...4) {
      if (buffers[slot] != 0) Geometry.set_vertex_buffer(_geometry, slot, buffers[slot])
    }
    Geometry.set_aabb(_geometry, 0, 0, 0, 1.5, 1.5, 0)
    _set = Render.create_set()
    Render.set_add(_set, _geometry)

    _projection = Floats.new(16)
    _projection.ortho(-2, 2, 2, -2, -1, 1)
    _camera = Floats.new(16)
    _camera.transform(0, 0, 0, 0, 0, 0, 1, 1, 1)
    _window_projection = Floats.new(16)
    _window_size = null
    Sys.print("sample / renderer / ready")
  }

  // The window's size in window units; without a window of the engine's own,
  // the size the settings give it.
  static window_size {
    var w = Render.window_w()
    var h = Render.window_h()
    if (w > 0 && h > 0) return [w, h]
    return [Settings.get("engine.runtime.window.width", 960), Settings.get("engine.runtime.window.height", 640)]
  }

  // The game's draw set, 0 while the entry module has none.
  static game_set {
    if (Sys.hasModuleVariable("main", "Game") != true) return 0
    var game = Sys.getModuleVariable("main", "Game")
    var set = Fiber.new { game.draw_set }.try()
    return set is Num ? set : 0
  }

  // A basis of the engine's solid shaders over the full-screen positions,
  // writing only green, without blending, depth or stencil, in no layer.
  static mask_basis {
    var none = [0, 0, 0, 7, 255, 255, 0]
    var desc = ["sample: fullscreen", "vexa: shaders", "solid.vertex", "vexa: shaders", "solid.fragment", "", "",
      false, 0, 0, false, false, 7, false]
    desc.addAll(none)
    desc.addAll(none)
    // Colour mask: bit 2 is green. Blending off (equations and factors unused).
    desc.addAll([4, false, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 1])
    // No layer names, inputs, blocks or variants.
    desc.addAll([0, 0, 0, 0])
    return desc
  }

  tick(delta) {
    Render.submit(_set, _path, "screen", [0, 0, 1, 1], _projection, _camera)
    var set = Renderer.game_set
    if (set == 0) return
    var size = Renderer.window_size
    if (_window_size == null || size[0] != _window_size[0] || size[1] != _window_size[1]) {
      _window_size = size
      _window_projection.ortho(0, size[1], size[0], 0, -1, 1)
    }
    Render.submit(set, _draw_path, "screen", [0, 0, 1, 1], _window_projection, _camera)
  }
}

// The sample game's renderer module: constructed by the engine's Runtime
// before the game starts and ticked after the game every frame.
//
// Every frame it draws the game's world (Game.world of the entry module
// "main") through the world's camera (Game.camera) with a render path of one
// layer, "sample: world", that clears the screen to a sky blue and draws the
// geometry of the "default" layer: sprites, tiles, the text and the mesh.
// Then the game's overlay set (Game.draw_set, drawn through "vexa: draw")
// goes through a path of one render layer, "sample: overlay", that keeps
// what is on screen, with a view in window units: (0, 0) at the bottom left,
// one unit per window point.
// While the game is capturing (Game.capturing, the frame before it quits),
// the world and the overlay are drawn a second time into the image
// "sample: frame" (a colour target of the window's size, a named resource),
// which the game reads back and saves. With device "none" the same calls run and nothing is drawn.
import "vexa: render" for Render, Image
import "vexa: bytes" for Floats
import "vexa: settings" for Settings
import "vexa: world/world" for World

class Renderer {
  construct new() {
    Sys.print("sample / renderer / new")
  }

  ready() {
    var sky = Render.pass([Render.color("target", [0.35, 0.6, 0.9, 1], Render.clear)])
    _world_path = Render.create_path()
    Render.path_add_render_layer(_world_path, "sample: world", ["default"], [],
        Render.render_layer("sample: world", Render.sort_none, 0, "", sky))
    var keep = Render.pass([Render.color("target", [0, 0, 0, 1], Render.load)])
    _overlay_path = Render.create_path()
    Render.path_add_render_layer(_overlay_path, "sample: overlay", ["default"], [],
        Render.render_layer("sample: overlay", Render.sort_by_state, 0, "", keep))

    // The capture target: RGBA8, the window's size, usable as a render target.
    var size = Renderer.window_size
    _frame = Image.create(["sample: frame", 3, 14, size[0], size[1], 1, 1, 1, 1, 1])
    if (_frame != 0) Render.define_resource("sample: frame", _frame)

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

  tick(delta) {
    if (Sys.hasModuleVariable("main", "Game") != true) return
    var game = Sys.getModuleVariable("main", "Game")
    var world = game.world
    var camera = game.camera
    if (world != 0 && camera != 0) {
      World.render(world, camera, _world_path, "screen", null)
      if (game.capturing && _frame != 0) World.render(world, camera, _world_path, "sample: frame", null)
    }
    var set = game.draw_set
    if (set == 0) return
    var size = Renderer.window_size
    if (_window_size == null || size[0] != _window_size[0] || size[1] != _window_size[1]) {
      _window_size = size
      _window_projection.ortho(0, size[1], size[0], 0, -1, 1)
    }
    Render.submit(set, _overlay_path, "screen", [0, 0, 1, 1], _window_projection, _camera)
    if (game.capturing && _frame != 0) {
      Render.submit(set, _overlay_path, "sample: frame", [0, 0, 1, 1], _window_projection, _camera)
    }
  }
}

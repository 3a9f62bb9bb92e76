// The renderer of every side-by-side program: one render layer clears the
// window to black and draws the game's draw set (Game.draw_set of "main")
// with a view in window units, (0, 0) at the bottom left.
import "vexa: render" for Render
import "vexa: bytes" for Floats
import "vexa: settings" for Settings

class Renderer {
  construct new() {}

  ready() {
    _path = Render.create_path()
    var pass = Render.pass([Render.color("target", [0, 0, 0, 1], Render.clear)])
    Render.path_add_render_layer(_path, "bench: draw", ["default"], [],
        Render.render_layer("bench: draw", Render.sort_by_state, 0, "", pass))
    _camera = Floats.new(16)
    _camera.transform(0, 0, 0, 0, 0, 0, 1, 1, 1)
    _projection = Floats.new(16)
    _size = null
  }

  tick(delta) {
    if (Sys.hasModuleVariable("main", "Game") != true) return
    var set = Sys.getModuleVariable("main", "Game").draw_set
    var w = Render.window_w()
    var h = Render.window_h()
    if (w <= 0 || h <= 0) {
      w = Settings.get("engine.runtime.window.width", 800)
      h = Settings.get("engine.runtime.window.height", 600)
    }
    if (_size == null || _size[0] != w || _size[1] != h) {
      _size = [w, h]
      _projection.ortho(0, h, w, 0, -1, 1)
    }
    if (set == 0) return
    Render.submit(set, _path, "screen", [0, 0, 1, 1], _projection, _camera)
  }
}

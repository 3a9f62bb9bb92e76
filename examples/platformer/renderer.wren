// The platformer's renderer: every frame the game's world through its camera,
// on a sky blue. With the setting `platformer.frames` above 0 it also ends
// the game after that many frames, saving the last one drawn as
// `last_frame.png` beside the game (on OpenGL; with the device "none" there
// is nothing to save).
import "vexa/io" for IO
import "vexa: render" for Render, Image
import "vexa: bytes" for Bytes
import "vexa: settings" for Settings
import "vexa: world/world" for World

class Renderer {
  construct new() {}

  ready() {
    var sky = Render.pass([Render.color("target", [0.45, 0.7, 0.95, 1], Render.clear)])
    _path = Render.create_path()
    Render.path_add_render_layer(_path, "world", ["default"], [],
        Render.render_layer("world", Render.sort_none, 0, "", sky))
    _frames = 0
    _last = Settings.get("platformer.frames", 0)
    // An RGBA8 colour target of the window's size that the last frame is also drawn into.
    var drawn = Settings.get("engine.render.device", "opengl") == "opengl"
    _frame = _last > 0 && drawn ? Image.create(["platformer: frame", 3, 14, 960, 640, 1, 1, 1, 1, 1]) : 0
    if (_frame != 0) Render.define_resource("platformer: frame", _frame)
  }

  tick(delta) {
    var game = Sys.getModuleVariable("main", "Game")
    if (game.world == 0) return
    _frames = _frames + 1
    if (_last > 0 && _frames == _last + 1) return finish()
    World.render(game.world, game.camera, _path, "screen", null)
    if (_frames == _last && _frame != 0) World.render(game.world, game.camera, _path, "platformer: frame", null)
  }

  // The frame drawn last is in the image: its rows come bottom first, a PNG's top first.
  finish() {
    if (_frame != 0) {
      var pixels = Bytes.new(960 * 640 * 4)
      Image.get_bytes(_frame, pixels)
      var rows = Bytes.new(960 * 640 * 4)
      for (y in 0...640) rows.copy(pixels, (639 - y) * 960 * 4, y * 960 * 4, 960 * 4)
      if (IO.image_save(rows.bytes(), "last_frame.png", 960, 640, 4)) Sys.print("platformer / the last frame is saved")
    }
    Sys.print("platformer / %(_last) frames done")
    IO.shutdown()
  }
}

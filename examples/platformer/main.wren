// A small platformer: run (arrow keys) and jump (space) along a level drawn
// in the Tiled editor, pick up five coins, pause with Escape.
import "vexa/io" for IO
import "vexa: input" for Input, Key
import "vexa: audio" for Audio
import "vexa: assets" for Assets
import "vexa: settings" for Settings
import "vexa: render" for Material
import "vexa: world/world" for World
import "vexa: world/scene" for Scene
import "vexa: world/prototype" for Prototype
import "vexa: world" for Entity, Camera, Transform, Sprite, Text, Tile, Body2D, Physics2D, UI
import "vexa: ui/control" for Control
import "vexa: ui/window" for UIWindow
import "vexa: ui/button" for UIButton

class Game {
  // What the renderer script draws.
  static world { __game == null ? 0 : __game.world }
  static camera { __game == null ? 0 : __game.camera }

  static ready() {
    Audio.define("coin", "platformer/coin.wav")
    __game = Game.new()
    return __game
  }

  construct new() {
    _world = World.create("platformer")
    Physics2D.set_gravity(_world, 0, -1600)
    _atlas = Assets.get_atlas("platformer/sprites")
    _font = Assets.get_handle("vexa: type/font.asset", "platformer/font")
    _camera = Entity.create(_world, "camera")
    Transform.create(_camera)
    Camera.create(_camera)
    Camera.set2D(_camera, 0, 0, 960, 640, -1000, 1000)
    Scene.load(_world, "platformer/level")
    make_ground(Entity.get_named(_world, "level"))
    make_player(80, 400)
    _coins = []
    for (at in [[250, 80], [500, 190], [820, 80], [1010, 190], [1250, 80]]) {
      var root = Prototype.spawn(_world, "platformer/coin", "coin", [at[0], at[1], 0], null, null)[0]
      var coin = Prototype.get_named(root, "coin")
      Sprite.create(coin, _atlas, "coin")
      _coins.add([root, coin])
    }
    _score = 0
    _material = Material.create("vexa: material_basis/font")
    _label = Entity.create(_world, "score")
    Transform.create(_label)
    Transform.link(_label, _camera, false)   // a HUD: it moves with the camera
    Transform.set_pos(_label, 20, 600, 0)
    Text.create(_label, _material, 28, _font, [1, 1, 1, 1])
    show_score()
    make_menu()
    _paused = false
    // Seconds the world advances per frame: the frame's own time, so the game
    // plays at the same speed at any frame rate; `platformer.step` above 0
    // makes it a fixed step instead (a replay that must end the same way).
    _step = Settings.get("platformer.step", 0)
  }

  world { _world }
  camera { _camera }

  // One static body on the map's entity, a box per run of tiles in a row.
  make_ground(level) {
    var solid = {}
    for (tile in Tile.get_all_with_tag(level, "ground", [])) {
      solid["%(Tile.get_coord_x(level, tile)),%(Tile.get_coord_y(level, tile))"] = true
    }
    Body2D.create(level)
    Body2D.set_type(level, 0)
    for (y in 0...12) {
      var x = 0
      while (x < 48) {
        var start = x
        while (x < 48 && solid["%(x),%(y)"]) x = x + 1
        if (x > start) {
          Body2D.create_collider_box(level, [(start + x) * 16, y * 32 + 16], [(x - start) * 32, 32], 0)
        }
        x = x + 1
      }
    }
  }

  // The player's body is a ball that rolls; its sprite is on an entity
  // linked to it, turned upright every frame. The body may fall asleep at
  // rest: the velocity that tick sets every frame wakes it.
  make_player(x, y) {
    _player = Entity.create(_world, "player")
    Transform.create(_player)
    Transform.set_pos(_player, x, y, 0)
    Body2D.create(_player)
    Body2D.create_collider_circle(_player, [0, 0], 16)
    _look = Entity.create(_world, "player look")
    Transform.create(_look)
    Transform.link(_look, _player, true)
    Sprite.create(_look, _atlas, "player")
  }

  // The pause menu: a window of the world's UI, on an entity linked to the
  // camera so that it stays on screen. Hidden until Escape is pressed.
  make_menu() {
    _ui = Entity.create(_world, "menu")
    Transform.create(_ui)
    Transform.link(_ui, _camera, false)
    UI.create(_ui, 0, 0, 960, 640, 0, _camera)
    _window = UIWindow.create(_ui)
    UIWindow.set_text(_window, "Paused")
    UIWindow.set_closable(_window, false)
    UIWindow.set_resizable(_window, false)
    Control.set_bounds(_window, 380, 220, 200, 150)
    _resume = button("Resume", 50)
    _quit = button("Quit", 96)
    Control.set_visible(_window, false)
    UI.commit(_ui)
    var release = IO.hash_32("release")
    UI.listen(Fn.new {|ui, control, type, id, data|
      if (control == _resume && type == release) pause(false)
      if (control == _quit && type == release) IO.shutdown()
    })
  }

  button(text, y) {
    var b = UIButton.create(_ui)
    Control.child_add(_window, b, false)
    Control.set_bounds(b, 50, y, 100, 32)
    UIButton.set_font(b, _font)
    UIButton.set_text(b, text)
    return b
  }

  pause(on) {
    _paused = on
    Control.set_visible(_window, on)
    UI.commit(_ui)
    Sys.print(on ? "platformer / paused" : "platformer / resumed")
  }

  show_score() {
    Text.set_text_buffer(_label, "Coins: %(_score) of 5")
    Text.commit(_label)
  }

  tick(delta) {
    if (Input.key_pressed(Key.escape)) pause(!_paused)
    if (!_paused) {
      var v = Body2D.get_velocity_linear(_player)
      var run = 0
      if (Input.key_down(Key.left)) run = run - 260
      if (Input.key_down(Key.right)) run = run + 260
      if (Input.key_pressed(Key.space) && v[1].abs < 1) v[1] = 640
      Body2D.set_velocity_linear(_player, run, v[1])
      if (run != 0) Sprite.set_flip_h(_look, run < 0)
    }
    // A paused world ticks with no time: the UI still takes the input.
    World.tick(_world, _paused ? 0 : (_step > 0 ? _step : delta))
    var p = Transform.get_pos_world(_player)
    Transform.set_angle2D_world(_look, 0)
    for (coin in _coins.toList) {
      // The coin's own position is local: under its instance root, it bobs around (0, 0).
      var c = Transform.get_pos_world(coin[1])
      if ((c[0] - p[0]).abs < 22 && (c[1] - p[1]).abs < 26) {
        Audio.play("coin")
        Entity.destroy(coin[0])
        _coins.remove(coin)
        _score = _score + 1
        show_score()
        Sys.print("platformer / coin %(_score) of 5 at x %(c[0].round)")
      }
    }
    Transform.set_pos(_camera, (p[0] - 480).max(0).min(48 * 32 - 960), 0, 0)
  }

  destroy() {
    World.destroy(_world)
    Material.destroy(_material)
  }
}

// The sample game's entry module: the engine's Runtime runs it, asks Game for
// the game object through Game.ready(), then calls its tick(_) every frame and
// its destroy() at shutdown.
//
// It is a small tour of the engine. One world ("sample") holds, in window
// points (the camera shows 960 x 640 of them, the origin at the bottom left):
//  - a 2D camera that the arrow keys (or W, A, S, D) move;
//  - a tile map from the Tiled editor (`sample/level`), drawn three times its size;
//  - a stone floor and crates and balls that fall onto it: 2D physics
//    bodies, each drawn as a sprite of the packed atlas `sample/sprites`; a
//    left click drops another crate where the mouse points, the space bar a ball;
//  - a picture sprite that plays two animations: it slides and bobs
//    (`sample/slide.anim`, a transform animation, on an entity linked under a
//    rail that is 20 times larger) while its alpha pulses and its frames
//    flip (`sample/picture.anim`);
//  - a title text in DejaVu Sans (`sample/font`);
//  - a glTF pyramid (`sample/pyramid`), coloured by its normals, turning.
// Over the world, in window units, a label counts frames and a ring follows
// the mouse (drawn through "vexa: draw" into Game.draw_set, which the
// renderer submits). Each key pressed plays a short beep and is logged.
// While the menu's text entry holds the focus, the keys typed are its own:
// they do not move the camera, drop balls or quit.
//
// The world advances a fixed 1/60 s per frame, so a run of N frames always
// ends in the same state. The game quits by itself after `sample.frames`
// frames (its settings give 120; 0 plays until the window closes) or when
// Escape is pressed. On OpenGL it then saves the last frame it drew as
// `last_frame.png` in the game's folder.
import "vexa/io" for IO
import "vexa: settings" for Settings
import "vexa: input" for Input, InputEvent, Key, Mouse
import "vexa: audio" for Audio
import "vexa: assets" for Assets
import "vexa: draw" for Draw, DrawStyle
import "vexa: render" for Render, Material, Image
import "vexa: bytes" for Bytes
import "vexa: world/world" for World
import "vexa: world/scene" for Scene, Layer
import "vexa: world/prototype" for Prototype
import "vexa: world" for Entity, Camera, Transform, Sprite, Text, Mesh, Tiles, Tags, Anim, Body2D, Physics2D, UI
import "vexa: ui/control" for Control
import "vexa: ui/window" for UIWindow
import "vexa: ui/label" for UILabel
import "vexa: ui/button" for UIButton
import "vexa: ui/slider" for UISlider
import "vexa: ui/check" for UICheck
import "vexa: ui/text" for UIText

// The world and everything in it.
class Stage {
  // The world's time step per frame, whatever the frame took.
  static step { 1 / 60 }

  construct new() {
    _world = World.create("sample")
    Physics2D.set_gravity(_world, 0, -980)
    _atlas = Assets.get_atlas("sample/sprites")
    _bodies = []
    _materials = []

    _camera = Entity.create(_world, "camera")
    Transform.create(_camera)
    Camera.create(_camera)
    Camera.set2D(_camera, 0, 0, 960, 640, -1000, 1000)

    // The tile map and two piles of crates come from the layered scene.
    Scene.load(_world, "sample/stage")
    Sys.print("sample / the stage's layers: %(Layer.get_list(_world, "sample/stage").count), %(Layer.entity_list(_world, "sample/stage", "props").count) entities in props")
    make_floor()
    for (e in Tags.list(_world, "crate")) make_crate(e)
    drop_ball(600, 700)
    drop_ball(760, 620)
    make_slider()
    make_title()
    make_pyramid()
  }

  world { _world }
  camera { _camera }
  title { _title }
  turning { _turning }
  turning=(on) { _turning = on }

  // A static body, 560 x 32, under a row of 14 stone sprites linked to it.
  make_floor() {
    _floor = Entity.create(_world, "floor")
    Transform.create(_floor)
    Transform.set_pos(_floor, 640, 40, 0)
    for (i in 0...14) {
      var stone = Entity.create(_world, "stone")
      Transform.create(stone)
      Transform.link(stone, _floor, false)
      Transform.set_pos(stone, i * 40 - 260, 0, 0)
      Sprite.create(stone, _atlas, "stone")
    }
    Body2D.create(_floor)
    Body2D.set_type(_floor, 0)
    Body2D.create_collider_box(_floor, [0, 0], [560, 32], 0)
  }

  // A dynamic body of the given shape, drawn as the atlas sprite `image`.
  body(name, image, x, y, degrees) {
    var e = Entity.create(_world, name)
    Transform.create(e)
    Transform.set_pos(e, x, y, 0)
    Transform.set_angle2D(e, degrees)
    Sprite.create(e, _atlas, image)
    Body2D.create(e)
    _bodies.add(e)
    return e
  }

  // A crate of the prototype "sample/crate" (from the scene, or spawned):
  // taken out of its instance's hierarchy where it stands, given a sprite
  // and a body.
  make_crate(e) {
    var p = Transform.get_pos_world(e)
    var degrees = Transform.get_angle2D_world(e)
    if (Transform.get_link(e) != null) Transform.unlink(e, false)
    Transform.set_pos(e, p[0], p[1], 0)
    Transform.set_angle2D(e, degrees)
    Sprite.create(e, _atlas, "crate")
    Body2D.create(e)
    Body2D.create_collider_box(e, [0, 0], [40, 40], 0)
    _bodies.add(e)
  }

  // Spawns another crate (the prototype "sample/crate") at (x, y).
  drop_crate(x, y, degrees) {
    var made = Prototype.spawn(_world, "sample/crate", "crate", [x, y, 0], [0, 0, degrees], null)
    make_crate(Prototype.get_named(made[0], "crate"))
  }

  drop_ball(x, y) {
    var e = body("ball", "ball", x, y, 0)
    Body2D.create_collider_circle(e, [0, 0], 20)
  }

  // The rail is 20 times larger than the world, so the slide animation's
  // keys (two units across, half a unit up) move the picture, two units
  // (40 points) wide, 40 points across and 10 up. The picture has a material of its own: its flip-book
  // changes that material's image.
  make_slider() {
    _rail = Entity.create(_world, "rail")
    Transform.create(_rail)
    Transform.set_pos(_rail, 80, 520, 0)
    Transform.set_scale(_rail, 20, 20, 1)
    _slider = Entity.create(_world, "picture")
    Transform.create(_slider)
    Transform.link(_slider, _rail, false)
    var material = Material.create("vexa: material_basis/image")
    Material.set_input(material, "image.image", [Assets.get_image("sample/picture")])
    _materials.add(material)
    Sprite.create(_slider, material, 2, 2)
    Anim.create(_slider)
    Anim.play(_slider, "sample/slide.anim", 0)
    Anim.play(_slider, "sample/picture.anim", 0)
  }

  make_title() {
    _title = Entity.create(_world, "title")
    Transform.create(_title)
    Transform.set_pos(_title, 360, 560, 0)
    var material = Material.create("vexa: material_basis/font")
    _materials.add(material)
    Text.create(_title, material, 40, Assets.get_handle("vexa: type/font.asset", "sample/font"), [1, 1, 1, 1])
    Text.set_text_buffer(_title, "vexa sample")
    Text.commit(_title)
  }

  // The pyramid is a unit high; its basis draws the normals as colours.
  make_pyramid() {
    Stage.define_mesh_basis()
    _pyramid = Entity.create(_world, "pyramid")
    Transform.create(_pyramid)
    Transform.set_pos(_pyramid, 820, 420, 0)
    Transform.set_scale(_pyramid, 120, 120, 120)
    Transform.set_euler(_pyramid, -0.35, 0, 0)
    var material = Material.create("sample: mesh")
    _materials.add(material)
    Mesh.create(_pyramid, material, "sample/pyramid")
  }

  // A basis of the engine's solid shaders over the mesh's vertex slots 0
  // (position) and 1 (normal, read as the colour), back faces culled, no
  // blending, drawn in the "default" layer.
  static define_mesh_basis() {
    Render.define_vertex_format("sample: mesh", [2, "position", 15, 0, 0, "color", 15, 0, 1, 2, 12, 12])
    var none = [0, 0, 0, 7, 255, 255, 0]
    var desc = ["sample: mesh", "vexa: shaders", "solid.vertex", "vexa: shaders", "solid.fragment", "", "",
      false, 0, 0, false, false, 7, false]
    desc.addAll(none)
    desc.addAll(none)
    // Every colour channel written; no blending; back faces culled, front faces counter-clockwise.
    desc.addAll([15, false, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 2, 1])
    // One layer, no inputs, blocks or variants.
    desc.addAll([1, 0, 0, 0, "default"])
    Material.define("sample: mesh", desc)
  }

  // One frame: the camera follows the keys, a click beside the menu drops a
  // crate where the mouse points, the pyramid turns, then the world advances
  // one step (its UI takes the frame's input then).
  tick(frames, menu) {
    var speed = 4
    var dx = 0
    var dy = 0
    if (Input.key_down(Key.left) || Input.key_down(Key.a)) dx = dx - speed
    if (Input.key_down(Key.right) || Input.key_down(Key.d)) dx = dx + speed
    if (Input.key_down(Key.down) || Input.key_down(Key.s)) dy = dy - speed
    if (Input.key_down(Key.up) || Input.key_down(Key.w)) dy = dy + speed
    var typing = UI.any_focused()
    if ((dx != 0 || dy != 0) && !typing) Transform.translate(_camera, dx, dy)
    if (Input.mouse_pressed(Mouse.left) && !menu.covers(Input.mouse_x, Input.mouse_y)) {
      var at = Camera.screen_point_to_world(_camera, Input.mouse_x, Input.mouse_y)
      drop_crate(at[0], at[1], 0)
      Sys.print("sample / a crate dropped at [%(at[0].round), %(at[1].round)]")
    }
    if (Input.key_pressed(Key.space) && !typing) drop_ball(560, 500)
    if (_turning != false) _angle = (_angle == null ? 0 : _angle) + 0.03
    Transform.set_euler(_pyramid, -0.35, _angle == null ? 0 : _angle, 0)
    World.tick(_world, Stage.step)
  }

  // Where the first crate came to rest and where the camera is, for the log.
  report() {
    var p = Transform.get_pos(_bodies[0])
    var c = Transform.get_pos(_camera)
    return "the first crate at [%(p[0].round), %(p[1].round)], the camera at [%(c[0].round), %(c[1].round)]"
  }

  destroy() {
    World.destroy(_world)
    for (material in _materials) Material.destroy(material)
  }
}

// The menu: a window of the world's UI (its canvas 960 x 640 points, y down,
// seen through the world's camera, so it moves with the world) with a label, a button that plays the beep, a slider
// for the gravity, a check that turns the pyramid and a text entry whose
// text ("vexa tour"), committed with Enter, becomes the title.
class Menu {
  construct new(stage) {
    _stage = stage
    var font = Assets.get_handle("vexa: type/font.asset", "sample/font")
    _ui = Entity.create(stage.world, "menu")
    UI.create(_ui, 0, 0, 960, 640, 0, stage.camera)
    _window = UIWindow.create(_ui)
    UIWindow.set_text(_window, "Menu")
    UIWindow.set_resizable(_window, false)
    UIWindow.set_closable(_window, false)
    Control.set_bounds(_window, 420, 150, 260, 200)
    _label = control(UILabel.create(_ui), 10, 32, 240, 20)
    UILabel.set_font(_label, font)
    UILabel.set_text(_label, "A tour of vexa")
    _beep = control(UIButton.create(_ui), 10, 60, 96, 28)
    UIButton.set_font(_beep, font)
    UIButton.set_text(_beep, "Beep")
    _gravity = control(UISlider.create(_ui), 10, 104, 160, 12)
    UISlider.set_min(_gravity, 0)
    UISlider.set_max(_gravity, 2000)
    UISlider.set_value(_gravity, 980)
    _turn = control(UICheck.create(_ui), 10, 130, 16, 16)
    UICheck.set_state(_turn, true)
    _name = control(UIText.create(_ui), 10, 160, 200, 26)
    UIText.set_font(_name, font)
    UIText.set_text(_name, "vexa tour")
    // The new controls are put in drawing order (the window's panel under its
    // children, each clipped by the window) before the menu's first frame.
    UI.commit(_ui)
    var press = IO.hash_32("release")
    var change = IO.hash_32("change")
    var commit = IO.hash_32("commit")
    UI.listen(Fn.new {|ui, c, type, id, data|
      if (c == _beep && type == press) {
        Audio.play("beep")
        Sys.print("sample / menu / the beep button was clicked: beep")
      } else if (c == _gravity && type == change) {
        Physics2D.set_gravity(_stage.world, 0, -UISlider.get_value(_gravity))
        Sys.print("sample / menu / gravity %(UISlider.get_value(_gravity))")
      } else if (c == _turn && type == change) {
        _stage.turning = UICheck.get_state(_turn)
        Sys.print("sample / menu / the pyramid turns: %(_stage.turning)")
      } else if (c == _name && type == commit) {
        Text.set_text_buffer(_stage.title, UIText.get_text(_name))
        Text.commit(_stage.title)
        Sys.print("sample / menu / the title is now %(UIText.get_text(_name))")
      }
    })
  }

  // Whether the menu is under the window point (x, y): a control other than
  // the canvas itself.
  covers(x, y) {
    var at = UI.mouse_to_canvas(_ui, x, y)
    return UI.control_at_point(_ui, at[0], at[1]) != UI.get_control(_ui, 0)
  }

  // A control of the window at (x, y) inside it, w x h.
  control(c, x, y, w, h) {
    Control.child_add(_window, c, false)
    Control.set_bounds(c, x, y, w, h)
    return c
  }
}

// Drawing over the world in window units (y up): a frame label and a ring
// where the mouse is. Drawn into a render set of its own (Game.draw_set),
// which the renderer submits after the world.
class Overlay {
  construct new() {
    _context = 0
    // The render set comes from the render module; an engine without one
    // (or without a renderer) runs the game undrawn.
    _set = Fiber.new { Render.create_set() }.try()
    if (!(_set is Num) || _set == 0) {
      Sys.print("sample / the overlay is off: no render set (%(_set))")
      _set = 0
      return
    }
    _context = Draw.create(_set)
    _ring = DrawStyle.new([1, 1, 1, 0.9], 2)
  }

  set { _set }

  frame(frames, height) {
    if (_context == 0) return
    Draw.text(_context, 20, 40, 0, 300, 30, "frame %(frames)", 20, "sample/font", [1, 1, 1, 1], 0, 0)
    // The mouse's window position has y down; the overlay's has y up.
    Draw.ring(_context, Input.mouse_x, height - Input.mouse_y, 0, 10, 10, 0, 360, 10, _ring)
    Draw.commit(_context)
  }

  destroy() {
    if (_context != 0) Draw.destroy(_context)
    _context = 0
  }
}

class Game {
  // What the renderer draws: the world, its camera and the overlay's set
  // (0 when there is none); while `capturing`, the renderer also draws the
  // world into the image resource "sample: frame".
  static world { __stage == null ? 0 : __stage.world }
  static camera { __stage == null ? 0 : __stage.camera }
  static draw_set { __overlay == null ? 0 : __overlay.set }
  static capturing { __capturing == true }

  static ready() {
    var device = Settings.get("engine.render.device", "opengl")
    Sys.print("sample / ready on `%(device)`")
    Audio.define("beep", "sounds/beep")
    return Game.new(Settings.get("sample.frames", 120), device == "opengl")
  }

  construct new(frames, drawn) {
    _frames = 0
    _quit_after = frames
    _quitting = false
    _drawn = drawn
    __capturing = false
    __stage = Stage.new()
    __menu = Menu.new(__stage)
    __overlay = Overlay.new()
  }

  tick(delta) {
    _frames = _frames + 1
    if (_quitting) return finish()
    for (event in Input.events) {
      if (event.kind == InputEvent.key_down && !event.repeat) {
        Sys.print("sample / key %(event.key) (scan code %(event.scan)) pressed")
        Audio.play("beep")
        if (event.key == Key.escape && !UI.any_focused()) quit()
      }
    }
    __stage.tick(_frames, __menu)
    __overlay.frame(_frames, Settings.get("engine.runtime.window.height", 640))
    if (_frames % 30 == 0) Sys.print("sample / tick %(_frames), %(__stage.report())")
    if (_frames + 1 == _quit_after) quit()
  }

  // The next frame is the last: this one is drawn into the capture image too.
  quit() {
    _quitting = true
    __capturing = _drawn
  }

  // The frame drawn last is in the capture image: saved, then the game ends.
  finish() {
    if (__capturing) save_frame("last_frame.png")
    Sys.print("sample / %(_frames) frames done, shutting down")
    IO.shutdown()
  }

  // The capture image's rows come bottom first; the PNG's go top first.
  save_frame(path) {
    var image = Render.resource_get_image("sample: frame")
    if (image == 0) return Sys.print("sample / no frame image to save")
    var w = Image.get_width(image)
    var h = Image.get_height(image)
    var pixels = Bytes.new(w * h * 4)
    Image.get_bytes(image, pixels)
    if (pixels.length_() != w * h * 4) return Sys.print("sample / the frame image could not be read")
    var rows = Bytes.new(w * h * 4)
    for (y in 0...h) rows.copy(pixels, (h - 1 - y) * w * 4, y * w * 4, w * 4)
    if (IO.image_save(rows.bytes(), path, w, h, 4)) {
      Sys.print("sample / the last frame is saved as %(path)")
    } else {
      Sys.print("sample / the last frame could not be saved as %(path)")
    }
  }

  destroy() {
    __overlay.destroy()
    __stage.destroy()
    Sys.print("sample / destroy() after %(_frames) frames")
  }
}

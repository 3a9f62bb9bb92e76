// The release entry class. The engine constructs one Runtime, calls its
// ready() once, its tick(_) every frame and its destroy() at shutdown; it runs
// the game's entry and renderer modules and forwards those calls to them.
import "vexa/version" for RuntimeVersion
import "vexa/io" for IO, Flags

class Runtime {
  static version { RuntimeVersion }
  static flags { __flags }
  static renderer { __renderer }
  flags { __flags }

  construct vexa(entry_script, renderer_script, args) {
    _entry_id = entry_script
    _renderer_id = renderer_script
    _args = args
    _game = null
    __flags = Flags.new(args)

    if (_renderer_id != "none") {
      Sys.print("vexa / render / init renderer script `%(_renderer_id)`")
      var error = IO.run_module(_renderer_id)
      if (error != null) {
        Sys.print("vexa / unable to run the game")
        Sys.print("vexa / failed to load entry renderer script `%(_renderer_id)`\n  >>  \n")
        Sys.print("vexa / the renderer script draws the game: its class `Renderer` (new(), ready(), tick(delta)) submits the render sets each frame. Pack it under `scripts` in parcel.vx (%(_renderer_id) = \"%(_renderer_id).wren\", named by `renderer`), or set renderer = \"none\" to run without drawing")
        Fiber.abort(error)
      }
      var renderer_class = Sys.getModuleVariable(_renderer_id, "Renderer")
      __renderer = renderer_class.new()
      __renderer.ready()
    } else {
      __renderer = DefaultRenderer.new()
    }
  }

  ready() {
    // Importing these brings the engine's input and render systems up.
    import "vexa: input" for Input
    import "vexa: render" for Render

    var error = IO.run_module(_entry_id)
    if (error != null) {
      Sys.print("vexa / unable to run the game")
      Sys.print("vexa / failed to load entry script `%(_entry_id)`\n  >>  \n")
      Fiber.abort(error)
    }

    import "vexa: settings" for Settings
    import "vexa: assets" for Assets
    var input_asset = Settings.get("engine.input.entry", null)
    if (input_asset == null) {
      Sys.print("vexa / assets / input / no entry input specified")
    } else if (!Assets.has_input(input_asset)) {
      Sys.print("vexa / runtime / WARNING / missing entry input requested as `%(input_asset)`")
      Sys.print("                         / asset is not found in entry parcel, it will not be applied!")
    } else {
      Sys.print("vexa / assets / input / loading entry input `%(input_asset)`")
      Assets.load_input(input_asset)
    }

    if (Sys.hasModuleVariable(_entry_id, "game")) {
      Fiber.abort("vexa / `game` class has changed! Run the project normally for instructions")
    }
    var game_class = Sys.getModuleVariable(_entry_id, "Game")
    _game = game_class.ready()
  }

  tick(delta) {
    if (_game != null) {
      _game.tick(delta)
      __renderer.tick(delta)
    }
  }

  destroy() {
    if (_game != null) _game.destroy()
  }
}

class DefaultRenderer {
  construct new() {
    Sys.print("vexa / render / default renderer script")
  }
  render_path(ctx) {}
  tick(delta) {}
}

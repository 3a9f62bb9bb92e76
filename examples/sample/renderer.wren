// The sample game's renderer module: constructed by the engine's Runtime
// before the game starts and ticked after the game every frame.
class Renderer {
  construct new() {
    Sys.print("sample / renderer / new")
  }
  ready() {
    Sys.print("sample / renderer / ready")
  }
  tick(delta) {}
}

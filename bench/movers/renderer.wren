// The movers game draws nothing.
class Renderer {
  construct new() {}
  ready() {}
  tick(delta) {}
}

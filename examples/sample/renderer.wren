// The sample game's renderer script.
class Renderer {
  static tick(delta) {}
}

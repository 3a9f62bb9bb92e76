// The sample game's entry script.
class Game {
  static ready() { System.print("sample / ready") }
  static tick(delta) {}
}

// Empty frame: the window is cleared and presented, nothing is drawn.
class Picture {
  static draws { false }
  construct new(context) {}
  draw() {}
}

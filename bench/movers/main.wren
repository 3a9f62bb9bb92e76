// The movers game: 10,000 entities of one world, each moved with
// Transform.set_pos and turned with Transform.set_angle2D every frame, the
// world ticked after them; the game ends itself after 600 frames.
import "vexa/io" for IO
import "vexa: world/world" for World
import "vexa: world" for Entity, Transform

class Game {
  static ready() { Game.new() }

  construct new() {
    _world = World.create("movers")
    _entities = []
    for (i in 0...10000) {
      var e = Entity.create(_world)
      Transform.create(e)
      _entities.add(e)
    }
    _frames = 0
  }

  tick(delta) {
    _frames = _frames + 1
    var x = _frames * 0.01
    var i = 0
    for (e in _entities) {
      Transform.set_pos(e, x + i, x, 0)
      Transform.set_angle2D(e, _frames + i)
      i = i + 1
    }
    World.tick(_world, 1 / 60)
    if (_frames >= 600) IO.shutdown()
  }

  destroy() { World.destroy(_world) }
}

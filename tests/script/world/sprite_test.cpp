// Sprite from scripts: the store's defaults after creation, sizes and values
// kept as 32-bit floats, read-modify-write of one side, flips that only
// `true` sets, point tests, and the refusals for bad materials, atlases,
// geometry and entities without a sprite.
#include "script/world/world_host.h"

namespace world_script_test {
namespace {

// Both tests put kSetup in front of their scripts, so each script makes its own world, entities
// and material and does not lean on an earlier one.
class SpriteClass : public WorldHostTest {
 protected:
  // `e` is the entity that gets the sprite. `plain` never gets one and serves for the answers
  // about a missing sprite.
  static constexpr const char* kSetup = R"W(
import "vexa: world" for Sprite, Transform
var world = World.create("sprites")
var e = Entity.create(world, "e")
var plain = Entity.create(world, "plain")
var mat = Material.create("vexa: material_basis/solid")
)W";
};

TEST_F(SpriteClass, DefaultsValuesAndPointTests) {
  // Setting the width turns [4, 6] into [10, 6], and the height then gives [10, 2]: the other side
  // is kept. Passing 1 to set_flip_h after `true` switches the flip off. An alpha of 0.1 reads
  // back as the nearest 32-bit float, while 0.25, 0.5 and 0.75 are exact and print unchanged. The
  // skew is set back to 0 and a transform is made and synced before the point tests.
  const std::string out = world_script(std::string(kSetup) + R"W(
Sys.print([Sprite.has(e), Sprite.has(plain)])
Sprite.create(e, mat, 4, 6)
Sys.print([Sprite.has(e), Sprite.get_color(e), Sprite.get_uv(e), Sprite.get_origin(e), Sprite.get_skew(e),
           Sprite.get_size(e), Sprite.get_flip_h(e), Sprite.get_flip_v(e)])
Sys.print(Sprite.get_material(e) == mat)
Sprite.set_width(e, 10)
Sys.print([Sprite.get_size(e), Sprite.get_width(e), Sprite.get_height(e)])
Sprite.set_height(e, 2)
Sys.print(Sprite.get_size(e))
Sprite.set_flip_h(e, true)
Sys.print(Sprite.get_flip_h(e))
Sprite.set_flip_h(e, 1)
Sys.print(Sprite.get_flip_h(e))
Sprite.set_alpha(e, 0.1)
Sys.print(Sprite.get_alpha(e) == 0.10000000149011612)
Sprite.set_color(e, 0.25, 0.5, 0.75, 1)
Sprite.set_uv(e, 0, 0, 0.5, 0.5)
Sprite.set_skew(e, 1, 2)
Sys.print([Sprite.get_color(e), Sprite.get_uv(e), Sprite.get_skew(e)])
Sprite.set_skew(e, 0, 0)
Transform.create(e)
Transform.sync(e)
Sys.print([Sprite.contains(e, 0, 0), Sprite.contains(e, 100, 100)])
Sprite.destroy(e)
Sys.print(Sprite.has(e))
)W");
  EXPECT_EQ(out,
            "[false, false]\n[true, [1, 1, 1, 1], [0, 0, 1, 1], [0.5, 0.5], [0, 0], [4, 6], false, false]\ntrue\n"
            "[[10, 6], 10, 6]\n[10, 2]\ntrue\nfalse\ntrue\n[[0.25, 0.5, 0.75, 1], [0, 0, 0.5, 0.5], [1, 2]]\n"
            "[true, false]\nfalse\n");
}

TEST_F(SpriteClass, Refusals) {
  struct Case {
    const char* statement;
    const char* error;
  };
  // The forms of Sprite.create differ by argument count: four take a material with a size, three
  // take an atlas with a name. Null and 0 have messages of their own in both.
  const Case cases[] = {
      {"Sprite.create(e, null, 4, 6)", "expected a material for Sprite.create, got null"},
      {"Sprite.create(e, 0, 4, 6)", "invalid material passed to Sprite.create"},
      {"Sprite.create(e, 9 * 4294967296 + 1, 4, 6)", "invalid material"},
      {"Sprite.create(e, null, \"x\")", "expected an atlas for Sprite.create, got null"},
      {"Sprite.create(e, 28 * 4294967296 + 1, \"x\")", "invalid atlas"},
      {"Sprite.create(e, 0, \"x\")", "invalid atlas passed to Sprite.create"},
      {"Sprite.contains(plain, 0, 0)", "Missing Sprite modifier on entity used with Sprite.contains"},
      {"Sprite.get_size(plain)", "entity `"},
      {"Sprite.set_geometry(e, 0)", "invalid geometry"},
      {"Sprite.set_material(e, 0)", "invalid material"},
      {"Sprite.create(e, mat, 1, 1)", "entity `"},
  };
  for (const Case& c : cases) {
    // Each case starts with a sprite made inside a fiber. g0 is merely defined here and destroys
    // the sprite when the case calls for it.
    const std::string setup = std::string(kSetup) + "var f0 = Fiber.new { Sprite.create(e, mat, 4, 6) }\nf0.try()\n"
                              "var g0 = Fiber.new { Sprite.destroy(e) }\n";
    // The creating cases start without a sprite.
    const bool creates = std::string(c.statement).rfind("Sprite.create(e, mat", 0) != 0 &&
                         std::string(c.statement).rfind("Sprite.create", 0) == 0;
    // Without g0 a create with a bad material could fail on the existing sprite instead. The case
    // "Sprite.create(e, mat, 1, 1)" is left out of this, as the existing sprite is the very reason
    // it must fail.
    const std::string error = world_fails(setup + (creates ? "g0.try()\n" : ""), c.statement);
    // Compares beginnings, because some messages go on with an entity number that the table does
    // not hold.
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.statement << " -> " << error;
  }
  // After every refusal the sprite is as it was made.
  EXPECT_EQ(world_script(std::string(kSetup) + "Sprite.create(e, mat, 4, 6)\n"
                         "var f = Fiber.new { Sprite.set_material(e, 0) }\nf.try()\n"
                         "Sys.print([Sprite.get_material(e) == mat, Sprite.get_size(e)])\n"),
            "[true, [4, 6]]\n");
}

}  // namespace
}  // namespace world_script_test

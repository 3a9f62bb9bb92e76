// Scenes, layers and prototype instances as scripts use them: scene records
// and layers with their list orders, a packed layered scene loaded into a
// world (also as a clone, with its UUID pairs), prototypes spawned with their
// instance records, and the messages of bad arguments.
#include <cstring>

#include "assets/vexa.assets.h"
#include "script/world/world_host.h"
#include "tools/pack/layered_files.h"
#include "tools/pack/scene_files.h"
#include "vexa.settings.h"
#include "world/vexa.world.layered.h"
#include "world/vexa.world.modifiers.blocks.h"

namespace world_script_test {
namespace {

using namespace vexa::pack;
using vexa::hash32;

// UUIDs written into the packed files and compared again in the expected output. Indices 0 and 1
// belong to inner (a, b), 2 and 3 to outer (o1, o2), 4 to 6 to level (s1, s2, s3). The tests
// address them by index, so a reordering here must be carried through SetUp and the expectations
// together.
const char* kU[] = {"10000000-0000-4000-8000-000000000001", "10000000-0000-4000-8000-000000000002",
                    "20000000-0000-4000-8000-000000000001", "20000000-0000-4000-8000-000000000002",
                    "40000000-0000-4000-8000-000000000001", "40000000-0000-4000-8000-000000000002",
                    "40000000-0000-4000-8000-000000000003"};
// Put in front of the sources that go through run() and fails(). Sources given to module() do not
// pass through here, so those import Layer or Transform themselves.
const char* kSceneImports = "import \"vexa: world/scene\" for Layer\nimport \"vexa: world\" for Transform\n";

// Copies the doubles as raw bytes, eight per value in the machine's own byte order, which is how
// field values are placed in the blocks below.
Bytes f64s(std::vector<double> v) {
  Bytes b(v.size() * 8);
  std::memcpy(b.data(), v.data(), b.size());
  return b;
}

// Builds one transform group for the given entity indices of a file. The x position counts along
// the list, not by entity index: transforms({0, 1, 2}, 100) puts them at x = 100, 101 and 102, so
// s1 reads back as [100, 0, 0]. Data records are written in the order of `entities`, and the two
// must stay in step.
LayeredGroup transforms(std::vector<u32> entities, double x0) {
  LayeredGroup g{hash32("vexa: modifier/transform"), {}, entities, {}};
  for (size_t i = 0; i < entities.size(); ++i) {
    const double pos[3] = {x0 + (double)i, 0, 0}, rot[3] = {0, 0, 0}, scale[3] = {1, 1, 1};
    layered_transform(g.data, "", pos, rot, scale);
  }
  return g;
}

// Packs four layered assets in memory for each test: the prototypes inner, outer (which nests
// inner) and bare, and the scene level (which nests outer). The tests drive them through scripts,
// often with a module that holds the world and its handles so that several runs can import the
// same state. Entity counts in the expectations follow from the nesting: outer gives 2 + 2 = 4
// entities, and level adds those to its own three.
class SceneClasses : public WorldHostTest {
 protected:
  // The base fixture is set up first, then the asset store, then the modifier type and the files
  // that use it. A changed name, count or position here shows up in the expected strings of the
  // tests below.
  void SetUp() override {
    WorldHostTest::SetUp();
    // TearDown unloads the assets but does not shut the store down, so the store may still be
    // initialised when the next test begins.
    if (!vexa::assets::initialized()) vexa::assets::init();
    // A user modifier type "game: mover" with data { speed: number }.
    using vexa::world::kSelectorData;
    // The type's default speed is 1 while inner stores 3 for its entity a. The load test reads 3,
    // which shows that the value came from the file and not from the default.
    TypedBlockDef data{kSelectorData, {TypedField{hash32("speed"), (u32)vexa::blocks::BlockFieldType::number, f64s({1})}}};
    // The world and runtime blocks carry no fields, but the type is registered with all three
    // blocks.
    TypedBlockDef wrld{vexa::world::kSelectorWorld, {}}, live{vexa::world::kSelectorRuntime, {}};
    const Bytes md = write_modifier_data({data, wrld, live});
    ASSERT_TRUE(vexa::assets::add_modifier(vexa::id32("game: mover"), md.data(), md.size()));
    // The group in the file embeds a definition of the data block alone, without the world and
    // runtime blocks. It is written by the same function as the full type and then cut down, so
    // both describe `speed` alike.
    Bytes definition = write_modifier_data({data});
    definition.erase(definition.begin(), definition.begin() + 16);  // header and count

    // inner: a and b with transforms; a moves at speed 3.
    LayeredFile inner;
    inner.prototype = true;
    inner.uuids = {kU[0], kU[1]};
    inner.names = {vexa::id32("a"), vexa::id32("b")};
    inner.groups.push_back(transforms({0, 1}, 1));
    // The entity list holds index 0, so the mover sits on a and not on b. The loads and spawns
    // therefore report one mover group.
    LayeredGroup mover{vexa::id32("game: mover"), {}, {0}, {}};
    // The value bytes open with four zero bytes, followed by the eight bytes of speed, 12 in all.
    // Leaving out the first four would shift the number.
    Bytes values(4, 0);
    const Bytes speed = f64s({3});
    values.insert(values.end(), speed.begin(), speed.end());
    // The text given here comes back as the second element of the group's report entry, where the
    // tests look for "mover text".
    layered_user(mover.data, "mover text", definition, values);
    inner.groups.push_back(mover);
    add("inner", inner, true);
    // outer: o1 and o2, an instance of inner rooted at o2.
    LayeredFile outer;
    outer.prototype = true;
    outer.uuids = {kU[2], kU[3]};
    outer.names = {vexa::id32("o1"), vexa::id32("o2")};
    outer.groups.push_back(transforms({0, 1}, 10));
    // The first number is the index of the entity that carries the instance, here 1 for o2. The
    // zero in the fourth place stands where level names a layer: this instance belongs to none.
    // "inner" must be the id under which add() registered the prototype.
    outer.instances.push_back(LayeredInstance{1, vexa::id32("in"), vexa::id32("inner"), 0, {}});
    add("outer", outer, true);
    // bare: one entity with a transform, no user modifier.
    LayeredFile bare;
    bare.prototype = true;
    bare.uuids = {"30000000-0000-4000-8000-000000000001"};
    bare.names = {vexa::id32("lone")};
    bare.groups.push_back(transforms({0}, 0));
    add("bare", bare, true);
    // level: s1 and s2 in layer "front", s3 in none; an instance of outer on s2.
    LayeredFile level;
    // Comes back in the first entry of the load report, ahead of the entries for user modifiers.
    level.text = "scene text";
    level.uuids = {kU[4], kU[5], kU[6]};
    level.names = {vexa::id32("s1"), vexa::id32("s2"), vexa::id32("s3")};
    // A layer is an id with a count, and the counts are taken along the entity list in file order.
    // Front takes the first two, empty takes none, and s3 is left over without a layer. Moving an
    // entity in the list can thus change its layer.
    level.layers = {{vexa::id32("front"), 2}, {vexa::id32("empty"), 0}};
    level.groups.push_back(transforms({0, 1, 2}, 100));
    // Because the instance names front, its four entities are listed in that layer too: 2 + 4 = 6
    // for Layer.entity_list. Scene.entity_list also gives 6, since it goes by layers and s3 is in
    // none.
    level.instances.push_back(LayeredInstance{1, vexa::id32("outer1"), vexa::id32("outer"), vexa::id32("front"), {}});
    add("level", level, false);
  }
  // The assets go before the base fixture is torn down, the reverse of the order in SetUp.
  void TearDown() override {
    vexa::assets::unload_all();
    WorldHostTest::TearDown();
  }
  // Packs the file and registers it under the hash of `name`, as a prototype or as a scene. A
  // failed ASSERT here returns from this helper alone: the failure is recorded, but the caller
  // goes on, so later errors in the same test may merely follow from it.
  void add(const char* name, const LayeredFile& f, bool prototype) {
    const Bytes b = write_layered_file(f);
    ASSERT_TRUE(prototype ? vexa::assets::add_prototype(vexa::id32(name), b.data(), b.size())
                          : vexa::assets::add_scene(vexa::id32(name), b.data(), b.size()));
  }
  // Runs a source with the common imports in front and returns what was printed. Worlds and
  // modules made by earlier runs of the same test remain available.
  std::string run(const std::string& source) { return world_script(kSceneImports + source); }
  // Runs `setup`, then `statement`, and returns the error message of the statement, or "none" when
  // it succeeds. The setup text has to end with a newline, because the statement is a separate
  // piece of source.
  std::string fails(const std::string& setup, const std::string& statement) {
    return world_fails(kSceneImports + setup, statement);
  }
  // The printed lines from the first that starts with `marker` (the engine's
  // log of a load shares the output).
  static std::string from(const std::string& out, const std::string& marker) {
    const size_t at = out.find(marker);
    // A missing marker returns the whole output behind a note, so the failed comparison shows what
    // was printed instead of an empty string.
    return at == std::string::npos ? "<missing " + marker + "> " + out : out.substr(at);
  }
};

// Follows four entities through three layers to pin down which operations keep list order and
// which fill a gap with the last item. Scripts may depend on these orders, so the printed lists
// matter as much as the counts.
TEST_F(SceneClasses, SceneRecordsAndLayerOrders) {
  // Entities are printed as their index in `e`. Adding e0 to l1 again turns [0, 1, 2] into [1, 2,
  // 0]; a swap with the last item would have given [2, 1, 0]. Moving e2 to l2 leaves [1, 0] and
  // [3, 2], and the scene list joins the layers in order as [1, 0, 3, 2]. Destroying the first of
  // three layers does swap: l3 comes to index 0 and l2 stays at 1. Dividing a handle by 4294967296
  // shows the part above its low 32 bits.
  const std::string out = run(R"W(
var world = World.create("layers")
Scene.create(world, "town")
Scene.create(world, "cave")
var scenes = Scene.get_list(world)
Sys.print([Scene.exists(world, "town"), Scene.exists(world, "moon"), (scenes / 4294967296).floor])
Sys.print(Scene.entity_list(world, "town"))
for (l in ["l1", "l2", "l3"]) Layer.create(world, "town", l)
var ids = Layer.get_list(world, "town")
Sys.print([ids.count, Layer.exists(world, "town", "l2"), Layer.exists(world, "town", "l9"), Layer.exists(world, "moon", "l1")])
var e = (0...4).map {|i| Entity.create(world) }.toList
Layer.entity_add(world, "town", "l1", e[0])
Layer.entity_add(world, "town", "l1", e[1])
Layer.entity_add(world, "town", "l1", e[2])
Layer.entity_add(world, "town", "l2", e[3])
var at = Fn.new {|list| list.map {|x| e.indexOf(x) }.toList }
Sys.print(at.call(Layer.entity_list(world, "town", "l1")))
Layer.entity_add(world, "town", "l1", e[0])        // again: to the end
Sys.print(at.call(Layer.entity_list(world, "town", "l1")))
Layer.entity_add(world, "town", "l2", e[2])        // moves: l1 keeps its order
Sys.print([at.call(Layer.entity_list(world, "town", "l1")), at.call(Layer.entity_list(world, "town", "l2"))])
Sys.print(at.call(Scene.entity_list(world, "town")))
Layer.entity_remove(world, "town", "l2", e[3])     // swap-removal: the last takes its place
Sys.print(at.call(Layer.entity_list(world, "town", "l2")))
Layer.entity_remove(world, "town", "l2", e[1])     // not in l2: l2 unchanged, e1 stays in l1
Sys.print([at.call(Layer.entity_list(world, "town", "l2")), at.call(Layer.entity_list(world, "town", "l1"))])
Scene.entity_forget(world, "town", e[1])
Sys.print(at.call(Layer.entity_list(world, "town", "l1")))
Layer.set_id(world, "town", "l1", "renamed")
Sys.print([Layer.get_list(world, "town").count, Layer.get_list(world, "town")[0] != ids[0], Layer.get_list(world, "town")[1] == ids[1]])
var set = Layer.entity_set(world, "town", "l3")
Sys.print([Layer.entity_list(world, "town", "l3"), (set / 4294967296).floor])
Layer.destroy(world, "town", "renamed")             // not last: l3 takes its place
var after = Layer.get_list(world, "town")
Sys.print([after.count, after[0] == ids[2], after[1] == ids[1]])
Sys.print([Entity.valid(e[0]), Entity.valid(e[2])])
Scene.set_id(world, "cave", "grotto")
Sys.print([Scene.exists(world, "cave"), Scene.exists(world, "grotto")])
Scene.destroy(world, "grotto")
Scene.destroy(world, "grotto")
Sys.print(Scene.exists(world, "grotto"))
)W");
  EXPECT_EQ(out,
            "[true, false, 26]\n"
            "[]\n"
            "[3, true, false, false]\n"
            "[0, 1, 2]\n"
            "[1, 2, 0]\n"
            "[[1, 0], [3, 2]]\n"
            "[1, 0, 3, 2]\n"
            "[2]\n"
            "[[2], [1, 0]]\n"
            "[0]\n"
            "[3, true, true]\n"
            "[[], 26]\n"
            "[2, true, true]\n"
            "[false, true]\n"
            "[false, true]\n"
            "false\n");
  // The destroyed layer's entity is gone at the next destruction pass.
  frame();
  // Four entities were made and e0 was in the destroyed layer, so three are left. e1 is among
  // them: Scene.entity_forget took it off the layer's list but did not destroy it.
  EXPECT_EQ(run("var w = World.get(\"layers\")\nSys.print(World.list(w).count)\n"), "3\n");
}

// Loads level into one world, checks the report and the layers, then clones it into a second world
// and finally unloads the first. The steps build on one another: the second load fails because the
// first succeeded, and the clone is compared with s1 of the first world.
TEST_F(SceneClasses, LayeredSceneLoadsAlsoAsAClone) {
  // The module body runs here, once, so the scene is loaded a single time. The later runs import
  // its variables and see the same world and entities; loading in each run would hit the duplicate
  // check.
  module("load_setup", R"W(
import "vexa: world" for Transform
var world = World.create("one")
var report = Scene.load(world, "level")
var s1 = Entity.get_named(world, "s1")
var a = Entity.get_named(world, "a")
)W");
  const std::string imports = "import \"load_setup\" for world, report, s1, a\n";
  // The report: the scene's text first, then the user modifier group of the spawned instance.
  EXPECT_EQ(from(run(imports + R"W(
Sys.print("report")
Sys.print(report.count)
Sys.print([report[0][0] == world, report[0][1], report[0][2], report[0][3], report[0][4]])
var m = report[1]
Sys.print([m[0] == world, m[1], (m[2] / 4294967296).floor, m[3], m[4]])
Sys.print(Block.get(m[2], "speed", Block.get_slot(m[2], a)))
var all = Scene.entity_list(world, "level")
var front = Layer.entity_list(world, "level", "front")
Sys.print([all.count, front.count, all[0] == s1, Entity.get_uuid(s1)])
Sys.print([Layer.get_list(world, "level").count, Layer.entity_list(world, "level", "empty")])
Sys.print(Transform.get_pos(s1))
)W"), "report\n"),
            "report\n2\n[true, scene text, 0, 0, 0]\n[true, mover text, 24, 0, 1]\n3\n"
            "[6, 6, true, 40000000-0000-4000-8000-000000000001]\n[2, []]\n[100, 0, 0]\n");
  // A scene id can be present once per world. The clone below uses the same asset id without
  // trouble because it goes into a world of its own. Its 12 UUIDs are six pairs, the asset's UUID
  // at the even positions and the fresh one at the odd positions.
  EXPECT_EQ(world_fails(kSceneImports + imports, "Scene.load(world, \"level\")"),
            "scene with id `level` already exists in this world!");
  // As a clone in another world: [report, UUID pairs], entities first in asset order.
  EXPECT_EQ(from(run(imports + R"W(
var other = World.create("two")
var made = Scene.load_as_clone(other, "level")
Sys.print("clone")
Sys.print([made.count, made[0][0][1], made[1].count])
var pairs = made[1]
Sys.print([pairs[0], pairs[2], pairs[4]])
var fresh = [pairs[1], pairs[3], pairs[5]]
Sys.print(fresh.all {|u| Entity.get_world(Entity.get(u)) == other })
Sys.print([fresh[0] != pairs[0], Entity.get(pairs[0]) == s1, Scene.entity_list(other, "level").count])
)W"), "clone\n"),
            "clone\n[2, scene text, 12]\n[" + std::string(kU[4]) + ", " + kU[5] + ", " + kU[6] + "]\ntrue\n[true, true, 6]\n");
  // Unloading queues the entities of the scene's layers (s3 is in none and
  // stays); the scene record is gone at once.
  EXPECT_EQ(run(imports + "Scene.unload(world, \"level\")\nSys.print([Scene.exists(world, \"level\"), "
                          "Entity.valid_handle(s1), Entity.valid(s1)])\n"),
            "[false, true, false]\n");
  // Up to here s1 still has a valid handle though Entity.valid already answers false. The frame
  // runs the destruction pass that removes the queued entities.
  frame();
  // Of the seven entities, six were in front and are gone, including a from the innermost
  // prototype. The one left is s3, which was in no layer.
  EXPECT_EQ(run(imports + "Sys.print([Entity.valid_handle(s1), Entity.valid_handle(a), World.list(world).count, "
                          "World.list(world)[0] == Entity.get_named(world, \"s3\")])\n"),
            "[false, false, 1, true]\n");
}

// Spawns outer once and queries the instance from its root, from the nested root o2, from the
// plain member a and from an unrelated entity. This separates what counts as an instance root from
// what merely belongs to an instance.
TEST_F(SceneClasses, PrototypeSpawnAndInstanceRecords) {
  // The position has two elements, so z becomes 0 and the root reads [1, 2, 0]. The null scale
  // becomes [1, 1, 1]. `loose` is in the same world but in no instance, and serves for the null
  // answers.
  module("spawn_setup", R"W(
import "vexa: world" for Transform
var world = World.create("spawn")
var made = Prototype.spawn(world, "outer", "door", [1, 2], null, null)
var root = made[0]
var o2 = Entity.get_named(world, "o2")
var a = Entity.get_named(world, "a")
var loose = Entity.create(world)
)W");
  const std::string imports = "import \"spawn_setup\" for world, made, root, o2, a, loose\n";
  // Entity and reference lists run in parallel, outer's own entities first and then inner's:
  // kU[2], kU[3], kU[0], kU[1]. That puts a at index 2 in both. Its tree goes from the outermost
  // root inwards, [root, o2], while has() is true for these two and false for a itself. An unknown
  // UUID, an entity outside the instance and a query on `loose` answer null instead of aborting.
  EXPECT_EQ(from(run(imports + R"W(
Sys.print("spawned")
Sys.print([made.count, (root / 4294967296).floor, Entity.get_name(root) == Entity.get_name(Entity.get_named(world, "door"))])
Sys.print([made[1].count, made[1][0][1], made[1][0][3], made[1][0][4]])
Sys.print([Transform.get_pos(root), Transform.get_scale(root)])
Sys.print([Prototype.has(root), Prototype.has(o2), Prototype.has(a), Prototype.has(loose)])
Sys.print([Prototype.get_type(root) > 0, Prototype.get_type(o2) != Prototype.get_type(root)])
var list = Prototype.entity_list(root)
var refs = Prototype.refs_list(root)
Sys.print([list.count, refs.count, refs])
Sys.print([list.indexOf(a), Prototype.get_ref(root, refs[2]) == a, Prototype.get_ref_of(root, a) == refs[2]])
Sys.print([Prototype.get_ref(root, "99999999-0000-4000-8000-000000000009"), Prototype.get_ref_of(root, loose), Prototype.get_ref(loose, refs[0])])
Sys.print([Prototype.get_tree(a)[0] == root && Prototype.get_tree(a)[1] == o2, Prototype.get_tree(a).count, Prototype.get_root(a) == root, Prototype.get_root(root) == root])
Sys.print([Prototype.get_tree(loose), Prototype.get_root(loose), Prototype.has_tree(loose), Prototype.has_tree(a)])
Sys.print([Prototype.get_named(root, "a") == a, Prototype.get_named(root, "nobody"), Prototype.get_named_all(root, "nobody"), Prototype.get_named_all(o2, "a")[0] == a])
)W"), "spawned\n"),
            std::string("spawned\n[2, 10, true]\n[1, mover text, 0, 1]\n[[1, 2, 0], [1, 1, 1]]\n") +
                "[true, true, false, false]\n[true, true]\n"
                "[4, 4, [" + kU[2] + ", " + kU[3] + ", " + kU[0] + ", " + kU[1] + "]]\n"
                "[2, true, true]\n[null, null, null]\n[true, 2, true, true]\n[null, null, false, true]\n"
                "[true, null, [], true]\n");
  // A spawn without user modifiers answers an empty report; rotation and scale are used.
  EXPECT_EQ(from(run(imports + R"W(
var plain = Prototype.spawn(world, "bare", "plain", null, [0, 90, 0], [2, 2, 2])
Sys.print("plain")
Sys.print([plain[1].count, Transform.get_pos(plain[0]), Transform.get_scale(plain[0])])
)W"), "plain\n"), "plain\n[0, [0, 0, 0], [2, 2, 2]]\n");
  // Destroying the root takes the instance with it.
  run(imports + "Entity.destroy(root)\n");
  // Entity.destroy only queues; without this frame the next run would look at entities that are
  // still waiting for the pass.
  frame();
  // Destroying the outer root reaches through the nesting: o2 is the root of the inner instance,
  // and a belongs to that one.
  EXPECT_EQ(run(imports + "Sys.print([Entity.valid(root), Entity.valid(o2), Entity.valid(a)])\n"), "[false, false, false]\n");
}

// Runs one bad call per case against a shared world and compares the messages, which scripts get
// to see. The cases share state, so each call has to leave the world unchanged; the last check
// confirms it.
TEST_F(SceneClasses, BadArgumentsAbortWithTheirMessages) {
  // Prepares the ways an entity can be wrong: `stranger` lives in another world and `dead` has
  // been destroyed. Layer l2 exists so that a rename can collide with a layer other than the one
  // being renamed.
  module("scene_bad", R"W(
import "vexa: world/scene" for Layer
var world = World.create("bad")
var other = World.create("other")
var e = Entity.create(world)
var stranger = Entity.create(other)
var dead = Entity.create(world)
Entity.destroy(dead)
Scene.create(world, "town")
Layer.create(world, "town", "l1")
Layer.create(world, "town", "l2")
)W");
  // Lets the destruction pass remove `dead`, so the cases meet a handle whose entity is really
  // gone rather than one that is queued.
  frame();
  const std::string imports = "import \"scene_bad\" for world, other, e, stranger, dead\n";
  struct Case {
    const char* statement;
    // Null stands for a message that contains the number of a destroyed entity, which is not known
    // in advance; the loop then checks its beginning alone.
    const char* error;
  };
  // Where a message quotes an entity it shows the low 32 bits of the handle: 9 * 4294967296 +
  // 12345 is reported as `12345`. Renaming l1 to its own id fails like any other collision.
  const Case cases[] = {
      {"Scene.create(world, \"town\")", "scene with id `town` already exists in this world!"},
      {"Scene.create(e, \"x\")", "invalid world"},
      {"Scene.create(world, 5)", "scene id must be a String"},
      {"Scene.entity_list(world, \"moon\")", "Can't find scene with id `moon` in this world!"},
      {"Scene.entity_forget(world, \"town\", stranger)", "Entity provided doesn't exist in the world provided!"},
      {"Scene.entity_forget(world, \"moon\", e)", "Can't find scene with id `moon` in this world!"},
      {"Scene.entity_forget(world, \"town\", 0)", "invalid or destroyed entity `0` for arg `entity`!"},
      {"Scene.set_id(world, \"moon\", \"sun\")", "Can't find scene with id `moon` in this world!"},
      {"Scene.unload(world, \"moon\")", "Can't find scene with id `moon` in this world!"},
      {"Scene.load(world, \"town\")", "scene with id `town` already exists in this world!"},
      {"Scene.load(world, \"nothing\")", "Can't load scene `nothing` into this world (see the log)"},
      {"Scene.load_as_clone(world, \"nothing\")", "Can't load scene `nothing` into this world (see the log)"},
      {"Layer.create(world, \"moon\", \"l1\")", "Can't find scene with id `moon` in this world!"},
      {"Layer.create(world, \"town\", \"l1\")", "layer `l1` already exists in scene `town`!"},
      {"Layer.destroy(world, \"town\", \"l9\")", "layer `l9` doesnt exist in scene `town`!"},
      {"Layer.get_list(world, \"moon\")", "Can't find scene with id `moon` in this world!"},
      {"Layer.set_id(world, \"town\", \"l9\", \"x\")", "Can't find layer with id `l9` in scene `town` in the given world!"},
      {"Layer.set_id(world, \"town\", \"l1\", \"l1\")",
       "Can't rename layer `l1` to `l1` because a layer by that id already exists in scene `town`, in the given world!"},
      {"Layer.set_id(world, \"town\", \"l1\", \"l2\")",
       "Can't rename layer `l1` to `l2` because a layer by that id already exists in scene `town`, in the given world!"},
      {"Layer.entity_list(world, \"town\", \"l9\")", "Can't find layer `l9` in scene `town` in this world!"},
      {"Layer.entity_set(world, \"town\", \"l9\")", "Can't find layer `l9` in scene `town` in this world!"},
      {"Layer.entity_add(world, \"town\", \"l9\", e)", "Can't find layer `l9` in scene `town` in this world!"},
      {"Layer.entity_add(world, \"town\", \"l1\", 9 * 4294967296 + 12345)", "invalid or destroyed entity `12345` for arg `entity`!"},
      {"Layer.entity_add(world, \"town\", \"l1\", dead)", nullptr},
      {"Layer.entity_add(world, \"town\", \"l1\", stranger)", "Entity provided doesn't exist in the world provided!"},
      {"Layer.entity_remove(world, \"town\", \"l1\", world)", "invalid entity"},
      {"Layer.entity_remove(world, \"town\", \"l9\", e)", "Can't find layer `l9` in scene `town` in this world!"},
      {"Prototype.spawn(world, \"nothing\", \"x\", null, null, null)", "Can't spawn prototype `nothing` (see the log)"},
      {"Prototype.spawn(world, \"inner\", \"x\", 5, null, null)", "float3 expected a list as input"},
      {"Prototype.spawn(world, \"inner\", \"x\", null, [1], null)", "float3 arguments require at least 2 elements (x,y,?z)"},
      {"Prototype.spawn(world, \"inner\", \"x\", null, null, [1, \"y\"])", "float3 elements must be numbers"},
      {"Prototype.spawn(0, \"inner\", \"x\", null, null, null)", "world `0` is an invalid world?!"},
      {"Prototype.get_type(e)", "Entity is not a Prototype"},
      {"Prototype.entity_list(e)", "Entity is not a Prototype"},
      {"Prototype.refs_list(e)", "Entity is not a Prototype"},
      {"Prototype.get_named(e, \"a\")", "Entity is not a Prototype"},
      {"Prototype.get_named_all(e, \"a\")", "Entity is not a Prototype"},
      {"Prototype.get_ref(e, \"not a uuid\")", "is this a valid uuid? `not a uuid`"},
      {"Prototype.get_ref_of(e, 0)", "invalid or destroyed entity `0` for arg `entity`!"},
      {"Prototype.has(dead)", nullptr},
  };
  for (const Case& c : cases) {
    const std::string got = fails(imports, c.statement);
    if (c.error) {
      EXPECT_EQ(got, c.error) << c.statement;
    } else {
      // rfind with position 0 can match at the start alone, so this is a prefix test.
      EXPECT_EQ(got.rfind("invalid or destroyed entity `", 0), 0u) << c.statement << ": " << got;
    }
  }
  // Nothing of the refused calls stayed: two layers, no entity listed, no scene "nothing".
  EXPECT_EQ(run(imports + "Sys.print([Layer.get_list(world, \"town\").count, Scene.entity_list(world, \"town\"), "
                          "Scene.exists(world, \"nothing\"), World.list(world).count])\n"),
            "[2, [], false, 1]\n");
}

// A prototype whose nesting doubles at each level: one spawn or one scene
// load that would make more entities than the setting allows is refused with
// a script error, and what it made goes at the next destruction pass.
TEST_F(SceneClasses, SpawnsAndLoadsPastTheEntityBoundAreRefused) {
  // doubling0 is one entity; doublingK is two entities, each carrying an
  // instance of doubling(K-1): 3 * 2^K - 2 entities in all.
  for (int k = 0; k <= 12; ++k) {
    LayeredFile f;
    f.prototype = true;
    char uuid[2][40];
    // The last group of digits is 2k or 2k + 1, so no two prototypes share a UUID: level 0 uses 0,
    // and level 12 uses 24 and 25. The text has 36 characters and fits the buffer with its
    // terminator.
    std::snprintf(uuid[0], sizeof uuid[0], "50000000-0000-4000-8000-%012d", 2 * k);
    std::snprintf(uuid[1], sizeof uuid[1], "50000000-0000-4000-8000-%012d", 2 * k + 1);
    f.uuids = {uuid[0], uuid[1]};
    f.names = {vexa::id32("left"), vexa::id32("right")};
    // The base case has a single entity and no instance, which gives 3 * 1 - 2 = 1.
    if (k == 0) {
      f.uuids.pop_back();
      f.names.pop_back();
    }
    // For k = 0 this names a prototype that does not exist, but the loop that uses it is skipped
    // then.
    const std::string inner = "doubling" + std::to_string(k - 1);
    if (k > 0)
      for (u32 e = 0; e < 2; ++e) f.instances.push_back(LayeredInstance{e, vexa::id32("half"), vexa::id32(inner.c_str()), 0, {}});
    add(("doubling" + std::to_string(k)).c_str(), f, true);
  }
  // Carries doubling12 on its one entity, to put the same bound to the test through a scene load.
  LayeredFile level;
  level.uuids = {"60000000-0000-4000-8000-000000000001"};
  level.names = {vexa::id32("floor")};
  level.layers = {{vexa::id32("front"), 1}};
  level.instances.push_back(LayeredInstance{0, vexa::id32("big"), vexa::id32("doubling12"), vexa::id32("front"), {}});
  add("doubling_level", level, false);
  // With 5000 allowed, doubling12 is too large at 3 * 4096 - 2 = 12286 entities, while doubling10
  // fits with 3070. The setting is global and is dropped again at the end of the test.
  vexa::settings::set_number(vexa::world::kMaxCreatedEntitiesSetting, 5000);
  // The script prints the low 32 bits of the world handle, the number the C++ side needs to look
  // the world up.
  const std::string made = module("bound_setup", "var world = World.create(\"bounded\")\nEntity.create(world, \"keep\")\n"
                                  "Sys.print(world % 4294967296)\n");
  // Takes the last printed line, since log lines may come before it. The search starts at size - 2
  // to step over the final newline: in "log\n7\n" it finds the newline at index 3 and parses "7".
  // With a single line rfind gives npos, and adding 1 wraps to 0, the start of the string.
  const vexa::world::World world = (vexa::world::World)std::stoul(made.substr(made.rfind('\n', made.size() - 2) + 1));
  // Runs a frame before counting, so entities queued by a refused call are gone from the number. A
  // world that cannot be found counts as 0.
  auto live = [&]() {
    frame();
    const vexa::world::WorldData* data = vexa::world::world_lookup(world);
    return data ? data->entity_count : 0u;
  };
  // Taken before the cases as the baseline, with the entity "keep" in the world.
  const u32 before = live();
  struct Case {
    const char* statement;
    const char* error;
    u32 added;  // live entities afterwards, beyond the first
  };
  // The spawn that succeeds comes last because its entities stay and would upset the counts of a
  // case after it. It adds 3070 entities of the prototype and one more, 3071 in all.
  const Case cases[] = {
      {"Prototype.spawn(world, \"doubling12\", \"big\", null, null, null)", "Can't spawn prototype `doubling12`", 0},
      {"Scene.load(world, \"doubling_level\")", "Can't load scene `doubling_level`", 0},
      {"Prototype.spawn(world, \"doubling10\", \"fits\", null, null, null)", "none", 3 * 1024 - 2 + 1},
  };
  for (const Case& c : cases) {
    const std::string error = fails("import \"bound_setup\" for world\n", c.statement);
    // The refusals are compared by their beginning; "none" is what a call without an error
    // returns.
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.statement << " -> " << error;
    EXPECT_EQ(live(), before + c.added) << c.statement;
  }
  vexa::settings::forget(vexa::world::kMaxCreatedEntitiesSetting);
}

}  // namespace
}  // namespace world_script_test

// World, Entity, Modifier and Modifiers as scripts use them: results and
// their shapes, and the messages of bad arguments.
#include "script/world/world_host.h"

namespace world_script_test {
namespace {

// Groups the tests of World. Some run a single script, others set up a module and run several
// scripts against it, with frame() between them where a destroy or a notification has to be
// carried out first.
class WorldClass : public WorldHostTest {};

// Walks one world through its life in a single script. Renaming it with set_id makes it known as
// "beta", and the last line looks for it under that name after the destroy.
TEST_F(WorldClass, CreateFindNameTagAndClock) {
  const std::string out = world_script(R"W(
Sys.print(World.get_default())
var a = World.create("alpha")
Sys.print([World.valid(a), World.exists("alpha"), World.exists("beta"), World.get("alpha") == a, World.get("beta")])
Sys.print([(a / 4294967296).floor, World.get_default() == a || World.get_default() == 0])
World.set_id(a, "beta")
Sys.print([World.exists("beta"), World.get("beta") == a, World.get_id(a) > 0])
World.tag_add(a, "edit")
Sys.print([World.tag_has(a, "edit"), World.tag_has(a, "other")])
World.tag_remove(a, "edit")
Sys.print(World.tag_has(a, "edit"))
World.set_rate(a, 0.5)
World.set_time(a, 10)
Sys.print([World.get_rate(a), World.time(a)])
Sys.print(World.tick(a, 1))
Sys.print([World.get_delta(a), World.time(a)])
World.set_default(a)
Sys.print(World.get_default() == a)
var e1 = Entity.create(a, "one")
var e2 = Entity.create(a)
var e3 = Entity.create(a, "three")
var all = World.list(a)
Sys.print([all[0] == e1 && all[1] == e2 && all[2] == e3, all.count])
var ids = World.list_ids(a)
Sys.print([ids.count, ids[0] == Entity.get_name(e1), ids[1] == Entity.get_name(e3)])
Sys.print((World.render_set(a) / 4294967296).floor)
World.destroy(a)
Sys.print([World.valid(a), World.exists("beta")])
)W");
  // At rate 0.5 a tick of 1 returns 0.5 and moves the time from 10 to 10.5. World.list returns all
  // 3 entities, but list_ids only the 2 that have a name. The handle tags are 9 for a world and 2
  // for a render set. World.destroy makes the handle invalid at once, within the same script.
  EXPECT_EQ(out,
            "0\n[true, true, false, true, null]\n[9, true]\n[true, true, true]\n[true, false]\nfalse\n"
            "[0.5, 10]\n0.5\n[0.5, 10.5]\ntrue\n[true, 3]\n[2, true, true]\n2\n[false, false]\n");
}

// The world's entity table keeps creation order, except that removing an
// entity moves the last entry into its place.
TEST_F(WorldClass, ListMovesTheLastEntityIntoADestroyedOnesPlace) {
  module("list_setup", R"W(
var w = World.create("listing")
var a = Entity.create(w, "a")
var b = Entity.create(w)
var c = Entity.create(w, "c")
var d = Entity.create(w, "d")
Entity.destroy(a)
)W");
  // Carries out the destroy from the module; the lists below are read without `a`.
  frame();
  const std::string imports = "import \"list_setup\" for w, a, b, c, d\n";
  // The table was a, b, c, d, and `d` takes the place of `a`: d, b, c. The list of names follows
  // the same rule, from a, c, d to d, c, with the unnamed `b` left out. The script then destroys
  // `c`, the last entry, so nothing has to move and the next script finds d, b.
  EXPECT_EQ(world_script(imports + R"W(
var l = World.list(w)
Sys.print([l.count, l[0] == d, l[1] == b, l[2] == c])
var ids = World.list_ids(w)
Sys.print([ids.count, ids[0] == Entity.get_name(d), ids[1] == Entity.get_name(c)])
Entity.destroy(c)
)W"),
            "[3, true, true, true]\n[2, true, true]\n");
  frame();
  EXPECT_EQ(world_script(imports + "var l = World.list(w)\nSys.print([l.count, l[0] == d, l[1] == b])\n"),
            "[2, true, true]\n");
}

TEST_F(WorldClass, ScheduledFunctionsRunFromTheTickQueue) {
  // The count is kept in a static of `S`, so the scheduled function and the later scripts that
  // import `S` work on the same value.
  module("schedule_setup", R"W(
class S {
  static calls { __calls }
  static calls=(v) { __calls = v }
}
S.calls = 0
var world = World.create("clock")
var item = World.schedule(world, 0.5, 3, Fn.new { S.calls = S.calls + 1 })
var forever = World.schedule(world, 0.25, 0, Fn.new {})
)W");
  const std::string imports = "import \"schedule_setup\" for S, world, item, forever\n";
  // Eight ticks of 0.5 pass the interval more often than the three repeats allow, so a count of 3
  // shows that `item` stopped by itself.
  for (int i = 0; i < 8; ++i) {
    world_script(imports + "World.tick(world, 0.5)\n");
    frame();
  }
  EXPECT_EQ(world_script(imports + "Sys.print(S.calls)\n"), "3\n");
  // A repeat count of 0 has no end: `forever` is still scheduled after the eight ticks. The first
  // unschedule finds it, the second does not.
  EXPECT_EQ(world_script(imports + "Sys.print([World.unschedule(world, forever), World.unschedule(world, forever)])\n"),
            "[true, false]\n");
  EXPECT_EQ(world_fails(imports, "World.schedule(world, 1, 1, 5)"), "World expects a function");
  // Numbers that do not fit the integer range are refused, not cut down: 1e300 is too large for
  // the signed count, and 0 / 0 is not a number at all.
  EXPECT_EQ(world_fails(imports, "World.schedule(world, 1, 1e300, Fn.new {})"),
            "repeat count expects an integer from -2147483648 to 2147483647, got 1e+300");
  EXPECT_EQ(world_fails(imports, "World.unschedule(world, 0 / 0)"), "item expects an integer from 0 to 4294967295, got nan");
}

// Listeners are called with the world handle and a Set, recognised by its tag 26. They are
// registered before the entity is made and only record what they got; a later script prints it.
TEST_F(WorldClass, EntityListenersGetTheWorldAndASetOfEntities) {
  module("listen_setup", R"W(
class S {
  static made { __made }
  static made=(v) { __made = v }
  static gone { __gone }
  static gone=(v) { __gone = v }
}
var world = World.create("listen")
World.entity_on_create(world, Fn.new {|w, set| S.made = [w == world, (set / 4294967296).floor] })
World.entity_on_destroy(world, Fn.new {|w, set| S.gone = [w == world, (set / 4294967296).floor] })
var e = Entity.create(world)
)W");
  // A frame follows the create and another follows the destroy, so both notifications have been
  // delivered when `S` is read.
  frame();
  world_script("import \"listen_setup\" for e\nEntity.destroy(e)\n");
  frame();
  EXPECT_EQ(world_script("import \"listen_setup\" for S\nSys.print([S.made, S.gone])\n"),
            "[[true, 26], [true, 26]]\n");
}

TEST_F(WorldClass, RenderSetAndRenderingNeedLiveObjects) {
  // Used as a prefix, not as a module: each call below runs it again and gets its own live
  // objects. That is needed because some cases destroy the geometry or the path.
  const std::string setup = R"W(
var world = World.create("render")
var camera = Entity.create(world)
Camera.create(camera)
var mat = Material.create("vexa: material_basis/solid")
var geo = Geometry.create(Geometry.triangles, mat, 3)
var path = Render.create_path()
)W";
  EXPECT_EQ(world_fails(setup, "World.render_set_add(world, geo, camera)\n"
                               "Sys.print([World.render_get_entity(world, geo) == camera, (World.render_get_entity_set(camera) / 4294967296).floor])"),
            "none");
  EXPECT_EQ(world_fails(setup, "World.render_get_entity(world, 5)"), "invalid geometry");
  // A destroyed geometry gets the same message as a number that never was one.
  EXPECT_EQ(world_fails(setup, "Geometry.destroy(geo)\nWorld.render_set_add(world, geo, 0)"), "invalid geometry");
  // Entity 0 is accepted here: geometry can join the render set without belonging to an entity.
  EXPECT_EQ(world_fails(setup, "World.render_set_add(world, geo, 0)\nSys.print(World.render_get_entity(world, geo))"),
            "none");
  // The last argument may be null. Any other value must be a list of at least four numbers, as the
  // next two calls show.
  EXPECT_EQ(world_fails(setup, "World.render(world, camera, path, \"screen\", null)"), "none");
  EXPECT_EQ(world_fails(setup, "World.render(world, camera, path, \"screen\", 7)"), "float4 expected a list as input");
  EXPECT_EQ(world_fails(setup, "World.render(world, camera, path, \"screen\", [0, 0, 1])"),
            "float4 arguments require at least 4 elements (x,y,z,w)");
  EXPECT_EQ(world_fails(setup, "World.render(world, camera, 5, \"screen\", null)"), "invalid render path");
  EXPECT_EQ(world_fails(setup, "Render.destroy_path(path)\nWorld.render(world, camera, path, \"screen\", null)"),
            "invalid render path");
  // render_world takes the render set as an argument of its own, and 0 does not fall back to the
  // world's set.
  EXPECT_EQ(world_fails(setup, "World.render_world(world, camera, path, 0, \"screen\", null)"), "invalid render set");
  // The entity is live and in the right world but has no camera. The message starts with its id,
  // so only the text after the id is searched for.
  const std::string no_camera = world_fails(setup, "World.render(world, Entity.create(world), path, \"screen\", null)");
  EXPECT_NE(no_camera.find("` has no camera in this world"), std::string::npos) << no_camera;
  // This camera exists, but in another world. Cameras are looked up in the world being rendered,
  // so the error is the same as for an entity without one.
  const std::string other_world =
      world_fails(setup, "World.render(World.create(\"other\"), camera, path, \"screen\", null)");
  EXPECT_NE(other_world.find("` has no camera in this world"), std::string::npos) << other_world;
}

// Both calls return handles with tag 26, so scripts get a Set here and not a list.
TEST_F(WorldClass, PhasesGiveSets) {
  EXPECT_EQ(world_script(R"W(
var world = World.create("phases")
var phases = World.get_phases(world)
var mods = World.get_phase_modifiers(world, 5, 7)
Sys.print([(phases / 4294967296).floor, (mods / 4294967296).floor])
)W"),
            "[26, 26]\n");
}

// Groups the tests of Entity: names, folders, notes and UUIDs, and the messages of wrong
// arguments.
class EntityClass : public WorldHostTest {};

// Follows one entity from create to destroy. A well-formed UUID that no entity has gives null, and
// so do an unknown name and a folder that was never set. Adding a note twice and removing it once
// leaves none, so notes are not counted.
TEST_F(EntityClass, CreateNameFolderNotesAndUuids) {
  const std::string out = world_script(R"W(
var world = World.create("entities")
var e = Entity.create(world, "hero")
Sys.print([(e / 4294967296).floor, Entity.valid(e), Entity.valid_handle(e), Entity.get_world(e) == world])
var uuid = Entity.get_uuid(e)
Sys.print([uuid.count, Entity.get(uuid) == e, Entity.get("5a5a5a5a-0000-4000-8000-000000000001")])
Sys.print(Entity.get("1b4e28ba-2fa1-11d2-883f-0016d3cca427"))
Sys.print([Entity.get_named(world, "hero") == e, Entity.get_named(world, "nobody"), Entity.get_named_all(world, "hero")[0] == e])
Sys.print(Entity.get_folder(e))
Entity.set_folder(e, "actors")
Sys.print(Entity.get_folder(e))
Entity.set_name(e, "villain")
Sys.print([Entity.get_named(world, "villain") == e, Entity.get_named(world, "hero")])
Entity.note_add(e, "boss")
Entity.note_add(e, "boss")
Sys.print([Entity.note_has(e, "boss"), Entity.note_has(e, "minion")])
Entity.note_remove(e, "boss")
Sys.print(Entity.note_has(e, "boss"))
Entity.set_uuid(e, "1b4e28ba-2fa1-11d2-883f-0016d3cca427")
Sys.print([Entity.get_uuid(e), Entity.get("1b4e28ba-2fa1-11d2-883f-0016d3cca427") == e])
Entity.destroy(e)
Entity.destroy(e)
Sys.print([Entity.valid(e), Entity.valid_handle(e)])
)W");
  // Tag 10 marks an entity, and a UUID prints as 36 characters. In the last line the entity was
  // destroyed twice in the same script: valid is false already, while valid_handle still accepts
  // the handle.
  EXPECT_EQ(out,
            "[10, true, true, true]\n"
            "[36, true, null]\n"
            "null\n"
            "[true, null, true]\n"
            "null\n"
            "actors\n"
            "[true, null]\n"
            "[true, false]\n"
            "false\n"
            "[1b4e28ba-2fa1-11d2-883f-0016d3cca427, true]\n"
            "[false, true]\n");
  // Runs the frame that completes the destroy, after it was asked for twice for the same entity.
  frame();
}

// A UUID finds only the live entity that has it now: not the entity after
// another UUID was set in its place, and not an entity that was destroyed.
// Text that is no UUID gives the entity the zero UUID, which nothing finds.
TEST_F(EntityClass, AUuidFindsOnlyTheLiveEntityThatHasIt) {
  // The last printed line is true although `gone` was destroyed just before: until a frame has
  // run, its UUID still finds it.
  EXPECT_EQ(module("uuid_setup", R"W(
var world = World.create("uuids")
var e = Entity.create(world)
var gone = Entity.create(world)
var first = Entity.get_uuid(e)
var gone_uuid = Entity.get_uuid(gone)
Entity.set_uuid(e, "1b4e28ba-2fa1-11d2-883f-0016d3cca427")
Sys.print([Entity.get(first), Entity.get("1b4e28ba-2fa1-11d2-883f-0016d3cca427") == e])
Entity.set_uuid(e, "not a uuid")
Sys.print([Entity.get_uuid(e), Entity.get("1b4e28ba-2fa1-11d2-883f-0016d3cca427")])
Entity.destroy(gone)
Sys.print(Entity.get(gone_uuid) == gone)
)W"),
            "[null, true]\n[00000000-0000-0000-0000-000000000000, null]\ntrue\n");
  frame();
  // After the frame the same lookup gives null. The UUID had to be saved in the module while the
  // entity was alive.
  EXPECT_EQ(world_script("import \"uuid_setup\" for gone_uuid\nSys.print(Entity.get(gone_uuid))\n"), "null\n");
}

// Each row runs behind a fresh run of the setup, so no case depends on an earlier one. Null and a
// String given as a world are both reported as world `0`, the same as the number 0.
TEST_F(EntityClass, BadArgumentsAbortWithTheirMessages) {
  const std::string setup = "var world = World.create(\"bad\")\nvar e = Entity.create(world)\n";
  struct Case {
    const char* statement;
    const char* error;
  };
  // Hex digits and dashes in the right places are not enough for a UUID. The two refused ones made
  // mostly of zeros have a 0 where the version digit stands, and their fourth group does not start
  // with 8, 9, a or b as in the accepted ones.
  const Case cases[] = {
      {"Entity.create(0)", "world `0` is an invalid world?!"},
      {"Entity.create(null)", "world `0` is an invalid world?!"},
      {"Entity.create(\"w\")", "world `0` is an invalid world?!"},
      {"Entity.create(world, 5)", "expected a String for the Entity name"},
      {"Entity.get(5)", "expected a string for the uuid!"},
      {"Entity.get(\"not a uuid\")", "is this a valid uuid? `not a uuid`"},
      {"Entity.get(\"00000000-0000-0000-0001-000000000001\")", "is this a valid uuid? `00000000-0000-0000-0001-000000000001`"},
      {"Entity.get(\"00000000-0000-0000-0000-000000000001\")", "is this a valid uuid? `00000000-0000-0000-0000-000000000001`"},
      {"Entity.set_folder(e, 5)", "folder must be a String"},
      {"Entity.set_uuid(e, null)", "uuid must be a String"},
      {"Entity.note_add(e, [])", "note must be a String"},
      {"Entity.get_named(world, 1)", "name must be a String"},
  };
  for (const Case& c : cases) EXPECT_EQ(world_fails(setup, c.statement), c.error) << c.statement;
  // The setup makes a world and one entity on every run. A count of 1 shows that the world named
  // "bad" starts empty again, without the entities of the runs before.
  EXPECT_EQ(world_script(setup + "Sys.print(World.list(world).count)\n"), "1\n");
}

// Groups the tests of two classes with similar names: Modifiers keeps records that tie a type, an
// entity and a UUID together, while Modifier works on the world's data blocks.
class ModifierClasses : public WorldHostTest {};

// Takes one record through attach, change of UUID and detach, and looks it up from each side: by
// type and entity, by entity alone, and by UUID. After the change from u1 to u2 the old UUID finds
// neither entity nor module.
TEST_F(ModifierClasses, RegistryRecordsFromScripts) {
  const std::string out = world_script(R"W(
var world = World.create("mods")
var e = Entity.create(world)
var type = "game: modifier/health"
var u1 = "1b4e28ba-2fa1-11d2-883f-0016d3cca427"
var u2 = "2c5f39cb-3fb2-42e3-994f-1127e4ddb538"
Sys.print([Modifiers.has(type, e), Modifiers.get_uuid(type, e), Modifier.has(type, e)])
Modifiers.attach_uuid(type, e, u1)
// Modifier reads the world's data blocks, not these records.
Sys.print([Modifiers.has(type, e), Modifiers.get_uuid(type, e), Modifier.has(type, e)])
Sys.print([Modifiers.get_entities(type)[0] == e, Modifiers.get_instances(type), Modifiers.get_attached(e)])
Sys.print([Modifiers.get_entity(u1) == e, Modifiers.get_module(u1) == Modifiers.get_attached_types(e)[0]])
var set = Modifier.get_attached(e)
Sys.print((set / 4294967296).floor)
Modifiers.set_uuid(type, e, u2)
Sys.print([Modifiers.get_uuid(type, e), Modifiers.get_entity(u1), Modifiers.get_module(u1)])
Modifiers.detach_uuid(type, e, u2)
Sys.print([Modifiers.has(type, e), Modifiers.get_entities(type), Modifiers.get_attached_types(e)])
Camera.create(e)
Sys.print([Modifiers.has("vexa: modifier/camera", e), Modifier.has("vexa: modifier/camera", e)])
)W");
  // Modifier.has logs a refusal for a type without a schema while the list is still being built,
  // so the log line comes before the printed list. A missing UUID reads as null, but a missing
  // entity or module as 0. The last line shows that Camera.create makes a record by itself.
  EXPECT_EQ(out,
            // (a type without a block schema has no data block: refused, logged)
            "world / modifier / blocks / no block schema has the modifier type `game: modifier/health`; refused\n"
            "[false, null, false]\n"
            "world / modifier / blocks / no block schema has the modifier type `game: modifier/health`; refused\n"
            "[true, 1b4e28ba-2fa1-11d2-883f-0016d3cca427, false]\n"
            "[true, [1b4e28ba-2fa1-11d2-883f-0016d3cca427], [1b4e28ba-2fa1-11d2-883f-0016d3cca427]]\n"
            "[true, true]\n"
            "26\n"
            "[2c5f39cb-3fb2-42e3-994f-1127e4ddb538, 0, 0]\n"
            "[false, [], []]\n"
            "world / modifier / blocks / no block schema has the modifier type `vexa: modifier/camera`; refused\n"
            "[true, false]\n");
}

// A record a script made under its own type stays when its entity is
// destroyed (the engine's modules remove only their own), and the script can
// still remove it then; no entity at all is refused.
TEST_F(ModifierClasses, AScriptsRecordOutlivesItsEntityUntilDetached) {
  module("outlive_setup", R"W(
var world = World.create("outlive")
var e = Entity.create(world)
Modifiers.attach_uuid("game: door", e, "1b4e28ba-2fa1-11d2-883f-0016d3cca427")
Values.create(e)
Entity.destroy(e)
)W");
  // Lets the destroy finish, after which the engine has removed its own record for the values. The
  // check below finds only the script's record left.
  frame();
  const std::string imports = "import \"outlive_setup\" for world, e\n";
  EXPECT_EQ(world_script(imports + "Sys.print([Modifiers.get_uuid(\"game: door\", e), Modifiers.has(\"vexa: modifier/values\", e)])\n"),
            "[1b4e28ba-2fa1-11d2-883f-0016d3cca427, false]\n");
  // Null is reported as entity `0`, while the world handle in the next call is refused by its
  // kind. Neither call removes the record.
  EXPECT_EQ(world_fails(imports, "Modifiers.detach_uuid(\"game: door\", null, \"1b4e28ba-2fa1-11d2-883f-0016d3cca427\")"),
            "invalid or destroyed entity `0` for arg `entity`!");
  EXPECT_EQ(world_fails(imports, "Modifiers.detach_uuid(\"game: door\", world, \"1b4e28ba-2fa1-11d2-883f-0016d3cca427\")"),
            "invalid entity");
  // Detaching accepts the handle of a destroyed entity, unlike attaching. Afterwards the record is
  // gone from all three lookups: by entity, by type and by UUID.
  EXPECT_EQ(world_script(imports +
                         "Modifiers.detach_uuid(\"game: door\", e, \"1b4e28ba-2fa1-11d2-883f-0016d3cca427\")\n"
                         "Sys.print([Modifiers.has(\"game: door\", e), Modifiers.get_entities(\"game: door\"), "
                         "Modifiers.get_entity(\"1b4e28ba-2fa1-11d2-883f-0016d3cca427\")])\n"),
            "[false, [], 0]\n");
}

TEST_F(ModifierClasses, BadRecordsAreRefused) {
  const std::string setup =
      "var world = World.create(\"mods\")\nvar e = Entity.create(world)\nvar dead = Entity.create(world)\n"
      "Entity.destroy(dead)\n";
  // A module and a frame are used instead of a prefix, because `dead` has to be completely
  // destroyed before the calls below try to attach to it.
  module("mods_setup", setup);
  frame();
  const std::string imports = "import \"mods_setup\" for world, e, dead\n";
  // The UUID is checked as in Entity.get: text of the right shape is still refused when its fourth
  // group is ffff.
  EXPECT_EQ(world_fails(imports, "Modifiers.attach_uuid(\"t\", e, \"00000000-0000-0000-ffff-ffffffffffff\")"),
            "is this a valid uuid? `00000000-0000-0000-ffff-ffffffffffff`");
  EXPECT_EQ(world_fails(imports, "Modifiers.attach_uuid(\"t\", world, \"1b4e28ba-2fa1-11d2-883f-0016d3cca427\")"),
            "invalid entity");
  EXPECT_EQ(world_fails(imports, "Modifiers.attach_uuid(5, e, \"1b4e28ba-2fa1-11d2-883f-0016d3cca427\")"),
            "modifier type must be a String");
  EXPECT_EQ(world_fails(imports, "Modifiers.get_module(\"x\")"), "is this a valid uuid? `x`");
  EXPECT_EQ(world_fails(imports, "Modifiers.get_uuid(\"t\", world)"), "invalid entity");
  // A destroyed entity gets no record: nothing would ever remove it.
  const std::string refused = world_fails(imports, "Modifiers.attach_uuid(\"t\", dead, \"1b4e28ba-2fa1-11d2-883f-0016d3cca427\")");
  // Compares only the start, since the message goes on to name the entity.
  EXPECT_EQ(refused.rfind("invalid or destroyed entity", 0), 0u) << refused;
  // None of the refused calls left anything behind: type `t` has no entities, and the live entity
  // `e` has no types.
  EXPECT_EQ(world_script(imports + "Sys.print([Modifiers.get_entities(\"t\"), Modifiers.get_attached_types(e)])\n"),
            "[[], []]\n");
}

}  // namespace
}  // namespace world_script_test

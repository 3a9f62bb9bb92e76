// The shared argument readers' message table, the world modules' lookup table
// and the world and entity checks as scripts see them.
#include <fstream>
#include <regex>
#include <set>

#include "script/vexa.script.args.h"
#include "script/vexa.script.world.h"
#include "script/world/world_host.h"

namespace world_script_test {
namespace {

namespace args = vexa::script::args;
namespace sw = vexa::script::world;

// Pins both the wording and the order of the messages, since `args::message` is indexed by the
// enum value. A new enumerator needs its text at the same position in this array.
TEST(ArgsMessages, TableInCheckingOrder) {
  const char* expected[] = {
      "%s must be a number",
      "%s must be a Bool",
      "%s must be a String",
      "%s expected a list as input",
      "float2 arguments require at least 2 elements (x,y)",
      "float3 arguments require at least 2 elements (x,y,?z)",
      "float4 arguments require at least 4 elements (x,y,z,w)",
      "%s elements must be numbers",
      "%s expects a list",
      "%s needs a list of at least %u elements, got %d",
      "%s takes a list of at most %u elements, got %d",
      "%s expects a Floats",
      "%s needs a Floats of at least %llu floats, got %u",
      "%s expects a Bytes or Uint16",
      "%s needs at least %llu bytes, got %llu",
  };
  // Must be an ASSERT: the loop below runs to `Message::count` and would read past the array if
  // the enum had grown without it.
  ASSERT_EQ(sizeof(expected) / sizeof(expected[0]), (size_t)args::Message::count);
  for (size_t i = 0; i < (size_t)args::Message::count; ++i)
    EXPECT_STREQ(args::message((args::Message)i), expected[i]) << i;
  // `count` is one past the last message, and asking for it gives an empty string rather than a
  // null pointer.
  EXPECT_STREQ(args::message(args::Message::count), "");
}

// One method in the form `bind_method` takes it: module name, class name and a signature with an
// underscore for each parameter, such as `create(_,_)`.
struct Declared {
  std::string module, klass, signature;
};

// The foreign methods the world modules' Wren sources declare.
std::vector<Declared> declared() {
  // Pairs the module name used in lookups with its source path under the script API folder. A
  // source left out of this list has its bindings reported as undeclared by the lookup test.
  const std::pair<const char*, const char*> files[] = {
      {"vexa: world", "world.wren"}, {"vexa: world/world", "world/world.wren"}, {"vexa: world/modifier", "world/modifier.wren"},
      {"vexa: world/recast", "world/recast.wren"}, {"vexa: world/scene", "world/scene.wren"},
      {"vexa: world/prototype", "world/prototype.wren"}};
  std::vector<Declared> out;
  // Anchored to the start of the line, so an indented or prefixed class line does not change the
  // current class.
  const std::regex class_line("^class (\\w+)");
  // Needs the whole declaration, up to the closing bracket, on one line. Methods that are not
  // static, or have no parameter list, are not collected.
  const std::regex foreign_line("foreign static (\\w+)\\(([^)]*)\\)");
  for (const auto& [module, file] : files) {
    // A file that cannot be opened yields no lines and no error here; the caller's minimum count
    // is the guard against an empty scan.
    std::ifstream in(std::string(VEXA_SOURCE_DIR) + "/runtime/script/api/" + file);
    std::string line, klass;
    std::smatch m;
    while (std::getline(in, line)) {
      // The class name carries over to the lines that follow, so each foreign method is credited
      // to the nearest class line above it.
      if (std::regex_search(line, m, class_line)) klass = m[1];
      if (!std::regex_search(line, m, foreign_line)) continue;
      const std::string params = m[2];
      // Parameters are counted by their commas: `world, name` has one comma, hence arity 2 and the
      // ending `(_,_)`. The empty list is handled apart because it also has no commas but means
      // arity 0.
      const int arity = params.empty() ? 0 : (int)std::count(params.begin(), params.end(), ',') + 1;
      std::string signature = std::string(m[1]) + "(";
      for (int i = 0; i < arity; ++i) signature += i ? ",_" : "_";
      out.push_back({module, klass, signature + ")"});
    }
  }
  return out;
}

// Checks the sources and the binding table against each other in both directions: a declaration
// must resolve to a function, and a table row must have a declaration.
TEST(WorldLookup, EveryDeclaredMethodResolvesAndEveryBindingIsDeclared) {
  const std::vector<Declared> methods = declared();
  // Without this floor, a wrong source path or a pattern that stopped matching would leave nothing
  // to loop over in the first half.
  ASSERT_GT(methods.size(), 90u);
  std::set<std::string> seen;
  for (const Declared& d : methods) {
    EXPECT_NE(sw::bind_method(nullptr, d.module.c_str(), d.klass.c_str(), true, d.signature.c_str()), nullptr)
        << d.module << " " << d.klass << "." << d.signature;
    // The module is left out of the key, so the reverse check accepts a binding declared for that
    // class in whichever scanned module.
    seen.insert(d.klass + "." + d.signature);
  }
  int rows = 0;
  const sw::ClassRow* table = sw::class_rows(&rows);
  for (int i = 0; i < rows; ++i) {
    // Started afresh for each row, so a repeated signature fails only within one row; two rows may
    // share a class name and a signature.
    std::set<std::string> in_row;
    for (int k = 0; k < table[i].count; ++k) {
      const std::string name = std::string(table[i].class_name) + "." + table[i].methods[k].signature;
      EXPECT_TRUE(in_row.insert(name).second) << "twice: " << name;
      EXPECT_TRUE(seen.count(name)) << "bound but not declared: " << name;
    }
  }
}

// Covers how the module narrows the classes that can be found, and then how the signature picks
// the method. The same class and signature can resolve under one module and not another, as
// `World` with `create_(_)` does in the first two cases.
TEST(WorldLookup, ModuleAndClassSteps) {
  struct Case {
    const char* module;
    const char* klass;
    const char* signature;
    bool found;
  };
  // Arity is part of the match: `apply_force` on `Body3D` resolves with five underscores but not
  // with four, while `disable_` on `World` is bound with both two and three.
  const Case cases[] = {
      {"vexa: world", "World", "create_(_)", false},
      {"vexa: world/world", "World", "create_(_)", true},
      {"vexa: world/world", "Entity", "create(_)", true},
      {"recast", "Entity", "create(_)", true},
      {"vexa: world/anything", "Camera", "cull(_,_)", true},
      {"vexa: world", "Modifier", "has(_,_)", false},
      {"vexa: world/modifier", "Modifier", "has(_,_)", true},
      {"vexa: world/modifier", "Modifiers", "has(_,_)", true},
      {"vexa: world", "Entity", "create(_,_,_)", false},
      {"vexa: world", "Nothing", "create(_)", false},
      {"vexa: world/world", "World", "get_default()", true},
      {"recast", "Recast", "get_path(_,_,_)", true},
      {"vexa: world/recast", "Recast", "render_clear()", true},
      {"vexa: world", "Recast", "render_clear()", false},
      {"recast", "Camera", "has(_)", true},
      {"vexa: world/scene", "Scene", "load_(_,_)", true},
      {"vexa: world", "Scene", "load_as_clone_(_,_)", true},
      {"recast", "Scene", "unload_(_,_)", true},
      {"vexa: world/scene", "Scene", "create_(_,_)", true},
      {"vexa: world", "Scene", "create_(_,_)", false},
      {"vexa: world/anything", "Layer", "entity_add(_,_,_,_)", true},
      {"vexa: world/scene", "Layer", "create(_,_,_)", true},
      {"vexa: world/prototype", "Prototype", "spawn_(_,_,_,_,_,_)", true},
      {"vexa: world", "Prototype", "get_ref_of(_,_)", true},
      {"vexa: world/prototype", "Prototype", "create_(_,_)", true},
      {"vexa: world/scene", "Prototype", "create_(_,_)", false},
      {"vexa: world/world", "World", "disable_(_,_,_)", true},
      {"vexa: world/world", "World", "disable_(_,_)", true},
      {"vexa: world/world", "World", "internal_attach(_,_,_,_)", true},
      {"vexa: world/world", "World", "internal_detach(_,_,_,_)", true},
      {"vexa: world/world", "World", "internal_tick(_,_,_)", true},
      {"vexa: world", "World", "internal_tick(_,_,_)", false},
      {"vexa: world", "Body3D", "on(_,_,_)", true},
      {"vexa: world/world", "Body3D", "apply_force(_,_,_,_,_)", true},
      {"vexa: world", "Body3D", "apply_force(_,_,_,_)", false},
      {"recast", "Physics3D", "cast_shape(_,_,_)", true},
      {"vexa: world", "Physics3D", "set_gravity(_,_,_)", false},
  };
  for (const Case& c : cases) {
    // The static flag must not affect the result, so both values are held to the same expectation.
    for (bool is_static : {true, false}) {
      EXPECT_EQ(sw::bind_method(nullptr, c.module, c.klass, is_static, c.signature) != nullptr, c.found)
          << c.module << " " << c.klass << "." << c.signature;
    }
  }
}

class WorldReaders : public WorldHostTest {};

// The handles a setup module printed, one a line.
std::vector<double> numbers(const std::string& printed) {
  // Log lines share the captured output and start with `vexa / `, so they are skipped along with
  // blank ones. Any other text that is not a number makes `std::stod` throw.
  std::vector<double> out;
  std::istringstream in(printed);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty() && line.rfind("vexa / ", 0) != 0) out.push_back(std::stod(line));
  return out;
}

// Keeps the low 32 bits, the part of a handle that messages show: 9 * 4294967296 + 12345 becomes
// `12345`. The step through 64 bits is needed because converting a double too large for `uint32_t`
// straight to it is undefined.
std::string low_text(double handle) { return std::to_string((uint32_t)(uint64_t)handle); }

TEST_F(WorldReaders, EntityCheckMessagesInOrder) {
  // The handles are made in a named module so that the later scripts can import these same
  // entities, and they are printed so that the expected messages can be built from them.
  const std::vector<double> h = numbers(module("readers_setup",
                                               "var world = World.create(\"readers\")\n"
                                               "var e = Entity.create(world, \"e\")\n"
                                               "var dead = Entity.create(world)\n"
                                               "Entity.destroy(dead)\n"
                                               "Sys.print(world)\nSys.print(e)\nSys.print(dead)\n"));
  ASSERT_EQ(h.size(), 3u);
  frame();  // `dead` is destroyed now
  const std::string imports = "import \"readers_setup\" for world, e, dead\n";
  struct Case {
    std::string statement, error;
  };
  // Null and a string read as handle 0 and get the same message as 0 itself. For worlds, low bits
  // of 0 give the message for world `0` even with a tag on top, while a live entity handle gives
  // the short kind message.
  const Case cases[] = {
      {"Entity.get_name(0)", "invalid or destroyed entity `0` for arg `entity`!"},
      {"Entity.get_name(null)", "invalid or destroyed entity `0` for arg `entity`!"},
      {"Entity.get_name(\"x\")", "invalid or destroyed entity `0` for arg `entity`!"},
      // A world-tagged number whose low bits are no live entity: both messages, the second stays.
      {"Entity.get_name(9 * 4294967296 + 12345)", "invalid or destroyed entity `12345` for arg `entity`!"},
      {"Entity.get_name(dead)", "invalid or destroyed entity `" + low_text(h[2]) + "` for arg `entity`!"},
      // Another tag over a live entity's bits: the kind's message, nothing done.
      {"Entity.set_name(9 * 4294967296 + " + low_text(h[1]) + ", \"renamed\")", "invalid entity"},
      {"Entity.destroy(9 * 4294967296 + " + low_text(h[1]) + ")", "invalid entity"},
      {"World.get_delta(e)", "invalid world"},
      {"World.get_delta(10 * 4294967296)", "world `0` is an invalid world?!"},
      {"World.get_delta(0)", "world `0` is an invalid world?!"},
      {"World.get_delta(null)", "world `0` is an invalid world?!"},
      {"World.get(5)", "world name must be a String"},
  };
  for (const Case& c : cases) EXPECT_EQ(world_fails(imports, c.statement), c.error) << c.statement;
  // Entity destruction waits for a frame, so one is run before the checks below; a wrongly
  // accepted destroy of `e` would otherwise not show yet.
  frame();
  // The entity of the wrong-tag calls kept its name and is alive; bits above 39 do not count.
  EXPECT_EQ(world_script(imports + "Sys.print([Entity.valid(e), Entity.get_name(e) == Entity.get_name(1099511627776 + e)])\n"),
            "[true, true]\n");
  // Looks the name up as well, to show that the refused rename did not register it in the world.
  EXPECT_EQ(world_script(imports + "Sys.print(Entity.get_named(world, \"renamed\"))\n"), "null\n");
}

TEST_F(WorldReaders, UnknownNamesShowAPlaceholder) {
  // `id32` records the text behind the hash and `hash32` only computes it, so just the first can
  // be turned back into a name. The second string must not be passed to `id32` elsewhere in the
  // test program, or it would stop being unknown.
  EXPECT_STREQ(sw::name_text(vexa::id32("known name")), "known name");
  EXPECT_STREQ(sw::name_text(vexa::hash32("never recorded")), "<unknown>");
  EXPECT_STREQ(sw::name_text(0), "<unknown>");
}

TEST_F(WorldReaders, DestroyedWorldAbortsEveryMethodButValid) {
  // Only the world is printed, hence the single handle expected. Its entity stays importable so
  // that its validity can be checked once the world is gone.
  const std::vector<double> h = numbers(module(
      "gone_setup", "var world = World.create(\"gone\")\nvar e = Entity.create(world)\nWorld.destroy(world)\nSys.print(world)\n"));
  ASSERT_EQ(h.size(), 1u);
  const std::string imports = "import \"gone_setup\" for world, e\n";
  const std::string want = "world `" + low_text(h[0]) + "` is an invalid world?!";
  // The calls span several classes and include a second destroy. Other arguments are valid, so the
  // dead world is the sole reason to stop.
  for (const char* statement : {"World.get_delta(world)", "World.set_rate(world, 2)", "World.tick(world, 1)",
                                "World.destroy(world)", "World.list(world)", "Entity.create(world)",
                                "Camera.get_default(world)", "World.schedule(world, 1, 1, Fn.new {})"})
    EXPECT_EQ(world_fails(imports, statement), want) << statement;
  // The validity checks answer false instead of stopping the script, for handle 0 too, and the
  // entity is no longer valid once its world is destroyed.
  EXPECT_EQ(world_script(imports + "Sys.print([World.valid(world), World.valid(0), Entity.valid(e)])\n"),
            "[false, false, false]\n");
}

}  // namespace
}  // namespace world_script_test

// Change listeners from scripts: events arrive from the tick queue after the
// call that caused them, in the block system's order; unlisten answers
// whether the listener went, and releases the script function only then.
#include <string>

#include "blocks_script_fixture.h"

using namespace blocks_script_test;
namespace vb = vexa::blocks;

namespace {

const char* kBag = R"(block = { fields = [
    { name = "items" type = "[int32]" count = 2 }
    { name = "weight" type = "number" }
  ] })";

// Collects the events a listener receives as short texts: "kind:field:element".
const char* kRecorder = R"wren(
class Seen {
  static list { __list = __list || [] }
  static name(kind) {
    if (kind == Block.field_set_event) return "set"
    if (kind == Block.array_add_event) return "add"
    if (kind == Block.array_remove_event) return "remove"
    if (kind == Block.array_clear_event) return "clear"
    if (kind == Block.array_resize_event) return "resize"
    if (kind == Block.array_swap_event) return "swap"
    return "?"
  }
  static record(tag, kind, block, instance, field, element, transient) {
    list.add("%(tag)%(name(kind)):%(field):%(element)%(transient ? "t" : "")")
  }
  static take() {
    var out = list.join(" ")
    __list = []
    return out
  }
}
)wren";

class ListenTest : public BlockScriptTest {
 protected:
  void SetUp() override {
    BlockScriptTest::SetUp();
    bag = define_and_create("bag", kBag);
    ASSERT_NE(bag, 0u);
    inst = vb::add(bag, 1);
    other = vb::create(vexa::id32("bag"));
    run_ok(std::string("import \"vexa: blocks\" for Block\n") + kRecorder, "recorder");
  }
  // Runs `body` with the recorder imported and `O` naming the other block.
  std::string with_recorder(const std::string& body) {
    return script("import \"recorder\" for Seen\nvar O = " + std::to_string(other) + "\n" + body, bag, inst);
  }
  BlockStruct bag = 0, other = 0;
  BlockInstance inst = 0;
};

TEST_F(ListenTest, EventKindIdsMatchTheEngines) {
  EXPECT_EQ(script("Sys.print([Block.field_set_event, Block.array_add_event, Block.array_remove_event])\n"
                   "Sys.print([Block.array_clear_event, Block.array_resize_event, Block.array_swap_event])\n"),
            "[" + std::to_string(vb::kEventFieldSet) + ", " + std::to_string(vb::kEventArrayAdd) + ", " +
                std::to_string(vb::kEventArrayRemove) + "]\n[" + std::to_string(vb::kEventArrayClear) + ", " +
                std::to_string(vb::kEventArrayResize) + ", " + std::to_string(vb::kEventArraySwap) + "]\n");
}

// A List of three on an empty array: three adds, one resize, three sets, all
// delivered after the call, later in the frame.
TEST_F(ListenTest, FieldSetOnAnEmptyArrayQueuesAddsResizeAndSets) {
  EXPECT_EQ(with_recorder("var id = Block.listen(B) {|k, b, i, f, e, t| Seen.record(\"\", k, b, i, f, e, t) }\n"
                          "Sys.print(id > 0)\n"
                          "Block.field_set(B, I, 0, [7, 8, 9])\n"
                          "Sys.print(\"during: %(Seen.take())\")\n"),
            "true\nduring: \n");
  EXPECT_EQ(vb::field_array_count(bag, inst, 0), 3);
  run_queue();
  EXPECT_EQ(with_recorder("Sys.print(Seen.take())\n"),
            "add:0:0 add:0:1 add:0:2 resize:0:-1 set:0:0 set:0:1 set:0:2\n");
}

TEST_F(ListenTest, ListenerArgumentsAndOrderOfOtherChanges) {
  vb::set_transient(bag, inst, true);
  with_recorder("Block.listen(B) {|k, b, i, f, e, t|\n"
                "  if (b != B || i != I) Fiber.abort(\"wrong block or instance\")\n"
                "  Seen.record(\"\", k, b, i, f, e, t)\n"
                "}\n"
                "Block.field_set(B, I, 1, 2.5)\n"
                "Block.field_set(B, I, 0, [1, 2, 3])\n"
                "Block.field_array_swap(B, I, 0, 0, 2)\n"
                "Block.field_array_resize(B, I, 0, 1)\n"
                "Block.field_array_clear(B, I, 0)\n");
  run_queue();
  EXPECT_EQ(with_recorder("Sys.print(Seen.take())\n"),
            "set:1:-1t add:0:0t add:0:1t add:0:2t resize:0:-1t set:0:0t set:0:1t set:0:2t swap:0:2t swap:0:0t "
            "remove:0:2t remove:0:1t resize:0:-1t clear:0:-1t\n");
}

TEST_F(ListenTest, UnlistenStopsDeliveryAndAnswersWhetherItRemoved) {
  EXPECT_EQ(with_recorder("var id = Block.listen(B) {|k, b, i, f, e, t| Seen.record(\"a\", k, b, i, f, e, t) }\n"
                          "Block.field_set(B, I, 1, 1)\n"
                          "Sys.print(Block.unlisten(B, id))\n"
                          "Sys.print(Block.unlisten(B, id))\n"
                          "Sys.print(Block.unlisten(B, 0))\n"
                          "Block.field_set(B, I, 1, 2)\n"),
            "true\nfalse\nfalse\n");
  // The event queued before unlisten finds no listener any more.
  run_queue();
  EXPECT_EQ(with_recorder("Sys.print(\"[%(Seen.take())]\")\n"), "[]\n");
  EXPECT_EQ(vb::get_data(bag)->listeners.count(), 0u);
}

// unlisten with another block removes nothing and keeps the callback's
// function alive: the listener still runs, and a later unlisten with the
// right block removes it.
TEST_F(ListenTest, WrongBlockUnlistenKeepsTheListenerWhole) {
  EXPECT_EQ(with_recorder("var id = Block.listen(B) {|k, b, i, f, e, t| Seen.record(\"x\", k, b, i, f, e, t) }\n"
                          "Sys.print(Block.unlisten(O, id))\n"
                          "Block.field_set(B, I, 1, 4)\n"
                          "class Keep {\n  static id { __id }\n  static id=(v) { __id = v }\n}\n"
                          "Keep.id = id\n"),
            "false\n");
  // The function is collected only if its handles were released.
  wrenCollectGarbage(vm);
  run_queue();
  EXPECT_EQ(with_recorder("import \"case1\" for Keep\n"
                          "Sys.print(Seen.take())\n"
                          "Sys.print(Block.unlisten(B, Keep.id))\n"
                          "Block.field_set(B, I, 1, 5)\n"),
            "xset:1:-1\ntrue\n");
  run_queue();
  EXPECT_EQ(with_recorder("Sys.print(\"[%(Seen.take())]\")\n"), "[]\n");
}

// Each block numbers its own listeners, so the first listener of two blocks
// carries the same number: unlisten with the other block's id removes
// nothing from this block, releases nothing, and both listeners keep
// hearing their blocks until each is removed with its own block.
TEST_F(ListenTest, UnlistenWithAnotherBlocksIdLeavesBothListeners) {
  const BlockInstance other_inst = vb::add(other, 2);
  EXPECT_EQ(with_recorder("var a = Block.listen(B) {|k, b, i, f, e, t| Seen.record(\"a\", k, b, i, f, e, t) }\n"
                          "var o = Block.listen(O) {|k, b, i, f, e, t| Seen.record(\"o\", k, b, i, f, e, t) }\n"
                          "class Ids {\n  static a { __a }\n  static o { __o }\n"
                          "  static set(x, y) {\n    __a = x\n    __o = y\n  }\n}\n"
                          "Ids.set(a, o)\n"
                          "Sys.print(Block.unlisten(B, o))\n"
                          "Sys.print(Block.unlisten(O, a))\n"
                          "Block.field_set(B, I, 1, 1)\n"
                          "Block.field_set(O, " + std::to_string(other_inst) + ", 1, 2)\n"),
            "false\nfalse\n");
  EXPECT_EQ(vb::get_data(bag)->listeners.count(), 1u);
  EXPECT_EQ(vb::get_data(other)->listeners.count(), 1u);
  wrenCollectGarbage(vm);
  run_queue();
  EXPECT_EQ(with_recorder("import \"case1\" for Ids\n"
                          "Sys.print(Seen.take())\n"
                          "Sys.print(Block.unlisten(O, Ids.o))\n"
                          "Sys.print(Block.unlisten(B, Ids.a))\n"),
            "aset:1:-1 oset:1:-1\ntrue\ntrue\n");
  EXPECT_EQ(vb::get_data(bag)->listeners.count(), 0u);
  EXPECT_EQ(vb::get_data(other)->listeners.count(), 0u);
}

// A listener left on a block when the script host stops is never called with
// the released handles of the VM that is gone.
TEST_F(ListenTest, NoDeliveryAfterTheHostStopped) {
  with_recorder("Block.listen(B) {|k, b, i, f, e, t| Seen.record(\"\", k, b, i, f, e, t) }\n"
                "Block.field_set(B, I, 1, 1)\n");
  vexa::script::shutdown();
  run_queue();
  vb::field_set_value(bag, inst, 1, 0, 2.0);
  run_queue();
  // A new VM of the same process: the old listener stays silent.
  vexa::script::init();
  vm = vexa::script::get_vm();
  vb::field_set_value(bag, inst, 1, 0, 3.0);
  run_queue();
  EXPECT_EQ(vb::get_data(bag)->listeners.count(), 1u);
}

}  // namespace

// The input node chain and its channel masks.
#include <gtest/gtest.h>

#include <vector>

#include "input/vexa.input.h"
#include "input_fixture.h"
#include "vexa.names.h"

namespace in = vexa::input;

namespace {

// Builds chains of input nodes and checks their order and the channel masks worked out by walking
// them from the front. The walk starts with all 16 channels open, and a node's minus mask closes
// channels for the nodes behind it, so a node's place decides what it can receive. A node is
// active when the channels it listens at are open to it, with its own plus mask counted. The chain
// begins with the built-in nodes `all` and `any`, which tests find in front of whatever they add.
class InputNodes : public InputFixture {
 protected:
  static in::InputNode node(const char* name, uint32_t at = 0, uint32_t plus = 0, uint32_t minus = 0) {
    return in::InputNode{vexa::id32(name), 0, (uint16_t)at, (uint16_t)plus, (uint16_t)minus};
  }
  static std::vector<uint32_t> chain() {
    std::vector<uint32_t> ids;
    for (const in::InputNode& n : in::nodes()) ids.push_back(n.node);
    return ids;
  }
  static uint32_t id(const char* name) { return vexa::id32(name); }
};

TEST_F(InputNodes, FreshChainHoldsAllAndAny) {
  EXPECT_EQ(chain(), (std::vector<uint32_t>{id("all"), id("any")}));
  // Building the chain counts as a change, so the flag is already set in a fresh state and stays
  // so until the frame reset.
  EXPECT_TRUE(in::nodes_changed());
  EXPECT_EQ(in::channels_state(id("any")), 0xFFFF);
  EXPECT_TRUE(in::channels_active(id("any")));
  EXPECT_EQ(in::channels_at(id("all")), 0xFFFF);
  in::reset_frame();
  EXPECT_FALSE(in::nodes_changed());
}

TEST_F(InputNodes, MinusClosesChannelsForLaterNodesOnly) {
  in::define_node_back(node("A", 0x0001, 0, 0x0001));
  in::define_node_back(node("B", 0x0001));
  EXPECT_EQ(in::channels_state(id("B")) & 0x0001, 0);
  EXPECT_FALSE(in::channels_active(id("B")));
  EXPECT_NE(in::channels_state(id("A")) & 0x0001, 0);  // A's own minus does not count for A
  EXPECT_TRUE(in::channels_active(id("A")));

  // B's own plus mask reopens for B the channel that A closed. Plus counts for the node itself,
  // whereas minus only takes effect behind it.
  in::channels_set(id("B"), 0x0001, 0x0001, 0);
  EXPECT_TRUE(in::channels_active(id("B")));
  EXPECT_TRUE(in::channels_active_in(0x0001, id("B")));
  // This query takes the mask from the caller in place of the node's own, and an empty mask
  // matches no open channel.
  EXPECT_FALSE(in::channels_active_in(0x0000, id("B")));
}

TEST_F(InputNodes, AddAndRemoveChangeEveryNodeWithTheId) {
  // Ids need not be unique in the chain; a mask change by id has to reach both entries.
  in::define_node_back(node("dup"));
  in::define_node_back(node("dup"));
  in::channels_add(id("dup"), 0x00F0, 0x0F00);
  for (const in::InputNode& n : in::nodes()) {
    if (n.node != id("dup")) continue;
    EXPECT_EQ(n.plus, 0x00F0);
    EXPECT_EQ(n.minus, 0x0F00);
  }
  in::channels_remove(id("dup"), 0x0010, 0x0100);
  // Removing clears just the given bits: 0x00F0 without 0x0010 is 0x00E0, and 0x0F00 without
  // 0x0100 is 0x0E00.
  EXPECT_EQ(in::channels_plus_at(id("dup")), 0x00E0);
  EXPECT_EQ(in::channels_minus_at(id("dup")), 0x0E00);
  // Masks are cut to 16 bits.
  in::channels_set(id("dup"), 0x12345, 0x10001, 0x1FFFF);
  EXPECT_EQ(in::channels_at(id("dup")), 0x2345);
  EXPECT_EQ(in::channels_plus_at(id("dup")), 0x0001);
  EXPECT_EQ(in::channels_minus_at(id("dup")), 0xFFFF);
}

TEST_F(InputNodes, InsertionPlaces) {
  in::define_node_back(node("X"));
  // The front is the first place behind `all` and `any`, not the head of the chain.
  in::define_node_front(node("front"));
  EXPECT_EQ(chain(), (std::vector<uint32_t>{id("all"), id("any"), id("front"), id("X")}));
  // Naming `all` as the anchor is the way to get a node in between the two built-in ones.
  in::define_node_after(id("all"), node("between"));
  in::define_node_before(id("X"), node("beforeX"));
  in::define_node_after(id("X"), node("afterX"));
  EXPECT_EQ(chain(), (std::vector<uint32_t>{id("all"), id("between"), id("any"), id("front"), id("beforeX"),
                                            id("X"), id("afterX")}));
  in::undefine_node(id("front"));
  EXPECT_EQ(chain(), (std::vector<uint32_t>{id("all"), id("between"), id("any"), id("beforeX"), id("X"),
                                            id("afterX")}));
  EXPECT_FALSE(in::node_defined(id("front")));
  EXPECT_TRUE(in::node_defined(id("X")));
}

TEST_F(InputNodes, SevenFrontNodesGiveNineEntries) {
  const char* names[] = {"n1", "n2", "n3", "n4", "n5", "n6", "n7"};
  for (const char* n : names) in::define_node_front(node(n));
  const auto ids = chain();
  ASSERT_EQ(ids.size(), 9u);
  EXPECT_EQ(ids[0], id("all"));
  EXPECT_EQ(ids[1], id("any"));
  // Each new front node pushes the earlier ones back, so n7 stands at index 2 and n1 at index 8.
  for (size_t i = 0; i < 7; ++i) EXPECT_EQ(ids[2 + i], id(names[6 - i]));  // newest first
}

TEST_F(InputNodes, RefusedChangesLeaveTheChainAlone) {
  in::define_node_back(node("X"));
  const auto before = chain();
  in::define_node_after(id("missing"), node("Y"));
  in::define_node_after(0, node("Y"));
  in::define_node_before(id("missing"), node("Y"));
  // Placing a node before either built-in node is refused, even though one may be placed after
  // `all`.
  in::define_node_before(id("all"), node("Y"));
  in::define_node_before(id("any"), node("Y"));
  in::undefine_node(id("all"));
  in::undefine_node(id("any"));
  in::undefine_node(id("missing"));
  // The masks of `any` are fixed: neither setting nor adding changes them, as the reads below
  // show.
  in::channels_set(id("any"), 0, 0xFFFF, 0xFFFF);
  in::channels_add(id("any"), 0xFFFF, 0xFFFF);
  EXPECT_EQ(chain(), before);
  EXPECT_EQ(in::channels_at(id("any")), 0xFFFF);
  EXPECT_EQ(in::channels_plus_at(id("any")), 0);
  EXPECT_EQ(in::channels_at(id("missing")), 0);
  EXPECT_FALSE(in::channels_active(id("missing")));
  // Undefining sets the flag even for an id that is not there.
  in::reset_frame();
  in::undefine_node(id("missing"));
  EXPECT_TRUE(in::nodes_changed());
}

TEST_F(InputNodes, StateOfAnUnknownIdIsTheStateAfterTheWholeChain) {
  in::define_node_back(node("closer", 0, 0, 0x0003));
  // No node matches, so the walk runs to the end of the chain and every minus mask on the way
  // counts: 0xFFFF without 0x0003 is 0xFFFC.
  EXPECT_EQ(in::channels_state(id("unknown")), 0xFFFC);
  EXPECT_TRUE(in::channels_active_in(0x0004, id("unknown")));
  EXPECT_FALSE(in::channels_active_in(0x0001, id("unknown")));
  // `all` can have its masks changed and closes channels for everything after it.
  in::channels_set(id("all"), 0xFFFF, 0, 0x0008);
  EXPECT_EQ(in::channels_state(id("any")) & 0x0008, 0);
  EXPECT_EQ(in::channels_state(id("all")) & 0x0008, 0x0008);
}

}  // namespace

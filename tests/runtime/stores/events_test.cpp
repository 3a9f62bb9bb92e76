// Engine events: immediate and frame-end delivery, argument blocks, listener
// changes during delivery.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "stores_fixture.h"
#include "vx/memory.h"

namespace stores_test {
namespace {

namespace rt = vexa::runtime;
using EventsTest = StoresTest;

const vexa::ID32 kPing = vexa::hash32("game.ping");
const vexa::ID32 kOther = vexa::hash32("game.other");
const vexa::ID32 kText = vexa::hash32("text");

struct Delivery {
  std::string who;
  vexa::ID32 event;
  // Queued copies arrive under kEventRuntime, so this field is what tells which event was
  // originally emitted.
  vexa::ID32 type;  // the block's `type` argument, 0 when absent
};

class EventsFixture : public EventsTest {
 protected:
  std::vector<Delivery> got;
  // Registers a listener that appends one Delivery per call and returns the id that unlisten
  // takes. The lambda copies who, because the caller's string may be a temporary, but it holds the
  // fixture by pointer, so it must not be called after the test ends.
  vexa::unique::UUID record(const std::string& who, vexa::ID32 event) {
    return rt::listen(event, [this, who](const vexa::ID32* id, rt::Args* args) {
      got.push_back({who, *id, args->get_id32(rt::kArgKeyType, 0)});
    });
  }
};

// A plain emit delivers twice: at once under its own id, then from flush_events under
// kEventRuntime. The star listener hears both rounds, ping only the first, frame.end only the
// second, and other neither.
TEST_F(EventsFixture, StarListenerGetsEachQueuedEventTwice) {
  record("star", rt::kEventAll);
  record("ping", kPing);
  record("frame.end", rt::kEventRuntime);
  record("other", kOther);
  rt::emit(kPing);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].who, "star");
  EXPECT_EQ(got[0].event, kPing);
  EXPECT_EQ(got[0].type, kPing);  // the caller's block got `type` too
  EXPECT_EQ(got[1].who, "ping");
  EXPECT_EQ(rt::queued_event_count(), 1u);
  got.clear();
  rt::flush_events();
  ASSERT_EQ(got.size(), 2u);
  for (const Delivery& d : got) {
    EXPECT_EQ(d.event, rt::kEventRuntime);
    EXPECT_EQ(d.type, kPing);
  }
  EXPECT_EQ(got[0].who, "star");
  EXPECT_EQ(got[1].who, "frame.end");
  EXPECT_EQ(rt::queued_event_count(), 0u);
  got.clear();
  // The first flush emptied the queue, so a second one has nothing to deliver.
  rt::flush_events();
  EXPECT_TRUE(got.empty());
}

TEST_F(EventsFixture, ImmediateOnlyQueuesNothingAndAddsNoType) {
  record("star", rt::kEventAll);
  record("ping", kPing);
  rt::Args args(vx::memory::default_allocator());
  args.set_number(vexa::hash32("x"), 3);
  // The third argument limits the emit to immediate delivery. No copy is queued, so the block
  // needs no type entry and keeps its single x.
  rt::emit(kPing, args, true);
  EXPECT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].type, 0u);
  EXPECT_EQ(args.find(rt::kArgKeyType), nullptr);
  EXPECT_EQ(args.count(), 1u);
  EXPECT_EQ(rt::queued_event_count(), 0u);
}

// The queued copy has to be deep: the caller's block is overwritten and destroyed before the
// flush, so a copy sharing its storage would not read back "hello" and 1.5.
TEST_F(EventsFixture, QueuedCopyOwnsItsStrings) {
  std::string seen;
  double x = 0;
  rt::listen(rt::kEventRuntime, [&](const vexa::ID32*, rt::Args* args) {
    const rt::ArgValue* v = args->find(kText);
    ASSERT_NE(v, nullptr);
    // The size counts the five characters of "hello" without the terminator, yet a zero byte still
    // follows at index 5, so the data can be read as a C string.
    EXPECT_EQ(v->size, 5u);
    EXPECT_EQ(((const char*)v->data)[5], '\0');
    seen = args->get_string(kText, "");
    x = args->get_number(vexa::hash32("x"), 0);
  });
  {
    rt::Args args(vx::memory::default_allocator());
    args.set_string(kText, "hello");
    args.set_number(vexa::hash32("x"), 1.5);
    rt::emit(kPing, args);
    args.set_string(kText, "changed after emit");
    args.destroy();
  }
  rt::flush_events();
  EXPECT_EQ(seen, "hello");
  EXPECT_EQ(x, 1.5);
}

TEST_F(EventsFixture, ArgumentBlockKeepsOneEntryPerKey) {
  rt::Args args(vx::memory::default_allocator());
  args.set_number(kText, 1);
  // Setting an existing key replaces both its value and its type in place. With the id added
  // below, three calls leave two entries.
  args.set_string(kText, "now a string");
  args.set_id32(vexa::hash32("id"), 7);
  ASSERT_EQ(args.count(), 2u);
  EXPECT_EQ(args.at(0)->key, kText);  // insertion order kept
  EXPECT_EQ(args.at(0)->type, rt::kArgString);
  // The entry now holds a string, so the number reader falls back to the default it was passed,
  // here -1.
  EXPECT_EQ(args.get_number(kText, -1), -1);  // readers see only the new type
  EXPECT_STREQ(args.get_string(kText, nullptr), "now a string");
  const float f[3] = {1, 2, 3};
  // Three floats of four bytes make the 12 bytes that kArgFloat3 takes; the same 12 are refused
  // for kArgFloat4 below.
  EXPECT_TRUE(args.set(vexa::hash32("v"), rt::kArgFloat3, 12, f));
  // Sizes that do not fit the type, unknown types and missing payloads are refused.
  EXPECT_FALSE(args.set(vexa::hash32("bad"), rt::kArgFloat4, 12, f));
  EXPECT_FALSE(args.set(vexa::hash32("bad"), 9, 4, f));
  EXPECT_FALSE(args.set(vexa::hash32("bad"), rt::kArgString, 4, nullptr));
  EXPECT_EQ(args.find(vexa::hash32("bad")), nullptr);
  // The entries are text, id and v; the refused calls left no partial entry behind.
  EXPECT_EQ(args.count(), 3u);
}

// The list starts as first, self, victim, last. During the first emit self removes itself and
// victim and appends added, so the delivery has to skip both removed entries, still reach last,
// and not run on into the new one.
TEST_F(EventsFixture, ListenerRemovingItselfOrAnotherDuringDelivery) {
  // Both ids are declared before the listeners because the lambda captures them by reference and
  // reads them only when the event fires, after both have been assigned.
  vexa::unique::UUID self{}, victim{};
  record("first", kPing);
  self = rt::listen(kPing, [&](const vexa::ID32*, rt::Args*) {
    got.push_back({"self", kPing, 0});
    rt::unlisten(self);    // not called again
    rt::unlisten(victim);  // behind us: not called in this delivery
    record("added", kPing);  // first called by the next delivery
  });
  victim = record("victim", kPing);
  record("last", kPing);
  rt::emit(kPing);
  std::vector<std::string> who;
  for (const Delivery& d : got) who.push_back(d.who);
  EXPECT_EQ(who, (std::vector<std::string>{"first", "self", "last"}));
  got.clear();
  rt::emit(kPing);
  who.clear();
  for (const Delivery& d : got) who.push_back(d.who);
  // The removals put the list's last listeners into the freed places.
  EXPECT_EQ(who.size(), 3u);
  EXPECT_EQ(std::count(who.begin(), who.end(), "added"), 1);
  EXPECT_EQ(std::count(who.begin(), who.end(), "self"), 0);
  EXPECT_EQ(std::count(who.begin(), who.end(), "victim"), 0);
}

// The removal happens one level down, in the delivery of another event, while the outer delivery
// has yet to reach later. The outer loop must notice it all the same, so only outer and nested are
// recorded.
TEST_F(EventsFixture, ListenerRemovedInsideANestedEmitIsNotCalledAfterwards) {
  vexa::unique::UUID later{};
  rt::listen(kPing, [&](const vexa::ID32*, rt::Args*) {
    got.push_back({"outer", kPing, 0});
    // The temporary block lives until the end of the full expression, so it stays valid throughout
    // the nested emit.
    rt::emit(kOther, *std::make_unique<rt::Args>(vx::memory::default_allocator()), true);
  });
  rt::listen(kOther, [&](const vexa::ID32*, rt::Args*) {
    got.push_back({"nested", kOther, 0});
    rt::unlisten(later);  // still held by the outer delivery
  });
  later = record("later", kPing);
  rt::emit(kPing, *std::make_unique<rt::Args>(vx::memory::default_allocator()), true);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].who, "outer");
  EXPECT_EQ(got[1].who, "nested");
}

TEST_F(EventsFixture, DeliveryFollowsListenOrderUntilUnlistenReorders) {
  const auto a = record("a", kPing);
  record("b", kPing);
  record("c", kPing);
  rt::emit(kPing);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].who + got[1].who + got[2].who, "abc");
  got.clear();
  rt::unlisten(a);  // c takes a's place
  // An unknown id must leave the list alone, so the order checked below comes from removing a
  // only: a, b, c becomes c, b.
  rt::unlisten(vexa::unique::UUID{1, 2});  // no listener has it
  rt::emit(kPing);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].who + got[1].who, "cb");
}

// A flush delivers only what was queued when it began. The first hands over ping, whose listener
// queues other; that copy waits for the second flush, which brings the deliveries to 2.
TEST_F(EventsFixture, EventsEmittedDuringTheFrameEndWaitForTheNextOne) {
  int deliveries = 0;
  rt::listen(rt::kEventRuntime, [&](const vexa::ID32*, rt::Args* args) {
    ++deliveries;
    // The check on type ends the chain: the copy of kOther does not emit again, so the queue is
    // empty after the second flush.
    if (args->get_id32(rt::kArgKeyType, 0) == kPing) rt::emit(kOther);
  });
  rt::emit(kPing);
  rt::flush_events();
  EXPECT_EQ(deliveries, 1);
  EXPECT_EQ(rt::queued_event_count(), 1u);
  rt::flush_events();
  EXPECT_EQ(deliveries, 2);
  EXPECT_EQ(rt::queued_event_count(), 0u);
}

TEST_F(EventsFixture, FrameEndDeliveryFromTheEndSection) {
  // The runtime installs flush_events in section `end`, list `after`.
  rt::tick_add_after(vexa::runtime::section::end, [](double) { rt::flush_events(); }, 0);
  record("frame.end", rt::kEventRuntime);
  // The flush was registered before this emitter, yet it runs later in the same frame because the
  // sections decide the order. One frame_tick is therefore enough to deliver the event.
  rt::tick_add_on(vexa::runtime::section::sim, [](double) { rt::emit(kPing); }, 0);
  rt::frame_tick();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].type, kPing);
}

TEST_F(EventsFixture, DestroyDropsQueuedCopiesUndelivered) {
  record("star", rt::kEventAll);
  rt::Args args(vx::memory::default_allocator());
  args.set_string(kText, "still queued at destruction");
  rt::emit(kPing, args);
  rt::emit(kOther);
  // The star listener already heard both immediate deliveries. Clearing them means that anything
  // recorded from here on would come from the queue.
  got.clear();
  rt::destroy_events();
  EXPECT_TRUE(got.empty());
  rt::init_events();
  // Flushing after a new init shows that the two queued copies did not survive into the fresh
  // state.
  rt::flush_events();
  EXPECT_TRUE(got.empty());
}

}  // namespace
}  // namespace stores_test

// UI events: the order of process callbacks and listeners, cancellation,
// Tab navigation inside the dispatch, events queued during a dispatch, the
// cycle bound, dispatch without listeners, ids that never repeat, cancelled
// ids that do not outlive the frame, and text copied into the event.

#include <cstring>

#include "tests/world_ui/ui_fixture.h"

namespace ui_test {
namespace {

constexpr ID32 kCustom = hash32("custom");

class Events : public UITest {};

TEST_F(Events, ProcessCallbacksChildrenFirstThenListeners) {
  listen();
  const u32 p = control(0, 0, 100, 100), c = control(0, 0, 10, 10, p);
  labels_ = {{"p", p}, {"c", c}};
  std::vector<std::string> order;
  control_set_process_fn(p, [&](UIData&, ControlData&, const vx::Array<UIEvent>& b) {
    order.push_back("p:" + std::to_string(b.size));
  });
  control_set_process_fn(c, [&](UIData&, ControlData&, const vx::Array<UIEvent>& b) {
    order.push_back("c:" + std::to_string(b.size));
  });
  ui().events.size = 0;
  ui_emit(p, kCustom);
  ui_emit(c, kCustom);
  ui_dispatch_events();
  EXPECT_EQ(order, (std::vector<std::string>{"c:2", "p:2"}));
  EXPECT_EQ(seen_names(), (std::vector<std::string>{"custom@p", "custom@c"}));
  EXPECT_EQ(ui().events.size, 0u);
}

TEST_F(Events, CancelledInAProcessCallbackIsNotDelivered) {
  listen();
  const u32 p = control(0, 0, 100, 100), c = control(0, 0, 10, 10, p);
  labels_ = {{"p", p}, {"c", c}};
  ui().events.size = 0;
  const UIEventId keep = ui_emit(p, kCustom);
  const UIEventId drop = ui_emit(c, kCustom);
  bool child_saw = false, parent_saw_cancelled = false;
  // The child's callback runs first and sees the event; the parent cancels
  // it, then sees it marked cancelled only afterwards.
  control_set_process_fn(c, [&](UIData&, ControlData&, const vx::Array<UIEvent>& b) {
    for (const UIEvent& e : b) child_saw |= e.id == drop;
  });
  control_set_process_fn(p, [&](UIData& ui, ControlData&, const vx::Array<UIEvent>&) {
    ui_event_cancel(ui.entity, drop);
    parent_saw_cancelled = ui_event_cancelled(ui.entity, drop);
  });
  ui_dispatch_events();
  EXPECT_TRUE(child_saw);
  EXPECT_TRUE(parent_saw_cancelled);
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_[0].id, keep);
  // The cancelled list is emptied after the dispatch.
  EXPECT_EQ(ui().cancelled.size, 0u);
}

TEST_F(Events, CancelledIdsDoNotOutliveTheFrame) {
  listen();
  const u32 c = control(0, 0, 10, 10);
  ui().events.size = 0;
  const UIEventId id = ui_event_make_id(entity_);
  ui_event_cancel(entity_, id);
  ui_dispatch_events();
  // An event with that id queued later is delivered.
  EXPECT_EQ(ui_emit(c, kCustom), id);
  ui_dispatch_events();
  EXPECT_EQ(seen_.size(), 1u);
}

TEST_F(Events, EventsQueuedDuringDispatchFormTheNextBatch) {
  listen();
  const u32 c = control(0, 0, 10, 10);
  labels_ = {{"c", c}};
  std::vector<u32> batches;
  control_set_process_fn(c, [&](UIData&, ControlData& self, const vx::Array<UIEvent>& b) {
    batches.push_back(b.size);
    for (const UIEvent& e : b)
      if (e.type == kCustom) ui_emit(self.handle, ui_event::commit);
  });
  ui().events.size = 0;
  ui_emit(c, kCustom);
  ui_dispatch_events();
  EXPECT_EQ(batches, (std::vector<u32>{1, 1}));
  EXPECT_EQ(seen_names(), (std::vector<std::string>{"custom@c", "commit@c"}));
}

TEST_F(Events, WithoutListenersCallbacksRunAndQueuesEmpty) {
  const u32 c = control(0, 0, 10, 10);
  int calls = 0;
  control_set_process_fn(c, [&](UIData&, ControlData&, const vx::Array<UIEvent>&) { ++calls; });
  ui_emit(c, kCustom);
  ui_dispatch_events();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(ui().events.size, 0u);
}

TEST_F(Events, EveryListenerReceivesEveryEvent) {
  listen();
  listen();
  const u32 c = control(0, 0, 10, 10);
  ui().events.size = 0;
  ui_emit(c, kCustom);
  ui_dispatch_events();
  EXPECT_EQ(seen_.size(), 2u);
}

TEST_F(Events, EndlessRequeueingStopsAtTheBoundAndTheRestWaits) {
  const u32 c = control(0, 0, 10, 10);
  u32 deliveries = 0;
  ui_listen([&](u32, const UIEvent& e) {
    ++deliveries;
    ui_emit(e.control, kCustom);
  });
  ui().events.size = 0;
  ui_emit(c, kCustom);
  ui_dispatch_events();
  EXPECT_EQ(deliveries, kUIDispatchEvents);
  // The event queued by the last delivery waits for the next frame.
  EXPECT_EQ(ui().events.size, 1u);
  deliveries = 0;
  ui_dispatch_events();
  EXPECT_EQ(deliveries, kUIDispatchEvents);
  EXPECT_EQ(ui().events.size, 1u);
}

TEST_F(Events, ListenerDestroyingTheUIEndsItsDispatch) {
  const u32 c = control(0, 0, 10, 10);
  int calls = 0;
  ui_listen([&](u32 entity, const UIEvent&) {
    ++calls;
    ui_destroy(entity);
  });
  ui_emit(c, kCustom);
  ui_emit(c, kCustom);
  ui_dispatch_events();
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(ui_has(entity_));
}

// A process callback that destroys a control or the UI during the batch:
// the controls destroyed miss their turn, the others keep theirs in order
// (children before parents, top-level controls in list order), and the
// listener still hears the batch unless the UI went.
TEST_F(Events, ControlsDestroyedByAProcessCallbackMissTheirTurn) {
  struct Case {
    const char* killer;
    const char* victim;  // "ui": the UI itself
    std::vector<std::string> turns;
    size_t delivered;
  };
  const Case cases[] = {
      {"a1", "a", {"a1", "b"}, 1},        // the parent, and with it the caller itself
      {"a1", "b", {"a1", "a"}, 1},        // a later top-level control
      {"a", "a1", {"a1", "a", "b"}, 1},   // a child whose turn has passed
      {"a1", "ui", {"a1"}, 0},            // the UI: nothing more runs
  };
  listen();
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.killer) + " destroys " + k.victim);
    const u32 e = create_entity(world_);
    const f32 pos[3] = {0, 0, 0}, size[2] = {100, 100};
    ASSERT_NE(create_ui(e, pos, size, 0), 0u);
    const u32 a = ui_create_control(e), a1 = ui_create_control(e), b = ui_create_control(e);
    ASSERT_TRUE(control_child_add(a, a1, false));
    const std::vector<std::pair<std::string, u32>> named = {{"a", a}, {"a1", a1}, {"b", b}};
    std::vector<std::string> turns;
    for (const auto& [name, handle] : named) {
      const std::string self = name;
      control_set_process_fn(handle, [&, self, e](UIData&, ControlData&, const vx::Array<UIEvent>& batch) {
        // Only the batch with the emitted event: "destroy" events follow.
        bool mine = false;
        for (const UIEvent& ev : batch) mine |= ev.type == kCustom;
        if (!mine) return;
        turns.push_back(self);
        if (self != k.killer) return;
        if (std::string(k.victim) == "ui") {
          ui_destroy(e);
          return;
        }
        for (const auto& [other, h] : named)
          if (other == k.victim) control_destroy(h);
      });
    }
    ui_get(e)->events.size = 0;
    seen_.clear();
    ASSERT_NE(ui_emit(b, kCustom), 0u);
    ui_dispatch_events();
    EXPECT_EQ(turns, k.turns);
    size_t delivered = 0;
    for (const Seen& s : seen_) delivered += s.type == kCustom;
    EXPECT_EQ(delivered, k.delivered);
    EXPECT_EQ(ui_has(e), std::string(k.victim) != "ui");
    if (ui_has(e)) ui_destroy(e);
  }
}

TEST_F(Events, IdsComeFromTheTickSerialAndNeverRepeat) {
  const u32 c = control(0, 0, 10, 10);
  ui().events.size = 0;
  const UIEventId predicted = ui_event_make_id(entity_);
  EXPECT_EQ(ui_emit(c, kCustom), predicted);
  EXPECT_EQ(predicted, (UIEventId)1 << 32);
  const UIEventId next = ui_emit(c, kCustom);
  EXPECT_EQ(next, ((UIEventId)1 << 32) | 1);
  // 65536 serials later the id differs (a 16-bit serial would repeat it).
  ui().events.size = 0;
  ui().tick += 65536;
  EXPECT_NE(ui_emit(c, kCustom), predicted);
  // The serial skips 0 when it wraps, so no id is ever 0.
  ui().tick = 0xFFFFFFFFu;
  world_tick_ui(world_);
  EXPECT_EQ(ui().tick, 1u);
  EXPECT_NE(ui_event_make_id(entity_), 0u);
}

TEST_F(Events, EmitChangeCarriesTheNumberFour) {
  listen();
  const u32 c = control(0, 0, 10, 10);
  ui().events.size = 0;
  ui_emit_change(ui(), *get_control_data(c));
  ui_dispatch_events();
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_[0].type, ui_event::change);
  EXPECT_EQ(seen_[0].event.payload.change.kind, 2);
  EXPECT_EQ(seen_[0].event.payload.change.number, 4.0);
}

class Tab : public UITest {
 protected:
  void SetUp() override {
    UITest::SetUp();
    panel_ = control(0, 0, 300, 300);
    for (int i = 0; i < 3; ++i) {
      kids_[i] = control(10, 10 + 30 * i, 50, 20, panel_);
      control_set_allow_tab(kids_[i], true);
      control_set_allow_keys(kids_[i], true);
    }
    ui().events.size = 0;
  }
  void key(u32 to, i32 keycode, u8 down, u8 repeat, i32 mods) {
    UIEvent e{};
    e.id = ui_next_event_id(ui());
    e.type = ui_event::key;
    e.control = to;
    e.payload.key = {keycode, 0, mods, down, repeat};
    ui_queue_event(ui(), e);
    ui_dispatch_events();
  }
  u32 panel_ = 0;
  u32 kids_[3] = {};
};

TEST_F(Tab, MovesFocusAmongSiblings) {
  struct Step {
    const char* name;
    u32 from;
    i32 keycode;
    u8 down, repeat;
    i32 mods;
    int focused;  // index into kids_, -1 for "unchanged"
  } steps[] = {
      {"tab", 0, 9, 1, 0, 0, 1},
      {"tab again", 1, 9, 1, 0, 0, 2},
      {"tab wraps to the first", 2, 9, 1, 0, 0, 0},
      {"shift-tab wraps to the last", 0, 9, 1, 0, 1, 2},
      {"right shift goes back", 2, 9, 1, 0, 2, 1},
      {"repeated tab does nothing", 1, 9, 1, 1, 0, -1},
      {"tab release does nothing", 1, 9, 0, 0, 0, -1},
      {"other key does nothing", 1, 65, 1, 0, 0, -1},
  };
  u32 focused = kids_[0];
  ui_focus(focused);
  for (const Step& s : steps) {
    key(kids_[s.from], s.keycode, s.down, s.repeat, s.mods);
    if (s.focused >= 0) focused = kids_[s.focused];
    EXPECT_EQ(ui().focused, focused) << s.name;
  }
}

TEST_F(Tab, SkipsSiblingsThatDoNotAllowTabAndKeepsALoneOne) {
  control_set_allow_tab(kids_[1], false);
  control_set_disabled(kids_[2], true);
  ui_focus(kids_[0]);
  key(kids_[0], 9, 1, 0, 0);
  EXPECT_EQ(ui().focused, kids_[0]);
  // Addressed to no control: reaches every control with control 0, no change.
  key(0, 9, 1, 0, 0);
  EXPECT_EQ(ui().focused, kids_[0]);
}

TEST_F(Tab, CancelledTabDoesNotMove) {
  ui_focus(kids_[0]);
  UIEvent e{};
  e.id = ui_next_event_id(ui());
  e.type = ui_event::key;
  e.control = kids_[0];
  e.payload.key = {9, 0, 0, 1, 0};
  ui_queue_event(ui(), e);
  ui_event_cancel(entity_, e.id);
  ui_dispatch_events();
  EXPECT_EQ(ui().focused, kids_[0]);
}

TEST_F(Events, TextIsCopiedIntoTheEvent) {
  listen();
  const u32 c = control(0, 0, 10, 10, 0, false);
  control_set_allow_keys(c, true);
  ui_focus(c);
  ui_dispatch_events();
  seen_.clear();
  vexa::input::text_event("h\xc3\xa9llo", 1, 2, 2, 0, 0);
  world_tick_ui(world_);
  // The frame's input goes (and its memory is reused) before the dispatch.
  vexa::input::reset_frame();
  vexa::input::text_event("XXXXXXXXXXXX", 0, 0, 2, 0, 0);
  ui_dispatch_events();
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_STREQ(seen_[0].event.payload.text.text, "h\xc3\xa9llo");
  EXPECT_EQ(seen_[0].event.payload.text.start, 1);
  EXPECT_EQ(seen_[0].event.payload.text.length, 2);
  EXPECT_EQ(seen_[0].event.payload.text.kind, 2);
}

}  // namespace
}  // namespace ui_test

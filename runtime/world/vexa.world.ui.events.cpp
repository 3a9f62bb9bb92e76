// UI events: queueing, ids, cancellation, listeners, and the once-per-frame
// dispatcher that hands each UI's queued events in batches to the process
// callbacks of its controls and then to every listener, until the queues are
// empty or the frame's bound on dispatched events is reached.

#include <algorithm>
#include <cstring>
#include <new>

#include "vexa.log.h"
#include "world/vexa.world.ui.internal.h"
#include "world/vexa.world.ui.kinds.h"

namespace vexa::world {

using namespace ui_detail;

namespace {

constexpr i32 kKeyTab = 9;

// The record of a handle while it is live, else null. The dispatcher tests
// its UI and controls again after every call into a callback or a listener,
// on the store it was handed; the slot is read straight after the test,
// which parray::get would repeat.
template <typename T>
inline T* live_in(parray<T*>& pool, u32 handle) {
  return pool.valid(handle) ? pool._items.data[pool._sparse_to_dense.data[pool.index_of(handle)]] : nullptr;
}
inline UIData* ui_at(UIStore& store, u32 handle) { return live_in(store.uis, handle); }
inline ControlData* control_at(UIStore& store, u32 control) { return live_in(store.controls, control); }

// Appends {id, type, control, zero payload} to the UI's queue and answers the
// id. The record is written in place at the queue's end rather than built
// aside and copied.
inline UIEventId append_simple(UIData& ui, ID32 type, u32 control) {
  const UIEventId id = ui_next_event_id(ui);
  vx::array::resize(ui.events, ui.events.size + 1);
  UIEvent& e = ui.events.data[ui.events.size - 1];
  e.id = id;
  e.type = type;
  e.control = control;
  std::memset(&e.payload, 0, sizeof e.payload);
  return id;
}

bool is_tab_press(const UIEvent& e) {
  return e.type == ui_event::key && e.payload.key.down && !e.payload.key.repeat && e.payload.key.keycode == kKeyTab;
}

// One control's turn in a batch: Tab navigation for the events addressed to
// it, its children, then its own process callback. The UI is looked up again
// after every call that may destroy it.
void process_control(UIStore& store, u32 ui_handle, u32 control, const vx::Array<UIEvent>& batch, bool tabs) {
  UIData* ui = ui_at(store, ui_handle);
  ControlData* c = control_at(store, control);
  if (!ui || !c) return;
  for (u32 i = 0; tabs && i < batch.size; ++i) {
    const UIEvent& e = batch.data[i];
    if (e.type != ui_event::key || (e.control != 0 && e.control != control)) continue;
    if (!e.payload.key.down || e.payload.key.repeat || e.payload.key.keycode != kKeyTab) continue;
    if (ui_event_cancelled(*ui, e.id)) continue;
    ui_focus_next(*ui, e.control, (e.payload.key.modifiers & 0x3) ? -1 : 1);
    ui = ui_at(store, ui_handle);
    if (!ui) return;
  }
  c = control_at(store, control);
  if (!c) return;
  if (c->all_children.size) {
    const vx::Array<u32> children(c->all_children);
    for (u32 child : children) process_control(store, ui_handle, child, batch, tabs);
    ui = ui_at(store, ui_handle);
    c = control_at(store, control);
    if (!ui || !c) return;
  }
  if (!c->process_fn) return;
  // A copy: the callback may destroy the control and with it the stored one.
  const ControlProcessFn fn = c->process_fn;
  fn(*ui, *c, batch);
}

// Runs the batches of one UI until its queue is empty. Every event handed to
// the controls counts against the frame's budget; once it is spent the batch
// is cut there and false is answered, the events not yet dispatched staying
// at the front of the queue for the next frame.
bool dispatch_ui(UIStore& store, u32 ui_handle, u32& budget) {
  u32 start = 0;
  for (;;) {
    UIData* ui = ui_at(store, ui_handle);
    if (!ui) return true;
    if (start >= ui->events.size) {
      ui->events.size = 0;
      return true;
    }
    if (budget == 0) {
      const u32 left = ui->events.size - start;
      std::memmove(ui->events.data, ui->events.data + start, (size_t)left * sizeof(UIEvent));
      ui->events.size = left;
      return false;
    }
    // The batch is a copy (callbacks may queue events, and so move the
    // queue's storage, while it is read) in storage taken from the store and
    // handed back after the batch; a dispatch started from inside a callback
    // finds none there and makes its own.
    vx::Array<UIEvent> batch(std::move(store.batch_storage));
    if (!batch.allocator) batch = vx::Array<UIEvent>(vx::memory::default_allocator());
    batch.size = 0;
    vx::array::resize(batch, std::min(ui->events.size - start, budget));
    budget -= batch.size;
    std::memcpy(batch.data, ui->events.data + start, (size_t)batch.size * sizeof(UIEvent));
    start += batch.size;
    const u32 entity = ui->entity;
    {
      // The Tab scan runs at every control only when the batch holds a Tab.
      bool tabs = false;
      for (u32 i = 0; i < batch.size && !tabs; ++i) tabs = is_tab_press(batch.data[i]);
      const vx::Array<u32> top(ui->top_level);
      for (u32 control : top) process_control(store, ui_handle, control, batch, tabs);
    }
    // The UI is looked up again after every listener call, which may
    // destroy it.
    ui = ui_at(store, ui_handle);
    if (!ui) return true;
    for (const UIEvent& e : batch) {
      if (ui_event_cancelled(*ui, e.id)) continue;
      for (u32 d = 1; d < store.listeners.size(); ++d) {
        // Listener records live until the store goes: called in place.
        UIListener* l = store.listeners._items[d];
        if (!l->callback) continue;
        l->callback(entity, e);
        ui = ui_at(store, ui_handle);
        if (!ui) return true;
      }
    }
    if (batch.capacity > store.batch_storage.capacity) store.batch_storage = std::move(batch);
  }
}

bool any_queued(UIStore& store) {
  for (u32 d = 1; d < store.uis.size(); ++d)
    if (store.uis._items[d]->events.size) return true;
  return false;
}

}  // namespace

UIEventId ui_next_event_id(const UIData& ui) { return ((UIEventId)ui.tick << 32) | ui.events.size; }

void ui_queue_event(UIData& ui, const UIEvent& event) { vx::array::push_back(ui.events, event); }

void ui_queue_simple(UIData& ui, ID32 type, u32 control) { append_simple(ui, type, control); }

UIEventId ui_emit(u32 control, ID32 type) {
  // Resolved on the store directly: scripts queue many events a frame.
  UIStore* store = ui_store();
  ControlData* c = store ? control_at(*store, control) : nullptr;
  UIData* ui = c ? ui_at(*store, c->ui_handle) : nullptr;
  if (!ui) return 0;
  return append_simple(*ui, type, control);
}

void ui_emit_change(UIData& ui, ControlData& control) {
  UIEvent e{};
  e.id = ui_next_event_id(ui);
  e.type = ui_event::change;
  e.control = control.handle;
  e.payload.change.kind = 2;
  e.payload.change.number = 4.0;
  ui_queue_event(ui, e);
}

UIEventId ui_event_make_id(u32 entity) {
  UIData* ui = ui_get(entity);
  return ui ? ui_next_event_id(*ui) : 0;
}

void ui_event_cancel(u32 entity, UIEventId id) {
  if (UIData* ui = ui_get(entity)) vx::array::push_back(ui->cancelled, id);
}

bool ui_event_cancelled(const UIData& ui, UIEventId id) {
  for (UIEventId c : ui.cancelled)
    if (c == id) return true;
  return false;
}

bool ui_event_cancelled(u32 entity, UIEventId id) {
  UIData* ui = ui_get(entity);
  return ui && ui_event_cancelled(*ui, id);
}

u32 ui_listen(UIListenerFn callback) {
  UIStore* store = ui_store();
  if (!store) return 0;
  vx::Allocator& a = vx::memory::default_allocator();
  void* mem = a.allocate(sizeof(UIListener), alignof(UIListener), __FILE__, "ui_listen", __LINE__);
  UIListener* l = new (mem) UIListener{std::move(callback)};
  return store->listeners.add(l);
}

void control_process_events(UIData& ui, u32 control, const vx::Array<UIEvent>& batch) {
  if (UIStore* store = ui_store()) process_control(*store, ui.handle, control, batch, true);
}

void ui_dispatch_events() {
  UIStore* store = ui_store();
  if (!store) return;
  // Every pass serves every UI: process callbacks first, then every listener
  // (none at all still runs the callbacks and empties the queues). Events
  // queued for a UI already served wait for the next pass. Every event
  // dispatched counts against one bound, so that callbacks that keep queueing
  // (one event or many for each they get) cannot hold the frame: what is left
  // waits for the next frame.
  u32 budget = kUIDispatchEvents;
  bool within = true;
  for (;;) {
    for (u32 d = 1; d < store->uis.size() && within; ++d) within = dispatch_ui(*store, store->uis._handles[d], budget);
    if (!any_queued(*store)) {
      store->events_held = false;
      break;
    }
    if (!within || budget == 0) {
      // Logged when the overflow begins, not again each frame it goes on.
      if (!store->events_held)
        log::warn("vexa / ui / events / broke 9999 recursive event loops, something is probably wrong!\n");
      store->events_held = true;
      break;
    }
  }
  // While events wait for a later frame, the texts they carry stay allocated.
  if (store->events_held) return;
  // A cancellation holds for the frame's events only: an old id can never
  // cancel a later event.
  for (u32 d = 1; d < store->uis.size(); ++d) store->uis._items[d]->cancelled.size = 0;
  // Every queued event has been delivered or dropped: the texts of entries
  // destroyed meanwhile are no longer read.
  ui_text_release_orphaned_texts();
}

}  // namespace vexa::world

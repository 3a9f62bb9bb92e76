// Script callbacks: the records behind the numbers that listen-style bindings
// hand to scripts, owning the function and call handles until removal.
#include <vector>

#include "script/vexa.script.internal.h"

namespace vexa::script {

namespace {

// A generational pool: handle = generation (11 bits) above index (21 bits);
// index 0 and generation 0 are never handed out, so 0 means none.
constexpr uint32_t kIndexBits = 21;
constexpr uint32_t kIndexMask = (1u << kIndexBits) - 1;
constexpr uint32_t kGenerationMask = (1u << 11) - 1;

struct Slot {
  ScriptCallback record{};
  uint32_t generation = 1;
  bool live = false;
};

struct Pool {
  std::vector<Slot> slots = std::vector<Slot>(1);  // slot 0 is reserved
  std::vector<uint32_t> free;
};
Pool* g_pool = nullptr;

Slot* find(uint32_t handle) {
  if (!g_pool || handle == 0) return nullptr;
  const uint32_t index = handle & kIndexMask;
  if (index == 0 || index >= g_pool->slots.size()) return nullptr;
  Slot& slot = g_pool->slots[index];
  if (!slot.live || slot.generation != (handle >> kIndexBits)) return nullptr;
  return &slot;
}

void remove(uint32_t index) {
  Slot& slot = g_pool->slots[index];
  slot.live = false;
  slot.generation = (slot.generation % kGenerationMask) + 1;
  g_pool->free.push_back(index);
}

}  // namespace

uint32_t create_callback(WrenVM* vm, WrenHandle* fn, WrenHandle* call, uint32_t listener) {
  if (!g_pool) g_pool = new Pool();
  uint32_t index;
  if (!g_pool->free.empty()) {
    index = g_pool->free.back();
    g_pool->free.pop_back();
  } else {
    index = (uint32_t)g_pool->slots.size();
    if (index > kIndexMask) return 0;
    g_pool->slots.push_back(Slot{});
  }
  Slot& slot = g_pool->slots[index];
  slot.live = true;
  const uint32_t handle = (slot.generation << kIndexBits) | index;
  slot.record = ScriptCallback{handle, listener, vm, fn, call};
  return handle;
}

uint32_t callback_get_listener(uint32_t handle) {
  const Slot* slot = find(handle);
  return slot ? slot->record.listener : 0;
}

void destroy_callback(uint32_t handle) {
  Slot* slot = find(handle);
  if (!slot) return;
  ScriptCallback& r = slot->record;
  if (r.vm) {
    if (r.fn) wrenReleaseHandle(r.vm, r.fn);
    if (r.call) wrenReleaseHandle(r.vm, r.call);
  }
  remove(handle & kIndexMask);
}

void callbacks_forget_vm(WrenVM* vm) {
  if (!g_pool) return;
  for (uint32_t i = 1; i < g_pool->slots.size(); ++i) {
    if (g_pool->slots[i].live && g_pool->slots[i].record.vm == vm) remove(i);
  }
}

}  // namespace vexa::script

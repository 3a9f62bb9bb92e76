// Queue records shared by the backends: a queue owns its command arena (every
// command buffer, encoder and command recorded into it) and its list of
// committed buffers.

#include "render/vexa.render.backend.h"

namespace vexa::render {

Queue* make_queue(Backend* device, vx::Allocator& allocator, u32 arena_size) {
  void* p = allocator.allocate(sizeof(Queue), alignof(Queue), __FILE__, "create_queue", __LINE__);
  if (!p) return nullptr;
  auto* queue = new (p) Queue();
  queue->device = device;
  queue->allocator = &allocator;
  queue->list = vx::Array<CommandBuffer*>(allocator);
  queue->linear = create_arena(allocator, arena_size);
  return queue;
}

void free_queue(Queue* queue) {
  if (!queue) return;
  vx::Allocator* allocator = queue->allocator;
  destroy_arena(*allocator, queue->linear);
  queue->~Queue();
  allocator->deallocate(queue);
}

}  // namespace vexa::render

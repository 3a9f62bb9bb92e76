#pragma once
// The render backend interface and command recording.
//   Backend            the device: creates GPU objects and replays commands
//   CommandKind        the 22 command kinds, and one payload struct per kind
//   command_handlers   per-kind replay functions, filled by the device's init
//   Queue              committed command buffers of a frame and their arena
//   CommandBuffer      recorded commands; RenderEncoder, ComputeEncoder open on it
//   record_*           one recording function per command kind
//   replay             runs every committed command of a queue, then rewinds it
//   discard            rewinds a queue without running its commands
// Recording never allocates from the heap: buffers, encoders, commands and
// their lists come from the queue's command arena, which chains large chunks
// when a busy frame outgrows it and keeps them for the frames after.

#include <cstddef>
#include <cstring>
#include <new>

#include "render/vexa.render.arena.h"
#include "render/vexa.render.types.h"
#include "vx/array.h"
#include "vx/assert.h"
#include "vx/memory.h"

namespace vexa::render {

struct ShaderType;
struct ShaderLibrary;
struct Queue;
struct CommandBuffer;

class Backend {
 public:
  // The largest images the device makes: the OpenGL device reads them from
  // the driver in `init`; other devices keep these defaults.
  ImageLimits image_limits;

  virtual ~Backend() = default;
  virtual void init() = 0;
  virtual void shutdown() = 0;
  virtual void end_frame() = 0;
  virtual Queue* create_queue() = 0;
  virtual void destroy_queue(Queue* queue) = 0;
  virtual void queue_begin(Queue* queue) = 0;
  virtual void queue_end(Queue* queue) = 0;
  virtual void create_input_buffer(u32* out, const ShaderType& type, ID32 input_name, u32 count) = 0;
  virtual void destroy_input_buffer(u32 buffer) = 0;
  // Writes `size` bytes of `value` into one field of one element; a value
  // shorter than the field fills the rest with zeros, a longer one is cut to
  // the field's size.
  virtual void input_buffer_set_field(u32 buffer, ID32 field, const void* value, u32 size, u32 element) = 0;
  virtual void input_buffer_write(u32 buffer, const void* bytes, u32 size, i32 element) = 0;
  virtual void create_vertex_buffer(u32* out, const void* data, u32 size) = 0;
  virtual void create_vertex_buffer_empty(u32* out) = 0;
  virtual bool valid_vertex_buffer(u32 buffer) = 0;
  virtual void destroy_vertex_buffer(u32 buffer) = 0;
  virtual u32 vertex_buffer_get_size(u32 buffer) = 0;
  virtual void vertex_buffer_get_data(u32 buffer, void* out, u32 size, u32 offset) = 0;
  virtual void vertex_buffer_replace(u32 buffer, const void* data, u32 size) = 0;
  virtual void vertex_buffer_update(u32 buffer, const void* data, u32 size, u32 data_offset, u32 offset) = 0;
  virtual void create_index_buffer(u32* out, const void* data, u32 size) = 0;
  virtual void destroy_index_buffer(u32 buffer) = 0;
  virtual bool valid_index_buffer(u32 buffer) = 0;
  virtual u32 index_buffer_get_size(u32 buffer) = 0;
  virtual void index_buffer_get_data(u32 buffer, void* out, u32 size, u32 offset) = 0;
  virtual void index_buffer_replace(u32 buffer, const void* data, u32 size) = 0;
  virtual void index_buffer_update(u32 buffer, const void* data, u32 data_offset, u32 size, u32 offset) = 0;
  // Valid for the device's life; the platform layer and the renderer write the drawable size through it.
  virtual DrawableSize* get_drawable_size() = 0;
  virtual u32 create_image(const ImageDesc& desc) = 0;
  virtual void destroy_image(u32 image) = 0;
  virtual bool valid_image(u32 image) = 0;
  // A copy of level 0 from the default allocator that the caller frees, or null.
  virtual u8* image_get_bytes(u32 image, u32* out_size) = 0;
  virtual ImageSize image_get_size(u32 image) = 0;
  virtual ImageDesc image_get_desc(u32 image) = 0;
  virtual void image_generate_mipmaps(u32 image) = 0;
  virtual void image_redefine(u32 image, const ImageDesc& desc) = 0;
  virtual void image_update(u32 image, i32 x, i32 y, i32 width, i32 height, i32 level, i32 layer,
                            const void* pixels, u32 size) = 0;
  virtual const RenderStateDesc* get_render_state(u32 state) = 0;
  // *inout 0 makes a new state; a live handle is rebuilt in place.
  virtual void create_render_state(u32* inout, const RenderStateDesc& desc, const ShaderLibrary* vertex,
                                   const ShaderLibrary* fragment, const ShaderLibrary* geometry) = 0;
  virtual void create_compute_state(u32* out, ShaderFunctionRef function, const ShaderLibrary* library) = 0;
  virtual DepthStencilState create_depth_stencil_state(const DepthStencilState& state) = 0;
  virtual void create_sampler(u32* out, const SamplerState& state) = 0;
  virtual bool compute_dispatch(const ShaderLibrary* library, ID32 function, u32 x, u32 y, u32 z) = 0;
  // The largest point the device draws, in pixels (points sized by the vertex
  // function); 0 for a device that draws none.
  virtual f32 max_point_size() { return 0.0f; }
};

enum class CommandKind : u8 {
  begin_compute = 0, memory_barrier = 1, set_compute_state = 2, dispatch = 3, draw = 4, draw_indexed = 5,
  set_cull_mode = 6, set_front_face = 7, set_blend_color = 8, set_depth_stencil_state = 9,
  set_render_state = 10, set_images = 11, set_scissor = 12, set_viewport = 13, set_vertex_buffer = 14,
  set_input_buffer = 15, set_input_buffers = 16, begin_render_pass = 17, end_render_pass = 18,
  set_stencil_reference = 19, reset_state = 20, commit = 21, set_image_inputs = 22,
};
inline constexpr u32 kCommandKinds = 23;

enum class Primitive : u8 { points = 0, lines = 1, line_strip = 2, triangles = 3, triangle_strip = 4 };

struct ColorAttachment {
  f32 clear[4] = {0, 0, 0, 1};
  u8 load_action = 0;  // 2 = clear when the pass begins
  u8 store_action = 0;
  u32 image = 0;  // 1 = the window's framebuffer, 0 = none
  u32 level = 0;
  u32 layer = 0;
  u32 reserved = 0;
};

struct DepthAttachment {
  f64 clear = 1.0;
  u8 load_action = 0;
  u8 store_action = 0;
  u32 image = 0;
  u32 level = 0;
  u32 layer = 0;
  u32 reserved = 0;
};

struct StencilAttachment {
  u32 clear = 0;
  u8 load_action = 0;
  u8 store_action = 0;
  u32 image = 0;
  u32 level = 0;
  u32 layer = 0;
  u32 reserved = 0;
};

struct PassDescription {
  ColorAttachment color[4];
  DepthAttachment depth;
  StencilAttachment stencil;
  f32 viewport[4] = {0, 0, 1, 1};  // fractions of the target
  ID32 name = 0;
};

// Payloads, one per kind that carries one.
struct BeginComputePayload { u32 label; };
struct SetComputeStatePayload { u32 state; };
struct DispatchPayload { u32 x, y, z; };
// `opaque`: every fragment of the draw has alpha 1, so a backend may skip
// source-alpha-over blending for it (the result is the source either way).
struct DrawPayload { u8 primitive; u8 opaque; u64 first; u64 count; u64 instances; };
struct DrawIndexedPayload {
  u8 primitive;
  u8 opaque;
  u64 count;
  u8 index_type;  // 1 = 16-bit, 2 = 32-bit
  u32 index_buffer;
  u64 offset;
  u64 instances;
};
struct CullModePayload { u8 mode; };
struct FrontFacePayload { u8 winding; };
struct BlendColorPayload { f32 r, g, b, a; };
struct SetRenderStatePayload { u32 state; };
struct SetImagesPayload { ID32 name; u32 count; const u32* images; };
struct RectPayload { f32 x, y, width, height; };
struct SetVertexBufferPayload { u32 buffer; i32 offset; u8 slot; };
struct SetInputBufferPayload { u32 binding; u32 element; u32 buffer; };
// Followed in the same record by `count` entries, which `entries` points at.
struct SetInputBuffersPayload { u32 count; const InputBufferSlice* entries; };
struct StencilReferencePayload { u32 front; u32 back; };
// One image input of a material that no input buffer holds: its name (the
// shader field's name) and its elements, bound to the current program's
// sampler of that name.
struct ImageInputEntry { ID32 name; u32 count; const ImageBinding* values; };
// Followed in the same record by `count` entries and then their values, which
// the pointers address.
struct SetImageInputsPayload { u32 count; const ImageInputEntry* entries; };

using CommandHandler = void (*)(Backend* device, CommandBuffer* cb, const void* payload);
// Filled by the device's init; recording stores the entry of a command's kind in the command.
inline CommandHandler command_handlers[kCommandKinds] = {};

struct Command {
  CommandHandler handler;
  // The payload follows at offset 8.
  const void* payload() const { return reinterpret_cast<const u8*>(this) + sizeof(CommandHandler); }
};
static_assert(sizeof(Command) == 8);

enum class CommandBufferStatus : u8 { created = 0, committed = 2, scheduled = 3, completed = 4, errored = 5 };

// Queue counters that the recording functions raise.
enum QueueCounter : u32 {
  kCountStencilRef = 0, kCountDraw = 1, kCountDrawIndexed = 2, kCountCullMode = 5, kCountFrontFace = 6,
  kCountVertexBuffer = 10, kCountRenderState = 11, kCountDepthStencil = 12, kQueueCounters = 14,
};

struct Queue {
  Backend* device = nullptr;
  vx::Allocator* allocator = nullptr;
  CommandArena* linear = nullptr;
  vx::Array<CommandBuffer*> list;
  u64 counters[kQueueCounters] = {};
};

struct RenderEncoder;
struct ComputeEncoder;

struct CommandBuffer {
  Queue* _queue = nullptr;
  vx::Allocator* allocator = nullptr;
  vx::Array<void*> encoders;
  vx::Array<Command*> commands;
  u8 _locked = 0;
  CommandBufferStatus status = CommandBufferStatus::created;
};

struct RenderEncoder {
  CommandBuffer* cb = nullptr;
  PassDescription pass;
  u8 _ended = 0;
};

struct ComputeEncoder {
  CommandBuffer* cb = nullptr;
  u8 _ended = 0;
};

// Makes a queue record with its own arena of `arena_size` bytes (devices call this from create_queue).
Queue* make_queue(Backend* device, vx::Allocator& allocator, u32 arena_size);
// Releases a queue made by make_queue: its arena, its list and the record; null is ignored.
void free_queue(Queue* queue);

// --- recording --------------------------------------------------------------

// Appends a command of `kind` with `size` payload bytes and returns the payload's address.
inline void* record_raw(CommandBuffer* cb, CommandKind kind, u32 size) {
  const u32 payload = size ? size : 1;
  // The queue's arena directly: the bump is inlined instead of a virtual call.
  void* p = cb->_queue->linear->allocate(u32(sizeof(Command)) + payload, 8, __FILE__, "create", __LINE__);
  VX_ASSERT_MSG(p != nullptr, "the command arena is exhausted");
  auto* command = static_cast<Command*>(p);
  command->handler = command_handlers[static_cast<u32>(kind)];
  vx::array::push_back(cb->commands, command);
  return static_cast<u8*>(p) + sizeof(Command);
}

template <typename P>
inline void record(CommandBuffer* cb, CommandKind kind, const P& payload) {
  std::memcpy(record_raw(cb, kind, u32(sizeof(P))), &payload, sizeof(P));
}

inline CommandBuffer* create_command_buffer(Queue* queue) {
  vx::Allocator& a = *queue->linear;
  void* p = a.allocate(sizeof(CommandBuffer), alignof(CommandBuffer), __FILE__, "create_command_buffer", __LINE__);
  VX_ASSERT_MSG(p != nullptr, "the command arena is exhausted");
  auto* cb = new (p) CommandBuffer();
  cb->_queue = queue;
  cb->allocator = &a;
  cb->encoders = vx::Array<void*>(a);
  cb->commands = vx::Array<Command*>(a);
  return cb;
}

inline RenderEncoder* create_render_encoder(CommandBuffer* cb, const PassDescription& pass) {
  VX_ASSERT(cb->_locked == false);
  void* p = cb->allocator->allocate(sizeof(RenderEncoder), alignof(RenderEncoder), __FILE__,
                                    "create_render_encoder", __LINE__);
  VX_ASSERT_MSG(p != nullptr, "the command arena is exhausted");
  auto* re = new (p) RenderEncoder();
  re->cb = cb;
  re->pass = pass;
  vx::array::push_back(cb->encoders, static_cast<void*>(re));
  cb->_locked = 1;
  record(cb, CommandKind::begin_render_pass, pass);
  return re;
}

inline ComputeEncoder* create_compute_encoder(CommandBuffer* cb, u32 label) {
  VX_ASSERT(cb->_locked == false);
  void* p = cb->allocator->allocate(sizeof(ComputeEncoder), alignof(ComputeEncoder), __FILE__,
                                    "create_compute_encoder", __LINE__);
  VX_ASSERT_MSG(p != nullptr, "the command arena is exhausted");
  auto* ce = new (p) ComputeEncoder();
  ce->cb = cb;
  vx::array::push_back(cb->encoders, static_cast<void*>(ce));
  cb->_locked = 1;
  record(cb, CommandKind::begin_compute, BeginComputePayload{label});
  return ce;
}

inline void end(RenderEncoder* re) {
  VX_ASSERT(re->_ended == false);
  CommandBuffer* cb = re->cb;
  record(cb, CommandKind::end_render_pass, re->pass);
  VX_ASSERT(cb->_locked == true);
  cb->_locked = 0;
  re->_ended = 1;
}

inline void end(ComputeEncoder* ce) {
  VX_ASSERT(ce->_ended == false);
  CommandBuffer* cb = ce->cb;
  record_raw(cb, CommandKind::memory_barrier, 0);
  VX_ASSERT(cb->_locked == true);
  cb->_locked = 0;
  ce->_ended = 1;
}

inline void commit(CommandBuffer* cb) {
  VX_ASSERT(cb->status != CommandBufferStatus::committed);
  VX_ASSERT(cb->status != CommandBufferStatus::completed);
  VX_ASSERT(cb->status != CommandBufferStatus::errored);
  VX_ASSERT(cb->status != CommandBufferStatus::scheduled);
  record_raw(cb, CommandKind::commit, 0);
  if (cb->status == CommandBufferStatus::created) vx::array::push_back(cb->_queue->list, cb);
  cb->status = CommandBufferStatus::committed;
}

inline void record_reset_state(CommandBuffer* cb) { record_raw(cb, CommandKind::reset_state, 0); }
inline void record_set_compute_state(CommandBuffer* cb, u32 state) {
  record(cb, CommandKind::set_compute_state, SetComputeStatePayload{state});
}
inline void record_dispatch(CommandBuffer* cb, u32 x, u32 y, u32 z) {
  record(cb, CommandKind::dispatch, DispatchPayload{x, y, z});
}
inline void record_draw(CommandBuffer* cb, Primitive primitive, u64 first, u64 count, u64 instances,
                        bool opaque = false) {
  record(cb, CommandKind::draw, DrawPayload{static_cast<u8>(primitive), opaque, first, count, instances});
  cb->_queue->counters[kCountDraw] += 1;
}
inline void record_draw_indexed(CommandBuffer* cb, Primitive primitive, u64 count, u8 index_type, u32 index_buffer,
                                u64 offset, u64 instances, bool opaque = false) {
  record(cb, CommandKind::draw_indexed,
         DrawIndexedPayload{static_cast<u8>(primitive), opaque, count, index_type, index_buffer, offset, instances});
  cb->_queue->counters[kCountDrawIndexed] += 1;
}
inline void record_set_cull_mode(CommandBuffer* cb, u8 mode) {
  record(cb, CommandKind::set_cull_mode, CullModePayload{mode});
  cb->_queue->counters[kCountCullMode] += 1;
}
inline void record_set_front_face(CommandBuffer* cb, u8 winding) {
  record(cb, CommandKind::set_front_face, FrontFacePayload{winding});
  cb->_queue->counters[kCountFrontFace] += 1;
}
inline void record_set_blend_color(CommandBuffer* cb, f32 r, f32 g, f32 b, f32 a) {
  record(cb, CommandKind::set_blend_color, BlendColorPayload{r, g, b, a});
}
inline void record_set_depth_stencil_state(CommandBuffer* cb, const DepthStencilState& state) {
  record(cb, CommandKind::set_depth_stencil_state, state);
  cb->_queue->counters[kCountDepthStencil] += 1;
}
inline void record_set_render_state(CommandBuffer* cb, u32 state) {
  record(cb, CommandKind::set_render_state, SetRenderStatePayload{state});
  cb->_queue->counters[kCountRenderState] += 1;
}
inline void record_set_images(CommandBuffer* cb, ID32 name, u32 count, const u32* images) {
  record(cb, CommandKind::set_images, SetImagesPayload{name, count, images});
}
inline void record_set_scissor(CommandBuffer* cb, f32 x, f32 y, f32 w, f32 h) {
  record(cb, CommandKind::set_scissor, RectPayload{x, y, w, h});
}
inline void record_set_viewport(CommandBuffer* cb, f32 x, f32 y, f32 w, f32 h) {
  record(cb, CommandKind::set_viewport, RectPayload{x, y, w, h});
}
inline void record_set_vertex_buffer(CommandBuffer* cb, u32 vertex_buffer, i32 offset, u8 slot) {
  VX_ASSERT(cb->_queue->device->valid_vertex_buffer(vertex_buffer));
  record(cb, CommandKind::set_vertex_buffer, SetVertexBufferPayload{vertex_buffer, offset, slot});
  cb->_queue->counters[kCountVertexBuffer] += 1;
}
inline void record_set_input_buffer(CommandBuffer* cb, u32 binding, u32 element, u32 buffer) {
  record(cb, CommandKind::set_input_buffer, SetInputBufferPayload{binding, element, buffer});
}
inline void record_set_input_buffers(CommandBuffer* cb, const InputBufferSlice* entries, u32 count) {
  const u32 head = u32(sizeof(SetInputBuffersPayload));
  u8* p = static_cast<u8*>(record_raw(cb, CommandKind::set_input_buffers, head + count * u32(sizeof(InputBufferSlice))));
  auto* copy = reinterpret_cast<InputBufferSlice*>(p + head);
  if (count) std::memcpy(copy, entries, count * sizeof(InputBufferSlice));
  const SetInputBuffersPayload payload{count, copy};
  std::memcpy(p, &payload, head);
}
// Copies the image inputs (and their values) into the record, so that later
// changes to the material do not reach commands already recorded.
inline void record_set_image_inputs(CommandBuffer* cb, const ImageInputEntry* entries, u32 count) {
  const u32 head = u32(sizeof(SetImageInputsPayload));
  u32 values = 0;
  for (u32 i = 0; i < count; ++i) values += entries[i].count;
  const u32 list = count * u32(sizeof(ImageInputEntry));
  u8* p = static_cast<u8*>(
      record_raw(cb, CommandKind::set_image_inputs, head + list + values * u32(sizeof(ImageBinding))));
  auto* copy = reinterpret_cast<ImageInputEntry*>(p + head);
  auto* value = reinterpret_cast<ImageBinding*>(p + head + list);
  for (u32 i = 0; i < count; ++i) {
    if (entries[i].count) std::memcpy(value, entries[i].values, entries[i].count * sizeof(ImageBinding));
    copy[i] = ImageInputEntry{entries[i].name, entries[i].count, value};
    value += entries[i].count;
  }
  const SetImageInputsPayload payload{count, copy};
  std::memcpy(p, &payload, head);
}
inline void record_set_stencil_reference(CommandBuffer* cb, u32 front, u32 back) {
  record(cb, CommandKind::set_stencil_reference, StencilReferencePayload{front, back});
  cb->_queue->counters[kCountStencilRef] += 1;
}

// Runs every committed buffer in commit order, each buffer's commands in
// recording order, then empties the list and rewinds the arena.
inline void replay(Queue* queue) {
  Backend* device = queue->device;
  device->queue_begin(queue);
  for (CommandBuffer* cb : queue->list) {
    VX_ASSERT(cb);
    for (Command* command : cb->commands) command->handler(device, cb, command->payload());
  }
  if (queue->list.data) vx::array::set_capacity(queue->list, 0);
  device->queue_end(queue);
  if (queue->linear) queue->linear->reset();
}

// Drops every committed buffer without running it (for a device whose window
// is gone), then empties the list and rewinds the arena as replay does.
inline void discard(Queue* queue) {
  if (queue->list.data) vx::array::set_capacity(queue->list, 0);
  if (queue->linear) queue->linear->reset();
}

}  // namespace vexa::render

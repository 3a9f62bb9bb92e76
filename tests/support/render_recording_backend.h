/*
 * Keeps a flat log of replayed commands next to tables of the objects created, so a test can check
 * either after the renderer has run. `init` puts one instance of `handle` into the command table
 * for each command kind; from then on a replayed command lands in `commands`, in replay order,
 * with its payload copied. The create, replace, update and destroy overrides keep sizes and bytes
 * in maps keyed by handle, and many of them also add a text line to `calls`, which shows their
 * order relative to each other. Input buffers still go through the null backend, with only the
 * call noted here.
 */
#pragma once
// A render backend for tests and benchmarks that records what the renderer
// asks of it: every command replayed (kind, payload bytes, command buffer)
// and every object created (vertex and index buffers, render states with the
// library records they were built from, samplers, input buffers, images).
// Images and input-buffer values are kept as the null backend keeps them, so
// they can be read back. Handles are real and distinct.

#include <cstring>
#include <map>
#include <utility>
#include <string>
#include <vector>

#include "render/vexa.render.backend.none.h"
#include "render/vexa.render.shader_library.h"

namespace render_test {

using namespace vexa::render;

// One replayed command, holding its own copy of the payload bytes. Pointers inside those bytes
// still point at the renderer's storage, so the arrays behind the two input commands are copied
// into `slices` and `image_inputs`; read those instead.
struct RecordedCommand {
  CommandKind kind;
  std::vector<u8> payload;
  CommandBuffer* cb;
  std::vector<InputBufferSlice> slices;  // set_input_buffers entries
  // set_image_inputs entries: name and element values of each image input.
  std::vector<std::pair<vexa::ID32, std::vector<ImageBinding>>> image_inputs;
  template <typename P>
  P as() const {
    // The smaller of the two sizes is copied, so a P larger than the payload keeps zeros in its
    // tail: with a 16-byte P and 8 recorded bytes, the last 8 stay value-initialised.
    P p{};
    std::memcpy(&p, payload.data(), sizeof(P) < payload.size() ? sizeof(P) : payload.size());
    return p;
  }
};

// `libs` holds borrowed pointers in the order vertex, fragment, geometry argument of
// `create_render_state`. `builds` goes up each time the same handle is built, so 2 means one
// rebuild.
struct RecordedState {
  RenderStateDesc desc;
  const ShaderLibrary* libs[3];
  int builds = 0;
};

// Tells `handle` how many bytes to copy, since a handler gets only an untyped pointer. A kind that
// falls to the default is recorded with an empty payload, so a new command that carries data needs
// a case here.
inline u32 payload_size(CommandKind kind) {
  switch (kind) {
    case CommandKind::begin_compute: return sizeof(BeginComputePayload);
    case CommandKind::set_compute_state: return sizeof(SetComputeStatePayload);
    case CommandKind::dispatch: return sizeof(DispatchPayload);
    case CommandKind::draw: return sizeof(DrawPayload);
    case CommandKind::draw_indexed: return sizeof(DrawIndexedPayload);
    case CommandKind::set_cull_mode: return sizeof(CullModePayload);
    case CommandKind::set_front_face: return sizeof(FrontFacePayload);
    case CommandKind::set_blend_color: return sizeof(BlendColorPayload);
    case CommandKind::set_depth_stencil_state: return sizeof(DepthStencilState);
    case CommandKind::set_render_state: return sizeof(SetRenderStatePayload);
    case CommandKind::set_images: return sizeof(SetImagesPayload);
    case CommandKind::set_scissor: case CommandKind::set_viewport: return sizeof(RectPayload);
    case CommandKind::set_vertex_buffer: return sizeof(SetVertexBufferPayload);
    case CommandKind::set_input_buffer: return sizeof(SetInputBufferPayload);
    case CommandKind::set_input_buffers: return sizeof(SetInputBuffersPayload);
    case CommandKind::begin_render_pass: case CommandKind::end_render_pass: return sizeof(PassDescription);
    case CommandKind::set_stencil_reference: return sizeof(StencilReferencePayload);
    case CommandKind::set_image_inputs: return sizeof(SetImageInputsPayload);
    default: return 0;
  }
}

class RecordingBackend final : public BackendNone {
 public:
  std::vector<RecordedCommand> commands;
  std::vector<std::string> calls;  // "queue_begin", "create_sampler 5", ...
  std::map<u32, RecordedState> states;
  std::map<u32, u32> vertex_buffers;  // handle -> byte size
  std::map<u32, u32> index_buffers;
  std::vector<u32> samplers;
  // Shared by vertex buffers, index buffers, render states and samplers, so a handle is distinct
  // across those four. It starts at 1 because `create_render_state` takes 0 to mean "no state
  // yet".
  u32 next = 1;
  bool keep_payloads = true;  // off in benchmarks: only kinds are kept

  void init() override { fill_handlers(std::make_index_sequence<kCommandKinds>{}); }
  void queue_begin(Queue*) override { calls.push_back("queue_begin"); }
  void queue_end(Queue*) override { calls.push_back("queue_end"); }
  void create_vertex_buffer(u32* out, const void* data, u32 size) override {
    *out = next++;
    vertex_buffers[*out] = size;
    // Without data only the size is recorded; the bytes appear as zeros when a later read or
    // update resizes the entry.
    if (data) vertex_data[*out].assign((const u8*)data, (const u8*)data + size);
    calls.push_back("create_vertex_buffer " + std::to_string(*out));
  }
  void create_vertex_buffer_empty(u32* out) override { create_vertex_buffer(out, nullptr, 0); }
  bool valid_vertex_buffer(u32 b) override { return vertex_buffers.count(b) != 0; }
  // Replacements keep the new bytes, so that uploads can be read back.
  std::map<u32, std::vector<u8>> vertex_data;
  void vertex_buffer_replace(u32 b, const void* data, u32 size) override {
    vertex_buffers[b] = size;
    vertex_data[b].assign((const u8*)data, (const u8*)data + size);
    calls.push_back("vertex_buffer_replace " + std::to_string(b) + " " + std::to_string(size));
  }
  u32 vertex_buffer_get_size(u32 b) override { return vertex_buffers.count(b) ? vertex_buffers[b] : 0; }
  // Reads and partial updates work on the kept bytes (zeros where none were given).
  void vertex_buffer_get_data(u32 b, void* out, u32 size, u32 offset) override {
    std::vector<u8>& d = vertex_data[b];
    d.resize(vertex_buffers[b]);
    // The sum is made in 64 bits so that it cannot wrap. A range past the end copies nothing and
    // leaves `out` as it was: offset 12 with size 8 gives 20, beyond a 16-byte buffer.
    if ((u64)offset + size <= d.size()) std::memcpy(out, d.data() + offset, size);
  }
  // Every range update asked for: buffer, byte count and buffer offset.
  struct RangeUpdate {
    u32 buffer, size, offset;
  };
  std::vector<RangeUpdate> range_updates;
  void vertex_buffer_update(u32 b, const void* data, u32 size, u32 data_offset, u32 offset) override {
    // Noted before the bounds check below, so a request that lies outside the buffer is listed
    // too, though it changes no bytes.
    range_updates.push_back({b, size, offset});
    std::vector<u8>& d = vertex_data[b];
    d.resize(vertex_buffers[b]);
    if ((u64)offset + size <= d.size()) std::memcpy(d.data() + offset, (const u8*)data + data_offset, size);
  }
  void destroy_vertex_buffer(u32 b) override {
    // Only the size entry goes, which makes the handle invalid; the last contents stay in
    // `vertex_data`.
    vertex_buffers.erase(b);
    calls.push_back("destroy_vertex_buffer " + std::to_string(b));
  }
  // Index buffers are tracked by size and bytes only: none of their operations adds a line to
  // `calls`.
  void create_index_buffer(u32* out, const void* data, u32 size) override {
    *out = next++;
    index_buffers[*out] = size;
    if (data) index_data[*out].assign((const u8*)data, (const u8*)data + size);
  }
  std::map<u32, std::vector<u8>> index_data;
  u32 index_buffer_get_size(u32 b) override { return index_buffers.count(b) ? index_buffers[b] : 0; }
  void index_buffer_replace(u32 b, const void* data, u32 size) override {
    index_buffers[b] = size;
    if (data) index_data[b].assign((const u8*)data, (const u8*)data + size);
    else index_data[b].assign(size, 0);
  }
  // Takes `data_offset` before `size`, the reverse of `vertex_buffer_update`; both are u32, so a
  // swap would compile.
  void index_buffer_update(u32 b, const void* data, u32 data_offset, u32 size, u32 offset) override {
    std::vector<u8>& d = index_data[b];
    d.resize(index_buffers[b]);
    if ((u64)offset + size <= d.size()) std::memcpy(d.data() + offset, (const u8*)data + data_offset, size);
  }
  bool valid_index_buffer(u32 b) override { return index_buffers.count(b) != 0; }
  void destroy_index_buffer(u32 b) override { index_buffers.erase(b); }
  const RenderStateDesc* get_render_state(u32 state) override {
    auto it = states.find(state);
    // The pointer leads into the map's own node, so creating other states does not move it, while
    // a rebuild of this handle changes the description it shows.
    return it == states.end() ? BackendNone::get_render_state(state) : &it->second.desc;
  }
  void create_render_state(u32* inout, const RenderStateDesc& desc, const ShaderLibrary* v, const ShaderLibrary* f,
                           const ShaderLibrary* g) override {
    // A known handle is rebuilt in place; 0 or an unknown one gets a new number. With `next` at 4,
    // passing 0 returns 4, and passing 4 again keeps 4 and raises `builds` to 2.
    if (*inout == 0 || !states.count(*inout)) *inout = next++;
    RecordedState& s = states[*inout];
    s.desc = desc;
    s.libs[0] = v, s.libs[1] = f, s.libs[2] = g;
    s.builds += 1;
    calls.push_back("create_render_state " + std::to_string(*inout));
  }
  void create_sampler(u32* out, const SamplerState&) override {
    *out = next++;
    samplers.push_back(*out);
    calls.push_back("create_sampler " + std::to_string(*out));
  }
  void create_input_buffer(u32* out, const ShaderType& type, vexa::ID32 input_name, u32 count) override {
    // The base class chooses the handle, not `next`, so it has to run before `*out` can be logged.
    BackendNone::create_input_buffer(out, type, input_name, count);
    calls.push_back("create_input_buffer " + std::to_string(*out) + " " + type.name);
  }
  void destroy_input_buffer(u32 buffer) override {
    BackendNone::destroy_input_buffer(buffer);
    calls.push_back("destroy_input_buffer " + std::to_string(buffer));
  }
  // Live input buffers (made and not destroyed).
  u32 live_input_buffers() const { return input_buffers_.count(); }

  size_t count(CommandKind kind) const {
    size_t n = 0;
    for (const auto& c : commands) n += c.kind == kind;
    return n;
  }

 private:
  // The kind is a template argument because the handler signature has no room for it: each table
  // slot needs a function of its own that knows which command it stands for.
  template <u32 K>
  static void handle(Backend* device, CommandBuffer* cb, const void* payload) {
    // The downcast holds because `init` installs these handlers only in a RecordingBackend's own
    // table.
    auto* self = static_cast<RecordingBackend*>(device);
    RecordedCommand c{static_cast<CommandKind>(K), {}, cb, {}, {}};
    if (self->keep_payloads) {
      const u32 n = payload_size(c.kind);
      c.payload.assign((const u8*)payload, (const u8*)payload + n);
      if (c.kind == CommandKind::set_input_buffers) {
        // The copied payload has just a pointer to the entries, so they are copied out while the
        // command is being replayed.
        SetInputBuffersPayload p;
        std::memcpy(&p, payload, sizeof p);
        c.slices.assign(p.entries, p.entries + p.count);
      }
      if (c.kind == CommandKind::set_image_inputs) {
        SetImageInputsPayload p;
        std::memcpy(&p, payload, sizeof p);
        // Copies two levels: the list of inputs, and for each one its range of `count` values.
        for (u32 i = 0; i < p.count; ++i)
          c.image_inputs.push_back({p.entries[i].name, {p.entries[i].values, p.entries[i].values + p.entries[i].count}});
      }
    }
    self->commands.push_back(std::move(c));
  }
  template <size_t... K>
  void fill_handlers(std::index_sequence<K...>) {
    ((command_handlers[K] = &handle<(u32)K>), ...);
  }
};

}  // namespace render_test

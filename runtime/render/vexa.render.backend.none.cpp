// The null backend: accepts everything and draws nothing; keeps image pixels
// and input-buffer values so that they can be read back. Images past its
// limits (the defaults of ImageLimits) and updates outside their image are
// refused, as a driver's would be.

#include "render/vexa.render.backend.none.h"

#include <cstdlib>
#include <cstring>

#include "render/vexa.render.shader_library.h"
#include "vexa.log.h"
#include "vexa.names.h"

namespace vexa::render {

namespace {

// The starting arena size given to each queue, 8 MiB. Recording still writes real commands into it
// even though replaying them does nothing.
constexpr u32 kNoneArena = 8u * 1024u * 1024u;
// Images above this many bytes keep no pixels.
constexpr u64 kMaxImageBytes = 256ull * 1024u * 1024u;

// `replay` calls a command's handler without a null check, so each command kind needs a callable
// function here, even one that does nothing.
void no_op_handler(Backend*, CommandBuffer*, const void*) {}

// Gives the bytes of level 0 across depth slices, layers and cube faces, or 0 when nothing is to
// be stored: an empty extent or a total above the cap. A 4 x 4 cube image at 4 bytes per pixel
// gives 4 * 4 * 6 * 4 = 384; 8192 x 8192 at 4 bytes is exactly 256 MiB and is still kept. The cap
// also lets callers narrow the result to u32.
u64 image_bytes(const ImageDesc& d) {
  if (d.width <= 0 || d.height <= 0) return 0;
  const u64 depth = d.depth > 0 ? (u64)d.depth : 1;
  const u64 layers = d.layers > 0 ? (u64)d.layers : 1;
  const u64 faces = d.type == ImageType::imageCube ? 6 : 1;
  const u64 n = (u64)d.width * (u64)d.height * depth * layers * faces * image_format_bytes((u32)d.format);
  return n > kMaxImageBytes ? 0 : n;
}

// Pixels start cleared. They come zeroed from the C heap: a large image gets
// fresh pages from the system, so an image nothing is uploaded to costs no
// time to clear, however large its description.
u8* zeroed_pixels(u64 n) { return (u8*)std::calloc(n, 1); }

}  // namespace

BackendNone::BackendNone() : allocator_(&vx::memory::default_allocator()) {
  input_buffers_.init(*allocator_);
  images_.init(*allocator_);
}

// The pools hold raw pointers, so what the slots own is released before the pools themselves. Slot
// 0 is skipped, as handle 0 stands for failure.
BackendNone::~BackendNone() {
  for (u32 i = 1; i < input_buffers_.size(); ++i) {
    InputBuffer& b = input_buffers_._items[i];
    if (b.fields) {
      b.fields->~Array<Field>();
      allocator_->deallocate(b.fields);
    }
    allocator_->deallocate(b.data);
  }
  for (u32 i = 1; i < images_.size(); ++i) std::free(images_._items[i].pixels);
  input_buffers_.destroy();
  images_.destroy();
}

void BackendNone::init() {
  // Recording copies the handler into each command, so this has to run before anything is
  // recorded; filling the table later does not change commands already made.
  for (auto& handler : command_handlers) handler = no_op_handler;
}

Queue* BackendNone::create_queue() { return make_queue(this, *allocator_, kNoneArena); }

void BackendNone::destroy_queue(Queue* queue) { free_queue(queue); }

void BackendNone::create_input_buffer(u32* out, const ShaderType& type, ID32 input_name, u32 count) {
  if (!out) return;
  *out = 0;
  // Checked before the first allocation, so a full pool returns with handle 0 and nothing to
  // release.
  if (!input_buffers_.can_add()) return;
  // Lay the members out back to back; each field is known by its member name
  // and by "<input name>.<member name>".
  void* fp = allocator_->allocate(sizeof(vx::Array<Field>), alignof(vx::Array<Field>), __FILE__,
                                  "create_input_buffer", __LINE__);
  auto* fields = new (fp) vx::Array<Field>(*allocator_);
  u32 length = 0;
  const char* input_text = vexa::names::get(input_name, &length);
  u32 stride = 0;
  // The order of the kinds, then of the members within each, decides the offsets. Nothing is
  // padded, so fields may be unaligned and are accessed with memcpy.
  for (ID32 kind : kInputKinds) {
    vx::Array<ShaderTypeMember>* members = vx::hash::get(type.members, kind, nullptr);
    if (!members) continue;
    for (const ShaderTypeMember& m : *members) {
      const i32 element = material_input_type_size(material_input_type_from_name(hash32(m.type)));
      // A type without a positive size takes 16 bytes, and a member count of 0 means one element.
      // A 12-byte member followed by four 16-byte ones gives offsets 0 and 12, sizes 12 and 64,
      // and a stride of 76.
      const u32 size = u32(element > 0 ? element : 16) * (m.count ? m.count : 1);
      vx::array::push_back(*fields, Field{hash32(m.name), stride, size});
      if (input_text) {
        // 32-bit FNV-1a run over the input name, a dot and the member name in turn, which hashes
        // the joined name without building the string. This second entry has the same offset and
        // size, so both names reach the same bytes.
        ID32 h = 0x811c9dc5u;
        for (u32 i = 0; i < length; ++i) h = (h ^ (u8)input_text[i]) * 0x01000193u;
        h = (h ^ (u8)'.') * 0x01000193u;
        for (const char* c = m.name; *c; ++c) h = (h ^ (u8)*c) * 0x01000193u;
        vx::array::push_back(*fields, Field{h, stride, size});
      }
      stride += size;
    }
  }
  const u32 elements = count ? count : 1;
  // The product is taken in 64 bits so that it cannot wrap here; passing this 64 MiB limit is what
  // makes the 32-bit product in the allocation below fit.
  if ((u64)stride * elements > (64u << 20)) {
    vexa::log::error("vexa / render / none / input buffer of {} elements is too large\n", count);
    fields->~Array<Field>();
    allocator_->deallocate(fields);
    return;
  }
  InputBuffer b{fields, stride, elements, nullptr};
  // A type with no members still gets a valid handle, with a stride of 0 and null data. Otherwise
  // the bytes are cleared, so fields never written read back as zeros.
  if (stride) {
    b.data = (u8*)allocator_->allocate(stride * elements, 8, __FILE__, "create_input_buffer", __LINE__);
    std::memset(b.data, 0, (size_t)stride * elements);
  }
  *out = input_buffers_.add(b);
}

void BackendNone::destroy_input_buffer(u32 buffer) {
  if (!input_buffers_.valid(buffer)) return;
  InputBuffer& b = input_buffers_.get(buffer);
  // The array was built with placement new, so its destructor is called by hand before its memory
  // is returned.
  if (b.fields) {
    b.fields->~Array<Field>();
    allocator_->deallocate(b.fields);
  }
  allocator_->deallocate(b.data);
  input_buffers_.remove(buffer);
}

void BackendNone::input_buffer_set_field(u32 buffer, ID32 field, const void* value, u32 size, u32 element) {
  if (!value || !input_buffers_.valid(buffer)) return;
  InputBuffer& b = input_buffers_.get(buffer);
  if (!b.fields || element >= b.count) return;
  for (const Field& f : *b.fields)
    if (f.name == field) {
      // With a stride of 76, the field at offset 12 of element 2 starts at byte 2 * 76 + 12 = 164.
      u8* at = b.data + (u64)element * b.stride + f.offset;
      const u32 n = size < f.size ? size : f.size;
      std::memcpy(at, value, n);
      std::memset(at + n, 0, f.size - n);
      return;
    }
}

void BackendNone::input_buffer_write(u32 buffer, const void* bytes, u32 size, i32 element) {
  if (!bytes || !input_buffers_.valid(buffer)) return;
  InputBuffer& b = input_buffers_.get(buffer);
  const u64 total = (u64)b.stride * b.count;
  const u64 at = element < 0 ? 0 : (u64)element * b.stride;
  // Must come before the subtraction below, which would wrap for an element past the end. Elements
  // of a buffer are contiguous, so a long write runs on into the following ones and is cut at the
  // buffer's end: with 4 elements of 16 bytes, 32 bytes written at element 3 store only 16.
  if (at >= total) return;
  const u64 n = size < total - at ? size : total - at;
  std::memcpy(b.data + at, bytes, n);
}

bool BackendNone::input_buffer_read(u32 buffer, ID32 field, u32 element, void* out, u32 size) {
  if (!out || !input_buffers_.valid(buffer)) return false;
  InputBuffer& b = input_buffers_.get(buffer);
  if (!b.fields || element >= b.count) return false;
  for (const Field& f : *b.fields)
    if (f.name == field) {
      // Reading needs the field's exact size, unlike setting, which pads or cuts.
      if (f.size != size) return false;
      std::memcpy(out, b.data + (u64)element * b.stride + f.offset, size);
      return true;
    }
  return false;
}

// Lends the buffer's own storage, not a copy; the pointer must not be freed or used after the
// buffer is destroyed.
const u8* BackendNone::input_buffer_bytes(u32 buffer, u32* size) {
  if (!input_buffers_.valid(buffer)) return nullptr;
  InputBuffer& b = input_buffers_.get(buffer);
  if (size) *size = b.stride * b.count;
  return b.data;
}

u32 BackendNone::create_image(const ImageDesc& desc) {
  if (const char* problem = image_size_problem(desc, image_limits)) {
    vexa::log::error("vexa / render / backend / none / image `{}` ({} x {} x {}, {} layers) is refused: {}\n",
                     vexa::names::get_or_unknown(desc.id), desc.width, desc.height, desc.depth, desc.layers, problem);
    return 0;
  }
  if (!images_.can_add()) return 0;
  Image image{desc, nullptr, 0};
  const u64 n = image_bytes(desc);
  if (n) {
    image.pixels = zeroed_pixels(n);
    // If the pixels cannot be allocated, or the image is over the cap, the handle is still valid
    // and the description readable, but `image_get_bytes` returns null.
    image.size = image.pixels ? (u32)n : 0;
  }
  return images_.add(image);
}

void BackendNone::destroy_image(u32 image) {
  if (!images_.valid(image)) return;
  std::free(images_.get(image).pixels);
  images_.remove(image);
}

bool BackendNone::valid_image(u32 image) { return images_.valid(image); }

u8* BackendNone::image_get_bytes(u32 image, u32* out_size) {
  if (out_size) *out_size = 0;
  if (!images_.valid(image)) return nullptr;
  const Image& i = images_.get(image);
  if (!i.pixels) return nullptr;
  // The copy comes from the C heap: callers release it with free().
  u8* copy = (u8*)std::malloc(i.size);
  if (!copy) return nullptr;
  std::memcpy(copy, i.pixels, i.size);
  if (out_size) *out_size = i.size;
  return copy;
}

ImageSize BackendNone::image_get_size(u32 image) {
  if (!images_.valid(image)) return {};
  const ImageDesc& d = images_.get(image).desc;
  return {d.width, d.height};
}

ImageDesc BackendNone::image_get_desc(u32 image) {
  if (!images_.valid(image)) return ImageDesc{};
  return images_.get(image).desc;
}

void BackendNone::image_redefine(u32 image, const ImageDesc& desc) {
  if (!images_.valid(image)) return;
  // Checked before anything is freed, so a refused description leaves the old pixels intact. An
  // accepted one keeps the handle but starts from cleared pixels.
  if (const char* problem = image_size_problem(desc, image_limits)) {
    vexa::log::error("vexa / render / backend / none / image {} keeps its description; the new one is refused: {}\n",
                     image, problem);
    return;
  }
  Image& i = images_.get(image);
  std::free(i.pixels);
  i = Image{desc, nullptr, 0};
  const u64 n = image_bytes(desc);
  if (n) {
    i.pixels = zeroed_pixels(n);
    i.size = i.pixels ? (u32)n : 0;
  }
}

void BackendNone::image_update(u32 image, i32 x, i32 y, i32 width, i32 height, i32 level, i32 layer,
                               const void* pixels, u32 size) {
  if (!pixels || !images_.valid(image)) return;
  Image& i = images_.get(image);
  const ImageDesc& d = i.desc;
  if (image_format_valid((u32)d.format)) {
    if (const char* problem = image_region_problem(d, x, y, width, height, level, layer, size)) {
      vexa::log::error("vexa / render / backend / none / image update of ({}, {}) {} x {}, level {}, layer {} "
                       "refused: {}\n", x, y, width, height, level, layer, problem);
      return;
    }
  }
  // Only level 0 keeps pixels, every layer (and cube face) of it.
  if (!i.pixels || level != 0 || x < 0 || y < 0 || width <= 0 || height <= 0 || layer < 0) return;
  const i32 layers = (d.layers > 0 ? d.layers : 1) * (d.type == ImageType::imageCube ? 6 : 1);
  // Subtracting from the image size avoids the overflow that `x + width` could hit with large
  // values.
  if (layer >= layers || x > d.width - width || y > d.height - height) return;
  const u64 bpp = image_format_bytes((u32)d.format);
  const u64 row = (u64)width * bpp;
  if ((u64)size < row * (u64)height) return;
  const u8* src = (const u8*)pixels;
  u8* base = i.pixels + (u64)layer * d.width * d.height * bpp;
  // Source rows are tightly packed while the image's rows may be wider, so each is copied alone.
  // For a 2 x 2 region at (1, 1) of a 4-wide image with 4 bytes per pixel, source bytes 0 and 8 go
  // to 20 and 36 within the layer.
  for (i32 r = 0; r < height; ++r)
    std::memcpy(base + ((u64)(y + r) * d.width + x) * bpp, src + (u64)r * row, row);
}

// Any handle, even 0, yields the same default description, so callers get a non-null pointer that
// stays valid.
const RenderStateDesc* BackendNone::get_render_state(u32) {
  static const RenderStateDesc desc{};
  return &desc;
}

}  // namespace vexa::render

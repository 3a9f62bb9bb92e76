// "vexa: render": the `Atlas` class (a material, a size and named
// rectangles), the `Image` class (backend textures made from a description
// list, updated, read back and queried) and the `Font` class of
// "vexa: render/font" (the images of a font's glyph pages). Atlas handles
// carry their own tag. A description past the device's limits, a region
// outside its image and pixels short of their region are script errors.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "render/vexa.render.images.h"
#include "render/vexa.render.text.h"
#include "script/vexa.script.internal.h"
#include "script/vexa.script.render.h"

namespace vexa::script::render {

namespace {

namespace r = vexa::render;

// These texts go both to the strict handle reader and to the liveness checks here, so a script
// gets the same wording from either.
constexpr const char* kBadAtlas = "invalid atlas";
constexpr const char* kBadImage = "invalid image";
constexpr const char* kBadMaterial = "invalid material";

// --- atlases ---------------------------------------------------------------------------------

// An atlas argument: tag 27 or 0; `live` refuses 0 and atlases that are gone.
HandleRead read_atlas(WrenVM* vm, Render* render, int slot, bool live) {
  // The liveness check runs only when the strict read succeeded. An abort does not leave the C++
  // function by itself, so `ok` is cleared and each caller has to return on it.
  HandleRead h = read_handle_strict_or_0(vm, slot, HandleTag::atlas, kBadAtlas);
  if (h.ok && live && !r::valid_atlas(render, h.handle)) {
    abort_fiber(vm, kBadAtlas);
    h.ok = false;
  }
  return h;
}

void atlas_create(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  float size[2];
  // Slot 1 holds the size and slot 2 the material. Both are read before the common return further
  // down, so neither result may be used until that test has passed.
  const bool size_ok = float2_slot(vm, 1, size);
  HandleRead material = read_handle_strict_or_0(vm, 2, HandleTag::mat, kBadMaterial);
  // Material 0 skips the check, so an atlas can be made without a material. A non-zero handle must
  // name a material that is still alive.
  if (material.ok && material.handle != 0 && !r::valid_material(render, material.handle)) {
    abort_fiber(vm, kBadMaterial);
    material.ok = false;
  }
  if (!size_ok || !material.ok) return;
  set_made_handle_slot(vm, HandleTag::atlas, r::create_atlas(render, size, material.handle), "an atlas");
}

void atlas_valid(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  // `live` is false because a destroyed atlas is an answer here, not an error. Handle 0 goes
  // through the same query.
  const HandleRead a = read_atlas(vm, render, 1, false);
  if (!a.ok) return;
  wrenSetSlotBool(vm, 0, r::valid_atlas(render, a.handle));
}

void atlas_destroy(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  const HandleRead a = read_atlas(vm, render, 1, false);
  if (!a.ok) return;
  // Destroying handle 0 or an atlas that is already gone does nothing, so a script may destroy the
  // same atlas twice. Image.destroy is stricter and aborts in that case.
  if (r::valid_atlas(render, a.handle)) r::destroy_atlas(render, a.handle);
}

void atlas_get_size(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  const HandleRead a = read_atlas(vm, render, 1, true);
  if (!a.ok) return;
  // The zeros are what the script receives should the call leave the array unwritten.
  f32 size[2] = {0, 0};
  r::atlas_get_size(render, a.handle, size);
  set_list_result(vm, size, 2);
}

void atlas_get_material(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  const HandleRead a = read_atlas(vm, render, 1, true);
  if (!a.ok) return;
  set_handle_slot(vm, 0, HandleTag::mat, r::atlas_get_material(render, a.handle));
}

// Slots 1 to 5 hold the atlas, the name, the rectangle, the frame and the rotated flag. All checks
// come before the single call that changes the atlas, so a refused call adds nothing.
void atlas_rect_add(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  const HandleRead a = read_atlas(vm, render, 1, true);
  const float fallback[4] = {0, 0, 0, 1};
  float rect[4], frame[4];
  const bool rect_ok = float4_slot(vm, 3, rect, fallback);
  const bool frame_ok = float4_slot(vm, 4, frame, fallback);
  if (!a.ok || !rect_ok || !frame_ok) return;
  // The name is looked up only after the other arguments proved good. Adding goes through
  // `slot_name_id` and the queries below through `slot_hashed_id`. Both must give the same id for
  // the same text, or a rectangle could not be found again.
  const vexa::ID32 id = slot_name_id(vm, 2);
  // A second rectangle of the same name is refused instead of replacing the first. A script has to
  // call rect_remove before it can add the name again.
  if (r::atlas_rect_exists(render, a.handle, id)) {
    const Value v = vm->apiStack[2];
    // The slot can hold something other than a string, so its type is tested before the text is
    // taken for the message.
    abort_fiberf(vm, "the atlas already holds a rectangle named `%s`", IS_STRING(v) ? AS_STRING(v)->value : "");
    return;
  }
  // The renderer takes the frame before the rectangle, the reverse of the script's argument order.
  // Both are float[4], so the compiler would not notice a swap.
  r::atlas_rect_add(render, a.handle, id, frame, rect, is_true(vm->apiStack[5]));
}

void atlas_rect_remove(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  const HandleRead a = read_atlas(vm, render, 1, true);
  if (!a.ok) return;
  // The removal's own result goes back to the script. This method makes no existence check first,
  // so it raises no error of its own for an unknown name.
  wrenSetSlotBool(vm, 0, r::atlas_rect_remove(render, a.handle, slot_hashed_id(vm, 2)));
}

void atlas_rect_get_rect(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  const HandleRead a = read_atlas(vm, render, 1, true);
  if (!a.ok) return;
  // No existence check is made here. A script that must tell a missing rectangle from one of zeros
  // should ask rect_exists first.
  f32 out[4] = {0, 0, 0, 0};
  r::atlas_rect_get_rect(render, a.handle, slot_hashed_id(vm, 2), out);
  set_list_result(vm, out, 4);
}

void atlas_rect_get_frame(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  const HandleRead a = read_atlas(vm, render, 1, true);
  if (!a.ok) return;
  f32 out[4] = {0, 0, 0, 0};
  r::atlas_rect_get_frame(render, a.handle, slot_hashed_id(vm, 2), out);
  set_list_result(vm, out, 4);
}

void atlas_rect_get_rotated(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  const HandleRead a = read_atlas(vm, render, 1, true);
  if (!a.ok) return;
  wrenSetSlotBool(vm, 0, r::atlas_rect_get_rotated(render, a.handle, slot_hashed_id(vm, 2)));
}

void atlas_rect_exists(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  const HandleRead a = read_atlas(vm, render, 1, true);
  if (!a.ok) return;
  wrenSetSlotBool(vm, 0, r::atlas_rect_exists(render, a.handle, slot_hashed_id(vm, 2)));
}

// Each underscore is one argument, and arguments start at slot 1 because slot 0 holds the receiver
// and later the result. The five underscores of rect_add therefore match the reads of slots 1 to
// 5, and a changed signature needs its slot numbers changed with it.
const MethodEntry kAtlas[] = {
    {"create(_,_)", atlas_create},
    {"valid(_)", atlas_valid},
    {"destroy(_)", atlas_destroy},
    {"get_size(_)", atlas_get_size},
    {"get_material(_)", atlas_get_material},
    {"rect_add(_,_,_,_,_)", atlas_rect_add},
    {"rect_remove(_,_)", atlas_rect_remove},
    {"rect_get_rect(_,_)", atlas_rect_get_rect},
    {"rect_get_frame(_,_)", atlas_rect_get_frame},
    {"rect_get_rotated(_,_)", atlas_rect_get_rotated},
    {"rect_exists(_,_)", atlas_rect_exists},
};

// --- images -----------------------------------------------------------------------------------

// An image argument: tag 8; `live` refuses 0 and images that are gone.
HandleRead read_image(WrenVM* vm, Render* render, int slot, bool live) {
  // Works as `read_atlas` does: tag first, liveness second, with `ok` telling the caller whether
  // to go on.
  HandleRead h = read_handle_strict_or_0(vm, slot, HandleTag::image, kBadImage);
  if (h.ok && live && !r::valid_image(render, h.handle)) {
    abort_fiber(vm, kBadImage);
    h.ok = false;
  }
  return h;
}

// Elements 0 to 8 of an image description list.
r::ImageDesc read_image_desc(const Value* e) {
  // The caller must already know that the list has at least nine elements, since nothing is
  // checked here. `flags` is left for the caller: create takes it from element 9, redefine sets it
  // itself.
  r::ImageDesc desc;
  desc.id = name_id(e[0]);
  // Read whole, so that every type outside 1 to 8 meets the same refusal.
  desc.type = (r::ImageType)(uint32_t)int_of(e[1], 0, UINT32_MAX);
  desc.format = (r::ImageFormat)(uint8_t)int_of(e[2], 0, 255);
  // The sizes and counts are read over the whole signed range, so a negative width is still
  // negative when `image_desc_problem` judges it. Both callers run that check before the
  // description reaches the renderer.
  desc.width = (i32)int_of(e[3], INT32_MIN, INT32_MAX);
  desc.height = (i32)int_of(e[4], INT32_MIN, INT32_MAX);
  desc.depth = (i32)int_of(e[5], INT32_MIN, INT32_MAX);
  desc.levels = (i32)int_of(e[6], INT32_MIN, INT32_MAX);
  desc.layers = (i32)int_of(e[7], INT32_MIN, INT32_MAX);
  desc.samples = (i32)int_of(e[8], INT32_MIN, INT32_MAX);
  return desc;
}

void image_create(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  // Ten elements are needed because the flags sit at index 9, one past those that
  // `read_image_desc` reads.
  ObjList* list = list_at_least(vm, 1, 10, "an image description");
  if (!list) return;
  r::ImageDesc desc = read_image_desc(list->elements.data);
  desc.flags = (u8)u32_of(list->elements.data[9]);
  // A null result means the description is acceptable; otherwise it is the text for the script.
  // Checking against the device's limits first keeps the later refusal for what only the device
  // can know.
  if (const char* problem = r::image_desc_problem(desc, render->device->image_limits)) {
    abort_fiberf(vm, "Image.create: %s", problem);
    return;
  }
  const u32 image = r::create_image(render, desc);
  // Handle 0 stands for no image, so it is turned into an error and never handed to the script as
  // a result of create.
  if (image == 0) {
    abort_fiber(vm, "Image.create: the device refused the image");
    return;
  }
  set_handle_slot(vm, 0, HandleTag::image, image);
}

void image_destroy(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  // `live` is true, so destroying handle 0 or an image that is gone aborts the fiber.
  const HandleRead i = read_image(vm, render, 1, true);
  if (!i.ok) return;
  r::destroy_image(render, i.handle);
}

void image_valid(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  const HandleRead i = read_image(vm, render, 1, false);
  if (!i.ok) return;
  // Handle 0 is answered with false before the renderer is asked.
  wrenSetSlotBool(vm, 0, i.handle != 0 && r::valid_image(render, i.handle));
}

void image_generate_mipmaps(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  const HandleRead i = read_image(vm, render, 1, true);
  if (!i.ok) return;
  r::image_generate_mipmaps(render, i.handle);
}

void image_redefine(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  const HandleRead i = read_image(vm, render, 1, true);
  if (!i.ok) return;
  // Nine elements are enough here, indexes 0 to 8, because a redefinition carries no flags of its
  // own.
  ObjList* list = list_at_least(vm, 2, 9, "an image description");
  if (!list) return;
  r::ImageDesc desc = read_image_desc(list->elements.data);
  desc.flags = 1;
  if (const char* problem = r::image_desc_problem(desc, render->device->image_limits)) {
    abort_fiberf(vm, "Image.redefine: %s", problem);
    return;
  }
  r::image_redefine(render, i.handle, desc);
  // A texture the driver refuses leaves the image as it was.
  const r::ImageDesc now = r::image_get_desc(render, i.handle);
  // The description is read back because the call above gives no result to test. If, say, width
  // 512 was asked for and 256 is still reported, the image was refused. Levels and samples are not
  // compared, so a difference in those alone raises no error.
  if (now.type != desc.type || now.format != desc.format || now.width != desc.width || now.height != desc.height ||
      now.depth != desc.depth || now.layers != desc.layers)
    abort_fiber(vm, "Image.redefine: the device refused the image; it keeps its description");
}

void image_update(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  const HandleRead i = read_image(vm, render, 1, true);
  if (!i.ok) return;
  int64_t v[6] = {0, 0, 0, 0, 0, 0};
  const char* what[6] = {"x offset", "y offset", "width", "height", "mip level", "layer"};
  // Slot 2 + k belongs to `what[k]`; with k = 4 slot 6 is read as the mip level. The range 0 to
  // INT32_MAX makes the casts to `i32` below lossless.
  for (int k = 0; k < 6; ++k)
    if (!slot_int(vm, 2 + k, 0, INT32_MAX, what[k], v[k])) return;
  BytesView pixels{};
  if (!bytes_view(vm, 8, pixels)) {
    abort_fiber(vm, "Image.update expects a Bytes of pixels");
    return;
  }
  // The region must lie in the image and the bytes must cover it in the image's format.
  const u32 size = pixels.length > 0xFFFFFFFFull ? 0xFFFFFFFFu : (u32)pixels.length;
  const r::ImageDesc desc = r::image_get_desc(render, i.handle);
  // This check has to precede the upload, which gets a bare pointer and a size. The length was
  // capped to 32 bits instead of cut: 0x100000004 bytes cut to 32 bits would count as 4 and look
  // too short for their region.
  if (const char* problem = r::image_region_problem(desc, (i32)v[0], (i32)v[1], (i32)v[2], (i32)v[3], (i32)v[4],
                                                    (i32)v[5], size)) {
    abort_fiberf(vm, "Image.update: %s", problem);
    return;
  }
  r::image_update(render, i.handle, (i32)v[0], (i32)v[1], (i32)v[2], (i32)v[3], (i32)v[4], (i32)v[5], pixels.data,
                  size);
}

// One body serves six getters. `Field` is fixed at compile time by the entry in `kImage`, so its
// numbers and the cases of the switch must change together.
template <int Field>
void image_desc_field(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  const HandleRead i = read_image(vm, render, 1, true);
  if (!i.ok) return;
  const r::ImageDesc d = r::image_get_desc(render, i.handle);
  double value = 0;
  switch (Field) {
    case 0: value = (double)(u32)d.type; break;
    case 1: value = (double)(u8)d.format; break;
    case 2: value = d.depth; break;
    case 3: value = d.levels; break;
    case 4: value = d.layers; break;
    case 5: value = d.samples; break;
  }
  wrenSetSlotDouble(vm, 0, value);
}

// The two getters differ only in the member they return, and both ask `image_get_size` instead of
// reading the description.
template <bool Width>
void image_size(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  const HandleRead i = read_image(vm, render, 1, true);
  if (!i.ok) return;
  const r::ImageSize size = r::image_get_size(render, i.handle);
  wrenSetSlotDouble(vm, 0, Width ? size.width : size.height);
}

void image_get_bytes(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  const HandleRead i = read_image(vm, render, 1, true);
  if (!i.ok) return;
  BytesView target{};
  // The view itself is not used afterwards. It proves that slot 2 holds a Bytes before the device
  // is asked for pixels.
  if (!bytes_view(vm, 2, target)) {
    abort_fiber(vm, "Image.get_bytes expects a Bytes");
    return;
  }
  // Only level 0 of a 2D image can be read; any other is a script error that
  // leaves the Bytes as they were.
  const r::ImageDesc desc = r::image_get_desc(render, i.handle);
  if (desc.type != r::ImageType::image2D) {
    abort_fiberf(vm, "Image.get_bytes: only 2D images (type 3) can be read, this one has type %u", (u32)desc.type);
    return;
  }
  u32 size = 0;
  u8* bytes = render->device->image_get_bytes(i.handle, &size);
  // A null pointer is an error only if the description says there are pixels to give. An image of
  // zero bytes goes on and hands over an empty result.
  if (!bytes && r::image_byte_size(desc) != 0) {
    abort_fiber(vm, "Image.get_bytes: the device gave no pixels for the image");
    return;
  }
  const bool taken = bytes_take(vm, 2, bytes, bytes ? size : 0);
  // The buffer belongs to this method and is released before `taken` is examined, so the error
  // path frees it too. `bytes_take` must therefore not hold on to the pointer.
  std::free(bytes);
  if (!taken) abort_fiber(vm, "Image.get_bytes expects a Bytes");
}

// The template arguments pick the cases of `image_desc_field`: get_mipmap_levels uses 3, which
// returns `levels`. A wrong number would still compile and return another field.
const MethodEntry kImage[] = {
    {"create_(_)", image_create},
    {"destroy(_)", image_destroy},
    {"valid(_)", image_valid},
    {"generate_mipmaps(_)", image_generate_mipmaps},
    {"redefine_(_,_)", image_redefine},
    {"update(_,_,_,_,_,_,_,_)", image_update},
    {"get_type(_)", image_desc_field<0>},
    {"get_pixel_format(_)", image_desc_field<1>},
    {"get_depth(_)", image_desc_field<2>},
    {"get_mipmap_levels(_)", image_desc_field<3>},
    {"get_array_length(_)", image_desc_field<4>},
    {"get_sample_count(_)", image_desc_field<5>},
    {"get_width(_)", image_size<true>},
    {"get_height(_)", image_size<false>},
    {"get_bytes(_,_)", image_get_bytes},
    {"get_resource(_)", resource_get_image_binding},
};

// --- fonts -----------------------------------------------------------------------------------

void font_get_page_image(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  // The font is read as a plain number, without a tag check. A font that is not valid does not
  // abort; it yields image handle 0.
  const uint32_t font = u32_of(vm->apiStack[1]);
  const int64_t page = int_of(vm->apiStack[2], INT32_MIN, INT32_MAX);
  const uint32_t image = r::valid_font(render, font) ? r::font_get_page_image(render, font, (i32)page) : 0;
  set_handle_slot(vm, 0, HandleTag::image, image);
}

const MethodEntry kFont[] = {
    {"get_page_image(_,_)", font_get_page_image},
};

}  // namespace

// The element count is passed along because the table decays to a pointer. It is computed from the
// array, so a new entry needs no change here.
WrenForeignMethodFn bind_atlas(const char* signature) {
  return find_method(kAtlas, (int)(sizeof kAtlas / sizeof kAtlas[0]), signature);
}

WrenForeignMethodFn bind_image(const char* signature) {
  return find_method(kImage, (int)(sizeof kImage / sizeof kImage[0]), signature);
}

WrenForeignMethodFn bind_font(const char* signature) {
  return find_method(kFont, (int)(sizeof kFont / sizeof kFont[0]), signature);
}

}  // namespace vexa::script::render

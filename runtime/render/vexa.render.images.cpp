// Images and atlases: creation from descriptions, pixels and `VEXAIMAG`
// items, reload in place, and atlases with their named rectangles, from
// `VEXAATLS` items or built by hand.

#include "render/vexa.render.images.h"

#include <cstring>

#include "assets/vexa.assets.h"
#include "render/vexa.render.store.h"
#include "vexa.log.h"
#include "vexa.names.h"

namespace vexa::render {

namespace {

// A borrowed span inside the item: nothing here owns or frees the bytes, so an ImageFile is usable
// only while the item's memory stays in place.
struct ImageLayer {
  const u8* bytes = nullptr;
  u32 size = 0;
};

// One mip level as the item states it. Only the first `layers` entries of `layer` are filled, and
// read_image_file keeps that count within 0 to kImageMaxLayers.
struct ImageLevel {
  u32 width = 0, height = 0, depth = 0;
  i32 layers = 0;
  ImageLayer layer[kImageMaxLayers];
};

// A `VEXAIMAG` item read and checked whole; the layer bytes point into the item.
struct ImageFile {
  ImageDesc desc;
  bool mipmaps = false;
  i32 levels = 0;
  ImageLevel level[kImageMaxLevels];
};

// Walks the item once, front to back: magic, five header words, then each level followed by its
// layers. It makes no device call, so a caller that gets false has created or changed nothing;
// `out` may then be partly filled and must not be used.
bool read_image_file(const u8* bytes, u64 length, ID32 id, ImageFile& out) {
  if (!bytes || length < 8 || std::memcmp(bytes, "VEXAIMAG", 8) != 0) {
    vexa::log::error("vexa / render / image / not a compiled image (asset {:#x})\n", id);
    return false;
  }
  ByteReader r(bytes, length);
  r.skip(8);
  u32 type = 0, format = 0, mipmaps = 0, layers = 0;
  i32 levels = 0;
  if (!r.read(type) || !r.read(format) || !r.read(mipmaps) || !r.read(levels) || !r.read(layers)) {
    vexa::log::error("vexa / render / image / truncated header (asset {:#x})\n", id);
    return false;
  }
  // Level records go into a fixed array, so a count past it is refused before the loop. A negative
  // count passes here and becomes zero levels below.
  if (levels > kImageMaxLevels) {
    vexa::log::error("vexa / render / image / {} levels, at most {} (asset {:#x})\n", levels, kImageMaxLevels, id);
    return false;
  }
  out.levels = levels > 0 ? levels : 0;
  for (i32 i = 0; i < out.levels; ++i) {
    ImageLevel& level = out.level[i];
    // The first word of each level is read only to move the cursor past it; its value is not used.
    u32 reserved = 0;
    if (!r.read(reserved) || !r.read(level.width) || !r.read(level.height) || !r.read(level.depth) ||
        !r.read(level.layers)) {
      vexa::log::error("vexa / render / image / truncated level {} (asset {:#x})\n", i, id);
      return false;
    }
    if (level.layers > kImageMaxLayers) {
      vexa::log::error("vexa / render / image / level {} has {} layers, at most {} (asset {:#x})\n", i, level.layers,
                       kImageMaxLayers, id);
      return false;
    }
    // A negative layer count is taken as none, so the level keeps its sizes but carries no pixels.
    if (level.layers < 0) level.layers = 0;
    for (i32 j = 0; j < level.layers; ++j) {
      i32 size = 0;
      // The size is read signed, and a negative one is refused before the cast to u64, which would
      // turn -1 into an enormous length. `has` then makes sure the bytes exist before a pointer to
      // them is kept.
      if (!r.read(size) || size < 0 || !r.has((u64)size)) {
        vexa::log::error("vexa / render / image / truncated layer {} of level {} (asset {:#x})\n", j, i, id);
        return false;
      }
      // Every layer holds the whole level in the image's format: uploads read that many bytes.
      const u64 rows = type == (u32)ImageType::image1D ? 1 : level.height;
      // For example, a 4 x 4 level of an rgba8 image (4 bytes per pixel) needs 64 bytes in every
      // layer. A 1D image counts one row whatever its height, as image_region_problem does.
      const u64 needed = (u64)level.width * rows * image_format_bytes(format & 0xFF);
      if ((u64)size < needed) {
        vexa::log::error("vexa / render / image / layer {} of level {} has {} bytes, short of the {} bytes of a {} x "
                         "{} level in format {} (asset {:#x})\n",
                         j, i, size, needed, level.width, level.height, format & 0xFF, id);
        return false;
      }
      // The pointer is taken before the skip, which then moves the cursor to the next layer's size
      // word. Layers longer than needed are accepted and skipped by their stated size.
      level.layer[j] = {r.cursor(), (u32)size};
      r.skip((u64)size);
    }
  }
  ImageDesc& d = out.desc;
  d.id = id;
  d.type = (ImageType)type;
  d.format = (ImageFormat)(format & 0xFF);
  // The image takes its size from level 0, or zeros when the item has no levels. The sizes of the
  // other levels are used only for their own uploads.
  d.width = out.levels ? (i32)out.level[0].width : 0;
  d.height = out.levels ? (i32)out.level[0].height : 0;
  d.depth = out.levels ? (i32)out.level[0].depth : 0;
  // This is the header's count as it was read, not the clamped one; image_level_count takes
  // anything below 2 as one level.
  d.levels = levels;
  d.layers = (i32)layers;
  d.samples = 1;
  d.flags = 1;
  out.mipmaps = mipmaps != 0;
  return true;
}

// Each layer goes up at offset 0, 0 with its own level's size. The image must already have been
// created or redefined from the same file's description, since the level and layer numbers refer
// to it.
void upload_levels(Render* render, u32 image, const ImageFile& file) {
  for (i32 i = 0; i < file.levels; ++i) {
    const ImageLevel& level = file.level[i];
    for (i32 j = 0; j < level.layers; ++j)
      render->device->image_update(image, 0, 0, (i32)level.width, (i32)level.height, i, j, level.layer[j].bytes,
                                   level.layer[j].size);
  }
  // Mipmaps come after the uploads because they are computed from the pixels already in the image.
  if (file.mipmaps) {
    vexa::log::debug("image / generating mipmaps for {}\n", image);
    render->device->image_generate_mipmaps(image);
  }
}

// The live atlas of a handle; a stale handle is logged and gives null.
Atlas* atlas_record(Render* render, u32 atlas, const char* what = "use") {
  RenderAssets& pools = asset_pools(render);
  // The order matters: `get` is asked only for a handle that is not 0 and that the pool calls
  // valid. The record must also be non-null, so callers need to test nothing but the returned
  // pointer.
  if (atlas == 0 || !pools.atlases.valid(atlas) || !pools.atlases.get(atlas)) {
    vexa::log::error("vexa / render / atlas / cannot {} atlas {:#x}: no such atlas\n", what, atlas);
    return nullptr;
  }
  return pools.atlases.get(atlas);
}

// The answer of an index lookup that finds nothing. Position 0 is a real rectangle, so 0 could not
// serve for this.
constexpr u32 kNoRect = 0xFFFFFFFFu;

// The position of the first rectangle of an id, -1 when there is none.
i32 find_rect(const Atlas& atlas, ID32 id) {
  const u32 i = vx::hash::get(atlas.index, id, kNoRect);
  return i == kNoRect ? -1 : (i32)i;
}

// Points an id's entry at its first rectangle along the list, or drops it
// when none is left (for an atlas whose item repeats ids).
void index_first_rect(Atlas& atlas, ID32 id) {
  // The scan goes upward and stops at the first match, so the entry ends at the lowest position.
  // It costs a walk of the whole list in the worst case, which is why removal uses it only for
  // atlases with repeated ids.
  for (u32 i = 0; i < atlas.rects.size; ++i)
    if (atlas.rects[i].id == id) {
      vx::hash::set(atlas.index, id, i);
      return;
    }
  vx::hash::remove(atlas.index, id);
}

// Builds the index of rectangles read from an item: each id's first one.
void index_rects(Atlas& atlas) {
  vx::hash::clear(atlas.index);
  vx::hash::reserve(atlas.index, atlas.rects.size);
  for (u32 i = 0; i < atlas.rects.size; ++i) {
    // The test before the set keeps the first position of a repeated id. Ids A, B, A give A at 0
    // and B at 1, and set `duplicates`, which no later removal clears.
    if (vx::hash::has(atlas.index, atlas.rects[i].id)) atlas.duplicates = true;
    else vx::hash::set(atlas.index, atlas.rects[i].id, i);
  }
}

// Whether pixels of `format` (one layer of `size` bytes) all have alpha 1:
// formats without alpha always, 8-bit RGBA when every alpha byte is 255.
bool pixels_opaque(u32 format, const void* pixels, u64 size) {
  if (format == (u32)ImageFormat::rgb8Unorm || format == (u32)ImageFormat::rgb8UnormSrgb) return true;
  // False means not known to be opaque, not transparent: other formats, bgra8 among them, end here
  // without a look at their pixels.
  if (format != (u32)ImageFormat::rgba8Unorm && format != (u32)ImageFormat::rgba8UnormSrgb) return false;
  const u8* p = static_cast<const u8*>(pixels);
  u8 all = 0xFF;
  // Alpha is byte 3 of each 4-byte pixel. The AND stays 255 only while each alpha is 255; a single
  // 254 leaves 254 for good.
  for (u64 i = 3; i < size; i += 4) all &= p[i];
  return all == 0xFF;
}

// Every level and layer has to pass, because a smaller mip level with transparent texels can be
// sampled as well as level 0. A file without levels supplies no pixels to judge and gives false.
bool file_opaque(const ImageFile& file) {
  for (i32 i = 0; i < file.levels; ++i)
    for (i32 j = 0; j < file.level[i].layers; ++j)
      if (!pixels_opaque((u32)file.desc.format, file.level[i].layer[j].bytes, file.level[i].layer[j].size))
        return false;
  return file.levels > 0;
}

// The last entry fills the hole, so the list has no meaningful order. Stopping at the first match
// is enough because note_opaque removes an image before it adds it, which keeps one entry per
// image.
void forget_opaque(Render* render, u32 image) {
  vx::Array<u32>& list = render->opaque_images;
  for (u32 i = 0; i < list.size; ++i) {
    if (list[i] != image) continue;
    list[i] = list[list.size - 1];
    vx::array::pop_back(list);
    return;
  }
}

void note_opaque(Render* render, u32 image, bool opaque) {
  // Removing first also clears an old mark when an image is reloaded with pixels that are no
  // longer opaque.
  forget_opaque(render, image);
  if (image != 0 && opaque) vx::array::push_back(render->opaque_images, image);
}

}  // namespace

bool image_opaque(Render* render, u32 image) {
  if (image == 0) return false;
  bool known = false;
  for (u32 i : render->opaque_images) known = known || i == image;
  if (!known) return false;
  // Resources are looked up at each query rather than when they are defined, so naming an opaque
  // image as a resource changes this answer without touching the list.
  for (u32 i = 0; i < render->_resources._entries.size; ++i)
    if (render->_resources._entries[i].value == image) return false;
  return true;
}

u32 create_image(Render* render, const ImageDesc& desc) {
  // The device logs a description it refuses and answers 0.
  const u32 image = render->device->create_image(desc);
  if (image != 0) vx::array::push_back(render->images, image);
  return image;
}

u32 create_image_with_pixels(Render* render, const void* pixels, u32 size, u32 width, u32 height, u8 format,
                             ID32 id) {
  ImageDesc d;
  d.id = id;
  d.type = ImageType::image2D;
  d.format = (ImageFormat)format;
  d.width = (i32)width, d.height = (i32)height;
  d.depth = d.levels = d.layers = d.samples = 1;
  d.flags = 1;
  const u32 image = create_image(render, d);
  if (image != 0) {
    render->device->image_update(image, 0, 0, (i32)width, (i32)height, 0, 0, pixels, size);
    // The null test comes first because pixels_opaque reads the bytes of RGBA formats.
    note_opaque(render, image, pixels != nullptr && pixels_opaque(format, pixels, size));
  }
  return image;
}

u32 load_image(Render* render, const u8* bytes, u64 length, ID32 id) {
  // The record holds 32 by 32 layer spans, around 17 KB with 64-bit pointers, so it lives on the
  // heap. Deleting it leaves the item's bytes alone.
  auto* file = new ImageFile();
  u32 image = 0;
  if (read_image_file(bytes, length, id, *file)) {
    image = create_image(render, file->desc);
    if (image != 0) {
      upload_levels(render, image, *file);
      note_opaque(render, image, file_opaque(*file));
    }
  }
  delete file;
  return image;
}

bool reload_image(Render* render, u32 image, const u8* bytes, u64 length, ID32 id) {
  auto* file = new ImageFile();
  const bool ok = read_image_file(bytes, length, id, *file);
  if (ok) {
    // The redefinition comes first so that the uploads meet the new sizes and format. The handle
    // stays the same, so holders of it and the renderer's image list need no change.
    render->device->image_redefine(image, file->desc);
    upload_levels(render, image, *file);
    note_opaque(render, image, file_opaque(*file));
  }
  delete file;
  return ok;
}

void destroy_image(Render* render, u32 image) {
  render->device->destroy_image(image);
  forget_opaque(render, image);
  // A resource that named the image would hand a dead handle to the next
  // pass: it is undefined with the image.
  for (u32 i = 0; i < render->_resources._entries.size;) {
    const auto& e = render->_resources._entries[i];
    // After a removal `i` stays where it is, so that whatever entry now stands at this position is
    // examined too. For image 0 no resource is removed, as a value of 0 names no image.
    if (image == 0 || e.value != image) {
      ++i;
      continue;
    }
    vexa::log::warn("vexa / render / resource `{}` named an image that was destroyed; the resource is undefined\n",
                    vexa::names::get_or_unknown((ID32)e.key));
    vx::hash::remove(render->_resources, e.key);
  }
  vx::Array<u32>& list = render->images;
  for (u32 i = 0; i < list.size; ++i) {
    if (list[i] != image) continue;
    list[i] = list[list.size - 1];
    vx::array::pop_back(list);
    break;
  }
}

void image_redefine(Render* render, u32 image, const ImageDesc& desc) {
  render->device->image_redefine(image, desc);
  // The new contents are not known to be opaque, so the mark goes.
  forget_opaque(render, image);
}
void image_update(Render* render, u32 image, i32 x, i32 y, i32 width, i32 height, i32 level, i32 layer,
                  const void* bytes, u32 size) {
  render->device->image_update(image, x, y, width, height, level, layer, bytes, size);
  // Even an update with opaque pixels drops the mark, since the bytes are not examined here. Only
  // making or reloading the image from pixels can set it again.
  forget_opaque(render, image);
}
bool valid_image(Render* render, u32 image) { return render->device->valid_image(image); }
ImageSize image_get_size(Render* render, u32 image) { return render->device->image_get_size(image); }
// The opaque mark survives this call: averaging texels whose alpha is 1 gives alpha 1 again.
void image_generate_mipmaps(Render* render, u32 image) { render->device->image_generate_mipmaps(image); }

u32 create_atlas(Render* render, const f32 size[2], u32 material) {
  // Room in the pool is tested before the allocation, so a full pool leaves nothing to free.
  if (!pool_has_room(asset_pools(render).atlases.can_add(), "atlas")) return 0;
  vx::Allocator& a = *render->allocator;
  auto* atlas = new (a.allocate(sizeof(Atlas), alignof(Atlas), __FILE__, "create_atlas", __LINE__)) Atlas();
  atlas->material = material;
  atlas->size[0] = size[0], atlas->size[1] = size[1];
  // Both containers are set up on the renderer's allocator before anything is added to them. The
  // pool stores the record's pointer; destroy_atlas runs its destructor and frees it.
  atlas->rects = vx::Array<AtlasRect>(a);
  atlas->index = vx::Hash<u32>(a);
  return asset_pools(render).atlases.add(atlas);
}

u32 load_atlas(Render* render, const u8* bytes, u64 length) {
  // 28 bytes are the 8 of the magic and five 4-byte words, so the header reads below cannot run
  // short.
  if (!bytes || length < 28 || std::memcmp(bytes, "VEXAATLS", 8) != 0) {
    vexa::log::error("vexa / render / atlas / not a compiled atlas\n");
    return 0;
  }
  ByteReader r(bytes, length);
  r.skip(8);
  u32 material_id = 0, image_id = 0;
  f32 size[2];
  i32 count = 0;
  r.read(material_id), r.read(image_id), r.read(size[0]), r.read(size[1]), r.read(count);
  if (count < 0) count = 0;
  // The product is taken in 64 bits and compared before the list is resized, so a count the item
  // cannot back never reaches the allocation. Three rectangles, for instance, need 120 bytes.
  if ((u64)count * sizeof(AtlasRect) > r.remaining()) {
    vexa::log::error("vexa / render / atlas / {} rectangles do not fit the item\n", count);
    return 0;
  }
  if (!vexa::assets::has_material(material_id) || !vexa::assets::has_image(image_id)) {
    vexa::log::error("vexa / render / atlas / material {:#x} or image {:#x} is not loaded\n", material_id, image_id);
    return 0;
  }
  const u32 handle = create_atlas(render, size, vexa::assets::get_material(material_id));
  Atlas* atlas = asset_pools(render).atlases.get(handle);
  atlas->image = vexa::assets::get_image(image_id);
  vx::array::resize(atlas->rects, (u32)count);
  // The records are copied as they are, which relies on AtlasRect having the item's exact 40-byte
  // layout.
  if (count) r.bytes(atlas->rects.data, (u64)count * sizeof(AtlasRect));
  // The copy filled the list without touching the index, so lookups would find nothing until it is
  // built here.
  index_rects(*atlas);
  return handle;
}

bool valid_atlas(Render* render, u32 atlas) { return atlas && asset_pools(render).atlases.valid(atlas); }

void destroy_atlas(Render* render, u32 atlas) {
  Atlas* record = atlas_record(render, atlas, "destroy");
  if (!record) return;
  // The handle is taken out of the pool before the record is freed, so that it no longer leads to
  // the memory. The material and image the atlas names are left as they are.
  asset_pools(render).atlases.remove(atlas);
  record->~Atlas();
  render->allocator->deallocate(record);
}

void atlas_get_size(Render* render, u32 atlas, f32 out[2]) {
  const Atlas* a = atlas_record(render, atlas);
  // `out` is written in every case, so a caller never reads uninitialised values after a stale
  // handle.
  out[0] = a ? a->size[0] : 0.0f, out[1] = a ? a->size[1] : 0.0f;
}

u32 atlas_get_material(Render* render, u32 atlas) {
  const Atlas* a = atlas_record(render, atlas);
  return a ? a->material : 0;
}

void atlas_rect_add(Render* render, u32 atlas, ID32 id, const f32 frame[4], const f32 rect[4], bool rotated) {
  Atlas* a = atlas_record(render, atlas);
  if (!a) return;
  // Refusing a present id here means that adding can never create duplicates; only a loaded item
  // can bring them.
  if (find_rect(*a, id) != -1) {
    vexa::log::error("vexa / render / atlas / rectangle {:#x} is already in atlas {:#x}\n", id, atlas);
    return;
  }
  AtlasRect r;
  r.id = id;
  // The parameters give the frame before the rectangle, while the record stores the rectangle
  // first.
  std::memcpy(r.rect, rect, sizeof(r.rect));
  std::memcpy(r.frame, frame, sizeof(r.frame));
  r.rotated = rotated ? 1 : 0;
  vx::array::push_back(a->rects, r);
  vx::hash::set(a->index, id, a->rects.size - 1);
}

bool atlas_rect_remove(Render* render, u32 atlas, ID32 id) {
  Atlas* a = atlas_record(render, atlas);
  if (!a) return false;
  const i32 index = find_rect(*a, id);
  if (index < 0) return false;
  // The last rectangle moves into the freed place.
  const u32 i = (u32)index, last = a->rects.size - 1;
  // The id is read before the pop, because the index entry of the moved rectangle must be
  // corrected afterwards.
  const ID32 moved = a->rects[last].id;
  a->rects[i] = a->rects[last];
  vx::array::pop_back(a->rects);
  // With repeated ids, either id may have another rectangle further along or earlier in the list,
  // so both are searched again. Removing A from A, B, A moves the last A to place 0, and the
  // search points A at 0.
  if (a->duplicates) {
    index_first_rect(*a, id);
    if (i != last) index_first_rect(*a, moved);
  } else {
    vx::hash::remove(a->index, id);
    // Removing A from A, B, C moves C to place 0 and sets its entry to 0. When the removed
    // rectangle was itself the last, `moved` is the id just dropped, and setting it would bring
    // back a dead entry.
    if (i != last) vx::hash::set(a->index, moved, i);
  }
  return true;
}

bool atlas_rect_exists(Render* render, u32 atlas, ID32 id) {
  const Atlas* a = atlas_record(render, atlas);
  return a && find_rect(*a, id) >= 0;
}

void atlas_rect_get_rect(Render* render, u32 atlas, ID32 id, f32 out[4]) {
  const Atlas* a = atlas_record(render, atlas);
  const i32 index = a ? find_rect(*a, id) : -1;
  // A stale atlas gives index -1, so `a` is not dereferenced when it is null. The frame and
  // rotation getters rely on the same rule.
  for (int k = 0; k < 4; ++k) out[k] = index < 0 ? 0.0f : a->rects[(u32)index].rect[k];
}

void atlas_rect_get_frame(Render* render, u32 atlas, ID32 id, f32 out[4]) {
  const Atlas* a = atlas_record(render, atlas);
  const i32 index = a ? find_rect(*a, id) : -1;
  for (int k = 0; k < 4; ++k) out[k] = index < 0 ? 0.0f : a->rects[(u32)index].frame[k];
}

bool atlas_rect_get_rotated(Render* render, u32 atlas, ID32 id) {
  const Atlas* a = atlas_record(render, atlas);
  const i32 index = a ? find_rect(*a, id) : -1;
  return index >= 0 && a->rects[(u32)index].rotated != 0;
}

}  // namespace vexa::render

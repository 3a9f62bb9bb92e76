// Font faces, compiled fonts and font styles: their records, the three asset
// loaders that build them from a parcel, the reading of `VEXAF0NT` items with
// their page images, the font queries and font-style resolution.

#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb.h>

#include <cstdlib>
#include <cstring>

#include "assets/vexa.assets.h"
#include "render/vexa.render.images.h"
#include "render/vexa.render.text.h"
#include "vexa.blocks.h"
#include "vexa.log.h"

namespace vexa::render {

namespace {

// Size in bytes of one glyph record in a compiled font. font_read copies the table straight into
// FontGlyph, so the layout of that struct has to match the record.
constexpr u32 kGlyphRecordSize = 60;

// Reads settings fields of one asset's block instance; every getter keeps the
// fallback when the block, the instance or the field is absent.
struct Settings {
  vexa::blocks::BlockStruct block = 0;
  vexa::blocks::BlockInstance instance = 0;
  bool live = false;

  // The single gate for all getters: -1 stands for a dead Settings as well as a missing field, so
  // the getters need only one test.
  int field(ID32 name) const { return live ? vexa::blocks::field_index(block, name) : -1; }
  bool get_bool(ID32 name, bool fallback) const {
    const int f = field(name);
    return f < 0 ? fallback : vexa::blocks::field_get_bool(block, instance, f);
  }
  f64 get_number(ID32 name, f64 fallback) const {
    const int f = field(name);
    return f < 0 ? fallback : vexa::blocks::field_get_number(block, instance, f);
  }
  ID32 get_id(ID32 name, ID32 fallback) const {
    const int f = field(name);
    return f < 0 ? fallback : vexa::blocks::field_get_id32(block, instance, f);
  }
  // The first element of a nested object field.
  Settings object(ID32 name, int index = 0) const {
    Settings s;
    const int f = field(name);
    if (f < 0) return s;
    s.block = vexa::blocks::field_get_object(block, instance, f, index);
    s.live = s.block != 0 && vexa::blocks::valid(s.block);
    s.instance = s.live ? vexa::blocks::get_instance_at(s.block, 0) : 0;
    return s;
  }
};

// Live only when the type has a valid block and that block has an instance for this asset;
// otherwise every getter returns its fallback.
Settings settings_of(ID32 type, ID32 asset) {
  Settings s;
  s.block = vexa::assets::get_block(type);
  if (!s.block || !vexa::blocks::valid(s.block)) return s;
  s.instance = vexa::blocks::get_instance(s.block, asset);
  s.live = s.instance != 0;
  return s;
}

// The containers are given the renderer's allocator here, before font_read fills them.
Font* new_font(Render* render) {
  vx::Allocator& a = *render->allocator;
  auto* font = new (a.allocate(sizeof(Font), alignof(Font), __FILE__, "font_loader", __LINE__)) Font();
  font->glyphs = vx::Array<FontGlyph>(a);
  font->by_glyph_index = vx::Hash<u32>(a);
  font->pages = vx::Array<FontPage>(a);
  return font;
}

// Frees the record only. The page images are the device's and are not released here.
void free_font(Render* render, Font* font) {
  font->~Font();
  render->allocator->deallocate(font);
}

// Users go before what they use: the HarfBuzz font, its face, the blob, then FreeType's face. The
// bytes come last, because HarfBuzz and FreeType both read them in place and keep no copy.
void free_face(Render* render, FontFace* face) {
  if (face->hb_font) hb_font_destroy(face->hb_font);
  if (face->hb_face) hb_face_destroy(face->hb_face);
  if (face->blob) hb_blob_destroy(face->blob);
  if (face->ft_face) FT_Done_Face(face->ft_face);
  std::free(face->bytes);
  face->~FontFace();
  render->allocator->deallocate(face);
}

// An artifact's bytes for a loader: read in place from the parcel that holds
// them, or a copy read from a development artifact's file (freed here).
struct ArtifactBytes {
  // Points either into the parcel or at owned. Since owned memory dies with this object, the
  // pointer must not be kept beyond it; create_font_face makes its own copy for that reason.
  const u8* data = nullptr;
  u64 length = 0;
  char* owned = nullptr;
  ArtifactBytes(ID32 type, ID32 asset) {
    data = vexa::assets::view_data(type, asset, &length);
    if (data) return;
    owned = vexa::assets::get_data(type, asset, &length);
    data = (const u8*)owned;
  }
  ~ArtifactBytes() { std::free(owned); }
  // Copying is forbidden because two copies would free the same owned buffer.
  ArtifactBytes(const ArtifactBytes&) = delete;
  ArtifactBytes& operator=(const ArtifactBytes&) = delete;
};

// Turns a handle into a record, giving null for 0 and for a handle that is no longer valid.
template <typename T>
T* pool_record(parray<T*>& pool, u32 handle) {
  return handle && pool.valid(handle) ? pool.get(handle) : nullptr;
}

}  // namespace

// The pools are made on first use, so even a query such as valid_font can create them. If FreeType
// fails to start, its pointer stays null and faces are made with HarfBuzz alone.
RenderAssets& asset_pools(Render* render) {
  if (!render->assets) {
    vx::Allocator& a = *render->allocator;
    auto* pools = new RenderAssets();
    pools->atlases.init(a, nullptr);
    pools->faces.init(a, nullptr);
    pools->fonts.init(a, nullptr);
    pools->styles.init(a, nullptr);
    pools->texts.init(a, nullptr);
    if (FT_Init_FreeType(&pools->freetype) != 0) {
      vexa::log::error("vexa / render / failed to initialize freetype\n");
      pools->freetype = nullptr;
    }
    render->assets = pools;
  }
  return *render->assets;
}

// Texts and atlases go first through their own destroy functions, while the pools are still
// reachable through the renderer. Fonts, faces and styles are then freed in place, without removal
// from their pools, so no handle may be looked up after that.
void destroy_asset_pools(Render* render) {
  if (!render->assets) return;
  RenderAssets& pools = *render->assets;
  while (pools.texts.count() > 0) destroy_text(render, pools.texts._handles[1]);
  while (pools.atlases.count() > 0) destroy_atlas(render, pools.atlases._handles[1]);
  for (u32 i = 1; i < pools.fonts.size(); ++i) free_font(render, pools.fonts._items[i]);
  for (u32 i = 1; i < pools.faces.size(); ++i) free_face(render, pools.faces._items[i]);
  for (u32 i = 1; i < pools.styles.size(); ++i) {
    pools.styles._items[i]->~FontStyle();
    render->allocator->deallocate(pools.styles._items[i]);
  }
  pools.texts.destroy();
  pools.atlases.destroy();
  pools.fonts.destroy();
  pools.faces.destroy();
  pools.styles.destroy();
  // FreeType shuts down only after every face has been released in free_face, since
  // FT_Done_FreeType would otherwise take the faces with it and leave their pointers dangling.
  if (pools.freetype) FT_Done_FreeType(pools.freetype);
  delete render->assets;
  render->assets = nullptr;
}

u32 create_font_face(Render* render, ID32 asset, const void* bytes, u64 length) {
  RenderAssets& pools = asset_pools(render);
  // The upper limit of 0x7FFFFFFF keeps the length within FT_Long, which is 32 bits on some
  // platforms, and within the unsigned length of the blob.
  if (!bytes || length == 0 || length > 0x7FFFFFFFu) {
    vexa::log::error("vexa / render / font face {:#x} has no bytes\n", asset);
    return 0;
  }
  vx::Allocator& a = *render->allocator;
  auto* face = new (a.allocate(sizeof(FontFace), alignof(FontFace), __FILE__, "font_face", __LINE__)) FontFace();
  face->asset = asset;
  // Taken with malloc because free_face returns it with std::free. The copy lets the caller's
  // bytes go away while the face lives on.
  face->bytes = (char*)std::malloc(length);
  std::memcpy(face->bytes, bytes, length);
  face->length = length;
  // The blob borrows the bytes: it has no destroy callback, so HarfBuzz won't free them and they
  // must outlive it.
  face->blob = hb_blob_create(face->bytes, (unsigned)length, HB_MEMORY_MODE_READONLY, nullptr, nullptr);
  face->hb_face = hb_face_create(face->blob, 0);
  face->hb_font = hb_font_create(face->hb_face);
  if (pools.freetype &&
      FT_New_Memory_Face(pools.freetype, (const FT_Byte*)face->bytes, (FT_Long)length, 0, &face->ft_face) != 0) {
    // The face is shaped with harfbuzz only; FreeType's view is kept when it has one.
    face->ft_face = nullptr;
  }
  const u32 handle = pools.faces.add(face);
  face->handle = handle;
  return handle;
}

// Reads a font item in two passes: the first checks the header, the glyph table and every page
// size, the second fills the font and makes the images. On false no image has been made and the
// font is unchanged, so create_font only has to free the record.
bool font_read(Render* render, ByteReader& r, ID32 asset, Font& font) {
  u32 page_value = 0, unused = 0, unused2 = 0;
  f32 size = 0;
  i32 glyph_count = 0, padding = 0, page_count = 0;
  u64 glyph_bytes = 0;
  if (!r.read(page_value) || !r.read(unused) || !r.read(size) || !r.read(glyph_count) || !r.read(padding) ||
      !r.read(unused2) || !r.read(glyph_bytes) || !r.read(page_count)) {
    vexa::log::error("vexa / render / font {:#x}: truncated header\n", asset);
    return false;
  }
  // The stored byte count must agree with the record count: 10 glyphs need exactly 600 bytes.
  // Negative counts are refused first, because the casts to u64 and u32 would make them huge.
  if (glyph_count < 0 || page_count < 0 || glyph_bytes != (u64)glyph_count * kGlyphRecordSize ||
      !r.has(glyph_bytes)) {
    vexa::log::error("vexa / render / font {:#x}: glyph table of {} records does not fit the item\n", asset,
                     glyph_count);
    return false;
  }
  const u64 table_at = r.offset;
  r.skip(glyph_bytes);
  // Walk the page blocks once before anything is made, so a damaged item makes nothing.
  const u64 pages_at = r.offset;
  for (i32 i = 0; i < page_count; ++i) {
    i32 w = 0, h = 0;
    u64 n = 0;
    // Pages are four bytes per pixel, so 512 by 512 must give exactly 1048576 bytes. The product
    // is taken in u64, where it can't overflow for positive i32 sizes, and n is held to 32 bits
    // because image_update takes its length as u32.
    if (!r.read(w) || !r.read(h) || !r.read(n) || w <= 0 || h <= 0 || n != (u64)w * (u64)h * 4 ||
        n > 0xFFFFFFFFu || !r.skip(n)) {
      vexa::log::error("vexa / render / font {:#x}: page {} does not fit the item\n", asset, i);
      return false;
    }
  }
  font.page_value = page_value;
  font.size = size;
  font.padding = padding;
  vx::array::resize(font.glyphs, (u32)glyph_count);
  // The test skips the copy for a font without glyphs, whose array may have no storage.
  if (glyph_count) std::memcpy(font.glyphs.data, r.data + table_at, glyph_bytes);
  // Maps a glyph's index in the face, which is what shaping yields, to its position in the glyphs
  // array.
  for (u32 i = 0; i < font.glyphs.size; ++i) vx::hash::set(font.by_glyph_index, font.glyphs[i].index, i);
  // Back to the first page. The reads below go unchecked because the first pass has already walked
  // these same bytes.
  r.offset = pages_at;
  vx::array::resize(font.pages, (u32)page_count);
  for (i32 i = 0; i < page_count; ++i) {
    i32 w = 0, h = 0;
    u64 n = 0;
    r.read(w), r.read(h), r.read(n);
    ImageDesc d;
    d.id = asset;
    d.type = ImageType::image2D;
    d.format = ImageFormat::rgba8Unorm;
    d.width = w, d.height = h;
    d.depth = d.levels = d.layers = d.samples = 1;
    d.flags = 1;
    const u32 image = create_image(render, d);
    // Uploads from the cursor, so it has to come before the skip that moves past the pixels. When
    // no image could be made the page is still listed, with image 0, and the later pages keep
    // their numbers.
    if (image != 0) render->device->image_update(image, 0, 0, w, h, 0, 0, r.cursor(), (u32)n);
    font.pages[(u32)i] = {i, w, h, image};
    r.skip(n);
  }
  return true;
}

// Gives 0 for bytes that aren't a compiled font or are damaged. A missing face is no failure: the
// font is made and its pages can be used, but an error is logged.
u32 create_font(Render* render, ID32 asset, const u8* bytes, u64 length, ID32 face_asset) {
  RenderAssets& pools = asset_pools(render);
  if (!bytes || length < 8 || std::memcmp(bytes, "VEXAF0NT", 8) != 0) {
    vexa::log::error("vexa / render / font {:#x} is not a compiled font\n", asset);
    return 0;
  }
  Font* font = new_font(render);
  font->asset = asset;
  font->face_asset = face_asset;
  ByteReader r(bytes, length);
  r.skip(8);
  if (!font_read(render, r, asset, *font)) {
    free_font(render, font);
    return 0;
  }
  // The face is looked up once, here, so its asset has to be loaded before the font. A face loaded
  // later is not picked up by this record.
  font->face = face_asset ? vexa::assets::get_handle(kTypeFontFace, face_asset) : 0;
  if (font->face && !pools.faces.valid(font->face)) font->face = 0;
  // Glyphs are placed by shaping with the face: without one the font's texts
  // lay out empty, which would otherwise show as nothing at all.
  if (!font->face)
    vexa::log::error("vexa / render / font {:#x}: no font face {:#x} is loaded, its texts draw nothing\n", asset,
                     face_asset);
  font->handle = pools.fonts.add(font);
  return font->handle;
}

// Stores a copy of the style, so the caller's may be a local, as it is in font_style_loader.
u32 create_font_style(Render* render, const FontStyle& style) {
  RenderAssets& pools = asset_pools(render);
  vx::Allocator& a = *render->allocator;
  auto* record = new (a.allocate(sizeof(FontStyle), alignof(FontStyle), __FILE__, "font_style", __LINE__))
      FontStyle(style);
  record->handle = pools.styles.add(record);
  return record->handle;
}

// The handle is stored even when it is 0, so a face that failed to load reads as no face to
// create_font.
void font_face_loader(Render* render, ID32 type, const vx::Array<ID32>& asset_ids) {
  for (ID32 asset : asset_ids) {
    const ArtifactBytes bytes(type, asset);
    const u32 handle = create_font_face(render, asset, bytes.data, bytes.length);
    vexa::assets::set_handle(type, asset, handle);
  }
}

void font_loader(Render* render, ID32 type, const vx::Array<ID32>& asset_ids) {
  for (ID32 asset : asset_ids) {
    const Settings s = settings_of(type, asset);
    // A font's face is packed under the font's own name unless its settings
    // name another.
    const ID32 face = s.get_id(hash32("face"), asset);
    const ArtifactBytes bytes(type, asset);
    const u32 handle = create_font(render, asset, bytes.data, bytes.length, face);
    // Null when the font could not be made, in which case its settings are skipped and handle 0 is
    // stored below.
    if (Font* font = get_font(render, handle)) {
      font->shape_kerning = s.get_bool(hash32("shape_kerning"), true);
      font->shape_ligatures = s.get_bool(hash32("shape_ligatures"), false);
      font->shape_ligatures_contextual = s.get_bool(hash32("shape_ligatures_contextual"), false);
    }
    vexa::assets::set_handle(type, asset, handle);
  }
}

void font_style_loader(Render* render, ID32 type, const vx::Array<ID32>& asset_ids) {
  // The position in this list is the index into FontStyle::colors, so its order must stay in step
  // with the code that reads the colours. The size names below work the same way.
  static const char* const kColorNames[kFontStyleColors] = {
      "disabled", "normal", "hover", "press", "bold", "bold_hover", "bold_press", "italic", "italic_hover",
      "italic_press"};
  static const char* const kSizeNames[kFontStyleSizes] = {"normal",  "bold",    "italic", "header1",
                                                          "header2", "header3", "header4"};
  for (ID32 asset : asset_ids) {
    FontStyle style;
    style.asset = asset;
    const Settings s = settings_of(type, asset);
    const int fonts_field = s.field(hash32("fonts"));
    if (fonts_field >= 0) {
      const int n = vexa::blocks::field_array_count(s.block, s.instance, fonts_field);
      if (n > (int)kFontStyleMaxEntries)
        vexa::log::warn("vexa / render / font style {:#x} lists {} fonts; the first {} are used\n", asset, n,
                        kFontStyleMaxEntries);
      // Clamped at both ends: a negative count becomes 0, and a longer list is cut to
      // kFontStyleMaxEntries so the loop can't write past the fixed array.
      style.font_count = n < 0 ? 0 : (n > (int)kFontStyleMaxEntries ? (int)kFontStyleMaxEntries : n);
      for (int j = 0; j < style.font_count; ++j) {
        const Settings e = s.object(hash32("fonts"), j);
        style.fonts[j].tag = e.get_id(hash32("tag"), hash32("regular"));
        style.fonts[j].language = e.get_id(hash32("language"), 0);
        // Resolved to a handle now, so fonts have to be loaded before the styles that name them;
        // otherwise the entry keeps whatever handle the store gives at this moment.
        style.fonts[j].font = vexa::assets::get_handle(kTypeFont, e.get_id(hash32("font"), 0));
      }
    }
    style.letter_spacing_percent = (f32)s.get_number(hash32("letter_spacing_percent"), style.letter_spacing_percent);
    style.baseline_pt = (f32)s.get_number(hash32("baseline_pt"), style.baseline_pt);
    if (const int f = s.field(hash32("scale")); f >= 0) {
      const auto v = vexa::blocks::field_get_vec2(s.block, s.instance, f);
      style.scale[0] = v.x, style.scale[1] = v.y;
    }
    style.wrap = s.get_id(hash32("wrap"), style.wrap);
    const Settings sizes = s.object(hash32("sizes"));
    // Every value falls back to the style's own default, so a settings block may give just a few
    // sizes. A missing sizes object leaves them all at their defaults.
    for (u32 k = 0; k < kFontStyleSizes; ++k)
      style.sizes[k] = (f32)sizes.get_number(hash32(kSizeNames[k]), style.sizes[k]);
    const Settings colors = s.object(hash32("colors"));
    for (u32 k = 0; k < kFontStyleColors; ++k) {
      const int f = colors.field(hash32(kColorNames[k]));
      if (f < 0) continue;
      const auto v = vexa::blocks::field_get_vec4(colors.block, colors.instance, f);
      style.colors[k][0] = v.x, style.colors[k][1] = v.y, style.colors[k][2] = v.z, style.colors[k][3] = v.w;
    }
    const u32 handle = create_font_style(render, style);
    vexa::assets::set_handle(type, asset, handle);
  }
}

bool valid_font(Render* render, u32 font) { return font && asset_pools(render).fonts.valid(font); }

Font* get_font(Render* render, u32 font) { return pool_record(asset_pools(render).fonts, font); }

// An unknown font is logged, but a page out of range quietly gives 0, the same answer as for a
// page whose image could not be made.
u32 font_get_page_image(Render* render, u32 font, i32 page) {
  const Font* f = get_font(render, font);
  if (!f) {
    vexa::log::error("vexa / render / font / no such font {:#x}\n", font);
    return 0;
  }
  if (page < 0 || (u32)page >= f->pages.size) return 0;
  return f->pages[(u32)page].image;
}

// The asset is looked at after the handle, so it wins when both resolve. Each hit replaces the
// whole record rather than merging fields, and if neither resolves the record keeps what the
// caller put in it.
void font_style_resolve(Render* render, u32 style, ID32 style_asset, FontStyle& record) {
  RenderAssets& pools = asset_pools(render);
  if (const FontStyle* s = pool_record(pools.styles, style)) record = *s;
  if (style_asset) {
    if (const FontStyle* s = pool_record(pools.styles, vexa::assets::get_handle(kTypeTextStyle, style_asset)))
      record = *s;
  }
}

}  // namespace vexa::render

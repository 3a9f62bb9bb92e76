// Fuzz target: arbitrary bytes as a compiled atlas (`VEXAATLS`). The material
// and image ids of the input are replaced by those of assets that are loaded,
// so that the rectangle table is what the fuzzer explores.

#include <cstring>

#include "fuzz/render_fuzz.h"
#include "render/vexa.render.images.h"
#include "tools/pack/image_font_formats.h"
#include "tools/pack/render_formats.h"

namespace {

constexpr uint32_t kMaterial = 0x51, kImage = 0x52;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  render_fuzz::Session s(true);
  static const vexa::pack::Bytes image = [] {
    vexa::pack::ImageData d;
    d.levels.push_back({2, 2, 1, {vexa::pack::Bytes(16, 9)}});
    return vexa::pack::write_image(d);
  }();
  static const vexa::pack::Bytes material =
      vexa::pack::write_material_instance(vexa::hash32("vexa: material_basis/font"), 0, 0, 0, {});
  vexa::assets::add_image(kImage, image.data(), image.size());
  vexa::assets::add_material(kMaterial, material.data(), material.size());
  std::vector<uint8_t> bytes = render_fuzz::copy(data, size);
  if (bytes.size() >= 16) {
    std::memcpy(&bytes[8], &kMaterial, 4);
    std::memcpy(&bytes[12], &kImage, 4);
  }
  const uint32_t atlas = vexa::render::load_atlas(s.render, bytes.data(), bytes.size());
  if (atlas) {
    float rect[4];
    vexa::render::atlas_rect_get_rect(s.render, atlas, 1, rect);
    vexa::render::atlas_rect_remove(s.render, atlas, 1);
    vexa::render::destroy_atlas(s.render, atlas);
  }
  vexa::assets::remove_material(kMaterial);
  vexa::assets::remove_image(kImage);
  return 0;
}

// The SVG half of "vexa: triangulate": `svg_to_image` (SVG text drawn by
// librsvg into a renderer image, tag 8), `svg_to_geometry` (its fills as a coloured
// triangle geometry, tag 3) and `get_svg`, which is accepted and does nothing.
//
// Arguments of the wrong kind, and SVG text longer than the size bound, abort
// the fiber with a message naming the call. The reader's reports on the text
// go to the log at info level and the call still answers a handle (a clear
// image, a geometry without triangles); a failed renderer creation answers 0.
// An image whose drawing runs past its time (model::kMaxDrawSeconds of
// processor time) is left clear, with a warning.
#include "script/vexa.script.svg.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "render/vexa.render.h"
#include "render/vexa.render.images.h"
#include "script/vexa.script.core_modules.h"
#include "script/vexa.script.handles.h"
#include "script/vexa.script.internal.h"
#include "shapes/vexa.svg.h"
#include "vexa.log.h"
#include "vexa.names.h"
#include "vexa.number.h"
#include "vexa.runtime.h"

namespace vexa::script::svg {

namespace {

namespace model = vexa::shapes::svg;

// cairo's largest image side.
constexpr int64_t kMaxSide = 32767;

// A String argument as text (the shared reader aborts for anything else).
bool text_arg(WrenVM* vm, int slot, const std::string& what, std::string& out) {
  const char* text = nullptr;
  int length = 0;
  if (!string_arg(vm, slot, what.c_str(), text, length)) return false;
  out.assign(text, (size_t)length);
  return true;
}

// The SVG text, units and dpi of slots 1 to 3. False with the fiber aborted
// for arguments of the wrong kind or text beyond the size bound.
bool read_text(WrenVM* vm, const char* call, std::string& text, std::string& units, double& dpi) {
  const std::string name(call);
  if (!text_arg(vm, 1, name + " svg", text)) return false;
  if (!text_arg(vm, 2, name + " units", units)) return false;
  if (!number_arg(vm, 3, (name + " dpi").c_str(), dpi)) return false;
  if (!(dpi > 0.0) || dpi > 1e6) {
    abort_fiberf(vm, "%s: the dpi must be above 0 and at most 1000000, got %g", call, dpi);
    return false;
  }
  if (text.size() > model::kMaxTextBytes) {
    abort_fiberf(vm, "%s: the SVG text has %zu bytes, more than the %zu a drawing may have", call, text.size(),
                 model::kMaxTextBytes);
    return false;
  }
  return true;
}

// The reader's reports go to the log at info level; the call still answers.
void log_report(const std::string& report) { vexa::log::info("{}\n", report); }

// svg_to_image(svg, units, dpi, width, height): the text drawn whole by
// librsvg. Text it cannot read, and a drawing that runs past its time, give
// a clear image after the report of why.
void svg_to_image(WrenVM* vm) {
  const char* call = "Triangulate.svg_to_image";
  std::string text, units;
  double dpi = 0.0;
  if (!read_text(vm, call, text, units, dpi)) return;
  int64_t width = 0, height = 0;
  if (!whole_arg(vm, 4, 1, kMaxSide, "Triangulate.svg_to_image width", width)) return;
  if (!whole_arg(vm, 5, 1, kMaxSide, "Triangulate.svg_to_image height", height)) return;
  // width * 4 * height is computed wide and must stay within what a signed
  // 32-bit size holds (2 GiB), the limit of the image sizes downstream.
  const uint64_t bytes = (uint64_t)width * 4u * (uint64_t)height;
  if (bytes > (uint64_t)INT32_MAX) {
    abort_fiberf(vm, "%s: an image of %lld x %lld needs %llu bytes, more than an image can hold (%d)", call,
                 (long long)width, (long long)height, (unsigned long long)bytes, INT32_MAX);
    return;
  }
  std::vector<u8> pixels;
  try {
    pixels.resize((size_t)bytes);
  } catch (const std::bad_alloc&) {
    abort_fiberf(vm, "%s: out of memory for %llu bytes of pixels", call, (unsigned long long)bytes);
    return;
  }
  // The units only name how the drawing is measured; the image's scale
  // comes from its width alone.
  std::vector<std::string> reports;
  model::Rendered rendered = model::Rendered::failed;
  if (!model::units_known(units))
    reports.push_back("unknown units \"" + units + "\" (px, pt, pc, mm, cm or in)");
  else
    rendered = model::render_text(text, (float)dpi, pixels.data(), (u32)width, (u32)height, reports);
  for (const std::string& report : reports) log_report(report);
  if (rendered == model::Rendered::stopped)
    vexa::log::warn("vexa / script / triangulate: {}: drawing the SVG at {} x {} took longer than {} s and was "
                    "stopped; the image is left clear\n",
                    call, width, height, model::kMaxDrawSeconds);

  vexa::render::Render* render = vexa::runtime::game::render;
  u32 image = 0;
  if (render) {
    image = vexa::render::create_image_with_pixels(render, pixels.data(), (u32)bytes, (u32)width, (u32)height,
                                                   (u8)vexa::render::ImageFormat::rgba8Unorm, vexa::id32("Image"));
  } else {
    vexa::log::error("vexa / script / triangulate: {}: there is no renderer\n", call);
  }
  set_handle_slot(vm, 0, HandleTag::image, image);
}

// svg_to_geometry(svg, units, dpi, tolerance, recursion, basis)
void svg_to_geometry(WrenVM* vm) {
  const char* call = "Triangulate.svg_to_geometry";
  std::string text, units;
  double dpi = 0.0;
  if (!read_text(vm, call, text, units, dpi)) return;
  double tolerance = 0.0, recursion = 0.0;
  std::string basis;
  if (!number_arg(vm, 4, "Triangulate.svg_to_geometry tolerance", tolerance)) return;
  if (!number_arg(vm, 5, "Triangulate.svg_to_geometry recursion", recursion)) return;
  if (!text_arg(vm, 6, "Triangulate.svg_to_geometry basis", basis)) return;
  if (!(tolerance >= 0.0)) {
    abort_fiberf(vm, "%s: the tolerance must be a number from 0 up", call);
    return;
  }
  model::Flatten flatten;
  flatten.tolerance = tolerance;
  // Deeper halving than the limit is never asked for; below 0 is none at all.
  // (Held near the range first: a double beyond the float range must not be
  // cast; NaN gives 0.)
  const double limit = (double)(float)std::clamp(recursion, -1.0, (double)model::kMaxRecursion + 1.0);
  flatten.recursion = (int)vexa::clamp_to_integer(limit, 0, model::kMaxRecursion, 0);

  // Text that is no drawing is reported and makes an empty geometry.
  model::Drawing drawing;
  std::string error;
  if (!model::parse(text, units, (float)dpi, drawing, error)) log_report(error);
  model::Mesh mesh;
  if (!model::tessellate_fills(drawing, flatten, mesh, error))
    vexa::log::warn("vexa / script / triangulate: {}: a fill was left out: {}\n", call, error);
  // Buffer sizes are 32-bit: the colours take 16 bytes a vertex.
  if (mesh.vertices.size() > UINT32_MAX / 16 || mesh.indices.size() > UINT32_MAX / 4) {
    abort_fiberf(vm, "%s: the drawing makes too many triangles for one geometry", call);
    return;
  }

  vexa::render::Render* render = vexa::runtime::game::render;
  if (!render) {
    vexa::log::error("vexa / script / triangulate: {}: there is no renderer\n", call);
    set_handle_slot(vm, 0, HandleTag::geo, 0);
    return;
  }
  const u32 material = vexa::render::create_material(render, vexa::id32(basis.c_str(), (u32)basis.size()));
  if (!material) {
    // The renderer has logged the missing basis.
    set_handle_slot(vm, 0, HandleTag::geo, 0);
    return;
  }
  const u32 n = (u32)mesh.indices.size();
  u32 index_buffer = 0;
  render->device->create_index_buffer(&index_buffer, mesh.indices.data(), n * 4u);
  const u32 geometry = vexa::render::create_geometry_indexed(render, (u8)vexa::render::Primitive::triangles, material,
                                                             n, 2, index_buffer);
  if (!geometry) {
    render->device->destroy_index_buffer(index_buffer);
    vexa::render::destroy_material(render, material);
    set_handle_slot(vm, 0, HandleTag::geo, 0);
    return;
  }

  const model::Bounds b = model::exact_bounds(drawing);
  const f32 center[3] = {model::to_f32(b.x0 + std::fabs(b.x1 - b.x0) / 2.0),
                         model::to_f32(b.y0 + std::fabs(b.y1 - b.y0) / 2.0), 0.0f};
  const f32 extents[3] = {model::to_f32(std::fabs(b.x1 - b.x0) / 2.0), model::to_f32(std::fabs(b.y1 - b.y0) / 2.0),
                          0.0f};
  vexa::render::geometry_set_aabb(render, geometry, center, extents);

  // y turned over about the middle of the bounds: y0 + y1 - y keeps the shape
  // inside the box set above.
  const double turn = b.y0 + b.y1;
  const size_t v = mesh.vertices.size();
  std::vector<f32> positions(v * 2), colors(v * 4);
  for (size_t i = 0; i < v; ++i) {
    const model::MeshVertex& mv = mesh.vertices[i];
    positions[i * 2] = mv.x;
    positions[i * 2 + 1] = model::to_f32(turn - (double)mv.y);
    for (int c = 0; c < 4; ++c) colors[i * 4 + c] = (f32)mv.rgba[c] / 255.0f;
  }
  u32 position_buffer = 0, color_buffer = 0;
  render->device->create_vertex_buffer(&position_buffer, positions.data(), (u32)(v * 8));
  render->device->create_vertex_buffer(&color_buffer, colors.data(), (u32)(v * 16));
  vexa::render::geometry_set_vertex_buffer(render, geometry, 0, position_buffer);
  vexa::render::geometry_set_vertex_buffer(render, geometry, 1, color_buffer);
  set_handle_slot(vm, 0, HandleTag::geo, geometry);
}

// get_svg(_,_,_,_): accepted, does nothing; the script gets null.
void get_svg(WrenVM* vm) { wrenSetSlotNull(vm, 0); }

}  // namespace

WrenForeignMethodFn bind_method(const char* signature) {
  if (!signature) return nullptr;
  if (std::strcmp(signature, "svg_to_image(_,_,_,_,_)") == 0) return svg_to_image;
  if (std::strcmp(signature, "svg_to_geometry(_,_,_,_,_,_)") == 0) return svg_to_geometry;
  if (std::strcmp(signature, "get_svg(_,_,_,_)") == 0) return get_svg;
  return nullptr;
}

}  // namespace vexa::script::svg

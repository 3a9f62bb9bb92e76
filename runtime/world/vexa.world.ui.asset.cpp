// The UI asset reader: spawning a compiled UI layout under a control. Every
// read is bounded by the asset's bytes; a record that does not read as the
// format says (a truncated field, a property its kind does not have, an
// alignment name outside the list, nesting too deep) refuses the whole asset.
// Panels and progress bars are the exception: a property name they do not
// know is passed over without reading a value, so an asset must carry only
// their listed names.

#include <cmath>
#include <cstring>
#include <string_view>

#include "assets/vexa.assets.h"
#include "vexa.bytereader.h"
#include "vexa.log.h"
#include "vexa.names.h"
#include "world/vexa.world.ui.internal.h"
#include "world/vexa.world.ui.kinds.h"

namespace vexa::world {

using namespace ui_detail;

namespace {

// Builds a tree of controls from a compiled layout, reading forward through the bytes once.
// ui_spawn finds the asset's bytes and ui_spawn_bytes checks the parent and the header, then calls
// read_control for each top control; that makes the control, places it, reads its properties and
// calls itself for the children. AssetReader carries the position, the id prefix, the list of top
// controls made so far and the first error. A false result from a step travels up to
// ui_spawn_bytes, which logs the error with the byte offset and destroys the controls on that
// list.
constexpr ID32 kFontAssetType = hash32("vexa: type/font.asset");

// The read methods return false once the bytes run out, so calls can be chained with && and stop
// at the first failure. The prefix and the spawned list belong to the caller of ui_spawn_bytes and
// to that function, and must outlive the reader.
struct AssetReader {
  ByteReader r;
  const char* prefix;
  vx::Array<u32>* spawned;
  const char* error = nullptr;

  // Keeps the first reason, which lies closest to the cause, when outer levels call fail again. It
  // returns false so that it can end a read in one expression.
  bool fail(const char* why) {
    if (!error) error = why;
    return false;
  }
  bool u32_(u32& out) { return r.read(out) || fail("truncated number"); }
  bool f32_(f32& out) { return r.read(out) || fail("truncated number"); }
  bool f64_(f64& out) { return r.read(out) || fail("truncated number"); }
  // A string view into the asset's bytes, padding skipped.
  bool string(std::string_view& out) {
    u32 n = 0;
    if (!u32_(n)) return false;
    // Text is padded to a multiple of 4 bytes: a length of 5 takes 8 bytes, a length of 8 takes 8.
    // The sum is made in 64 bits so that a length near the top of u32 cannot wrap to a small
    // number and pass the check below.
    const u64 padded = (u64)n + ((4 - n % 4) % 4);
    if (!r.has(padded)) return fail("truncated string");
    // The view has no terminator and is good just as long as the asset's bytes are, so callers
    // pass the length along with it.
    out = std::string_view((const char*)r.cursor(), n);
    r.skip(padded);
    return true;
  }
  // The components are stored as f64 and narrowed here, so four values take 32 bytes. A control's
  // own rect is stored as f32 instead.
  bool four(f32 out[4]) {
    for (int i = 0; i < 4; ++i) {
      f64 v;
      if (!f64_(v)) return false;
      out[i] = (f32)v;
    }
    return true;
  }
  bool number(f32& out) {
    f64 v;
    if (!f64_(v)) return false;
    out = (f32)v;
    return true;
  }
  bool boolean(bool& out) {
    u32 v;
    if (!u32_(v)) return false;
    out = v != 0;
    return true;
  }
  // One set of codes serves both directions, so a horizontal property also takes "top" and gets 3.
  // What a control makes of such a code is up to its setter.
  bool align(u8& out) {
    std::string_view s;
    if (!string(s)) return false;
    const ID32 id = hash32(s.data(), (u32)s.size());
    switch (id) {
      case hash32("left"): out = 0; return true;
      case hash32("center"): out = 1; return true;
      case hash32("right"): out = 2; return true;
      case hash32("top"): out = 3; return true;
      case hash32("bottom"): out = 4; return true;
      default: return fail("unknown alignment");
    }
  }
  bool asset_id(ID32& out) {
    std::string_view s;
    if (!string(s)) return false;
    out = hash32(s.data(), (u32)s.size());
    return true;
  }
};

// One property of a control of the kind; false for a name the kind lacks.
bool read_property(AssetReader& a, u32 control, ID32 kind, ID32 name) {
  // Shared by the cases below. A value is read before its setter runs, and a setter that returns
  // false refuses the asset in the same way as a short read.
  std::string_view s;
  f32 v4[4], v;
  bool b;
  u8 al;
  ID32 id;
  switch (kind) {
    case ui_kind::button:
      switch (name) {
        case hash32("text"): return a.string(s) && ui_button_set_text(control, s.data(), (i64)s.size());
        case hash32("font"): return a.asset_id(id) && ui_button_set_font(control, assets::get_handle(kFontAssetType, id));
        case hash32("color"): return a.four(v4) && ui_button_set_color(control, v4);
        case hash32("align"): return a.align(al) && ui_button_set_align(control, al);
        // Code 0 is "left", which names no vertical place, so a button takes it as 1, the code for
        // "center".
        case hash32("align_vertical"): return a.align(al) && ui_button_set_align_vertical(control, al == 0 ? 1 : al);
        case hash32("text_size"): return a.number(v) && ui_button_set_text_size(control, v);
      }
      break;
    case ui_kind::label:
      switch (name) {
        case hash32("text"): return a.string(s) && ui_label_set_text(control, s.data(), (i64)s.size());
        case hash32("font"): return a.asset_id(id) && ui_label_set_font(control, assets::get_handle(kFontAssetType, id));
        case hash32("color"): return a.four(v4) && ui_label_set_color(control, v4);
        case hash32("align"): return a.align(al) && ui_label_set_align(control, al);
        case hash32("align_vertical"): return a.align(al) && ui_label_set_align_vertical(control, al);
        case hash32("text_size"): return a.number(v) && ui_label_set_text_size(control, v);
      }
      break;
    case ui_kind::text:
      switch (name) {
        case hash32("text"): return a.string(s) && ui_text_set_text(control, s.data(), (i64)s.size());
        case hash32("font"): return a.asset_id(id) && ui_text_set_font(control, assets::get_handle(kFontAssetType, id));
        case hash32("color"): return a.four(v4) && ui_text_set_color(control, v4);
        case hash32("align"): return a.align(al) && ui_text_set_align(control, al);
        case hash32("align_vertical"): return a.align(al) && ui_text_set_align_vertical(control, al);
        case hash32("text_size"): return a.number(v) && ui_text_set_text_size(control, v);
      }
      break;
    case ui_kind::window:
      switch (name) {
        case hash32("text"): return a.string(s) && ui_window_set_text(control, s.data(), (i64)s.size());
        case hash32("bring_to_front"): return a.boolean(b) && ui_window_set_bring_to_front(control, b);
        case hash32("closable"): return a.boolean(b) && ui_window_set_closable(control, b);
        case hash32("collapsible"): return a.boolean(b) && ui_window_set_collapsible(control, b);
        case hash32("resizable"): return a.boolean(b) && ui_window_set_resizable(control, b);
        case hash32("draggable"): return a.boolean(b) && ui_window_set_draggable(control, b);
      }
      break;
    case ui_kind::panel:
      if (name == hash32("color")) return a.four(v4) && ui_panel_set_color(control, v4);
      // Any other name is passed over without a value: the bytes after it
      // are read as the next property.
      return true;
    case ui_kind::check:
      if (name == hash32("checked")) return a.boolean(b) && ui_check_set_state(control, b);
      break;
    case ui_kind::image:
      switch (name) {
        case hash32("image"):
          if (!a.asset_id(id)) return false;
          // The id has been read by now, so the reader already stands at the next property. That
          // is why an image that is not loaded can be logged and passed over without refusing the
          // asset; materials work the same way.
          if (!assets::has_image(id)) {
            log::error("ui asset: image {} is not loaded\n", names::get_or_unknown(id));
            return true;
          }
          return ui_image_set_image(control, assets::get_image(id), 0);
        case hash32("material"):
          if (!a.asset_id(id)) return false;
          if (!assets::has_material(id)) {
            log::error("ui asset: material {} is not loaded\n", names::get_or_unknown(id));
            return true;
          }
          return ui_image_set_material(control, assets::get_material(id));
        case hash32("color"): return a.four(v4) && ui_image_set_color(control, v4);
        case hash32("uv"): return a.four(v4) && ui_image_set_uv(control, v4);
        case hash32("angle"): return a.number(v) && ui_image_set_angle(control, v);
      }
      break;
    case ui_kind::progress:
      if (name == hash32("progress")) return a.number(v) && ui_progress_set_progress(control, v);
      return true;  // as for panels: an unknown name carries no value
    case ui_kind::slider: {
      // This s is the slider's record and hides the string view of the same name above. Without a
      // record the property fails with no reason set, and read_properties supplies a general one.
      auto* s = static_cast<UISliderData*>(ui_kind_record(control, ui_kind::slider));
      if (!s) return false;
      switch (name) {
        case hash32("value"):
          if (!a.number(v)) return false;
          ui_slider_apply_value(control, *s, v, hash32("unknown"));
          return true;
        case hash32("min"):
          // The bound is read straight into the record, and the current value is then put through
          // ui_slider_apply_value again. Max and step do the same, so the value is applied anew
          // after each of these properties, whatever their order in the asset.
          if (!a.number(s->min)) return false;
          ui_slider_apply_value(control, *s, s->value, hash32("unknown"));
          return true;
        case hash32("max"):
          if (!a.number(s->max)) return false;
          ui_slider_apply_value(control, *s, s->value, hash32("unknown"));
          return true;
        case hash32("step"):
          if (!a.number(s->step)) return false;
          ui_slider_apply_value(control, *s, s->value, hash32("unknown"));
          return true;
        case hash32("inverted"): return a.boolean(b) && ui_slider_set_inverted(control, b);
      }
      break;
    }
    default: break;
  }
  return a.fail("a property its kind does not have");
}

bool read_properties(AssetReader& a, u32 control, ID32 kind) {
  // The block starts with an unused number and the property count; each property then has its
  // name, another unused number and its value. A huge count cannot run long, because a pass takes
  // at least 8 bytes and stops when they run out.
  u32 unused = 0, count = 0;
  if (!a.u32_(unused) || !a.u32_(count)) return false;
  for (u32 i = 0; i < count; ++i) {
    u32 name = 0;
    if (!a.u32_(name) || !a.u32_(unused)) return false;
    // A setter may fail without giving a reason, so a general one is set in that case.
    if (!read_property(a, control, kind, name)) return a.fail(a.error ? a.error : "a property that does not read");
  }
  return true;
}

bool read_control(AssetReader& a, u32 parent, u32 depth) {
  if (depth >= kUIAssetMaxDepth) return a.fail("controls nested too deeply");
  UIData* ui = ui_get_by_handle(get_control_ui(parent));
  if (!ui) return a.fail("a parent without a UI");
  std::string_view name, kind_text;
  if (!a.string(name) || !a.string(kind_text)) return false;
  const ID32 kind = hash32(kind_text.data(), (u32)kind_text.size());
  // Registers the text behind the hash so that logs can show the kind by name.
  names::add(kind, kind_text.data(), (u32)kind_text.size());
  const u32 control = ui_create_control_of_type(ui->entity, kind);
  if (!control) return a.fail("no control could be made");
  // Recorded right after creation, so that a failure further down can still undo it. Controls
  // below depth 0 are not listed; they are destroyed with the tree they were added to.
  if (depth == 0) vx::array::push_back(*a.spawned, control);
  if (!name.empty()) {
    fmt::memory_buffer text;
    // With the prefix "menu" a control named "ok" gets the id of "menu > ok", so one asset can be
    // spawned several times under different prefixes. A control without a name gets no id.
    if (a.prefix && *a.prefix) fmt::format_to(std::back_inserter(text), "{} > ", a.prefix);
    text.append(name.data(), name.data() + name.size());
    const ID32 id = hash32(text.data(), (u32)text.size());
    names::add(id, text.data(), (u32)text.size());
    control_set_id(control, id);
  }
  if (!control_child_add(parent, control, false)) return a.fail("the control could not be added");
  // The kind the asset names, also for kinds made as plain controls.
  if (ControlData* c = live(control)) c->type = kind;
  f32 rect[4];
  for (f32& v : rect) {
    if (!a.f32_(v)) return false;
    // Canvas coordinates become whole pixels: a rect outside any canvas
    // (or not a number) is a broken asset, not a control.
    if (!(std::fabs(v) <= kUIAssetMaxCoordinate)) return a.fail("a rect outside the canvas range");
  }
  // The rect is relative to the parent, so the control has to be added to its parent first: {10,
  // 20} under a parent at {100, 50} is stored as {110, 70}.
  control_set_bounds(control, rect);
  if (!read_properties(a, control, kind)) return false;
  u32 children = 0;
  if (!a.u32_(children)) return false;
  for (u32 i = 0; i < children; ++i)
    if (!read_control(a, control, depth + 1)) return false;
  return true;
}

}  // namespace

bool ui_spawn_bytes(const void* bytes, u64 length, u32 parent, const char* prefix) {
  if (!live(parent) || !ui_get_by_handle(get_control_ui(parent))) {
    log::error("ui_spawn: control {} is not a control of a UI\n", parent);
    return false;
  }
  // The smallest asset is 12 bytes: 8 of magic and 4 for the count of top controls. The length is
  // tested before the compare so that a shorter buffer is not read past its end.
  if (!bytes || length < 12 || std::memcmp(bytes, kUIAssetMagic, 8) != 0) {
    log::error("ui_spawn: the bytes are not a UI asset\n");
    return false;
  }
  vx::Array<u32> spawned(scratch());
  AssetReader a{ByteReader(bytes, length), prefix, &spawned};
  a.r.skip(8);
  u32 count = 0;
  bool ok = a.u32_(count);
  // A count of zero succeeds and spawns nothing. Bytes after the last control are not looked at.
  for (u32 i = 0; ok && i < count; ++i) ok = read_control(a, parent, 0);
  if (ok) return true;
  log::error("ui_spawn: broken UI asset at byte {}: {}\n", a.r.offset, a.error ? a.error : "unreadable");
  // A broken asset leaves nothing behind.
  for (u32 c : spawned)
    if (live(c)) control_destroy(c);
  return false;
}

bool ui_spawn(ID32 asset, u32 parent, const char* prefix) {
  if (!assets::has_ui(asset)) {
    log::error("ui_spawn: no UI asset {} is loaded\n", names::get_or_unknown(asset));
    return false;
  }
  const assets::AssetBytes b = assets::get_ui(asset);
  return ui_spawn_bytes(b.bytes, b.length, parent, prefix);
}

}  // namespace vexa::world

// Foreign binding dispatch by module name, script output and error reporting,
// and the helpers bindings use to fail a script call or show where it is.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "plugin/vexa.plugin.h"
#include "script/vexa.script.assets.h"
#include "script/vexa.script.audio.h"
#include "script/vexa.script.blocks.h"
#include "script/vexa.script.core_modules.h"
#include "script/vexa.script.input.h"
#include "script/vexa.script.internal.h"
#include "script/vexa.script.render.h"
#include "script/vexa.script.draw.h"
#include "script/vexa.script.shapes.h"
#include "script/vexa.script.triangulate.h"
#include "script/vexa.script.ui.h"
#include "script/vexa.script.world.h"
#include "script/vm/wren_runtime.h"
#include "vexa.log.h"
#include "vexa.names.h"
#include "vexa.number.h"
#include "vexa.runtime.h"

namespace vexa::script {

namespace {

bool starts_with(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }
bool is(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

// The location line that editors can follow: "  - from: game/player.wren:12".
// The VM keeps lines, not columns, so the location names no column.
void location_line(const char* module, int line, char sign, bool runtime_error) {
  const char* colon = std::strchr(module, ':');
  if (!(colon && colon[1] != '\\' && colon[1] != '/')) {
    const size_t length = std::strlen(module);
    const char* shown = module;
    const char* suffix = ".wren";
    if (length >= 6 && std::strcmp(module + length - 5, ".vexa") == 0) suffix = "";
    if (starts_with(module, "vexa/")) {
      shown = "[vexa]";
      suffix = "";
    }
    vexa::log::error("  {} from: {}{}:{}\n{}", sign, shown, suffix, line, runtime_error ? "\n" : "");
  }
  vexa::log::flush();
}

}  // namespace

void abort_fiber(WrenVM* vm, const char* message) {
  wrenEnsureSlots(vm, 1);
  wrenSetSlotString(vm, 0, message ? message : "");
  wrenAbortFiber(vm, 0);
}

void abort_fiberf(WrenVM* vm, const char* format, ...) {
  char buffer[4096];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  abort_fiber(vm, buffer);
}

void abort_invalid_font(WrenVM* vm, int slot) {
  switch (wrenGetSlotType(vm, slot)) {
    case WREN_TYPE_STRING:
      abort_fiberf(vm, "invalid font! no font named `%s` is loaded (a game's fonts are packed by the `fonts` of parcel.vx)",
                   wrenGetSlotString(vm, slot));
      break;
    case WREN_TYPE_NUM:
      abort_fiberf(vm, "invalid font! %.17g is not a live font handle", wrenGetSlotDouble(vm, slot));
      break;
    default:
      abort_fiber(vm, "invalid font! a font is named by its asset name (a String) or its handle (a Num)");
      break;
  }
}

namespace {

// Aborts the fiber for a number that is no integer in [lo, hi].
void refuse_integer(WrenVM* vm, double value, int64_t lo, int64_t hi, const char* what) {
  // The value is shown as scripts print numbers (NaN without a sign).
  char shown[32];
  if (std::isnan(value)) {
    std::snprintf(shown, sizeof(shown), "nan");
  } else {
    std::snprintf(shown, sizeof(shown), "%.14g", value);
  }
  abort_fiberf(vm, "%s expects an integer from %lld to %lld, got %s", what, (long long)lo, (long long)hi, shown);
}

}  // namespace

bool integer_arg(WrenVM* vm, int slot, int64_t lo, int64_t hi, int64_t fallback, const char* what, int64_t& out) {
  if (wrenGetSlotType(vm, slot) != WREN_TYPE_NUM) {
    out = fallback;
    return true;
  }
  const double value = wrenGetSlotDouble(vm, slot);
  if (vexa::to_integer(value, lo, hi, out) == vexa::IntegerCheck::ok) return true;
  refuse_integer(vm, value, lo, hi, what);
  return false;
}

bool whole_arg(WrenVM* vm, int slot, int64_t lo, int64_t hi, const char* what, int64_t& out) {
  if (wrenGetSlotType(vm, slot) != WREN_TYPE_NUM) {
    abort_fiberf(vm, "%s expects a number", what);
    return false;
  }
  const double value = wrenGetSlotDouble(vm, slot);
  if (vexa::to_whole_integer(value, lo, hi, out) == vexa::IntegerCheck::ok) return true;
  refuse_integer(vm, value, lo, hi, what);
  return false;
}

bool zero_byte_refused(WrenVM* vm, int slot, const char* what) {
  if (wrenGetSlotType(vm, slot) != WREN_TYPE_STRING) return false;
  size_t length = 0;
  const char* bytes = wrenGetSlotBytes(vm, slot, &length);
  if (std::memchr(bytes, 0, length) == nullptr) return false;
  abort_fiberf(vm, "%s holds a zero byte", what);
  return true;
}

WrenForeignMethodFn bind_foreign_method(WrenVM* vm, const char* module, const char* class_name, bool is_static,
                                        const char* signature) {
  if (!module || !class_name || !signature) return nullptr;
  if (is(module, "random") || is(module, "meta")) return nullptr;
  if (is(module, "vexa/io")) return io::bind_method(vm, class_name, is_static, signature);
  if (is(module, "vexa: input")) return input::bind_method(vm, class_name, is_static, signature);
  if (is(module, "vexa: audio")) return audio::bind_method(vm, class_name, is_static, signature);
  if (is(module, "vexa: shape2D") || is(module, "vexa: sat2D"))
    return shapes::bind_method(vm, module, class_name, is_static, signature);
  if (is(module, "vexa: triangulate")) return triangulate::bind_method(vm, class_name, is_static, signature);
  if (is(module, "vexa: blocks")) return blocks::bind_method(vm, class_name, is_static, signature);
  if (starts_with(module, "vexa: render")) return render::bind_method(vm, module, class_name, is_static, signature);
  if (is(module, "vexa: draw")) return draw::bind_method(vm, class_name, is_static, signature);
  // The world modules' lookup gives none without a log line: the VM then
  // refuses the class that declares the method.
  if (starts_with(module, "vexa: world") || is(module, "recast"))
    return world::bind_method(vm, module, class_name, is_static, signature);
  // The UI control modules' lookup gives none without a log line as well.
  if (starts_with(module, "vexa: ui/")) return ui::bind_method(vm, module, class_name, is_static, signature);
  if (is(module, "vexa: assets")) return assets::bind_method(vm, class_name, is_static, signature);
  if (is(module, "vexa: vx") && is(class_name, "VX") && is(signature, "parse_bytes(_,_)")) return vx_parse_binding;
  if (is(module, "vexa: id") && is(class_name, "ID")) {
    if (WrenForeignMethodFn fn = bind_id(signature)) return fn;
  }
  if (is(module, "vexa: settings") && is(class_name, "Settings")) {
    if (WrenForeignMethodFn fn = bind_settings(signature)) return fn;
  }
  // The small core modules; a signature they lack is reported below.
  WrenForeignMethodFn core = nullptr;
  if (is(module, "vexa: game")) core = bind_frame(class_name, signature);
  if (is(module, "vexa: bytes")) core = bind_bytes(class_name, signature);
  if (is(module, "vexa: noise")) core = bind_noise(class_name, signature);
  if (is(module, "vexa: string")) core = bind_string(class_name, signature);
  if (is(module, "vexa: toggle")) core = bind_toggle(class_name, signature);
  if (is(module, "vexa: video")) core = bind_video(class_name, signature);
  if (core) return core;
  // Plug-in modules are asked last.
  if (WrenForeignMethodFn fn = vexa::plugin::bind_method(module, class_name, is_static, signature)) return fn;
  vexa::log::error("missing bind method / module:`{}` className:`{}` is_static:`{}` signature:`{}`\n", module,
                   class_name, is_static, signature);
  return nullptr;
}

WrenForeignClassMethods bind_foreign_class(WrenVM* vm, const char* module, const char* class_name) {
  WrenForeignClassMethods none{};
  if (!module || !class_name) return none;
  if (is(module, "random")) return none;
  if (is(module, "vexa/io")) return io::bind_class(class_name);
  if (is(module, "vexa: blocks") || is(module, "vexa: render") || is(module, "vexa: assets") ||
      is(module, "vexa: world"))
    return blocks::bind_class(class_name);
  if (is(module, "vexa: bytes")) return bind_bytes_class(class_name);
  vexa::log::error("bind foreign class / module:`{}` class_name:`{}`\n", module, class_name);
  return none;
}

void write_fn(WrenVM*, const char* text, size_t length, bool line_end) {
  const std::string_view whole = text ? std::string_view(text, length) : std::string_view();
  if (line_end) {
    vexa::log::info("{}\n", whole);
  } else {
    vexa::log::info("{}", whole);
  }
}

namespace {

// The log lines of a script error, with its place in the source.
void log_error(WrenErrorType type, const char* name, int line, const char* text) {
  switch (type) {
    case WREN_ERROR_COMPILE:
      vexa::log::error("[{} line {}] [Error] {}\n", name, line, text);
      location_line(name, line, '-', false);
      break;
    case WREN_ERROR_STACK_TRACE:
      vexa::log::error("[{} line {}] in {}\n", name, line, text);
      location_line(name, line, '+', false);
      break;
    case WREN_ERROR_RUNTIME:
      vexa::log::error("\n> [Error] {}\n", text);
      location_line(name, line, '-', true);
      vexa::log::flush();
      break;
    default:
      break;
  }
}

}  // namespace

void error_fn(WrenVM*, WrenErrorType type, const char* module, int line, const char* message) {
  const char* name = module ? module : "<unknown>";
  const char* text = message ? message : "";
  try {
    log_error(type, name, line, text);
  } catch (const std::bad_alloc&) {
    // Memory has run out (the error is often "Out of memory." itself): the
    // log cannot format the lines, standard error still takes the message.
    std::fprintf(stderr, "> [Error] %s\n", text);
    std::fflush(stderr);
  }
  if (type != WREN_ERROR_RUNTIME) return;
  // The caller of a contained call answers for the error (the stack trace
  // still follows).
  if (host().contained_errors > 0) return;
  vexa::runtime::shutdown(1);
  // A script runtime error always ends the process with 1, also when an
  // earlier request (the scripts' own shutdown) stored another code.
  vexa::runtime::exit_code = 1;
}

const char* current_location() {
  WrenVM* vm = get_vm();
  ObjFiber* fiber = vm ? vm->fiber : nullptr;
  if (fiber) {
    for (int i = fiber->numFrames - 1; i >= 0; --i) {
      const CallFrame* frame = &fiber->frames[i];
      const ObjModule* module = frame->closure->fn->module;
      if (!module || !module->name) continue;
      char buffer[4096];
      std::snprintf(buffer, sizeof(buffer), "[%s line %d]", module->name->value, wrenFrameLine(frame));
      return vexa::names::get(vexa::id32(buffer));
    }
  }
  return "[unknown line ?]";
}

void print_stack_trace() {
  WrenVM* vm = get_vm();
  if (vm && vm->fiber) wrenDebugPrintStackTrace(vm, true);
}

}  // namespace vexa::script

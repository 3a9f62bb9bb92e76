// `vexa: video` class Video: videos made from bytes assets by name, advanced
// by the scripts and drawn through their image. Video handles are plain
// numbers; the image is answered as an image script handle (tag 8).
#include <cstring>

#include "io/vexa.video.h"
#include "script/vexa.script.core_modules.h"
#include "script/vexa.script.internal.h"
#include "vexa.names.h"
#include "vexa.number.h"

namespace vexa::script {

namespace {

constexpr double kImageTag = 8.0 * 4294967296.0;

// A handle read without aborting (every Video method is safe with any
// handle): 0 for anything that is not a valid number.
u32 video_handle(WrenVM* vm) {
  if (wrenGetSlotType(vm, 1) != WREN_TYPE_NUM) return 0;
  int64_t h = 0;
  if (vexa::to_integer(wrenGetSlotDouble(vm, 1), 0, 0xFFFFFFFFll, h) != vexa::IntegerCheck::ok) return 0;
  return (u32)h;
}

void video_create(WrenVM* vm) {
  const char* name = nullptr;
  int length = 0;
  if (!string_arg(vm, 1, "Video.create", name, length)) return;
  wrenSetSlotDouble(vm, 0, (double)vexa::video::create(vexa::id32(name, (u32)length)));
}

void video_destroy(WrenVM* vm) { wrenSetSlotBool(vm, 0, vexa::video::destroy(video_handle(vm))); }

void video_get_image(WrenVM* vm) {
  const u32 image = vexa::video::get_image(video_handle(vm));
  wrenSetSlotDouble(vm, 0, image ? kImageTag + (double)image : 0.0);
}

void video_tick(WrenVM* vm) {
  const u32 h = video_handle(vm);
  double step = 0;
  if (!number_arg(vm, 2, "Video.tick seconds", step)) return;
  vexa::video::tick(h, step);
}

void video_playing(WrenVM* vm) { wrenSetSlotBool(vm, 0, vexa::video::playing(video_handle(vm))); }

constexpr MethodEntry kVideo[] = {
    {"create(_)", video_create}, {"destroy(_)", video_destroy}, {"get_image(_)", video_get_image},
    {"tick(_,_)", video_tick},   {"playing(_)", video_playing},
};

}  // namespace

WrenForeignMethodFn bind_video(const char* class_name, const char* signature) {
  if (std::strcmp(class_name, "Video") != 0) return nullptr;
  return find_method(kVideo, (int)(sizeof(kVideo) / sizeof(kVideo[0])), signature);
}

}  // namespace vexa::script

#pragma once
// Writer of compiled animations (`VEXAANIM`) and their `vx` text form.
//
// Record: "VEXAANIM", u32 id, f32 spare, f32 rate, i32 play count, i32 track
// count, then each track: u32 type, u32 id, u8 interpolation, 3 zero bytes,
// u32 tick flag, f64 range from, f64 range to, i32 key count, keys (f64 time,
// f64 value, f32 in angle, f32 in weight, f32 out angle, f32 out weight, u8
// interpolation, 3 zero bytes), i32 event count, events (f64 time, u32 id),
// i32 payload size, payload (read by the track type).
//
// Text (one animation):
//
//   rate = 1                 // playback rate (negative plays backward)
//   play_count = 0           // passes; below 1 loops
//   tracks = [
//     {
//       type = "material"    // material, sprite, sprite.value, transform, or a full type
//                            // name ("vexa: anim/...") or number
//       id = "glow"          // the track's name
//       interp = "linear"    // the keys' default: curve, linear, step, inherit
//       tick = false         // a tick event at every evaluation
//       range = [0 1]        // keys' values map from 0..1 to this range
//       keys = [ [0 0] [1 10 "step"]
//                { time = 2 value = 3 in = [45 1] out = [0 0] interp = "curve" } ]
//       events = [ [0.5 "half"] ]
//       // the payload of the type:
//       //   material:     material = "name" input = "name" channel = "alpha"
//       //   sprite.value: channel = "color.a"
//   transform:    channel = "position.x" (position, rotation or scale .x/.y/.z)
//                 mode = "absolute" or "additive" (default absolute)
//                 target = "<entity UUID>" (default: the animated entity)
//       //   sprite:       input = "tex" material = "name" (optional)
//       //                 grid = [columns rows] or images = ["a" "b"]
//       //                 frames = [[from to seconds] ...]
//       //   any type:     payload = [numbers or names (as their ID32)] as u32 words
//     }
//   ]
//
// Keys and events come in ascending time, as the engine samples them (equal
// times are kept); a key or event earlier than the one before it is refused
// with its line. Names are hashed with FNV-1a 32.

#include <cstdint>
#include <string>
#include <vector>

#include "tools/pack/vexa.pack.h"

namespace vexa::pack {

struct AnimKeyText {
  double time = 0;
  double value = 0;
  float in_angle = 0, in_weight = 0, out_angle = 0, out_weight = 0;
  uint8_t interp = 0;
};

struct AnimEventText {
  double time = 0;
  uint32_t id = 0;
};

struct AnimTrackText {
  uint32_t type = 0;
  uint32_t id = 0;
  uint8_t interp = 0;
  uint32_t tick = 0;
  double from = 0, to = 1;
  std::vector<AnimKeyText> keys;
  std::vector<AnimEventText> events;
  Bytes payload;
};

struct AnimText {
  uint32_t id = 0;
  float spare = 30;
  float rate = 1;
  int32_t play_count = 1;
  std::vector<AnimTrackText> tracks;
};

Bytes write_anim(const AnimText& anim);

// Reads the text form into `out` (id = `id`); false with a message naming
// `file` (and the line of a syntax error or of a key or event out of time
// order) for text it refuses: syntax errors, an unknown type or
// interpolation, a time or value that is not a finite number, keys or events
// out of time order, more than 16 tracks, or a payload that its type cannot
// be made from.
bool anim_from_text(const std::string& file, uint32_t id, const Bytes& text, AnimText& out, std::string& error);

}  // namespace vexa::pack

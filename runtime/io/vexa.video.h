#pragma once
// Video playback: MPEG-1 videos decoded from bytes assets into renderer
// images. Each video keeps its own copy of the asset's bytes (so unloading
// the asset never pulls memory from under the decoder), its decoder, an RGBA
// pixel buffer reused for every frame, and the image that receives the
// frames. Videos advance only by ticks, by a time step, and loop at the end
// of their stream. Handles are pool handles with a generation; 0 is none.
// Main thread only.
#include <cstdint>
#include <string>

#include "vexa.types.h"

namespace vexa::render {
class Backend;
}

namespace vexa::video {

// A video from the bytes asset `asset`; 0 when no such bytes asset is loaded,
// the bytes hold no decodable video stream, or one of FFmpeg's libraries
// cannot be opened (logged with its name and the loader's reason). The image
// is made on the renderer's device (none while there is no renderer). From
// the first video on, FFmpeg's log lines go to the engine's log.
u32 create(ID32 asset);
// Frees the decoder, the pixel buffer, the byte copy and the image; false for
// a handle that is not live.
bool destroy(u32 video);
// Decodes the frames whose time falls before the playback time plus `seconds`
// (each converted and uploaded in turn), then advances the playback time. A
// step that is negative or not a number does nothing.
void tick(u32 video, f64 seconds);
// True while the video is live and its decoder has not come to an end.
bool playing(u32 video);
// The image that receives the frames; 0 for a handle that is not live.
u32 get_image(u32 video);
// The width and height of a live video (0 x 0 otherwise).
void get_size(u32 video, u32* width, u32* height);
// Destroys every video (the runtime's shutdown, while the renderer exists).
void shutdown();

// The device images are made on: the engine's renderer unless one is set here.
void set_device(vexa::render::Backend* device);

// FFmpeg's shared libraries, which playback opens at the first video.
enum class FfmpegLibrary : int { util = 0, codec = 1, format = 2, scale = 3 };
// True when one of them cannot be opened: its name and the loader's reason.
bool missing_library(std::string& soname, std::string& why);
// For tests: the library is opened under `soname` from the next video on;
// null restores the name the engine was built against.
void set_library_soname(FfmpegLibrary which, const char* soname);

}  // namespace vexa::video

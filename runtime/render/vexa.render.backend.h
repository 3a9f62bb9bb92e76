#pragma once
// The render backend device: the object through which the renderer reaches the
// graphics API. The platform layer creates one (OpenGL or none) when the game
// gets ready and hands it to the renderer.

#include <cstdint>

namespace vexa::render {

enum class PixelFormat : uint32_t { unknown = 0, rgb8Unorm = 1, rgba8Unorm = 2 };

struct ImageDesc {
  PixelFormat format = PixelFormat::unknown;
  uint32_t width = 0;
  uint32_t height = 0;
};

struct DrawableSize {
  int32_t width = 0;
  int32_t height = 0;
};

class Backend {
 public:
  virtual ~Backend() = default;
  // The record the platform layer fills with the drawable size before init.
  virtual DrawableSize* get_drawable_size() { return &drawable_size_; }
  virtual void init() = 0;
  // Called once per presented frame, after the buffer swap.
  virtual void end_frame() = 0;
  // Pixels of an image read back from the device (rows tightly packed), or null.
  virtual uint8_t* image_get_bytes(uint32_t image, uint32_t* out_size) = 0;
  virtual void shutdown() = 0;
  virtual void destroy() = 0;

 protected:
  DrawableSize drawable_size_;
};

// Draws nothing; used when `engine.render.device` is not "opengl".
class BackendNone final : public Backend {
 public:
  void init() override {}
  void end_frame() override { ++frames_ended; }
  uint8_t* image_get_bytes(uint32_t, uint32_t* out_size) override {
    if (out_size) *out_size = 0;
    return nullptr;
  }
  void shutdown() override {}
  void destroy() override {}
  uint64_t frames_ended = 0;
};

// The OpenGL device. Requires a current context with loaded entry points.
class BackendGL final : public Backend {
 public:
  BackendGL();
  void init() override;
  void end_frame() override;
  uint8_t* image_get_bytes(uint32_t image, uint32_t* out_size) override;
  void shutdown() override;
  void destroy() override;
};

}  // namespace vexa::render

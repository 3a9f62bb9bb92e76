#include "bind/vexa.runtime.sdl.rw.h"

#include <SDL2/SDL_error.h>
#include <SDL2/SDL_rwops.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "vexa.log.h"
#include "vx/assert.h"

namespace vexa::runtime::sdl {

void rw_open(RWSlot* dest, const char* file, const char* mode) {
  VX_ASSERT_MSG(dest, "dest");
  VX_ASSERT_MSG(file, "file");
  VX_ASSERT_MSG(mode, "mode");
  *dest = SDL_RWFromFile(file, mode);
  if (!*dest) vexa::log::error("vexa / sdl / SDL_RWFromFile failed!\n - error = {}\n", SDL_GetError());
}

void rw_from_descriptor(RWSlot* dest, int fd, const char* mode) {
  VX_ASSERT_MSG(dest, "dest");
  VX_ASSERT_MSG(mode, "mode");
  *dest = nullptr;
  std::FILE* file = fd >= 0 ? ::fdopen(fd, mode) : nullptr;
  if (!file) {
    vexa::log::error("vexa / sdl / a stream of an open file failed!\n - error = {}\n", std::strerror(errno));
    if (fd >= 0) ::close(fd);
    return;
  }
  *dest = SDL_RWFromFP(file, SDL_TRUE);
  if (!*dest) {
    vexa::log::error("vexa / sdl / SDL_RWFromFP failed!\n - error = {}\n", SDL_GetError());
    std::fclose(file);
  }
}

std::size_t rw_read(RWSlot* src, void* buffer, std::size_t size, std::size_t count) {
  VX_ASSERT_MSG(src && *src, "src");
  return SDL_RWread(*src, buffer, size, count);
}

std::size_t rw_write(RWSlot* src, const void* buffer, std::size_t size, std::size_t count) {
  VX_ASSERT_MSG(src && *src, "src");
  return SDL_RWwrite(*src, buffer, size, count);
}

std::int64_t rw_seek(RWSlot* src, std::int64_t offset, int whence) {
  VX_ASSERT_MSG(src && *src, "src");
  static_assert(RW_SEEK_SET == 0 && RW_SEEK_CUR == 1 && RW_SEEK_END == 2);
  if (whence < 0 || whence > 2) return -1;
  return SDL_RWseek(*src, offset, whence);
}

std::int64_t rw_tell(RWSlot* src) {
  VX_ASSERT_MSG(src && *src, "src");
  return SDL_RWtell(*src);
}

std::int64_t rw_size(RWSlot* src) {
  VX_ASSERT_MSG(src && *src, "src");
  return SDL_RWsize(*src);
}

int rw_close(RWSlot* src) {
  VX_ASSERT_MSG(src, "src");
  if (!*src) return 0;
  const int result = SDL_RWclose(*src);
  *src = nullptr;
  return result;
}

}  // namespace vexa::runtime::sdl

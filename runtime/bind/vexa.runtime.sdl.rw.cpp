/*
 * Opens, reads, writes, seeks and closes byte streams behind one SDL handle kept in the caller's
 * slot. A stream starts from a path, from a descriptor wrapped in a stdio FILE, or from a pipe or
 * device descriptor served by the node_ callbacks below. The opening functions leave either a
 * usable stream or null in the slot, so callers test the slot rather than a return value. The
 * other calls pass through to SDL, which dispatches to the callbacks of the stream's kind.
 */
#include "bind/vexa.runtime.sdl.rw.h"

#include <SDL2/SDL_error.h>
#include <SDL2/SDL_rwops.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "io/vexa.io.h"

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
  // A negative descriptor skips fdopen, so the error logged for it is whatever errno an earlier
  // call left.
  std::FILE* file = fd >= 0 ? ::fdopen(fd, mode) : nullptr;
  if (!file) {
    vexa::log::error("vexa / sdl / a stream of an open file failed!\n - error = {}\n", std::strerror(errno));
    // A failed fdopen leaves the descriptor open. It is closed after the log line because close
    // may overwrite errno.
    if (fd >= 0) ::close(fd);
    return;
  }
  *dest = SDL_RWFromFP(file, SDL_TRUE);
  if (!*dest) {
    vexa::log::error("vexa / sdl / SDL_RWFromFP failed!\n - error = {}\n", SDL_GetError());
    // SDL did not take the FILE, so it is still owned here; fclose also closes the descriptor
    // under it.
    std::fclose(file);
  }
}

namespace {

// What a node stream keeps, in the stream's first free word.
struct Node {
  int fd;
  // Handed to read_waiting by address, so its state carries over from one read to the next.
  bool awaiting_writer;  // a FIFO's reader that no writer has come to yet
  std::string name;
};
Node* node_of(SDL_RWops* rw) { return static_cast<Node*>(rw->hidden.unknown.data1); }

Sint64 SDLCALL node_size(SDL_RWops*) { return -1; }

// SDL_SetError returns -1. SDL_RWtell is a seek by 0 from the current position, so rw_tell gives
// -1 here too.
Sint64 SDLCALL node_seek(SDL_RWops*, Sint64, int) { return SDL_SetError("a pipe or a device has no position"); }

size_t SDLCALL node_read(SDL_RWops* rw, void* buffer, size_t size, size_t count) {
  // Keeps the division below from dividing by zero and size * count from wrapping around.
  if (size == 0 || count > SIZE_MAX / size) return 0;
  Node* node = node_of(rw);
  // Bytes become whole elements: 10 bytes read with size 4 count as 2.
  return vexa::io::read_waiting(node->fd, buffer, size * count, node->name.c_str(), &node->awaiting_writer) / size;
}

size_t SDLCALL node_write(SDL_RWops* rw, const void* buffer, size_t size, size_t count) {
  if (size == 0 || count > SIZE_MAX / size) return 0;
  Node* node = node_of(rw);
  return vexa::io::write_waiting(node->fd, buffer, size * count, node->name.c_str()) / size;
}

// SDL_RWclose only calls this callback, so the descriptor, the Node and the SDL_RWops must all be
// released here.
int SDLCALL node_close(SDL_RWops* rw) {
  Node* node = node_of(rw);
  const int result = ::close(node->fd);
  delete node;
  SDL_FreeRW(rw);
  return result;
}

}  // namespace

void rw_from_node(RWSlot* dest, int fd, const char* name, bool awaiting_writer) {
  VX_ASSERT_MSG(dest, "dest");
  *dest = nullptr;
  Node* node = new (std::nothrow) Node{fd, awaiting_writer, {}};
  // Both allocations fail into the one branch below, where deleting a null node does nothing.
  SDL_RWops* rw = node ? SDL_AllocRW() : nullptr;
  if (!rw) {
    vexa::log::error("vexa / sdl / a stream of a pipe or a device failed: out of memory\n");
    delete node;
    if (fd >= 0) ::close(fd);
    return;
  }
  node->name = name ? name : "";
  rw->type = SDL_RWOPS_UNKNOWN;
  rw->size = node_size;
  rw->seek = node_seek;
  rw->read = node_read;
  rw->write = node_write;
  rw->close = node_close;
  rw->hidden.unknown.data1 = node;
  *dest = rw;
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
  // Lets whence go to SDL unchanged.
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
  // The slot is emptied even when closing reports an error, so a second close finds nothing to do.
  return result;
}

}  // namespace vexa::runtime::sdl

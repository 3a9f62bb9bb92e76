#pragma once
// File streams over SDL's RWops. A stream lives in a caller-owned slot (a
// pointer-sized cell) from a successful open until its close; the layer keeps
// no state of its own.

#include <cstddef>
#include <cstdint>

struct SDL_RWops;

namespace vexa::runtime::sdl {

using RWSlot = SDL_RWops*;

// Opens `file` (UTF-8) with a C stdio mode ("rb", "wb", "ab", ...). On failure
// the slot holds null and one error line with SDL's message is logged.
void rw_open(RWSlot* dest, const char* file, const char* mode);
// Takes over an open file descriptor as a stream with a C stdio mode; the
// stream's close closes it. On failure the descriptor is closed, the slot
// holds null and the reason is logged.
void rw_from_descriptor(RWSlot* dest, int fd, const char* mode);
// Takes over a descriptor of a pipe or a device, opened without waiting, as a
// stream without a size or a position: its reads and writes wait for the
// other end as vexa::io::read_waiting / write_waiting do, logging under
// `name`; `awaiting_writer` for a FIFO's reader that may still get its first
// writer (vexa::io::awaits_writer). The stream's close closes it. On failure
// the descriptor is closed and the slot holds null.
void rw_from_node(RWSlot* dest, int fd, const char* name, bool awaiting_writer = false);
// Whole elements read / written.
std::size_t rw_read(RWSlot* src, void* buffer, std::size_t size, std::size_t count);
std::size_t rw_write(RWSlot* src, const void* buffer, std::size_t size, std::size_t count);
// whence: 0 from the start, 1 from the current position, 2 from the end.
// Returns the new position or -1.
std::int64_t rw_seek(RWSlot* src, std::int64_t offset, int whence);
std::int64_t rw_tell(RWSlot* src);
// The stream's size in bytes, or -1 when it has none (a pipe, a device).
std::int64_t rw_size(RWSlot* src);
// 0 for an empty slot; otherwise SDL_RWclose's result. The slot becomes null.
int rw_close(RWSlot* src);

}  // namespace vexa::runtime::sdl

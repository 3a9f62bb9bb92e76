#pragma once
// The running executable's path and threads that carry a name.

#include <cstdint>

namespace vexa::io {

// The full path of a loaded module (a handle from dlopen; null for the
// executable). Returns the path's length in UTF-8 bytes, also when `buffer` is
// absent or too small, or -1 on failure. The path and its terminator are
// written when they fit; then `out_folder_length` (optional) receives the index
// of the last '/' (the folder part's length without the separator).
int module_path(void* module, char* buffer, int capacity, int* out_folder_length = nullptr);
// module_path for the executable.
int executable_path(char* buffer, int capacity, int* out_folder_length = nullptr);
// The executable's full path, normalized, from the process heap (free()).
char* process_path();

}  // namespace vexa::io

namespace vx::thread {

struct ThreadData;
// A started thread; the creator owns it and releases it with join or detach.
using Handle = ThreadData*;
using Start = void (*)(void* arg);

// Starts `start(arg)` at once. `name` (optional) is shown by debuggers and
// system tools (at most 15 bytes are kept); a negative or zero stack size means
// the platform's default. Null on failure.
Handle create(Start start, void* arg, const char* name, std::int64_t stack_size);
// Waits for the thread to end and releases the handle.
bool join(Handle thread);
// Lets the thread run on its own and releases the handle.
bool detach(Handle thread);

}  // namespace vx::thread

/*
 * Finds the file behind a loaded module or the running executable, and starts, joins and detaches
 * named POSIX threads. The path functions funnel into module_path, which resolves symbolic links
 * and reports a length even without a buffer, so a caller can measure first and fetch second. A
 * thread start uses two heap records: one stays with the creator as the handle, the other passes
 * to the new thread, so neither side waits for the other to free memory.
 */
#include "io/vexa.os.h"

#include <dlfcn.h>
#include <link.h>
#include <pthread.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "io/vexa.strings.h"

namespace vexa::io {

namespace {

// The executable's file name as the kernel reports it.
bool read_self_exe(std::string& out) {
  std::size_t size = PATH_MAX;
  // readlink cuts a long path silently and adds no terminator, so a completely filled buffer
  // counts as cut and is doubled; with a PATH_MAX of 4096 the last try has 524288 bytes.
  for (int attempt = 0; attempt < 8; ++attempt, size *= 2) {
    std::string buffer(size, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), size);
    if (n <= 0) return false;
    if (static_cast<std::size_t>(n) < size) {
      buffer.resize(static_cast<std::size_t>(n));
      out = std::move(buffer);
      return true;
    }
  }
  return false;
}

}  // namespace

int module_path(void* module, char* buffer, int capacity, int* out_folder_length) {
  std::string name;
  if (module) {
    link_map* map = nullptr;
    if (::dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || !map) return -1;
    if (map->l_name && map->l_name[0]) name = map->l_name;
  }
  // The loader gives the main program an empty name, so its handle ends up here too, like null.
  if (name.empty() && !read_self_exe(name)) return -1;

  char* full = ::realpath(name.c_str(), nullptr);
  const std::string path = full ? full : name;
  std::free(full);
  // Leaves room for length + 1 to fit an int, which process_path relies on.
  if (path.empty() || path.size() > static_cast<std::size_t>(INT_MAX - 1)) return -1;

  const int length = static_cast<int>(path.size());
  // For `/opt/game/run` the length is 13, so a capacity of 14 is needed, and the folder length is
  // 9.
  if (buffer && capacity > length) {
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    if (out_folder_length) {
      const auto slash = path.rfind('/');
      *out_folder_length = slash == std::string::npos ? 0 : static_cast<int>(slash);
    }
  }
  return length;
}

int executable_path(char* buffer, int capacity, int* out_folder_length) {
  return module_path(nullptr, buffer, capacity, out_folder_length);
}

char* process_path() {
  const int length = executable_path(nullptr, 0);
  if (length < 0) return nullptr;
  char* raw = static_cast<char*>(std::malloc(static_cast<std::size_t>(length) + 1));
  if (!raw) return nullptr;
  // The path is looked up afresh, so a different length means it changed since it was measured.
  if (executable_path(raw, length + 1) != length) {
    std::free(raw);
    return nullptr;
  }
  raw[length] = 0;
  char* out = vexa::strings::normalize_path(raw);
  std::free(raw);
  return out;
}

}  // namespace vexa::io

namespace vx::thread {

struct ThreadData {
  pthread_t id;
};

namespace {

// What the new thread needs; it owns and frees this, so the creator may
// release its handle at any time.
struct Launch {
  Start start;
  void* arg;
  char name[16];
};

void* trampoline(void* p) {
  Launch launch = *static_cast<Launch*>(p);
  // Freed before the call, so nothing leaks if the start function ends the thread itself.
  delete static_cast<Launch*>(p);
  // Linux keeps a name for every thread at no cost, so it is set whether or
  // not a debugger is attached; it holds 15 bytes at most.
  if (launch.name[0]) ::pthread_setname_np(::pthread_self(), launch.name);
  launch.start(launch.arg);
  return nullptr;
}

}  // namespace

Handle create(Start start, void* arg, const char* name, std::int64_t stack_size) {
  if (!start) return nullptr;
  auto* data = new (std::nothrow) ThreadData{};
  auto* launch = new (std::nothrow) Launch{start, arg, {}};
  if (!data || !launch) {
    delete data;
    delete launch;
    return nullptr;
  }
  // The record starts zeroed and the last byte is never written, so a cut name stays terminated.
  if (name) std::strncpy(launch->name, name, sizeof launch->name - 1);

  pthread_attr_t attr;
  bool ok = ::pthread_attr_init(&attr) == 0;
  if (ok) {
    if (stack_size > 0) {
      const auto size = static_cast<std::size_t>(stack_size);
      ok = ::pthread_attr_setstacksize(&attr, size < static_cast<std::size_t>(PTHREAD_STACK_MIN)
                                                  ? static_cast<std::size_t>(PTHREAD_STACK_MIN)
                                                  : size) == 0;
    }
    if (ok) ok = ::pthread_create(&data->id, &attr, trampoline, launch) == 0;
    ::pthread_attr_destroy(&attr);
  }
  // No thread took over the launch record, so both are freed here.
  if (!ok) {
    delete data;
    delete launch;
    return nullptr;
  }
  return data;
}

// The handle is freed even when false is returned, so it must not be used again.
bool join(Handle thread) {
  if (!thread) return false;
  const bool ok = ::pthread_join(thread->id, nullptr) == 0;
  delete thread;
  return ok;
}

bool detach(Handle thread) {
  if (!thread) return false;
  const bool ok = ::pthread_detach(thread->id) == 0;
  delete thread;
  return ok;
}

}  // namespace vx::thread

#include "tools/pack/vexa.pack.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "assets/vexa.assets.pad.h"
#include "io/vexa.io.h"
#include "vexa.runtime.signals.h"

namespace vexa::pack {

void ByteWriter::put(const void* data, size_t length) {
  const auto* p = static_cast<const uint8_t*>(data);
  bytes.insert(bytes.end(), p, p + length);
}

void ByteWriter::pad_to(size_t alignment) {
  while (bytes.size() % alignment) bytes.push_back(0);
}

void ByteWriter::patch_u64(size_t offset, uint64_t v) { std::memcpy(bytes.data() + offset, &v, 8); }
void ByteWriter::patch_u32(size_t offset, uint32_t v) { std::memcpy(bytes.data() + offset, &v, 4); }

void write_text32(ByteWriter& w, std::string_view text, bool scrambled) {
  w.u32(static_cast<uint32_t>(text.size()));
  Bytes b(text.begin(), text.end());
  if (scrambled) vexa::assets::parcel_scramble(b.data(), b.size());
  w.raw(b);
  write_pad(w, text.size());
}

void write_text64(ByteWriter& w, std::string_view text) {
  w.u64(text.size());
  w.raw(text);
  write_pad(w, text.size());
}

void write_pad(ByteWriter& w, uint64_t length) {
  for (uint64_t i = 0; i < (4 - length % 4) % 4; ++i) w.u8(0);
}

namespace {

// Names, the 8 skipped bytes, the item table, then the payloads. Item offsets
// count from the first byte of the whole parcel (`base` is where `w` starts in it).
void write_items(ByteWriter& w, size_t base, const std::vector<Name>& names, const std::vector<Item>& items) {
  w.u32(static_cast<uint32_t>(names.size()));
  for (const auto& n : names) {
    w.u32(n.id);
    write_text32(w, n.text, true);
  }
  w.u64(0);
  w.u32(static_cast<uint32_t>(items.size()));
  std::vector<size_t> offset_fields;
  for (const auto& it : items) {
    w.u64(it.id);
    w.i16(static_cast<int16_t>(it.type));
    w.u16(0);
    w.u64(it.payload.size());
    offset_fields.push_back(w.size());
    w.u64(0);
  }
  for (size_t i = 0; i < items.size(); ++i) {
    w.pad_to(8);
    w.patch_u64(offset_fields[i], base + w.size());
    Bytes payload = items[i].payload;
    if (items[i].type == AssetType::script) vexa::assets::parcel_scramble(payload.data(), payload.size());
    w.raw(payload);
  }
}

}  // namespace

Bytes write_asset_parcel(const std::vector<Name>& names, const std::vector<Item>& items) {
  ByteWriter w;
  w.raw("VEXA");
  write_items(w, 0, names, items);
  return std::move(w.bytes);
}

Bytes write_entry_parcel(const EntryParcel& parcel) {
  ByteWriter w;
  w.raw("VEXA");
  w.u64(parcel.release_parcel.size());
  w.raw(parcel.release_parcel);
  write_text32(w, parcel.entry_script, true);
  write_text32(w, parcel.renderer_script, true);
  w.u32(parcel.settings_item_id);
  write_items(w, 0, parcel.names, parcel.items);
  return std::move(w.bytes);
}

Bytes write_empty_release_parcel() {
  ByteWriter w;
  w.raw("VEXAPRCR");
  w.u64(0);  // database cache length
  w.u64(0);  // type count
  w.u64(0);  // final list count
  return std::move(w.bytes);
}

// --- temporary paths --------------------------------------------------------------

namespace {

// The paths, in fixed cells that the signal handler reads without
// allocating: a cell's text is whole before its `held` flag is set and is not
// changed again until the flag is cleared. Every output file of a pack is held
// at once while the files are written, hence the many cells; the flags lie
// together, apart from the texts, so that a search for a held path touches
// only the texts of held cells.
constexpr int kTempPaths = 1024;
constexpr size_t kTempPathBytes = 4096;
std::atomic<bool> g_temp_held[kTempPaths];
char g_temp_text[kTempPaths][kTempPathBytes];

constexpr int kEndSignals[] = {SIGTERM, SIGINT, SIGHUP};

// 0: an end signal acts at once. kHeld: end signals wait. kHeld + n: held,
// and signal n arrived meanwhile (later ones are the same request).
constexpr int kHeld = 1 << 8;
std::atomic<int> g_hold{0};

std::atomic<WriteStepHook> g_write_step_hook{nullptr};

// Removes the files left in a folder of ours (one level), with calls that are
// safe in a signal handler.
void empty_folder(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  struct Entry {
    uint64_t ino;
    int64_t off;
    unsigned short reclen;
    unsigned char type;
    char name[1];
  };
  alignas(8) char buffer[4096];
  // Removing entries while reading the folder may skip some: read it again
  // until a pass removes nothing (bounded).
  for (int pass = 0; pass < 8; ++pass) {
    bool removed = false;
    ::lseek(fd, 0, SEEK_SET);
    for (;;) {
      const long n = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer);
      if (n <= 0) break;
      for (long at = 0; at < n;) {
        const auto* e = reinterpret_cast<const Entry*>(buffer + at);
        const char* name = buffer + at + offsetof(Entry, name);
        at += e->reclen;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
        if (::unlinkat(fd, name, 0) == 0 || ::unlinkat(fd, name, AT_REMOVEDIR) == 0) removed = true;
      }
    }
    if (!removed) break;
  }
  ::close(fd);
}

void remove_temp_paths_and_end(int sig) {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kEndSignals) sigaddset(&set, s);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  for (int i = kTempPaths - 1; i >= 0; --i) {
    if (!g_temp_held[i].load()) continue;
    const char* path = g_temp_text[i];
    if (::unlink(path) == 0 || errno == ENOENT) continue;
    empty_folder(path);
    ::rmdir(path);
  }
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(sig, &action, nullptr);
  sigemptyset(&set);
  sigaddset(&set, sig);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(sig);
  _exit(128 + sig);
}

void on_end_signal(int sig) {
  int expected = kHeld;
  if (g_hold.compare_exchange_strong(expected, kHeld + sig)) return;  // waits for the release
  if (expected > kHeld) return;                                       // one already waits
  remove_temp_paths_and_end(sig);
}

void write_step(int step) {
  if (const WriteStepHook hook = g_write_step_hook.load()) hook(step);
}

}  // namespace

bool temp_path_add(const std::string& path) {
  if (path.empty() || path.size() >= kTempPathBytes) return false;
  for (int i = 0; i < kTempPaths; ++i) {
    if (g_temp_held[i].load()) continue;
    std::memcpy(g_temp_text[i], path.c_str(), path.size() + 1);
    g_temp_held[i].store(true);
    return true;
  }
  return false;
}

void temp_path_drop(const std::string& path) {
  for (int i = 0; i < kTempPaths; ++i)
    if (g_temp_held[i].load() && path == g_temp_text[i]) g_temp_held[i].store(false);
}

void remove_temp_paths_on_end_signals() {
  sigset_t handled;
  sigemptyset(&handled);
  for (int sig : kEndSignals) {
    // One that the pack was started with ignored stays ignored: a pack
    // under `nohup` outlives its terminal.
    if (vexa::runtime::signals::ignored(sig)) continue;
    struct sigaction action {};
    action.sa_handler = on_end_signal;
    sigemptyset(&action.sa_mask);
    // The end signals wait while one is handled: the paths are removed once.
    for (int s : kEndSignals) sigaddset(&action.sa_mask, s);
    sigaction(sig, &action, nullptr);
    sigaddset(&handled, sig);
  }
  // A launcher may start the pack with them blocked (the mask survives the
  // exec): unblocked on the calling thread, so that they are heard.
  pthread_sigmask(SIG_UNBLOCK, &handled, nullptr);
}

void hold_end_signals() { g_hold.store(kHeld); }

void release_end_signals() {
  const int was = g_hold.exchange(0);
  if (was > kHeld) remove_temp_paths_and_end(was - kHeld);
}

std::string make_temp_folder(std::string pattern) {
  hold_end_signals();
  bool made = ::mkdtemp(pattern.data()) != nullptr;
  if (made && !temp_path_add(pattern)) {
    ::rmdir(pattern.c_str());
    made = false;
  }
  release_end_signals();
  return made ? pattern : std::string();
}

void set_write_step_hook(WriteStepHook hook) { g_write_step_hook.store(hook); }

// --- files ---------------------------------------------------------------------------

bool folder_lock_unsupported(int error) {
  // ENOTSUP is EOPNOTSUPP on Linux.
  return error == ENOLCK || error == EBADF || error == EOPNOTSUPP || error == EINVAL;
}

namespace {

// How many fresh temporary names a write tries before it gives up (each was
// taken already).
constexpr int kTempNameTries = 64;

// Writes `bytes` to a new temporary file beside `path` (see
// vexa::io::write_temp_path), whose path goes to `tmp`: one of the temporary
// paths, added before the file is made. On failure the file is removed (and
// dropped from the temporary paths), errno says why.
bool write_temp_file(const std::string& path, const Bytes& bytes, std::string& tmp) {
  int fd = -1;
  for (int i = 0; fd < 0; ++i) {
    tmp = vexa::io::write_temp_path(path);
    if (!temp_path_add(tmp)) {
      // Its name is too long to be kept for removal at an end signal, or
      // every place to keep one is taken.
      errno = tmp.size() >= kTempPathBytes ? ENAMETOOLONG : EMFILE;
      return false;
    }
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) break;
    const int error = errno;
    temp_path_drop(tmp);
    errno = error;
    if (error != EEXIST || i + 1 == kTempNameTries) return false;
  }
  const uint8_t* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    p += n;
    left -= (size_t)n;
  }
  int error = left == 0 ? 0 : errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0) return true;
  ::unlink(tmp.c_str());
  temp_path_drop(tmp);
  errno = error;
  return false;
}

// Renames a temporary file written by write_temp_file into place; on failure
// it is removed. Either way it is no temporary path any more.
bool rename_into_place(const std::string& tmp, const std::string& path) {
  const bool renamed = std::rename(tmp.c_str(), path.c_str()) == 0;
  const int error = errno;
  if (!renamed) std::remove(tmp.c_str());
  temp_path_drop(tmp);
  errno = error;
  return renamed;
}

}  // namespace

bool write_file(const std::string& path, const Bytes& bytes) {
  std::string tmp;
  return write_temp_file(path, bytes, tmp) && rename_into_place(tmp, path);
}

bool write_files_together(const std::vector<OutputFile>& files, const std::string& starts, std::string& error) {
  // Every temporary file is kept in a cell until it is in place: a pack of
  // more files than there are free cells is refused before any is written.
  size_t free_cells = 0;
  for (int i = 0; i < kTempPaths; ++i)
    if (!g_temp_held[i].load()) ++free_cells;
  if (files.size() > free_cells) {
    error = "cannot write " + std::to_string(files.size()) + " files in one pack: at most " +
            std::to_string(free_cells) + " are written at once";
    return false;
  }
  int step = 0;
  std::vector<std::string> temps(files.size());
  size_t written = 0;
  for (; written < files.size(); ++written) {
    write_step(step++);
    if (!write_temp_file(files[written].path, *files[written].bytes, temps[written])) break;
  }
  if (written < files.size()) {
    error = "cannot write " + files[written].path + ": " + std::strerror(errno);
    for (size_t i = 0; i < written; ++i) {
      std::remove(temps[i].c_str());
      temp_path_drop(temps[i]);
    }
    return false;
  }
  // From here every file is whole under its temporary name: an end signal
  // waits until all are in place, so that it leaves the new files whole.
  hold_end_signals();
  bool ok = true;
  if (files.size() > 1) {
    write_step(step++);
    if (::unlink(starts.c_str()) != 0 && errno != ENOENT) {
      error = "cannot replace " + starts + ": " + std::strerror(errno);
      ok = false;
    }
  }
  // The starting file last.
  std::vector<size_t> order;
  for (size_t i = 0; i < files.size(); ++i)
    if (files[i].path != starts) order.push_back(i);
  for (size_t i = 0; i < files.size(); ++i)
    if (files[i].path == starts) order.push_back(i);
  for (const size_t i : order) {
    const OutputFile* f = &files[i];
    const std::string& tmp = temps[i];
    if (!ok) {
      std::remove(tmp.c_str());
      temp_path_drop(tmp);
      continue;
    }
    write_step(step++);
    if (!rename_into_place(tmp, f->path)) {
      error = "cannot write " + f->path + ": " + std::strerror(errno);
      ok = false;
    }
  }
  release_end_signals();
  return ok;
}

bool read_file(const std::string& path, Bytes& out, std::string& error) {
  out.clear();
  const std::string too_large = path + " is larger than " + std::to_string(kMaxReadFileBytes) +
                                " bytes, the most the packer reads of one file: refused";
  const std::string not_regular = path + " is not a regular file (a device, a pipe or a folder): refused";
  // A node that is plainly no regular file is refused without opening it (a
  // device's opening may act on it).
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    error = not_regular;
    return false;
  }
  // Opening without waiting: a pipe put in the file's place meanwhile opens
  // at once and is refused below instead of waiting for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot read " + path + ": " + (errno == ENOENT ? "no such file" : std::strerror(errno));
    return false;
  }
  bool ok = ::fstat(fd, &st) == 0;
  if (ok && !S_ISREG(st.st_mode)) {
    error = not_regular;
    ok = false;
  } else if (ok && (uint64_t)st.st_size > kMaxReadFileBytes) {
    error = too_large;
    ok = false;
  }
  // The whole file to its end, whatever its size was when examined, but
  // never more than the bound and one byte: that byte tells a file grown past
  // the bound from one that ends there.
  if (ok) {
    const uint64_t limit = kMaxReadFileBytes + 1;
    size_t have = 0;
    out.resize((size_t)std::min<uint64_t>((uint64_t)st.st_size + 1, limit));
    for (;;) {
      if (have == out.size()) {
        if (out.size() == limit) break;
        out.resize((size_t)std::min<uint64_t>((uint64_t)out.size() * 2, limit));
      }
      const ssize_t n = ::read(fd, out.data() + have, out.size() - have);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        ok = false;
        break;
      }
      if (n == 0) break;
      have += (size_t)n;
    }
    if (ok && have > kMaxReadFileBytes) {
      error = too_large;
      ok = false;
    }
    out.resize(ok ? have : 0);
  }
  ::close(fd);
  if (!ok) out.clear();
  return ok;
}

size_t json_nesting(std::string_view text, size_t limit) {
  size_t depth = 0, deepest = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      ++depth;
      if (depth > deepest) deepest = depth;
      if (deepest > limit) return deepest;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

}  // namespace vexa::pack

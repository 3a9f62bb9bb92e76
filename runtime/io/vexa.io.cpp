#include "io/vexa.io.h"

#include <SDL2/SDL_filesystem.h>
#include <SDL2/SDL_stdinc.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <stdio.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "io/vexa.strings.h"
#include "vexa.log.h"
#include "vexa.runtime.signals.h"
#include "vexa.unique.h"

namespace vexa::io {

namespace {

// Decodes one UTF-8 sequence at s[i] (strict: no overlong forms, no
// surrogates, nothing above U+10FFFF). Returns its length, 0 when invalid.
std::size_t decode_utf8(const unsigned char* s, std::size_t n, std::size_t i, char32_t* out) {
  const unsigned char c = s[i];
  std::size_t len;
  char32_t cp;
  if (c < 0x80) { *out = c; return 1; }
  if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; }
  else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; }
  else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; }
  else return 0;
  if (i + len > n) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    if ((s[i + k] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (s[i + k] & 0x3F);
  }
  static const char32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  *out = cp;
  return len;
}

bool valid_utf8(const char* text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  const std::size_t n = std::strlen(text);
  for (std::size_t i = 0; i < n;) {
    char32_t cp;
    const std::size_t len = decode_utf8(s, n, i, &cp);
    if (!len) return false;
    i += len;
  }
  return true;
}

// Paths the platform is asked about: non-empty, valid UTF-8.
bool usable(const char* path) { return path && path[0] && valid_utf8(path); }

char* copy_string(const std::string& s) {
  char* out = static_cast<char*>(std::malloc(s.size() + 1));
  if (out) std::memcpy(out, s.c_str(), s.size() + 1);
  return out;
}

std::string normalized(const char* text) {
  char* n = vexa::strings::normalize_path(text);
  std::string out = n ? n : "";
  std::free(n);
  return out;
}

// One entry found while walking a folder.
struct Item {
  std::string path;  // folder + '/' + name, as the platform spells it
  std::string name;
  bool is_file = false;
  bool is_directory = false;
  bool is_link = false;
};

// Reads one folder (not recursive), sorted folders first, then by name; names
// beginning with '.' are left out unless `dot_names` ("." and ".." always
// are). False when the folder cannot be read or an entry's
// path or name does not fit a DirEntry.
bool read_folder(const char* folder, std::vector<Item>& out, bool dot_names) {
  if (!usable(folder)) return false;
  std::string base = folder;
  while (base.size() > 1 && (base.back() == '/' || base.back() == '\\')) base.pop_back();
  DIR* dir = ::opendir(base.c_str());
  if (!dir) return false;
  std::vector<Item> items;
  bool ok = true;
  for (;;) {
    // errno tells the end of the entries from a read error, so it is cleared
    // before every read (the checks below may leave it set).
    errno = 0;
    dirent* e = ::readdir(dir);
    if (!e) {
      if (errno != 0) ok = false;
      break;
    }
    const std::size_t name_len = std::strlen(e->d_name);
    const std::size_t path_len = base.size() + 1 + name_len;
    if (name_len >= sizeof(DirEntry::name) || path_len >= sizeof(DirEntry::path)) {
      ok = false;
      break;
    }
    if (e->d_name[0] == '.' && (!dot_names || std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0))
      continue;
    // Names that are not UTF-8 cannot be handed on as UTF-8 text.
    if (!valid_utf8(e->d_name)) continue;
    Item item;
    item.name = e->d_name;
    item.path = base == "/" ? "/" + item.name : base + "/" + item.name;
    struct stat st;
    if (::lstat(item.path.c_str(), &st) != 0) continue;
    if (S_ISLNK(st.st_mode)) {
      item.is_link = true;
      struct stat target;
      if (::stat(item.path.c_str(), &target) == 0) st = target;
    }
    item.is_file = S_ISREG(st.st_mode);
    item.is_directory = S_ISDIR(st.st_mode);
    items.push_back(std::move(item));
  }
  ::closedir(dir);
  if (!ok) return false;
  std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    if (a.is_directory != b.is_directory) return a.is_directory;
    return std::strcmp(a.name.c_str(), b.name.c_str()) < 0;
  });
  out.insert(out.end(), std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
  return true;
}

// Depth-first, pre-order. Linked folders are never descended into. A failing
// sub-folder leaves the walk going on.
bool walk(const char* folder, bool recurse, std::vector<Item>& out, bool dot_names = false) {
  std::vector<Item> level;
  if (!read_folder(folder, level, dot_names)) return false;
  for (auto& item : level) {
    const bool descend = recurse && item.is_directory && !item.is_link;
    std::string path = item.path;
    out.push_back(std::move(item));
    if (descend) walk(path.c_str(), true, out, dot_names);
  }
  return true;
}

bool fill_entry(const Item& item, DirEntry& e) {
  std::memset(&e, 0, sizeof e);
  const std::string path = normalized(item.path.c_str());
  const std::string name = normalized(item.name.c_str());
  const char* ext = std::strrchr(name.c_str(), '.');
  const std::string extension = ext ? ext + 1 : "";
  if (path.size() >= sizeof e.path || name.size() >= sizeof e.name || extension.size() >= sizeof e.extension)
    return false;
  std::memcpy(e.path, path.c_str(), path.size());
  std::memcpy(e.name, name.c_str(), name.size());
  std::memcpy(e.extension, extension.c_str(), extension.size());
  e.is_file = item.is_file ? 1 : 0;
  e.is_directory = item.is_directory ? 1 : 0;
  return true;
}

// The folder part of a path ("a/b/" for "a/b/c"), empty without a '/'.
std::string folder_of(const char* path) {
  char* d = vexa::strings::dirname(path);
  std::string out = d ? d : "";
  std::free(d);
  return out;
}

}  // namespace

std::string write_temp_path(const std::string& target) {
  const auto slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  // The UUID's fixed version and variant bits lie in different halves: their
  // exclusive or is 64 random bits.
  const auto id = vexa::unique::make_uuid();
  return dir + fmt::format(".vx{:016x}.tmp", id.first ^ id.second);
}

bool is_write_temp_name(const char* name) {
  constexpr std::size_t kDigits = 16;
  if (!name || std::strlen(name) != 3 + kDigits + 4) return false;
  if (std::memcmp(name, ".vx", 3) != 0 || std::memcmp(name + 3 + kDigits, ".tmp", 4) != 0) return false;
  for (std::size_t i = 3; i < 3 + kDigits; ++i)
    if ((name[i] < '0' || name[i] > '9') && (name[i] < 'a' || name[i] > 'f')) return false;
  return true;
}

namespace {

bool write_all(int fd, const void* bytes, std::size_t count) {
  const auto* p = static_cast<const unsigned char*>(bytes);
  while (count > 0) {
    const ssize_t n = ::write(fd, p, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

// The temporary files of the writes under way, in a list of cells that
// remove_write_temps walks in a signal handler, without allocating or
// locking: it reads only the list's head and each cell's `next` and text,
// and a cell is whole before it joins the list. Holding and letting go take
// one lock among themselves and cost the same however many cells are held
// (an archive's extraction holds one per entry). A cell let go leaves the
// list at once; it is kept aside for the next hold (a few are) or freed, but
// only once no handler walks the list, so that a handler that was on it
// never sees its text change or its memory go.
std::atomic<WriteTemp*> g_write_temps{nullptr};
std::atomic<int> g_write_temp_walkers{0};
std::mutex g_write_temps_lock;
// Cells kept for reuse, linked by `next` (under the lock).
WriteTemp* g_spare_cells = nullptr;
std::size_t g_spare_count = 0;
constexpr std::size_t kSpareCells = 8;

// How many bytes a new cell's text holds: room for `size` bytes, rounded up
// to a power of two from 256, so that a few cells serve paths of any length.
std::size_t cell_capacity(std::size_t size) {
  std::size_t capacity = 256;
  while (capacity <= size) capacity *= 2;
  return capacity;
}

}  // namespace

struct WriteTemp {
  std::atomic<WriteTemp*> next{nullptr};
  WriteTemp* previous = nullptr;  // for letting go, under the lock
  char* text = nullptr;
  std::size_t capacity = 0;
};

WriteTemp* hold_write_temp(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_write_temps_lock);
  WriteTemp* cell = g_spare_cells;
  if (cell) {
    g_spare_cells = cell->next.load();
    --g_spare_count;
  } else {
    cell = new (std::nothrow) WriteTemp;
    if (!cell) return nullptr;
  }
  if (cell->capacity <= path.size()) {
    // Not in the list: no handler reads its text.
    const std::size_t capacity = cell_capacity(path.size());
    char* text = new (std::nothrow) char[capacity];
    if (!text) {
      delete[] cell->text;
      delete cell;
      return nullptr;
    }
    delete[] cell->text;
    cell->text = text;
    cell->capacity = capacity;
  }
  std::memcpy(cell->text, path.c_str(), path.size() + 1);
  WriteTemp* head = g_write_temps.load();
  cell->previous = nullptr;
  cell->next.store(head);
  if (head) head->previous = cell;
  g_write_temps.store(cell);
  return cell;
}

void let_go_write_temp(WriteTemp* cell) {
  if (!cell) return;
  std::lock_guard<std::mutex> lock(g_write_temps_lock);
  WriteTemp* next = cell->next.load();
  if (cell->previous)
    cell->previous->next.store(next);
  else
    g_write_temps.store(next);
  if (next) next->previous = cell->previous;
  // A handler that began its walk before the cell left may still read it. A
  // handler that walks never returns to the code it interrupted on another
  // thread (it ends the process), so this waits only for one that is
  // ending it.
  while (g_write_temp_walkers.load() != 0) ::sched_yield();
  if (g_spare_count < kSpareCells) {
    cell->next.store(g_spare_cells);
    g_spare_cells = cell;
    ++g_spare_count;
  } else {
    delete[] cell->text;
    delete cell;
  }
}

void remove_write_temps() {
  g_write_temp_walkers.fetch_add(1);
  for (WriteTemp* cell = g_write_temps.load(); cell; cell = cell->next.load()) ::unlink(cell->text);
  g_write_temp_walkers.fetch_sub(1);
}

namespace {

TempWatch g_temp_watch = nullptr;

void watch_temp(int fd, TempStage stage) {
  if (g_temp_watch) g_temp_watch(fd, stage);
}

}  // namespace

void set_temp_watch(TempWatch watch) { g_temp_watch = watch; }

void discard_temp(TempFile& temp) {
  const int error = errno;
  if (temp.fd >= 0) ::close(temp.fd);
  if (!temp.path.empty()) ::unlink(temp.path.c_str());
  let_go_write_temp(temp.cell);
  temp = TempFile{};
  errno = error;
}

namespace {

// How many fresh names a write tries before it gives up (each was taken
// already).
constexpr int kTempNameTries = 64;

// Copies the bytes from `from` up to `to` of the temporary file `in` into
// `out` at the same places. Tells the watch once (`told`) when the first of
// them are in.
bool copy_range(int in, int out, off_t from, off_t to, std::vector<char>& buffer, bool& told) {
  while (from < to) {
    const std::size_t want = (std::size_t)std::min<off_t>(to - from, (off_t)buffer.size());
    const ssize_t n = ::pread(in, buffer.data(), want, from);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;  // the temporary file is shorter than it was
      return false;
    }
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::pwrite(out, buffer.data() + done, (std::size_t)(n - done), from + done);
      if (w < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      done += w;
    }
    from += n;
    if (!told) {
      told = true;
      watch_temp(out, TempStage::in_place);
    }
  }
  return true;
}

// Copies the finished temporary file (open as `in`) into `target` in place,
// cut to the new length and flushed to the disk with `sync`. The target
// keeps its own node (its mode, its owner, its mount). It gets the new bytes
// whole or keeps the old ones: room for the new length is reserved before
// any old byte is touched, so a full disk or a quota refuses the write
// first; where the file system cannot reserve room, the bytes past the old
// end are written first, which takes the room all the same and is cut off
// again should it fail. From its first byte to its last the write holds the
// process's end (a second end request waits for it; the end's grace still
// bounds it). False with errno set when a step fails; only a failure after
// the room was taken (an I/O error) can leave the target part new.
bool write_in_place(int in, const std::string& target, bool sync) {
  struct stat from;
  if (::fstat(in, &from) != 0) return false;
  const off_t length = from.st_size;
  const int out = ::open(target.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (out < 0) return false;
  struct stat old;
  int error = ::fstat(out, &old) == 0 ? 0 : errno;
  if (error == 0 && length > 0) {
    int rc;
    while ((rc = ::fallocate(out, FALLOC_FL_KEEP_SIZE, 0, length)) != 0 && errno == EINTR) {
    }
    if (rc != 0 && errno != EOPNOTSUPP && errno != ENOSYS) error = errno;
  }
  if (error == 0) {
    vexa::runtime::signals::hold_end();
    std::vector<char> buffer(1 << 16);
    bool told = false;
    const off_t kept = std::min(old.st_size, length);
    if (!copy_range(in, out, kept, length, buffer, told)) {
      error = errno;
      // The old bytes are all still there; what went past them goes.
      while (::ftruncate(out, old.st_size) != 0 && errno == EINTR) {
      }
    } else if (!copy_range(in, out, 0, kept, buffer, told) || ::ftruncate(out, length) != 0 ||
               (sync && ::fsync(out) != 0)) {
      error = errno;
    }
    if (::close(out) != 0 && error == 0) error = errno;
    vexa::runtime::signals::release_end();
  } else {
    ::close(out);
  }
  errno = error;
  return error == 0;
}

// Whether `target` is a regular file that this process may open for
// writing (opened and closed again, its bytes untouched). errno is left as
// it was.
bool writable_file(const std::string& target) {
  const int error = errno;
  struct stat st;
  bool writable = ::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  if (writable) {
    const int fd = ::open(target.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    writable = fd >= 0;
    if (fd >= 0) ::close(fd);
  }
  errno = error;
  return writable;
}

// The extended attribute that holds a file's access ACL.
constexpr const char* kAccessAcl = "system.posix_acl_access";

// Gives the temporary file `fd` the owner, group and access ACL of the file
// at `target` that it is to replace, as an editor keeps them: a save leaves
// the file its user's, its group's (a setgid folder's, say) and as closed to
// others as it was. Only a privileged writer may hand a file to another
// user; a writer that may not keeps the group where it belongs to it, and is
// the owner otherwise. 0, or the errno of an access ACL that was there and
// could not be given: the file would then be wider open than before.
int take_target_node(int fd, const std::string& target) {
  struct stat st;
  if (::lstat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  if (::fchown(fd, st.st_uid, st.st_gid) != 0) (void)::fchown(fd, (uid_t)-1, st.st_gid);
  std::vector<char> acl(256);
  for (;;) {
    const ssize_t n = ::lgetxattr(target.c_str(), kAccessAcl, acl.data(), acl.size());
    if (n >= 0) {
      acl.resize((size_t)n);
      break;
    }
    // No ACL beyond the mode, or a file system without ACLs.
    if (errno == ENODATA || errno == ENOTSUP) return 0;
    if (errno != ERANGE) return errno;
    const ssize_t need = ::lgetxattr(target.c_str(), kAccessAcl, nullptr, 0);
    if (need < 0) return errno == ENODATA || errno == ENOTSUP ? 0 : errno;
    acl.resize((size_t)need + 1);
  }
  return ::fsetxattr(fd, kAccessAcl, acl.data(), acl.size(), 0) == 0 ? 0 : errno;
}

}  // namespace

bool make_temp(const std::string& target, int mode, TempFile& temp) {
  // A new file is made as any created file is: 0666, less the umask or as
  // the folder's default ACL gives it; its bytes are all new, so nothing is
  // shown early. One that takes a mode (it replaces a file, or is a copy) is
  // its owner's alone until its last byte is written; commit_temp then gives
  // it the mode, special bits included, which the system would take off
  // again at a write after them.
  const mode_t create_mode = mode < 0 ? 0666 : 0600;
  for (int i = 0; i < kTempNameTries; ++i) {
    temp.path = write_temp_path(target);
    temp.cell = hold_write_temp(temp.path);
    temp.fd = ::open(temp.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, create_mode);
    if (temp.fd >= 0) break;
    const int error = errno;
    let_go_write_temp(temp.cell);
    temp = TempFile{};
    errno = error;
    if (error == EROFS || error == EACCES) {
      // The folder may not be written, though the file in it may: a
      // container's read-only root with a save or settings file mounted
      // writable into it. The bytes gather in an unnamed file in memory and
      // are written into the file in place when committed. A new file, or
      // one that may not be written, fails for the folder's reason.
      if (!writable_file(target)) return false;
      temp.fd = ::memfd_create("vexa-write", MFD_CLOEXEC);
      if (temp.fd < 0) {
        errno = error;
        return false;
      }
      temp.in_place = true;
      return true;
    }
    if (error != EEXIST) return false;
  }
  if (temp.fd < 0) return false;
  temp.mode = mode;
  watch_temp(temp.fd, TempStage::made);
  watch_temp(temp.fd, TempStage::filling);
  return true;
}

bool commit_temp(TempFile& temp, const std::string& target, bool overwrite, bool sync) {
  if (temp.in_place) {
    // Made only for a file that exists: without `overwrite` it stays as it is.
    bool ok = false;
    if (overwrite)
      ok = write_in_place(temp.fd, target, sync);
    else
      errno = EEXIST;
    discard_temp(temp);
    return ok;
  }
  // The replaced file's owner, group and ACL, then the mode after the last
  // byte and after them: a write or a change of owner would take setuid and
  // setgid off again.
  int error = temp.like_target && overwrite ? take_target_node(temp.fd, target) : 0;
  if (error == 0 && temp.mode >= 0 && ::fchmod(temp.fd, (mode_t)temp.mode) != 0) error = errno;
  if (error == 0) watch_temp(temp.fd, TempStage::whole);
  if (error == 0 && sync && ::fsync(temp.fd) != 0) error = errno;
  if (::close(temp.fd) != 0 && error == 0) error = errno;
  temp.fd = -1;
  if (error != 0) {
    errno = error;
    discard_temp(temp);
    return false;
  }
  int rc;
  if (overwrite) {
    rc = ::rename(temp.path.c_str(), target.c_str());
    if (rc != 0 && (errno == EBUSY || errno == EXDEV)) {
      // No rename can replace the file: it is a mount point of its own (a
      // container's settings or save file, bind-mounted by itself) or lies
      // on another file system than its folder. Its bytes are written in
      // place (see write_in_place).
      const int in = ::open(temp.path.c_str(), O_RDONLY | O_CLOEXEC);
      bool ok = in >= 0 && write_in_place(in, target, sync);
      if (in >= 0) {
        const int error = errno;
        ::close(in);
        errno = error;
      }
      discard_temp(temp);
      return ok;
    }
  } else {
    rc = ::renameat2(AT_FDCWD, temp.path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
    if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
      // File systems without the no-replace rename: a hard link fails on an
      // existing target just the same.
      rc = ::link(temp.path.c_str(), target.c_str());
      if (rc == 0) ::unlink(temp.path.c_str());
    }
  }
  if (rc != 0) {
    discard_temp(temp);
    return false;
  }
  let_go_write_temp(temp.cell);
  temp = TempFile{};
  return true;
}

namespace {

// Logs why writing `path` failed (`error`, an errno value); false.
bool write_failed(const char* path, int error) {
  vexa::log::error("vexa / io / `{}` cannot be written: {}\n", path, std::strerror(error));
  return false;
}

// Copies one symbolic link as a link.
bool copy_link(const char* from, const char* to, bool overwrite) {
  std::vector<char> target(4096);
  const ssize_t n = ::readlink(from, target.data(), target.size() - 1);
  if (n < 0) return false;
  target[static_cast<std::size_t>(n)] = 0;
  const std::string folder = folder_of(to);
  if (!folder.empty() && make_directory(folder.c_str(), 0755) != 0) return false;
  struct stat st;
  if (::lstat(to, &st) == 0) {
    if (!overwrite || S_ISDIR(st.st_mode) || ::unlink(to) != 0) return false;
  }
  return ::symlink(target.data(), to) == 0;
}

}  // namespace

char16_t* utf8_to_wide(const char* text) {
  if (!text || !text[0]) return nullptr;
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  const std::size_t n = std::strlen(text);
  std::u16string out;
  out.reserve(n);
  for (std::size_t i = 0; i < n;) {
    char32_t cp;
    const std::size_t len = decode_utf8(s, n, i, &cp);
    if (!len) return nullptr;
    i += len;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  auto* result = static_cast<char16_t*>(std::malloc((out.size() + 1) * sizeof(char16_t)));
  if (!result) return nullptr;
  std::memcpy(result, out.data(), out.size() * sizeof(char16_t));
  result[out.size()] = 0;
  return result;
}

char* wide_to_utf8(const char16_t* text, std::size_t length) {
  if (!text) return nullptr;
  if (length == 0 || text[0] == 0) return vexa::strings::duplicate("");
  std::string out;
  out.reserve(length * 3);
  for (std::size_t i = 0; i < length; ++i) {
    char32_t cp = text[i];
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (i + 1 >= length || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return nullptr;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return nullptr;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return copy_string(out);
}

bool exists(const char* path) {
  if (!usable(path)) return false;
  struct stat st;
  if (::stat(path, &st) == 0) return true;
  vexa::log::trace("file exists failed: `{}` error: `{}`", path, std::strerror(errno));
  return false;
}

std::int64_t modified_time(const char* path) {
  if (!usable(path)) return 0;
  struct stat st;
  if (::stat(path, &st) != 0) return 0;
  return static_cast<std::int64_t>(st.st_mtime);
}

bool is_directory(const char* path) {
  if (!usable(path)) return false;
  struct stat st;
  return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_link(const char* path) {
  if (!usable(path)) return false;
  struct stat st;
  return ::lstat(path, &st) == 0 && S_ISLNK(st.st_mode);
}

bool list_directory(const char* path, bool recurse, vx::Array<DirEntry>& out, bool dot_names) {
  std::vector<Item> items;
  if (!walk(path, recurse, items, dot_names)) return false;
  DirEntry entry;
  for (const auto& item : items)
    if (fill_entry(item, entry)) vx::array::push_back(out, entry);
  return true;
}

bool is_regular(const char* path, std::int64_t* size, unsigned* type) {
  if (type) *type = 0;
  struct stat st;
  if (!usable(path) || ::stat(path, &st) != 0) return false;
  if (type) *type = st.st_mode & S_IFMT;
  if (!S_ISREG(st.st_mode)) return false;
  if (size) *size = static_cast<std::int64_t>(st.st_size);
  return true;
}

int open_regular(const char* path, std::int64_t* size, unsigned* type) {
  if (type) *type = 0;
  if (!usable(path)) return -1;
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  // What was opened is examined, not what the path named a moment before.
  struct stat st;
  const bool examined = ::fstat(fd, &st) == 0;
  if (!examined || !S_ISREG(st.st_mode)) {
    if (type && examined) *type = st.st_mode & S_IFMT;
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  if (type) *type = S_IFREG;
  if (size) *size = static_cast<std::int64_t>(st.st_size);
  return fd;
}

const char* node_kind(unsigned type) {
  switch (type & S_IFMT) {
    case S_IFREG: return "a regular file";
    case S_IFDIR: return "a folder";
    case S_IFIFO: return "a FIFO";
    case S_IFCHR: return "a character device";
    case S_IFBLK: return "a block device";
    case S_IFSOCK: return "a socket";
    default: return "not a regular file";
  }
}

std::int64_t read_up_to(int fd, void* buffer, std::size_t count) {
  auto* p = static_cast<char*>(buffer);
  std::size_t got = 0;
  while (got < count) {
    const ssize_t n = ::read(fd, p + got, count - got);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    got += static_cast<std::size_t>(n);
  }
  return static_cast<std::int64_t>(got);
}

bool read_rest(int fd, std::string& tail, std::size_t max) {
  tail.clear();
  char chunk[4096];
  for (;;) {
    const std::int64_t n = read_up_to(fd, chunk, sizeof chunk);
    if (n < 0) return false;
    if (static_cast<std::size_t>(n) > max - std::min(max, tail.size())) {
      errno = EFBIG;
      return false;
    }
    tail.append(chunk, static_cast<std::size_t>(n));
    if (static_cast<std::size_t>(n) < sizeof chunk) return true;
  }
}

// Reads a whole file into memory from `allocate` (given the bytes needed,
// the file's bytes plus one for the terminating NUL); `release` gives that
// memory back. Only a regular file is read whole (open_regular).
// The file is read to its end whatever its size said: one block of the size
// it says, read straight into, and in the rare case of a file that holds more
// (a system file) a second block for the whole. Null on failure.
template <typename Allocate, typename Release>
static char* read_whole(const char* path, std::size_t* out_length, Allocate&& allocate, Release&& release) {
  std::int64_t said = 0;
  const int fd = open_regular(path, &said);
  if (fd < 0) return nullptr;
  const auto bytes = static_cast<std::size_t>(said);
  char* result = nullptr;
  std::size_t length = 0;
  if (char* buffer = allocate(bytes + 1)) {
    const std::int64_t got = bytes ? read_up_to(fd, buffer, bytes) : 0;
    std::string tail;
    if (got < 0 || (static_cast<std::size_t>(got) == bytes && !read_rest(fd, tail, SIZE_MAX / 2 - bytes))) {
      release();
    } else if (tail.empty()) {
      // Also a file that held fewer bytes than it said (it shrank, or a
      // system file that rounds its size up to a page).
      length = static_cast<std::size_t>(got);
      buffer[length] = 0;
      result = buffer;
    } else {
      std::string whole(buffer, bytes);
      whole += tail;
      release();
      if (char* all = allocate(whole.size() + 1)) {
        std::memcpy(all, whole.data(), whole.size());
        length = whole.size();
        all[length] = 0;
        result = all;
      }
    }
  }
  ::close(fd);
  if (result && out_length) *out_length = length;
  return result;
}

char* read_file(const char* path, std::size_t* out_length) {
  char* buffer = nullptr;
  return read_whole(
      path, out_length,
      [&](std::size_t bytes) { return buffer = static_cast<char*>(std::malloc(bytes)); },
      [&] { std::free(buffer); });
}

bool load_file(const char* path, LoadedFile& out) {
  out = LoadedFile{};
  std::size_t length = 0;
  char* heap = nullptr;
  char* data = read_whole(
      path, &length,
      [&](std::size_t bytes) -> char* {
        if (bytes < kLoadedFilePagesFrom) return heap = static_cast<char*>(std::malloc(bytes));
        out.pages = vx::pages::map_huge(bytes);
        return reinterpret_cast<char*>(out.pages.data);
      },
      [&] {
        vx::pages::unmap(out.pages);
        std::free(heap);
        heap = nullptr;
      });
  if (!data) {
    out = LoadedFile{};
    return false;
  }
  out.data = data;
  out.size = length;
  return true;
}

void unload_file(LoadedFile& file) {
  if (file.pages.data) {
    vx::pages::unmap(file.pages);
  } else {
    std::free(file.data);
  }
  file = LoadedFile{};
}

namespace {

// Whether the engine is ending on a signal that the frame loop has not taken
// yet: a wait for a pipe's other end then stops, so that the loop gets
// control back and ends in order.
bool engine_ending() { return vexa::runtime::signals::end_pending() != 0; }

// Waits until the descriptor is ready for `events` or its other end has gone
// (poll reports that as ready too): true; false when the engine is ending
// first.
bool wait_ready(int fd, short events) {
  for (;;) {
    if (engine_ending()) return false;
    pollfd ready{fd, events, 0};
    const int r = ::poll(&ready, 1, kEndCheckMs);
    // An error of poll itself shows in the read or write that follows.
    if (r > 0 || (r < 0 && errno != EINTR)) return true;
  }
}

}  // namespace

int open_waiting(const char* path, int flags, unsigned mode) {
  if (!usable(path)) {
    errno = ENOENT;
    return -1;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFifoOpenWaitMs);
  for (;;) {
    const int fd = ::open(path, flags | O_NONBLOCK | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd >= 0 || errno != ENXIO) return fd;
    // ENXIO: a FIFO opened for writing that no process has open for reading
    // (yet); anything else that answers so is refused at once.
    struct stat st;
    if (::stat(path, &st) != 0 || !S_ISFIFO(st.st_mode) || engine_ending() ||
        std::chrono::steady_clock::now() >= deadline) {
      errno = ENXIO;
      return -1;
    }
    ::poll(nullptr, 0, 10);
  }
}

bool awaits_writer(int fd) {
  struct stat st;
  struct statfs fs;
  return ::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode) && ::fstatfs(fd, &fs) == 0 && fs.f_type != PIPEFS_MAGIC;
}

std::size_t read_waiting(int fd, void* buffer, std::size_t count, const char* name, bool* awaiting_writer) {
  auto* p = static_cast<char*>(buffer);
  std::size_t got = 0;
  std::chrono::steady_clock::time_point writer_deadline{};
  while (got < count) {
    const ssize_t n = ::read(fd, p + got, count - got);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
      if (awaiting_writer) *awaiting_writer = false;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;
    if (n < 0) {
      // Nothing yet, and a writer holds the other end: its bytes come, or
      // its end does, whenever it gives them.
      if (awaiting_writer) *awaiting_writer = false;
      if (wait_ready(fd, POLLIN)) continue;
      vexa::log::info("vexa / io / `{}`: the engine is ending; {} of {} bytes were read\n", name, got, count);
      break;
    }
    // No process holds the other end: the stream's end, unless it is a FIFO
    // whose first writer has not come yet.
    if (!awaiting_writer || !*awaiting_writer) break;
    const auto now = std::chrono::steady_clock::now();
    if (writer_deadline == std::chrono::steady_clock::time_point{})
      writer_deadline = now + std::chrono::milliseconds(kFifoOpenWaitMs);
    if (now >= writer_deadline || engine_ending()) {
      *awaiting_writer = false;
      vexa::log::error("vexa / io / `{}`: no process opened it for writing within {} ms\n", name, kFifoOpenWaitMs);
      break;
    }
    // Wakes when a writer writes, or comes and goes without writing (then
    // the next read finds the end); a writer that came and holds its end
    // without writing shows as the next read's EAGAIN.
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 10) > 0 && (ready.revents & POLLHUP)) *awaiting_writer = false;
  }
  return got;
}

std::size_t write_waiting(int fd, const void* bytes, std::size_t count, const char* name, bool log_reader_gone) {
  const auto* p = static_cast<const unsigned char*>(bytes);
  std::size_t put = 0;
  while (put < count) {
    const ssize_t n = ::write(fd, p + put, count - put);
    if (n > 0) {
      put += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The reader has not taken what waits in the pipe yet: room comes when
      // it does, or its end when it leaves.
      if (wait_ready(fd, POLLOUT)) continue;
      vexa::log::info("vexa / io / `{}`: the engine is ending; {} of {} bytes were written\n", name, put, count);
    } else if (n < 0 && errno == EPIPE && log_reader_gone) {
      vexa::log::error("vexa / io / `{}`: its reader has gone; {} of {} bytes were written\n", name, put, count);
    }
    break;
  }
  return put;
}

bool write_node(const char* path, const void* bytes, std::size_t count) {
  if (!usable(path) || (count > 0 && !bytes)) return false;
  // One opening, kept: a probe opened and closed before the real opening
  // would let a reader waiting in its own opening see the end and leave.
  const int fd = open_waiting(path, O_WRONLY | O_TRUNC);
  if (fd < 0) {
    const int error = errno;
    struct stat st;
    if (error == ENXIO && ::stat(path, &st) == 0 && S_ISFIFO(st.st_mode))
      vexa::log::error("vexa / io / `{}` is a FIFO that no process reads: nothing was written\n", path);
    else
      vexa::log::error("vexa / io / `{}` cannot be opened for writing: {}\n", path, std::strerror(error));
    return false;
  }
  bool ok = write_waiting(fd, bytes, count, path) == count;
  if (::close(fd) != 0) ok = false;
  return ok;
}

namespace {

// The number of the process's own descriptor that the link `hop` is: a name
// of digits in the process's descriptor folder (/proc/self/fd, also reached
// as /dev/fd or /proc/<its id>/task/<thread>/fd); -1 for any other path.
int own_descriptor_link(const std::string& hop) {
  const auto slash = hop.rfind('/');
  if (slash == std::string::npos || slash + 1 == hop.size() || hop.size() - slash - 1 > 9) return -1;
  for (std::size_t i = slash + 1; i < hop.size(); ++i)
    if (hop[i] < '0' || hop[i] > '9') return -1;
  char* folder = ::realpath(slash == 0 ? "/" : hop.substr(0, slash).c_str(), nullptr);
  if (!folder) return -1;
  const std::string dir = folder;
  std::free(folder);
  const std::string own = "/proc/" + std::to_string(::getpid()) + "/";
  const bool is_own = dir.compare(0, own.size(), own) == 0 && dir.size() >= 3 &&
                      dir.compare(dir.size() - 3, 3, "/fd") == 0;
  return is_own ? std::atoi(hop.c_str() + slash + 1) : -1;
}

// Where writing `path` lands: the path itself, or for a symbolic link the
// file the chain of links leads to, whether or not it exists yet. A link that
// is one of the process's own descriptors ends the chain (`descriptor`, when
// given, receives its number; -1 otherwise): what it leads to is the
// descriptor's file, whose name may be gone or no path at all. Empty for a
// chain that loops or runs too long.
std::string write_target(const char* path, int* descriptor = nullptr) {
  if (descriptor) *descriptor = -1;
  std::string target = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return target;
    if (const int fd = own_descriptor_link(target); fd >= 0) {
      if (descriptor) *descriptor = fd;
      return target;
    }
    std::vector<char> link(4096);
    const ssize_t n = ::readlink(target.c_str(), link.data(), link.size() - 1);
    if (n < 0) return target;
    const std::string to(link.data(), static_cast<std::size_t>(n));
    // A relative link is read from the folder that holds it.
    const auto slash = target.rfind('/');
    target = to.empty() || to[0] == '/' || slash == std::string::npos ? to : target.substr(0, slash + 1) + to;
  }
  return std::string();
}

}  // namespace

int own_descriptor(const char* path) {
  if (!usable(path)) return -1;
  int fd = -1;
  write_target(path, &fd);
  return fd;
}

bool write_file(const char* path, const void* bytes, std::size_t count, bool sync) {
  if (!usable(path) || (count > 0 && !bytes)) return false;
  // Writing through a symbolic link replaces the file it leads to, and makes
  // it when the link dangles: the link stays a link.
  int descriptor = -1;
  const std::string target = write_target(path, &descriptor);
  if (target.empty()) return write_failed(path, ELOOP);
  struct stat st;
  // A file that one of the process's descriptors has open (a shell's
  // redirection of its output) takes the bytes through that descriptor, at
  // its position: replacing the file would lose what was written to it
  // before and leave later output in a file that no longer has a name.
  if (descriptor >= 0 && ::fstat(descriptor, &st) == 0 && S_ISREG(st.st_mode)) {
    const int fd = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return write_failed(path, errno);
    bool ok = write_all(fd, bytes, count);
    if (ok && sync && ::fsync(fd) != 0) ok = false;
    const int error = errno;
    if (::close(fd) != 0 && ok) return write_failed(path, errno);
    return ok || write_failed(path, error);
  }
  // The file's mode, or -1 for a new file (made as any new file is).
  int mode = -1;
  if (::stat(target.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return write_failed(path, EISDIR);
    // A device or pipe is written in place: renaming over it would replace
    // the node itself.
    if (!S_ISREG(st.st_mode)) return write_node(target.c_str(), bytes, count) && count > 0;
    // Replacing goes by the folder's permissions; a file that may not be
    // written stays refused, as writing it in place would be.
    if (::access(target.c_str(), W_OK) != 0) return write_failed(path, errno);
    mode = (int)(st.st_mode & 07777);
  }
  TempFile temp;
  if (!make_temp(target, mode, temp)) return write_failed(path, errno);
  temp.like_target = mode >= 0;
  if (!write_all(temp.fd, bytes, count)) {
    discard_temp(temp);
    return write_failed(path, errno);
  }
  if (!commit_temp(temp, target, true, sync)) return write_failed(path, errno);
  return count > 0;
}

int make_directory(const char* path, unsigned mode) {
  if (!usable(path)) return -1;
  if (exists(path)) return 0;
  const std::string norm = normalized(path);
  const auto slash = norm.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    const std::string parent = norm.substr(0, slash);
    if (make_directory(parent.c_str(), mode) != 0) return -1;
  }
  if (::mkdir(norm.c_str(), static_cast<mode_t>(mode)) == 0 || errno == EEXIST) return 0;
  const int err = errno;
  vexa::log::error("vexa / io / directory / failed to create `{}`\n", norm);
  vexa::log::error("vexa / io / directory /   - reason: `{}`\n", err ? std::strerror(err) : "unknown reason :(");
  return -1;
}

bool delete_path(const char* path) {
  if (!usable(path)) return false;
  struct stat st;
  if (::lstat(path, &st) != 0) return false;
  // A file, or a link (the link goes, never what it points to).
  if (!S_ISDIR(st.st_mode)) return ::unlink(path) == 0;

  std::vector<Item> items;
  walk(path, true, items);
  std::reverse(items.begin(), items.end());
  for (const auto& item : items) {
    const char* p = item.path.c_str();
    int rc = 0;
    if (item.is_link || item.is_file)
      rc = ::unlink(p);
    else if (item.is_directory)
      rc = ::rmdir(p);
    else
      continue;
    if (rc != 0) return false;
  }
  return ::rmdir(path) == 0;
}

bool copy_file(const char* from, const char* to, bool overwrite) {
  if (!usable(from) || !usable(to)) return false;
  const std::string folder = folder_of(to);
  if (!folder.empty() && make_directory(folder.c_str(), 0755) != 0) return false;

  // Only a regular file is copied.
  const int in = open_regular(from);
  if (in < 0) return false;
  struct stat st;
  if (::fstat(in, &st) != 0) {
    ::close(in);
    return false;
  }
  // An existing destination must be a file or a link (which is replaced, not
  // written through); devices and pipes are never replaced.
  struct stat dst;
  if (::lstat(to, &dst) == 0 && (!overwrite || !(S_ISREG(dst.st_mode) || S_ISLNK(dst.st_mode)) ||
                                  (S_ISREG(dst.st_mode) && ::access(to, W_OK) != 0))) {
    ::close(in);
    return false;
  }
  TempFile temp;
  if (!make_temp(to, (int)(st.st_mode & 07777), temp)) {
    ::close(in);
    return write_failed(to, errno);
  }
  bool ok = true;
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    if (!write_all(temp.fd, buffer.data(), static_cast<std::size_t>(n))) {
      ok = false;
      break;
    }
  }
  const int error = errno;
  ::close(in);
  if (!ok) {
    discard_temp(temp);
    return write_failed(to, error);
  }
  return commit_temp(temp, to, overwrite, true) || write_failed(to, errno);
}

bool copy_path(const char* from, const char* to, bool overwrite) {
  if (!usable(from) || !usable(to)) return false;
  if (!exists(from)) return false;
  if (!is_directory(from)) return copy_file(from, to, overwrite);

  const std::string folder = folder_of(to);
  if (!folder.empty() && make_directory(folder.c_str(), 0755) != 0) return false;
  // The destination folder itself, so that a folder with nothing to copy
  // still arrives (a successful copy always leaves the destination).
  if (make_directory(to, 0755) != 0 || !is_directory(to)) return false;

  std::string base = from;
  while (base.size() > 1 && (base.back() == '/' || base.back() == '\\')) base.pop_back();
  std::vector<Item> items;
  walk(base.c_str(), true, items);
  const std::size_t cut = base.size() + 1;
  bool ok = true;
  bool copying = true;
  for (const auto& item : items) {
    if (item.path.size() < cut) {
      ok = false;
      continue;
    }
    const std::string target = std::string(to) + "/" + item.path.substr(cut);
    if (item.is_link) {
      if (copying && !copy_link(item.path.c_str(), target.c_str(), overwrite)) ok = copying = false;
    } else if (item.is_directory) {
      if (make_directory(target.c_str(), 0755) != 0) ok = false;
    } else if (item.is_file) {
      if (copying && !copy_file(item.path.c_str(), target.c_str(), overwrite)) ok = copying = false;
    }
  }
  return ok;
}

bool rename_path(const char* from, const char* to) {
  if (!usable(from) || !usable(to)) return false;
  struct stat st;
  // rename() would replace a file or an empty folder at the destination.
  if (::lstat(to, &st) == 0) return false;
  return ::rename(from, to) == 0;
}

const char* os() { return "linux"; }

char* home_directory() {
  const char* home = std::getenv("HOME");
  return vexa::strings::duplicate(home ? home : ".");
}

char* cwd() {
  char* dir = ::getcwd(nullptr, 0);
  return dir;
}

int set_cwd(const char* path) {
  if (!usable(path)) return -1;
  return ::chdir(path) == 0 ? 0 : -1;
}

char* app_directory() {
  char* raw = SDL_GetBasePath();
  if (!raw) return nullptr;
  char* out = vexa::strings::duplicate(raw);
  SDL_free(raw);
  return out;
}

bool prefs_name_is_safe(const char* name) {
  if (!name) return false;
  if (std::strchr(name, '/') || std::strchr(name, '\\')) return false;
  return std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0;
}

char* prefs_directory(const char* organisation, const char* application) {
  if (!application) return nullptr;
  if ((organisation && !prefs_name_is_safe(organisation)) || !prefs_name_is_safe(application)) {
    vexa::log::error("vexa / io / prefs_directory / `{}` and `{}` must be plain folder names\n",
                     organisation ? organisation : "", application);
    return nullptr;
  }
  char* raw = SDL_GetPrefPath(organisation, application);
  if (!raw) return nullptr;
  char* out = vexa::strings::normalize_path(raw);
  SDL_free(raw);
  return out;
}

char* env_get(const char* name) {
  if (!name || !name[0]) return nullptr;
  const char* value = std::getenv(name);
  if (!value || !value[0]) return nullptr;
  return vexa::strings::duplicate(value);
}

bool env_set(const char* name, const char* value) {
  if (!name || !value) return false;
  return ::setenv(name, value, 1) == 0;
}

bool env_unset(const char* name) {
  if (!name) return false;
  return ::unsetenv(name) == 0;
}

bool env_path_add(const char* folder) {
  const char* path = std::getenv("PATH");
  if (!path) {
    vexa::log::debug("no PATH value found in env_path_add?\n");
    return false;
  }
  // A ':' would add further search folders of the caller's choosing.
  if (!folder || !folder[0] || std::strchr(folder, ':')) return false;
  std::string value = path;
  if (!value.empty()) value += ':';
  value += folder;
  return ::setenv("PATH", value.c_str(), 1) == 0;
}

}  // namespace vexa::io

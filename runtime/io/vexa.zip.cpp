#include "io/vexa.zip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "io/vexa.io.h"
#include "io/vexa.strings.h"
#include "vexa.log.h"
#include "vx/array.h"
#include "vx/memory.h"

namespace vexa::io {

namespace {

constexpr uint32_t kInflateChunk = 1024;
static_assert(kZipNoMemory == Z_MEM_ERROR);

// Creates the folder part of `path` (up to its last '/'); true when there is
// none or it exists afterwards.
bool make_parent(const char* path) {
  char* dir = vexa::strings::dirname(path);
  if (!dir) return true;
  bool ok = make_directory(dir, 0755) == 0;
  std::free(dir);
  return ok;
}

// A stored entry name may only name something below the destination: no
// absolute names, no drive prefix, no `..` part (either separator counts, as
// archives written elsewhere use both).
bool entry_name_is_safe(const char* name) {
  if (!name || !name[0]) return false;
  if (name[0] == '/' || name[0] == '\\') return false;
  if (std::strlen(name) >= 2 && name[1] == ':') return false;
  const char* part = name;
  for (const char* p = name;; ++p) {
    if (*p == '/' || *p == '\\' || *p == 0) {
      size_t len = size_t(p - part);
      if (len == 2 && part[0] == '.' && part[1] == '.') return false;
      if (*p == 0) break;
      part = p + 1;
    }
  }
  return true;
}

bool entry_is_symlink(zip_t* za, zip_uint64_t index, zip_uint32_t* mode_out) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  *mode_out = 0;
  if (zip_file_get_external_attributes(za, index, 0, &opsys, &attributes) != 0) return false;
  if (opsys != ZIP_OPSYS_UNIX) return false;
  zip_uint32_t mode = attributes >> 16;
  *mode_out = mode;
  return S_ISLNK(mode);
}

// libzip deletes the file instead of writing an archive without entries; an
// empty folder still gets a valid (empty) archive, written whole in the
// archive's place.
bool write_empty_archive(const char* archive) {
  static const unsigned char kEmpty[22] = {0x50, 0x4b, 0x05, 0x06};
  return write_file(archive, kEmpty, sizeof kEmpty);
}

// Copies one entry's bytes into the open file `fd`, adding them to `total`;
// false when reading or writing fails, or (with `too_large` set) when the
// total would pass `max_total`.
bool write_entry(zip_t* za, zip_uint64_t index, int fd, uint64_t max_total, uint64_t& total, bool& too_large) {
  zip_file_t* zf = zip_fopen_index(za, index, 0);
  if (!zf) return false;
  bool ok = true;
  char buffer[16384];
  for (;;) {
    zip_int64_t n = zip_fread(zf, buffer, sizeof buffer);
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    if (uint64_t(n) > max_total - total) {
      too_large = true;
      ok = false;
      break;
    }
    total += uint64_t(n);
    const char* p = buffer;
    while (n > 0) {
      ssize_t w = ::write(fd, p, size_t(n));
      if (w < 0) {
        if (errno == EINTR) continue;
        ok = false;
        break;
      }
      p += w;
      n -= w;
    }
    if (!ok) break;
  }
  // zip_fclose reports a CRC mismatch of the data read.
  if (zip_fclose(zf) != 0) ok = false;
  return ok;
}

// Where libzip writes an archive: a temporary file beside it, made, held in
// the list of the writes under way and moved into place as write_file's
// are, so that an engine made to end while it writes leaves nothing behind.
// libzip asks for the file's size first: "none" (0 bytes) makes it start a
// new archive without reading anything.
struct ArchiveOut {
  std::string target;
  TempFile temp;
  zip_error_t error;
};

zip_int64_t archive_out(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  auto* out = static_cast<ArchiveOut*>(state);
  switch (command) {
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                            ZIP_SOURCE_SUPPORTS, ZIP_SOURCE_BEGIN_WRITE, ZIP_SOURCE_COMMIT_WRITE,
                                            ZIP_SOURCE_ROLLBACK_WRITE, ZIP_SOURCE_WRITE, ZIP_SOURCE_SEEK_WRITE,
                                            ZIP_SOURCE_TELL_WRITE, ZIP_SOURCE_REMOVE, -1);
    case ZIP_SOURCE_STAT: {
      auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &out->error);
      if (!st) return -1;
      zip_stat_init(st);
      st->size = 0;
      st->valid |= ZIP_STAT_SIZE;
      return sizeof(zip_stat_t);
    }
    // Reading: there is nothing to read.
    case ZIP_SOURCE_OPEN:
    case ZIP_SOURCE_READ:
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_SEEK:
    case ZIP_SOURCE_TELL:
      return 0;
    case ZIP_SOURCE_BEGIN_WRITE: {
      struct stat st;
      const int mode = ::stat(out->target.c_str(), &st) == 0 ? (int)(st.st_mode & 07777) : -1;
      if (make_temp(out->target, mode, out->temp)) {
        out->temp.like_target = mode >= 0;
        return 0;
      }
      zip_error_set(&out->error, ZIP_ER_TMPOPEN, errno);
      return -1;
    }
    case ZIP_SOURCE_WRITE: {
      const char* p = static_cast<const char*>(data);
      zip_uint64_t left = length;
      while (left > 0) {
        const ssize_t n = ::write(out->temp.fd, p, size_t(left));
        if (n < 0) {
          if (errno == EINTR) continue;
          zip_error_set(&out->error, ZIP_ER_WRITE, errno);
          return -1;
        }
        p += n;
        left -= zip_uint64_t(n);
      }
      return zip_int64_t(length);
    }
    case ZIP_SOURCE_SEEK_WRITE: {
      auto* args = ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, data, length, &out->error);
      if (!args) return -1;
      if (::lseek(out->temp.fd, off_t(args->offset), args->whence) < 0) {
        zip_error_set(&out->error, ZIP_ER_SEEK, errno);
        return -1;
      }
      return 0;
    }
    case ZIP_SOURCE_TELL_WRITE: {
      const off_t at = ::lseek(out->temp.fd, 0, SEEK_CUR);
      if (at < 0) zip_error_set(&out->error, ZIP_ER_TELL, errno);
      return at < 0 ? -1 : zip_int64_t(at);
    }
    case ZIP_SOURCE_COMMIT_WRITE:
      // Not flushed to the disk: as before, a failed or interrupted write
      // leaves the old archive, at no flush's cost.
      if (commit_temp(out->temp, out->target, true, false)) return 0;
      zip_error_set(&out->error, ZIP_ER_RENAME, errno);
      return -1;
    case ZIP_SOURCE_ROLLBACK_WRITE:
      discard_temp(out->temp);
      return 0;
    case ZIP_SOURCE_REMOVE:
      // An archive without entries is written by write_empty_archive.
      zip_error_set(&out->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&out->error, data, length);
    case ZIP_SOURCE_FREE:
      if (out->temp.fd >= 0) discard_temp(out->temp);
      return 0;
    default:
      zip_error_set(&out->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

}  // namespace

int zip_decompress(const void* bytes, uint32_t count, vx::Array<char>& out, uint64_t max_out) {
  z_stream stream;
  std::memset(&stream, 0, sizeof stream);
  stream.next_in = static_cast<Bytef*>(const_cast<void*>(bytes));
  stream.avail_in = bytes ? count : 0;
  int status = inflateInit(&stream);
  if (status != Z_OK) return status;

  // Counted in 64 bits: the output array holds at most 2^32 - 1 bytes, and
  // the caller's limit is usually far below that.
  const uint64_t room = std::min<uint64_t>(max_out, uint64_t(UINT32_MAX) - out.size);
  uint64_t produced_total = 0;
  unsigned char chunk[kInflateChunk];
  do {
    stream.next_out = chunk;
    stream.avail_out = kInflateChunk;
    status = inflate(&stream, Z_NO_FLUSH);
    if (status >= Z_NEED_DICT || status < 0) break;
    uint32_t produced = kInflateChunk - stream.avail_out;
    if (produced > room - produced_total) {
      produced = uint32_t(room - produced_total);
      status = kZipTooLarge;
    }
    if (produced > 0) {
      // Appended after what the output holds, so an output that was not empty
      // on entry keeps its bytes instead of being overrun. An output that
      // cannot grow is the caller's to report, as zlib's own refusals are.
      const uint32_t old_size = out.size;
      if (!vx::array::try_resize(out, old_size + produced)) {
        status = kZipNoMemory;
        break;
      }
      std::memcpy(out.data + old_size, chunk, produced);
      produced_total += produced;
    }
  } while (status == Z_OK);
  inflateEnd(&stream);
  return status;
}

bool zip_path(const char* source, const char* archive, const vx::Array<const char*>* ignore) {
  if (!source || !archive) return false;
  if (!exists(source)) return false;
  if (!make_parent(archive)) return false;
  // The archive replaces a file; a pipe or a device is no place for one.
  unsigned type = 0;
  if (!is_regular(archive, nullptr, &type) && type != 0) {
    vexa::log::error("vexa / io / zip / `{}` is {}: no archive is written there\n", archive, node_kind(type));
    return false;
  }

  // The archive goes to a temporary file beside it, which takes the
  // archive's place only when whole (zip_close): a write that fails leaves
  // an archive that was there as it was.
  ArchiveOut out;
  out.target = archive;
  zip_error_init(&out.error);
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* destination = zip_source_function_create(archive_out, &out, &error);
  zip_t* za = destination ? zip_open_from_source(destination, ZIP_CREATE | ZIP_TRUNCATE, &error) : nullptr;
  zip_error_fini(&error);
  if (!za) {
    if (destination) zip_source_free(destination);
    zip_error_fini(&out.error);
    return false;
  }

  // Listed paths come back normalized; entry names are taken relative to the
  // source in the same form (a trailing '/' given by the caller is dropped).
  char* root = vexa::strings::normalize_path(source);
  if (!root) {
    zip_discard(za);
    return false;
  }
  size_t root_length = std::strlen(root);
  while (root_length > 1 && root[root_length - 1] == '/') root[--root_length] = 0;
  vx::Array<DirEntry> entries(vx::memory::default_allocator());
  list_directory(root, true, entries);
  std::free(root);

  const size_t prefix = root_length + 1;
  bool ok = true;
  uint32_t added = 0;
  for (uint32_t i = 0; i < entries.size && ok; ++i) {
    const DirEntry& e = entries[i];
    if (!e.is_file) continue;
    struct stat st;
    if (::stat(e.path, &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (std::strlen(e.path) <= prefix) continue;
    const char* name = e.path + prefix;
    bool skip = false;
    if (ignore) {
      for (uint32_t k = 0; k < ignore->size && !skip; ++k) {
        const char* pattern = (*ignore)[k];
        if (pattern && vexa::strings::wildcard_match(pattern, name)) skip = true;
      }
    }
    if (skip) continue;
    zip_source_t* src = zip_source_file(za, e.path, 0, -1);
    if (!src) {
      ok = false;
      break;
    }
    zip_int64_t index = zip_file_add(za, name, src, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(src);
      ok = false;
      break;
    }
    zip_set_file_compression(za, zip_uint64_t(index), ZIP_CM_DEFLATE, 9);
    ++added;
  }

  bool written = false;
  if (!ok) {
    zip_discard(za);
  } else if (added == 0) {
    zip_discard(za);
    written = write_empty_archive(archive);
  } else {
    written = zip_close(za) == 0 || (zip_discard(za), false);
  }
  zip_error_fini(&out.error);
  return written;
}

namespace {

// The parts of an entry name between its '/' separators, without empty and
// "." parts (names were checked for `..` parts before).
std::vector<std::string> name_parts(const char* name) {
  std::vector<std::string> parts;
  std::string part;
  for (const char* p = name;; ++p) {
    if (*p == '/' || *p == 0) {
      if (!part.empty() && part != ".") parts.push_back(part);
      part.clear();
      if (*p == 0) break;
    } else {
      part += *p;
    }
  }
  return parts;
}

// Opens the folder made of the first `count` parts below the open folder
// `root`, one part at a time and never through a symbolic link. With `made`,
// missing folders are created and their paths (relative to root) recorded in
// the order they were made. -1 when a part is a link, not a folder, or cannot
// be made or opened.
int open_folder(int root, const std::vector<std::string>& parts, size_t count, std::vector<std::string>* made) {
  int fd = ::fcntl(root, F_DUPFD_CLOEXEC, 0);
  std::string relative;
  for (size_t i = 0; i < count && fd >= 0; ++i) {
    relative += (i ? "/" : "") + parts[i];
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int next = ::openat(fd, parts[i].c_str(), flags);
    if (next < 0 && errno == ENOENT && made) {
      if (::mkdirat(fd, parts[i].c_str(), 0755) == 0) made->push_back(relative);
      next = ::openat(fd, parts[i].c_str(), flags);
    }
    const int error = errno;
    ::close(fd);
    fd = next;
    errno = error;
  }
  return fd;
}

// A file entry written under a temporary name in its folder, waiting to take
// its own name.
struct Pending {
  std::vector<std::string> folder;
  std::string temporary;
  std::string name;
  bool placed = false;
  // Its place in the list of the writes under way (see remove_write_temps).
  WriteTemp* cell = nullptr;
};

// Why a folder could not be opened, from the errno open_folder left.
const char* folder_failure() {
  if (errno == ELOOP) return "a symbolic link is in its way";
  if (errno == ENOTDIR) return "a file is in its way";
  return std::strerror(errno);
}

}  // namespace

bool zip_extract(const char* archive, const char* destination, uint64_t max_total) {
  if (!archive || !destination) return false;

  // Only a regular file is read as an archive.
  const int fd = open_regular(archive);
  if (fd < 0) return false;
  int error = 0;
  zip_t* za = zip_fdopen(fd, ZIP_RDONLY, &error);
  if (!za) {
    ::close(fd);
    return false;
  }

  const zip_int64_t count = zip_get_num_entries(za, 0);
  if (count <= 0) {
    make_directory(destination, 0755);
    zip_discard(za);
    return count == 0;
  }

  // Every name and the declared sizes are checked before anything is written,
  // so a hostile archive leaves no partial output behind.
  uint64_t declared = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(za, zip_uint64_t(i), 0);
    zip_uint32_t mode = 0;
    if (!entry_name_is_safe(name)) {
      vexa::log::error("vexa / io / zip / refusing `{}`: entry `{}` leaves the destination\n", archive,
                       name ? name : "");
      zip_discard(za);
      return false;
    }
    if (entry_is_symlink(za, zip_uint64_t(i), &mode)) {
      vexa::log::error("vexa / io / zip / refusing `{}`: entry `{}` is a symbolic link\n", archive, name);
      zip_discard(za);
      return false;
    }
    const size_t len = std::strlen(name);
    const bool is_dir = name[len - 1] == '/' || name[len - 1] == '\\';
    if (!is_dir && name_parts(name).empty()) {
      vexa::log::error("vexa / io / zip / refusing `{}`: entry `{}` names no file\n", archive, name);
      zip_discard(za);
      return false;
    }
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za, zip_uint64_t(i), 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE)) {
      if (st.size > max_total - declared) {
        vexa::log::error("vexa / io / zip / refusing `{}`: its entries hold more than {} bytes\n", archive,
                         max_total);
        zip_discard(za);
        return false;
      }
      declared += st.size;
    }
  }

  struct stat before;
  const bool made_destination = ::lstat(destination, &before) != 0;
  make_directory(destination, 0755);
  const int root = ::open(destination, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) {
    zip_discard(za);
    return false;
  }

  const std::string stamp = std::to_string(::getpid());
  std::vector<std::string> made;
  std::vector<Pending> pending;
  uint64_t total = 0;
  bool ok = true;
  for (zip_int64_t i = 0; i < count && ok; ++i) {
    const char* name = zip_get_name(za, zip_uint64_t(i), 0);
    const size_t len = std::strlen(name);
    const bool is_dir = name[len - 1] == '/' || name[len - 1] == '\\';
    std::vector<std::string> parts = name_parts(name);
    const int folder = open_folder(root, parts, is_dir ? parts.size() : parts.size() - 1, &made);
    if (folder < 0) {
      vexa::log::error("vexa / io / zip / `{}`: entry `{}` cannot be written, {}\n", archive, name, folder_failure());
      ok = false;
      break;
    }
    if (is_dir) {
      ::close(folder);
      continue;
    }
    Pending file;
    file.name = parts.back();
    parts.pop_back();
    file.folder = std::move(parts);
    file.temporary = ".vexa-extract-" + stamp + "-" + std::to_string(i);
    struct stat st;
    if (::fstatat(folder, file.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        (S_ISLNK(st.st_mode) || S_ISDIR(st.st_mode))) {
      vexa::log::error("vexa / io / zip / `{}`: entry `{}` would replace a {}\n", archive, name,
                       S_ISLNK(st.st_mode) ? "symbolic link" : "folder");
      ::close(folder);
      ok = false;
      break;
    }
    std::string temporary_path = destination;
    for (const std::string& part : file.folder) temporary_path += "/" + part;
    temporary_path += "/" + file.temporary;
    file.cell = hold_write_temp(temporary_path);
    // Only the permission bits: never setuid, setgid or sticky. An entry
    // with a mode of its own is readable by its owner alone until it has
    // that mode, before its first byte; others are made 0644 less the umask.
    zip_uint32_t mode = 0;
    entry_is_symlink(za, zip_uint64_t(i), &mode);
    mode &= 0777;
    const int fd = ::openat(folder, file.temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            mode != 0 ? 0600 : 0644);
    ::close(folder);
    if (fd < 0) {
      let_go_write_temp(file.cell);
      ok = false;
      break;
    }
    pending.push_back(file);
    ok = mode == 0 || ::fchmod(fd, mode) == 0;
    bool too_large = false;
    if (ok) ok = write_entry(za, zip_uint64_t(i), fd, max_total, total, too_large);
    if (too_large)
      vexa::log::error("vexa / io / zip / `{}` holds more than {} bytes, nothing is extracted\n", archive, max_total);
    if (::close(fd) != 0) ok = false;
  }
  zip_discard(za);

  // Every entry is whole. Each file takes its name once none of them meets
  // anything but a file in its place (a later entry may have made a folder
  // where an earlier one is a file); the names are taken in archive order.
  for (int step = 0; step < 2 && ok; ++step) {
    for (size_t k = 0; k < pending.size() && ok; ++k) {
      Pending& file = pending[k];
      const int folder = open_folder(root, file.folder, file.folder.size(), nullptr);
      struct stat st;
      if (folder < 0 || (::fstatat(folder, file.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode))) {
        vexa::log::error("vexa / io / zip / `{}`: `{}` cannot take its place, something that is no file is there\n",
                         archive, file.name);
        ok = false;
      } else if (step == 1) {
        if (::renameat(folder, file.temporary.c_str(), folder, file.name.c_str()) == 0) {
          file.placed = true;
          let_go_write_temp(file.cell);
        } else {
          vexa::log::error("vexa / io / zip / `{}`: `{}` cannot take its place: {}\n", archive, file.name,
                           std::strerror(errno));
          ok = false;
        }
      }
      if (folder >= 0) ::close(folder);
    }
  }

  if (!ok) {
    for (const Pending& file : pending) {
      if (file.placed) continue;
      const int folder = open_folder(root, file.folder, file.folder.size(), nullptr);
      if (folder >= 0) {
        ::unlinkat(folder, file.temporary.c_str(), 0);
        ::close(folder);
      }
      let_go_write_temp(file.cell);
    }
    // Folders this extraction made, deepest first; a folder still holding
    // anything stays.
    for (auto it = made.rbegin(); it != made.rend(); ++it) ::unlinkat(root, it->c_str(), AT_REMOVEDIR);
  }
  ::close(root);
  if (!ok && made_destination) ::rmdir(destination);
  return ok;
}

}  // namespace vexa::io

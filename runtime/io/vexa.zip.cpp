#include "io/vexa.zip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "io/vexa.io.h"
#include "io/vexa.strings.h"
#include "vexa.log.h"
#include "vx/array.h"
#include "vx/memory.h"

namespace vexa::io {

namespace {

constexpr uint32_t kInflateChunk = 1024;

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
// empty folder still gets a valid (empty) archive.
bool write_empty_archive(const char* archive) {
  static const unsigned char kEmpty[22] = {0x50, 0x4b, 0x05, 0x06};
  FILE* f = std::fopen(archive, "wb");
  if (!f) return false;
  bool ok = std::fwrite(kEmpty, 1, sizeof kEmpty, f) == sizeof kEmpty;
  ok = (std::fclose(f) == 0) && ok;
  return ok;
}

bool write_entry(zip_t* za, zip_uint64_t index, const char* target) {
  zip_file_t* zf = zip_fopen_index(za, index, 0);
  if (!zf) return false;
  // O_NOFOLLOW: an existing link at the target is never written through.
  int fd = ::open(target, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    zip_fclose(zf);
    return false;
  }
  bool ok = true;
  char buffer[16384];
  for (;;) {
    zip_int64_t n = zip_fread(zf, buffer, sizeof buffer);
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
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
  if (::close(fd) != 0) ok = false;
  // zip_fclose reports a CRC mismatch of the data read.
  if (zip_fclose(zf) != 0) ok = false;
  return ok;
}

}  // namespace

int zip_decompress(const void* bytes, uint32_t count, vx::Array<char>& out) {
  z_stream stream;
  std::memset(&stream, 0, sizeof stream);
  stream.next_in = static_cast<Bytef*>(const_cast<void*>(bytes));
  stream.avail_in = bytes ? count : 0;
  int status = inflateInit(&stream);
  if (status != Z_OK) return status;

  unsigned char chunk[kInflateChunk];
  do {
    stream.next_out = chunk;
    stream.avail_out = kInflateChunk;
    const uLong before = stream.total_out;
    status = inflate(&stream, Z_NO_FLUSH);
    if (status >= Z_NEED_DICT || status < 0) break;
    const uint32_t produced = uint32_t(stream.total_out - before);
    if (produced > 0) {
      // Appended after what the output holds, so an output that was not empty
      // on entry keeps its bytes instead of being overrun.
      const uint32_t old_size = out.size;
      vx::array::resize(out, old_size + produced);
      std::memcpy(out.data + old_size, chunk, produced);
    }
  } while (status == Z_OK);
  inflateEnd(&stream);
  return status;
}

bool zip_path(const char* source, const char* archive, const vx::Array<const char*>* ignore) {
  if (!source || !archive) return false;
  if (!exists(source)) return false;
  if (!make_parent(archive)) return false;

  // Creates or empties the archive file.
  FILE* f = std::fopen(archive, "wb");
  if (!f) return false;
  std::fclose(f);

  int error = 0;
  zip_t* za = zip_open(archive, ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!za) return false;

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

  if (!ok) {
    zip_discard(za);
    return false;
  }
  if (added == 0) {
    zip_discard(za);
    return write_empty_archive(archive);
  }
  return zip_close(za) == 0 || (zip_discard(za), false);
}

bool zip_extract(const char* archive, const char* destination) {
  if (!archive || !destination) return false;
  make_directory(destination, 0755);

  int error = 0;
  zip_t* za = zip_open(archive, ZIP_RDONLY, &error);
  if (!za) return false;

  const zip_int64_t count = zip_get_num_entries(za, 0);
  if (count <= 0) {
    zip_discard(za);
    return count == 0;
  }

  // Every name is checked before anything is written, so a hostile archive
  // leaves no partial output behind.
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
  }

  bool ok = true;
  for (zip_int64_t i = 0; i < count && ok; ++i) {
    const char* name = zip_get_name(za, zip_uint64_t(i), 0);
    char* target = vexa::strings::path_join(destination, name);
    if (!target) {
      ok = false;
      break;
    }
    const size_t len = std::strlen(name);
    const bool is_dir = len > 0 && (name[len - 1] == '/' || name[len - 1] == '\\');
    if (!make_parent(target)) {
      ok = false;
    } else if (is_dir) {
      ok = make_directory(target, 0755) == 0;
    } else {
      ok = write_entry(za, zip_uint64_t(i), target);
      zip_uint32_t mode = 0;
      entry_is_symlink(za, zip_uint64_t(i), &mode);
      // Only the permission bits: never setuid, setgid or sticky.
      if (ok && (mode & 0777) != 0) ::chmod(target, mode & 0777);
    }
    std::free(target);
  }
  zip_discard(za);
  return ok;
}

}  // namespace vexa::io

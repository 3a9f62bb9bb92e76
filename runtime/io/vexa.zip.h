#pragma once
// Zip archives and zlib streams: inflating a zlib stream held in memory,
// writing a zip archive of a folder's files, and extracting a zip archive into
// a folder.

#include <cstdint>

namespace vx {
template <typename T> struct Array;
}

namespace vexa::io {

// zlib status values as the inflater reports them.
constexpr int kZipStreamEnd = 1;  // the stream ended properly

// Inflates a zlib stream (zlib header and checksum expected). `out` should be
// empty; every byte produced is appended to it, also on failure. Returns the
// inflater's last status: 1 when the stream ended properly, 2 (a dictionary is
// needed) or a negative zlib status on failure.
int zip_decompress(const void* bytes, uint32_t count, vx::Array<char>& out);

// Writes a zip archive of the folder's files (recursively; dot-names, empty
// folders and anything that is not a regular file are left out) at the
// highest compression. Entry names are the paths relative to `source`.
// Entries whose relative name matches one of the wildcard patterns of
// `ignore` (may be null) are skipped. True when the archive was written and
// closed.
bool zip_path(const char* source, const char* archive, const vx::Array<const char*>* ignore = nullptr);

// Extracts every entry of the archive below `destination` (created when
// missing). An archive holding an entry that would land outside the
// destination (a `..` part, an absolute name) or a symbolic link is refused
// as a whole, before anything is written. Permission bits stored with an entry
// are applied (never setuid, setgid or sticky). True when every entry was
// extracted (also for an archive without entries).
bool zip_extract(const char* archive, const char* destination);

}  // namespace vexa::io

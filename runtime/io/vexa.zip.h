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
constexpr int kZipNoMemory = -4;  // memory was refused (zlib's Z_MEM_ERROR)
// The output would have grown past its limit (not a zlib status).
constexpr int kZipTooLarge = -100;

// The most bytes one inflation or one extraction writes unless the caller
// allows more: a small input can inflate a thousandfold.
constexpr uint64_t kZipMaxOutput = uint64_t(256) << 20;

// Inflates a zlib stream (zlib header and checksum expected). `out` should be
// empty; every byte produced is appended to it, also on failure. Returns the
// inflater's last status: 1 when the stream ended properly, 2 (a dictionary is
// needed) or a negative zlib status on failure, kZipTooLarge when the stream
// would produce more than `max_out` bytes (or more than the array can hold):
// the output then holds the first bytes, up to the limit. kZipNoMemory when
// the output's storage could not grow (or zlib's own memory was refused): the
// output then holds the bytes before.
int zip_decompress(const void* bytes, uint32_t count, vx::Array<char>& out, uint64_t max_out = kZipMaxOutput);

// Writes a zip archive of the folder's files (recursively; dot-names, empty
// folders and anything that is not a regular file are left out) at the
// highest compression. Entry names are the paths relative to `source`.
// Entries whose relative name matches one of the wildcard patterns of
// `ignore` (may be null) are skipped. True when the archive was written and
// closed.
bool zip_path(const char* source, const char* archive, const vx::Array<const char*>* ignore = nullptr);

// Extracts every entry of the archive below `destination` (created when
// missing). An archive holding an entry that would land outside the
// destination (a `..` part, an absolute name) or a symbolic link, or whose
// entries declare more than `max_total` bytes together, is refused as a
// whole, before anything is written. Nothing is written through a symbolic
// link or over a folder already inside the destination. Entries are written
// to temporary files that take their names only once every entry has been
// read whole within `max_total` bytes: a failed extraction removes what it
// wrote and leaves files already there as they were. Permission bits stored
// with an entry are applied (never setuid, setgid or sticky). True when every
// entry was extracted (also for an archive without entries).
bool zip_extract(const char* archive, const char* destination, uint64_t max_total = kZipMaxOutput);

}  // namespace vexa::io

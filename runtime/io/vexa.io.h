#pragma once
// File-system and environment helpers. Every function takes and returns UTF-8
// text. Returned strings are fresh allocations from the process heap (release
// them with free()) unless a function says otherwise. Failures are results
// (false, null, non-zero), never exceptions. Any thread may call these; the
// working folder and the environment are the process's.
//
// Paths that are empty or not valid UTF-8 are refused by every query, as if
// they did not exist.

#include <cstddef>
#include <cstdint>
#include <string>

#include "vx/array.h"
#include "vx/pages.h"

namespace vexa::io {

// One entry of a folder listing. Path, name and extension are UTF-8,
// normalized (see vexa::strings::normalize_path) and NUL-terminated.
struct DirEntry {
  char path[4096];
  char name[256];
  char extension[256];  // text after the name's last '.', empty without one
  std::uint8_t is_file;
  std::uint8_t is_directory;
};

// UTF-8 to UTF-16 (strict). Null for an empty text or invalid UTF-8.
char16_t* utf8_to_wide(const char* text);
// UTF-16 (`length` code units) to UTF-8 (strict: an unpaired surrogate fails).
// A copy of "" when the first unit is NUL; null on failure.
char* wide_to_utf8(const char16_t* text, std::size_t length);

bool exists(const char* path);
// Modification time in seconds since 1970, 0 when the path cannot be queried.
std::int64_t modified_time(const char* path);
bool is_directory(const char* path);
// True when the path itself is a symbolic link, whatever it points to (a
// dangling link included).
bool is_link(const char* path);

// Appends the folder's entries to `out`: folders first, then files, each group
// sorted by name (byte order, case-sensitive); names beginning with '.' are left
// out unless `dot_names` ("." and ".." always are). With `recurse`, a folder's
// contents follow its entry directly. Symbolic links are listed by what they
// point to but never descended into. False when the folder cannot be listed
// (nothing appended then).
bool list_directory(const char* path, bool recurse, vx::Array<DirEntry>& out, bool dot_names = false);

// The calls that take regular files only (reading or hashing a file whole,
// copying it, an archive, a plug-in) find out what a path names through
// these two: a FIFO's opening would wait for a writer, a device's bytes may
// never end and a folder has none. `type` (optional) receives the file type
// bits of what the path names, links followed (S_IFREG, S_IFIFO, ...; 0 when
// it names nothing that can be examined), `size` (optional) the size the
// file says it has.
//
// Whether the path names a regular file (examined, not opened).
bool is_regular(const char* path, std::int64_t* size = nullptr, unsigned* type = nullptr);
// Opens a regular file for reading without waiting on what the path names:
// the descriptor, or -1 when the path cannot be opened or names anything but
// a regular file.
int open_regular(const char* path, std::int64_t* size = nullptr, unsigned* type = nullptr);
// How a refusal names a node that is not a regular file ("a FIFO", "a
// folder", ...), from its file type bits.
const char* node_kind(unsigned type);
// Reads up to `count` bytes of an open file into `buffer`, going on after
// short reads and interruptions: the count read (less only at the file's end),
// or -1 on a read error.
std::int64_t read_up_to(int fd, void* buffer, std::size_t count);
// Reads the rest of an open file, after the bytes its size promised, to its
// end: system files say they hold 0 bytes (or a page) and hold what they
// hold. True with `tail` holding those bytes (empty when the file ended where
// its size said); false on a read error, or with errno EFBIG when more than
// `max` bytes follow.
bool read_rest(int fd, std::string& tail, std::size_t max);

// The whole file plus a terminating NUL; `out_length` (optional) excludes the
// NUL. Null on failure.
char* read_file(const char* path, std::size_t* out_length = nullptr);

// A whole file read by load_file: its bytes plus a terminating NUL.
struct LoadedFile {
  char* data = nullptr;
  std::size_t size = 0;        // the file's bytes, without the NUL
  vx::pages::Mapping pages;    // the memory of a large file
};
// Files from this size on are read into memory mapped straight from the
// system with huge-page advice: filling fresh memory then faults once per
// 2 MiB instead of once per 4 KiB page, which is most of the cost of reading
// a large file (a game's parcel) in a fresh process.
inline constexpr std::size_t kLoadedFilePagesFrom = vx::pages::kHugePageSize;
// Reads the whole file as read_file does, into a heap block or, for a large
// file, a page mapping. False, with `out` empty, on failure.
bool load_file(const char* path, LoadedFile& out);
// Frees what load_file read; the file becomes empty. An empty one is ignored.
void unload_file(LoadedFile& file);
// Replaces the file with exactly these bytes. The bytes go to a temporary file
// in the same folder which then takes the file's place, so the file is written
// whole or not at all. True when the whole block was written; a count of 0
// leaves an empty file and returns false. With `sync` the bytes reach the disk
// before the file takes its new content (a power cut then leaves the old file
// or the new one); without it the replacement is still whole against a failed
// or interrupted write, at no flush's cost. A symbolic link is written
// through: the file it leads to is replaced (made when the link dangles). A
// pipe or a device is written in place (see write_node), and so is a file
// that one of the process's own descriptors has open when the path leads to
// that descriptor (/dev/stdout, /dev/fd/N, /proc/self/fd/N: a shell's
// redirection): the bytes go into it at the descriptor's own position, the
// file is never replaced or emptied (true when every byte was written, also
// of nothing).
//
// The temporary file is readable by its owner alone until it has the file's
// mode (a new file's: 0666 less the umask), which it has before its first
// byte. A file that no rename can replace (mounted by itself: a container's
// bind-mounted settings file) is written in place instead, and is then not
// whole should the process be killed meanwhile.
//
// The temporary file has a name of its own for each write (see
// write_temp_path), made anew (O_EXCL), so no file already there, a writer of
// the same path at the same time or a leftover of another user, stands in the
// way, and a target of any name length can be written; no lock is taken, so
// file systems without locks serve as well. It is removed when the write
// fails, and when the process is made to end while it writes (see
// remove_write_temps); only a process killed outright (SIGKILL) leaves it
// behind. A write that fails logs the path and the reason.
bool write_file(const char* path, const void* bytes, std::size_t count, bool sync = true);
// How long opening a FIFO waits for a process to open its other end before
// the opening is refused (or, for a reader, the FIFO reads as ended).
inline constexpr int kFifoOpenWaitMs = 2000;
// Opens a path with open(2) `flags` without waiting on it (O_NONBLOCK, which
// the descriptor keeps): a FIFO opened for writing waits up to
// kFifoOpenWaitMs for a process to open it for reading, then fails with
// ENXIO. The descriptor, or -1 with errno set.
int open_waiting(const char* path, int flags, unsigned mode = 0666);
// Whether `fd`, a FIFO opened for reading, may still get its first writer: a
// named FIFO does until a process opens it for writing, while a pipe reached
// through a path (/dev/stdin) has had its writers from its start.
bool awaits_writer(int fd);
// Reads and writes of a descriptor opened without waiting (a pipe or a
// device), going on until `count` bytes have moved. While a process holds
// the other end, each wait for it to give or take bytes lasts as long as it
// takes; an end that has gone answers at once: the count moved, short at the
// end of the stream (no process holds its other end), on an error (a reader
// that has gone: EPIPE) or when the engine is ending on a signal (the waits
// look for that every kEndCheckMs, so that the frame loop gets control back
// and ends in order). For a reader of a FIFO, `awaiting_writer` (optional,
// see awaits_writer) says that no writer has come yet: a read then waits up
// to kFifoOpenWaitMs for one, and clears it once one came or that wait ran
// out. The reason of a short count is logged naming `name` (a reader gone
// only with `log_reader_gone`: for a caller whose readers leave as a matter
// of course, the short count says enough).
inline constexpr int kEndCheckMs = 100;
std::size_t read_waiting(int fd, void* buffer, std::size_t count, const char* name,
                         bool* awaiting_writer = nullptr);
std::size_t write_waiting(int fd, const void* bytes, std::size_t count, const char* name,
                          bool log_reader_gone = true);
// Writes the bytes to a pipe or a device in place (opened as open_waiting
// does: a FIFO that no process opens for reading is refused, logged), as
// write_waiting does. True when every byte was written (of nothing: when the
// node could be opened for writing).
bool write_node(const char* path, const void* bytes, std::size_t count);
// The number of the process's own descriptor that `path` leads to through
// links (/dev/stdout, /dev/fd/N, /proc/self/fd/N), or -1.
int own_descriptor(const char* path);
// A fresh path for a temporary file beside `target`, in its folder: ".vx",
// 16 random hexadecimal digits, ".tmp" (23 bytes, whatever the length of the
// target's name). The file is to be made with O_EXCL, and another name taken
// when one is there already.
std::string write_temp_path(const std::string& target);
// Whether a file name (without its folder) has the form of write_temp_path's
// names: the temporary files that write_file, the copies and vexa-pack write
// before their rename.
bool is_write_temp_name(const char* name);
// Removes the temporary files of the writes under way, with calls that are
// safe in a signal handler: the end of a process that cannot wait for them
// (see vexa::runtime::signals) leaves no temporary file behind. Every
// writer of whole files (write_file, the copies, the archives written and
// extracted) puts its temporary files in this one list.
void remove_write_temps();
// A temporary file's place in that list.
struct WriteTemp;
// Puts `path` in the list, before the file is made, so that no moment goes
// by in which it exists unknown. Null when no memory is left for it (the
// file then only misses the removal at a forced end).
WriteTemp* hold_write_temp(const std::string& path);
// Takes the path out of the list once the file took its name or was
// removed. Null is ignored.
void let_go_write_temp(WriteTemp* temp);

// A temporary file being written beside its target, which takes the
// target's place once whole; or, with `in_place`, an unnamed one in memory
// whose bytes are written into the target itself.
struct TempFile {
  int fd = -1;
  WriteTemp* cell = nullptr;
  std::string path;
  bool in_place = false;
  int mode = -1;  // given once the last byte is written; -1: as it was made
  // Replacing an existing file: commit_temp first gives the temporary file
  // that file's owner and group (where permitted) and its access ACL.
  bool like_target = false;
};
// Makes a temporary file beside `target` for writing (see write_temp_path):
// a new file of a fresh name, never a link or a node already there, held in
// the list of remove_write_temps. With a negative `mode` it is made as any
// new file is (0666, less the umask or as the folder's default ACL says).
// Otherwise it is readable by its owner alone until commit_temp gives it
// `mode` (permission and special bits) after its last byte. Where the
// folder may not be written (EROFS, EACCES) but `target` is an existing file
// that may be, the temporary file is an unnamed one in memory (`in_place`).
// False with errno set when none can be made (for a target that cannot be
// written in place, the folder's reason).
bool make_temp(const std::string& target, int mode, TempFile& temp);
// Closes the finished temporary file (its bytes on the disk first with
// `sync`, so that a power cut leaves the old file or the new one, never an
// empty one) and moves it into place; without `overwrite` an existing target
// is left alone and the move fails. Closed before the move: a file system
// that reports a failed write only at the close (NFS) never puts a short file
// in place. One that replaces a file (`like_target`) takes that file's
// owner and group where the writer may give them (failing that, the
// writer's own) and its access ACL before its mode: a save leaves a file
// shared with named users, or owned by another, as it was. A target that no
// rename can replace (a file mounted by itself, EBUSY, or one on another
// file system, EXDEV) and one whose temporary file is `in_place` take the bytes in place and keep their own mode: room for the
// new length is reserved before an old byte is touched, so such a target
// holds the new bytes whole or keeps the old ones, and a second end request
// waits for the write (see vexa::runtime::signals::hold_end). On failure the
// temporary file is removed and errno says why.
bool commit_temp(TempFile& temp, const std::string& target, bool overwrite, bool sync);
// Removes the temporary file (closed first); errno stays as it was.
void discard_temp(TempFile& temp);
// Tests look at a temporary file when it is made, just before its first
// byte is written and once it is whole with its mode given, before it takes
// its place (its mode at each moment); and at a target written in place once
// its first new bytes are in. Null, the default, for none.
enum class TempStage { made, filling, whole, in_place };
using TempWatch = void (*)(int fd, TempStage stage);
void set_temp_watch(TempWatch watch);
// Creates the folder and its missing parents; 0 on success or when it exists.
int make_directory(const char* path, unsigned mode = 0755);
// Deletes a file or symbolic link, or a folder with everything listed in it.
// Links inside a folder are removed, never followed. True on full success.
bool delete_path(const char* path);
// Creates the destination's folder and copies the file (whole or not at all),
// refusing an existing destination unless `overwrite`.
bool copy_file(const char* from, const char* to, bool overwrite);
// Copies a file, or a folder tree (given normalized, without a trailing '/')
// into the destination folder, which is created even when the tree is empty.
// Symbolic links inside the tree are copied as links, never followed.
bool copy_path(const char* from, const char* to, bool overwrite);
// Moves a file or folder to a new name on the same file system in one step
// (a rename), refusing an existing destination. True when it moved.
bool rename_path(const char* from, const char* to);

// The platform name; constant text, not to be freed.
const char* os();
// $HOME, or "." when it is unset.
char* home_directory();
// The working folder, as the platform writes it (not normalized).
char* cwd();
// 0 on success, -1 on failure.
int set_cwd(const char* path);
// The executable's folder with a trailing '/', as SDL reports it. Null when
// it cannot be had.
char* app_directory();
// The per-user preferences folder for the pair (created when missing),
// normalized. Null when there is none, and for a name that is not a plain
// folder name (see prefs_name_is_safe): such a name would make folders
// outside the preferences root.
char* prefs_directory(const char* organisation, const char* application);
// Whether an organisation or application name names one folder below the
// preferences root: no '/' or '\\', and not "." or "..".
bool prefs_name_is_safe(const char* name);

// The variable's value; null when unset or empty.
char* env_get(const char* name);
// Set / remove a variable of this process. True on success.
bool env_set(const char* name, const char* value);
bool env_unset(const char* name);
// Appends a folder to this process's search path (PATH). Nothing outside the
// running process changes. False when there is no PATH, or the folder is empty
// or holds the list separator ':'.
bool env_path_add(const char* folder);

}  // namespace vexa::io

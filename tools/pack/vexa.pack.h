#pragma once
// The packing library: writers for the compiled formats the engine reads, so
// that tests and the sample game are built from real bytes. The engine itself
// never writes these formats.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::pack {

using Bytes = std::vector<uint8_t>;

// Little-endian byte writer.
struct ByteWriter {
  Bytes bytes;

  size_t size() const { return bytes.size(); }
  void u8(uint8_t v) { bytes.push_back(v); }
  void u16(uint16_t v) { put(&v, 2); }
  void i16(int16_t v) { put(&v, 2); }
  void u32(uint32_t v) { put(&v, 4); }
  void i32(int32_t v) { put(&v, 4); }
  void u64(uint64_t v) { put(&v, 8); }
  void i64(int64_t v) { put(&v, 8); }
  void f32(float v) { put(&v, 4); }
  void f64(double v) { put(&v, 8); }
  void raw(const void* data, size_t length) { put(data, length); }
  void raw(std::string_view text) { put(text.data(), text.size()); }
  void raw(const Bytes& b) { put(b.data(), b.size()); }
  // Zero bytes up to the next multiple of `alignment` (counted from the start).
  void pad_to(size_t alignment);
  // Overwrites a u64 written earlier at `offset`.
  void patch_u64(size_t offset, uint64_t v);
  void patch_u32(size_t offset, uint32_t v);

 private:
  void put(const void* data, size_t length);
};

// Zero bytes after a field of `length` bytes up to a multiple of 4 of the
// length (readers count the pad from the length, not from the position).
void write_pad(ByteWriter& w, uint64_t length);
// Text stored as u32 length, the bytes (scrambled with the parcel pad when
// asked), then zero bytes to a multiple of 4.
void write_text32(ByteWriter& w, std::string_view text, bool scrambled);
// Text stored as u64 length, the plain bytes, then zero bytes to a multiple of 4.
void write_text64(ByteWriter& w, std::string_view text);

// Item type numbers of asset parcels.
enum class AssetType : int16_t {
  bytes = 1, script = 2, shaders = 3, image = 4, material_basis = 5, material = 6, scene = 7,
  render_pipeline = 8, input = 10, settings = 11, prototype = 12, anim = 13, mesh = 14, ui = 16,
  tiles = 17, modifier = 18, material_input = 19, physics = 20, atlas = 21,
};

struct Item {
  uint32_t id = 0;  // ID32 of the item's name
  AssetType type = AssetType::bytes;
  Bytes payload;    // plain bytes; script payloads are scrambled by the writer
};

struct Name {
  uint32_t id = 0;
  std::string text;
};

// An asset parcel (`VEXA`, names, items, payloads).
Bytes write_asset_parcel(const std::vector<Name>& names, const std::vector<Item>& items);

// The start-up parcel: `VEXA`, the release parcel, the scrambled entry and
// renderer script names, the settings item id, names and items.
struct EntryParcel {
  Bytes release_parcel;  // a `VEXAPRCR` parcel (see write_release_parcel)
  std::string entry_script;
  std::string renderer_script;
  uint32_t settings_item_id = 0;
  std::vector<Name> names;
  std::vector<Item> items;
};
Bytes write_entry_parcel(const EntryParcel& parcel);

// A release parcel holding no database cache, no types and no final list.
Bytes write_empty_release_parcel();

// Whether flock(2) failing with `error` says that the file system has no
// locks (NFS without its lock service: ENOLCK; an emulation that locks only
// files open for writing: EBADF; EOPNOTSUPP, EINVAL): a pack then goes on
// without its output folder's lock, as it could not run at all otherwise.
bool folder_lock_unsupported(int error);

// Writes bytes to a file whole: to a temporary name first, then renamed.
// The temporary file is one of the pack's temporary paths meanwhile.
bool write_file(const std::string& path, const Bytes& bytes);

// The files of one pack: each written whole to a temporary file of its own
// beside it (see vexa::io::write_temp_path) first, then all of them renamed
// into place, with the end signals
// held over the renames. The file that starts the output (`starts`, the entry
// parcel) is taken away before the others are renamed and renamed last, so
// that however the process ends (a signal, SIGKILL, a crash) the folder holds
// the previous files whole, the new ones whole, or no file that starts: never
// a new starting file beside files of another pack. False with the reason in
// `error` (the temporary files removed); a failure while renaming can leave
// the folder without its starting file.
struct OutputFile {
  std::string path;
  const Bytes* bytes = nullptr;
};
bool write_files_together(const std::vector<OutputFile>& files, const std::string& starts, std::string& error);
// Called before each step of write_files_together, numbered from 0: each
// temporary file written, the starting file taken away, each rename. Tests
// stop a pack there; null (the default) calls nothing.
using WriteStepHook = void (*)(int step);
void set_write_step_hook(WriteStepHook hook);

// The temporary files and folders of a pack under way. A path is added before
// it is made and dropped once it is gone (or renamed into place); while
// remove_temp_paths_on_end_signals is in force, SIGTERM, SIGINT or SIGHUP
// (each unless the process was started with it ignored, which stays so;
// the call unblocks them on its thread) removes every path still held (latest first; a folder with the files left
// in it) and ends the process by the signal's default action. Between
// hold_end_signals and release_end_signals such a signal waits, on whichever
// thread it arrives: the release then acts on it. temp_path_add answers false
// (and holds nothing) for a path too long for its cell or when every cell is
// taken.
bool temp_path_add(const std::string& path);
void temp_path_drop(const std::string& path);
void remove_temp_paths_on_end_signals();
void hold_end_signals();
void release_end_signals();
// Makes a folder from a mkdtemp pattern and adds it to the temporary paths,
// with no signal between the two; empty when it cannot be made.
std::string make_temp_folder(std::string pattern);

// The most bytes of one file that the packer reads.
constexpr uint64_t kMaxReadFileBytes = 1ull << 30;
// Reads a whole file, as the packer reads every file it takes in: only a
// regular file (not a device, a pipe or a folder, which could be read for
// ever or block) of at most kMaxReadFileBytes. The file is opened once,
// without waiting, and the open file is examined and read to its end (at most
// the bound and one byte more): a file swapped for a pipe is refused and a
// file that grows is read whole, or refused past the bound, never cut. False
// with the reason, naming the file, in `error`.
bool read_file(const std::string& path, Bytes& out, std::string& error);

// How deeply the arrays and objects of a JSON text nest (brackets inside
// strings are not counted), read without building anything, so that a text
// nested past what a reader can hold is refused before it is parsed. Counting
// stops at `limit` + 1.
size_t json_nesting(std::string_view text, size_t limit);

}  // namespace vexa::pack

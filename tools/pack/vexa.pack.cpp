#include "tools/pack/vexa.pack.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "assets/vexa.assets.pad.h"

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

bool write_file(const std::string& path, const Bytes& bytes) {
  const std::string tmp = path + ".tmp";
  FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) return false;
  const bool wrote = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  const bool closed = std::fclose(f) == 0;
  if (!wrote || !closed || std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::remove(tmp.c_str());
    return false;
  }
  return true;
}

bool read_file(const std::string& path, Bytes& out, std::string& error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (ec || !fs::exists(status)) {
    error = "cannot read " + path + ": no such file";
    return false;
  }
  if (!fs::is_regular_file(status)) {
    error = path + " is not a regular file (a device, a pipe or a folder): refused";
    return false;
  }
  const uintmax_t size = fs::file_size(path, ec);
  if (ec || size > kMaxReadFileBytes) {
    error = path + " is larger than " + std::to_string(kMaxReadFileBytes) +
            " bytes, the most the packer reads of one file: refused";
    return false;
  }
  // Exactly the size found: a file that grows meanwhile is not read on.
  std::ifstream in(path, std::ios::binary);
  out.assign((size_t)size, 0);
  if (!in || !in.read(reinterpret_cast<char*>(out.data()), (std::streamsize)size)) {
    out.clear();
    error = "cannot read " + path;
    return false;
  }
  return true;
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

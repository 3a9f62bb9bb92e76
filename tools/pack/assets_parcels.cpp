#include "tools/pack/assets_parcels.h"

namespace vexa::pack {

Bytes write_asset_db(const std::vector<DbRecord>& records) {
  ByteWriter w;
  w.raw("ASDB");
  w.u32(static_cast<uint32_t>(records.size()));
  for (const auto& r : records) {
    w.u32(r.folder ? 1 : 0);
    write_text64(w, r.id);
    write_text64(w, r.ext);
    write_text64(w, r.asset);
    write_text64(w, r.subtype);
    write_text64(w, r.prefix);
    write_text64(w, r.uuid);
    w.u32(static_cast<uint32_t>(r.tags.size()));
    for (const auto& tag : r.tags) write_text64(w, tag);
  }
  return std::move(w.bytes);
}

Bytes write_release_parcel(const ReleaseParcel& parcel) {
  ByteWriter w;
  w.raw("VEXAPRCR");
  w.u64(parcel.database.size());
  w.raw(parcel.database);
  write_pad(w, parcel.database.size());
  w.u64(parcel.types.size());
  for (const auto& type : parcel.types) {
    write_text64(w, type.name);
    w.i64(static_cast<int64_t>(type.block.size()));
    if (!type.block.empty()) {
      w.raw(type.block);
      write_pad(w, type.block.size());
    }
    w.u64(type.artifacts.size());
    for (const auto& a : type.artifacts) {
      write_text64(w, a.name);
      w.u64(a.data.size());
      w.raw(a.data);
      write_pad(w, a.data.size());
    }
  }
  w.u64(parcel.final_list.size());
  for (const auto& f : parcel.final_list) {
    write_text64(w, f.name);
    w.u64(f.data.size());
    w.raw(f.data);
  }
  return std::move(w.bytes);
}

Bytes write_dev_parcel(const DevParcel& parcel) {
  ByteWriter w;
  w.raw("VEXAPRCD");
  w.u64(parcel.types.size());
  for (const auto& type : parcel.types) {
    write_text64(w, type.name);
    w.u32(static_cast<uint32_t>(type.block_path.size()));
    if (!type.block_path.empty()) {
      w.raw(type.block_path);
      write_pad(w, type.block_path.size());
    }
    w.u64(type.artifacts.size());
    for (const auto& a : type.artifacts) {
      write_text64(w, a.name);
      write_text64(w, a.path);
    }
  }
  w.u64(parcel.scripts.size());
  for (const auto& s : parcel.scripts) {
    write_text64(w, s.name);
    write_text64(w, s.path);
  }
  return std::move(w.bytes);
}

}  // namespace vexa::pack

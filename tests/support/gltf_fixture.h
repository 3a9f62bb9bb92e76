#pragma once
// A small glTF 2.0 model made at test time: one node (translated by `offset`)
// holding a quad of four vertices (positions, normals, texture coordinates)
// drawn as two triangles through 16-bit indices. Written as `.gltf` JSON with
// its buffer in a file beside it (or any URI the test names), or as `.glb`.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace vexa::test {

struct GltfQuad {
  float offset[3] = {0, 0, 0};
  // The mode of the primitive (4 triangles, 6 triangle fan, ...).
  int mode = 4;
  // An index value written in place of the last index (to name a missing vertex).
  int last_index = 2;
  std::string extra_top_level;  // e.g. "\"extensionsRequired\":[\"KHR_draco_mesh_compression\"],"
};

// The buffer: 4 positions, 4 normals, 4 uvs (all f32), then 6 u16 indices.
inline std::vector<uint8_t> gltf_quad_buffer(const GltfQuad& q) {
  const float positions[12] = {0, 0, 0, 2, 0, 0, 2, 1, 0, 0, 1, 0};
  const float normals[12] = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
  const float uvs[8] = {0, 0, 1, 0, 1, 1, 0, 1};
  const uint16_t indices[6] = {0, 1, 2, 0, 2, (uint16_t)q.last_index};
  std::vector<uint8_t> out(sizeof positions + sizeof normals + sizeof uvs + sizeof indices);
  uint8_t* p = out.data();
  std::memcpy(p, positions, sizeof positions), p += sizeof positions;
  std::memcpy(p, normals, sizeof normals), p += sizeof normals;
  std::memcpy(p, uvs, sizeof uvs), p += sizeof uvs;
  std::memcpy(p, indices, sizeof indices);
  return out;
}

// The JSON; `uri` empty leaves the buffer's URI out (a `.glb`'s own chunk).
inline std::string gltf_quad_json(const GltfQuad& q, const std::string& uri) {
  const std::string buffer = uri.empty() ? "{\"byteLength\":140}" : "{\"byteLength\":140,\"uri\":\"" + uri + "\"}";
  return "{" + q.extra_top_level +
         "\"asset\":{\"version\":\"2.0\"},\"scene\":0,\"scenes\":[{\"nodes\":[0]}],"
         "\"nodes\":[{\"mesh\":0,\"translation\":[" +
         std::to_string(q.offset[0]) + "," + std::to_string(q.offset[1]) + "," + std::to_string(q.offset[2]) +
         "]}],"
         "\"meshes\":[{\"name\":\"quad\",\"primitives\":[{\"attributes\":{\"POSITION\":0,\"NORMAL\":1,"
         "\"TEXCOORD_0\":2},\"indices\":3,\"mode\":" +
         std::to_string(q.mode) +
         "}]}],"
         "\"accessors\":["
         "{\"bufferView\":0,\"componentType\":5126,\"count\":4,\"type\":\"VEC3\",\"min\":[0,0,0],\"max\":[2,1,0]},"
         "{\"bufferView\":1,\"componentType\":5126,\"count\":4,\"type\":\"VEC3\"},"
         "{\"bufferView\":2,\"componentType\":5126,\"count\":4,\"type\":\"VEC2\"},"
         "{\"bufferView\":3,\"componentType\":5123,\"count\":6,\"type\":\"SCALAR\"}],"
         "\"bufferViews\":["
         "{\"buffer\":0,\"byteOffset\":0,\"byteLength\":48},"
         "{\"buffer\":0,\"byteOffset\":48,\"byteLength\":48},"
         "{\"buffer\":0,\"byteOffset\":96,\"byteLength\":32},"
         "{\"buffer\":0,\"byteOffset\":128,\"byteLength\":12}],"
         "\"buffers\":[" +
         buffer + "]}";
}

inline std::vector<uint8_t> gltf_quad_glb(const GltfQuad& q) {
  std::string json = gltf_quad_json(q, "");
  while (json.size() % 4) json += ' ';
  std::vector<uint8_t> bin = gltf_quad_buffer(q);
  while (bin.size() % 4) bin.push_back(0);
  std::vector<uint8_t> out;
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back((uint8_t)(v >> (8 * i)));
  };
  out.insert(out.end(), {'g', 'l', 'T', 'F'});
  u32(2);
  u32((uint32_t)(12 + 8 + json.size() + 8 + bin.size()));
  u32((uint32_t)json.size());
  u32(0x4E4F534A);  // JSON
  out.insert(out.end(), json.begin(), json.end());
  u32((uint32_t)bin.size());
  u32(0x004E4942);  // BIN
  out.insert(out.end(), bin.begin(), bin.end());
  return out;
}

}  // namespace vexa::test

#pragma once
// Mesh assets: the `VEXAMESH` writer and the glTF 2.0 reader that turns a
// `.gltf` or `.glb` file into one.
//
// What of glTF is read: the default scene (or every root node when the file
// names none), its node hierarchy with each node's matrix or translation,
// rotation and scale baked into the vertices, and of each mesh primitive the
// attributes POSITION (three floats), NORMAL (three floats), TEXCOORD_0 (two
// floats, or normalized unsigned bytes or shorts) and COLOR_0 (three or four
// floats, or normalized unsigned bytes or shorts), and its indices (unsigned
// bytes, shorts or ints). Every primitive of every node becomes one element
// of level 0, drawn with the mesh's default material (element material 0).
// Vertex slots: 0 position (three f32), 1 normal (three f32), 2 texture
// coordinates (two f32), 3 colour (four f32); slot 12 is left to the
// instance transform.
//
// What is refused (the file does not pack, with the reason): required
// extensions, sparse accessors, the primitive modes line loop and triangle
// fan, a primitive without POSITION, attributes of other component types,
// accessors that leave their buffer view or buffer, indices that name a
// vertex beyond the primitive's, more than 32 primitives, a node reached
// twice (a scene's nodes form a tree), JSON whose arrays and objects nest
// deeper than 256 levels (refused before it is parsed), and external
// buffers outside the folder the glTF file is in (absolute paths and `..`
// included). A buffer or image given as a base64 data URI is decoded once,
// straight into its bytes. What is not read: materials and textures (images are never
// decoded), cameras, lights, skins, animations, morph targets and every
// other attribute.

#include <cstdint>
#include <string>
#include <vector>

#include "tools/pack/vexa.pack.h"

namespace vexa::pack {

struct MeshBufferText {
  uint32_t format = 15;  // the renderer's attribute type: 13..16 are one to four f32
  uint32_t slot = 0;
  Bytes data;
};

struct MeshElementText {
  uint32_t material = 0;   // material asset id; 0: the mesh's default material
  uint32_t primitive = 3;  // 0 points, 1 lines, 2 line strip, 3 triangles, 4 triangle strip
  int32_t stencil_a = 0, stencil_b = 0;
  int32_t count = 0;       // vertices drawn, or indices when indexed
  uint32_t index_type = 0; // 0 none, 1 16-bit, 2 32-bit
  Bytes indices;
  std::vector<MeshBufferText> buffers;
  double centre[3] = {0, 0, 0};
  double half_extents[3] = {0, 0, 0};
};

struct MeshLevelText {
  int32_t value = 0;
  std::vector<MeshElementText> elements;
};

// The `VEXAMESH` bytes of the levels.
Bytes write_mesh(const std::vector<MeshLevelText>& levels);

// Reads a glTF 2.0 file (`binary`: a `.glb`) whose external buffers lie in
// `folder` and writes its mesh. False with the reason in `error`.
bool gltf_to_mesh(const Bytes& file, bool binary, const std::string& folder, Bytes& out, std::string& error);

}  // namespace vexa::pack

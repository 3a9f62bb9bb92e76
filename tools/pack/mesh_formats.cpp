// The `VEXAMESH` writer and the glTF 2.0 reader (Debian's tinygltf library).

#include "tools/pack/mesh_formats.h"

#include <tiny_gltf.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <string_view>

namespace vexa::pack {

namespace fs = std::filesystem;

Bytes write_mesh(const std::vector<MeshLevelText>& levels) {
  ByteWriter w;
  w.raw("VEXAMESH");
  w.i32((int32_t)levels.size());
  for (const MeshLevelText& level : levels) {
    w.i32(level.value);
    w.i32((int32_t)level.elements.size());
    for (const MeshElementText& e : level.elements) {
      w.u32(e.material);
      w.u32(e.primitive);
      w.i32(e.stencil_a);
      w.i32(e.stencil_b);
      w.i32(e.count);
      w.u32(e.index_type);
      if (e.index_type != 0) {
        w.i32((int32_t)e.indices.size());
        w.raw(e.indices);
      }
      w.i32((int32_t)e.buffers.size());
      for (const MeshBufferText& b : e.buffers) {
        w.u32(b.format);
        w.u32(b.slot);
        w.i32((int32_t)b.data.size());
        w.raw(b.data);
      }
      for (double c : e.centre) w.f64(c);
      for (double h : e.half_extents) w.f64(h);
    }
  }
  return std::move(w.bytes);
}

namespace {

// External buffers are read only from the glTF file's own folder or below;
// data URIs, decoded before the JSON is parsed, are served by the names that
// stand in for them in the text.
struct Folder {
  fs::path root;
  std::map<std::string, std::vector<unsigned char>> decoded;  // full path -> bytes
};

bool inside(const Folder& folder, const std::string& path, fs::path& out) {
  std::error_code ec;
  const fs::path p = fs::weakly_canonical(fs::path(path), ec);
  if (ec) return false;
  auto r = folder.root.begin();
  auto q = p.begin();
  for (; r != folder.root.end(); ++r, ++q)
    if (q == p.end() || *q != *r) return false;
  out = p;
  return true;
}

// Existence is answered for any path, so that a buffer outside the folder is
// refused by name when it is read rather than reported missing.
bool file_exists(const std::string& path, void* user) {
  if (static_cast<Folder*>(user)->decoded.count(path)) return true;
  std::error_code ec;
  return fs::is_regular_file(fs::path(path), ec);
}

std::string expand_path(const std::string& path, void*) { return path; }

bool read_buffer_file(std::vector<unsigned char>* out, std::string* err, const std::string& path, void* user) {
  Folder& folder = *static_cast<Folder*>(user);
  const auto decoded = folder.decoded.find(path);
  if (decoded != folder.decoded.end()) {
    // Handed over, not copied: each stand-in name is read once.
    out->swap(decoded->second);
    folder.decoded.erase(decoded);
    return true;
  }
  fs::path p;
  if (!inside(folder, path, p)) {
    if (err) *err += "the buffer `" + path + "` lies outside the glTF file's folder\n";
    return false;
  }
  std::string error;
  if (!read_file(p.string(), *out, error)) {
    if (err) *err += error + "\n";
    return false;
  }
  return true;
}

bool write_file(std::string* err, const std::string&, const std::vector<unsigned char>&, void*) {
  if (err) *err += "writing is not done here\n";
  return false;
}

// Images are kept undecoded: materials and textures are not read.
bool skip_image(tinygltf::Image*, const int, std::string*, std::string*, int, int, const unsigned char*, int, void*) {
  return true;
}

// The deepest nesting of arrays and objects read; deeper JSON is refused
// before it is parsed (the JSON parser and the glTF reader go one call deeper
// per level).
constexpr size_t kMaxJsonNesting = 256;

// The media types of the data URIs the glTF reader decodes.
constexpr const char* kDataUriTypes[] = {"application/octet-stream", "application/gltf-buffer", "image/jpeg",
                                         "image/png", "image/bmp", "image/gif", "text/plain"};

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Decodes the base64 text of a JSON string (an escaped "\/" is a '/') straight
// into `out`; false for anything that is not base64.
bool decode_base64(std::string_view text, std::vector<unsigned char>& out) {
  out.clear();
  out.reserve(text.size() / 4 * 3 + 3);
  uint32_t bits = 0;
  int held = 0;
  size_t padding = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\\') {
      if (i + 1 >= text.size() || text[i + 1] != '/') return false;
      c = text[++i];
    }
    if (c == '=') {
      ++padding;
      continue;
    }
    const int v = base64_value(c);
    if (v < 0 || padding) return false;
    bits = (bits << 6) | (uint32_t)v;
    held += 6;
    if (held >= 8) {
      held -= 8;
      out.push_back((unsigned char)(bits >> held));
    }
  }
  return padding <= 2 && !out.empty();
}

// The JSON text with each data URI of a `uri` member replaced by a stand-in
// file name whose bytes, decoded here once, wait in `folder`: the glTF reader
// would otherwise hold the URI's text several times over (parsed, copied,
// cut and decoded) for one buffer.
std::string take_data_uris(std::string_view json, Folder& folder) {
  std::string out;
  size_t copied = 0;
  bool after_uri_key = false;
  for (size_t i = 0; i < json.size(); ++i) {
    if (json[i] != '"') {
      if (json[i] != ' ' && json[i] != '\t' && json[i] != '\n' && json[i] != '\r' && json[i] != ':')
        after_uri_key = false;
      continue;
    }
    size_t end = i + 1;
    while (end < json.size() && json[end] != '"') end += json[end] == '\\' ? 2 : 1;
    if (end >= json.size()) break;
    const std::string_view value = json.substr(i + 1, end - i - 1);
    size_t next = end + 1;
    while (next < json.size() && (json[next] == ' ' || json[next] == '\t' || json[next] == '\n' || json[next] == '\r'))
      ++next;
    const bool key = next < json.size() && json[next] == ':';
    if (!key && after_uri_key && value.substr(0, 5) == "data:") {
      for (const char* type : kDataUriTypes) {
        const std::string head = std::string("data:") + type + ";base64,";
        if (value.substr(0, head.size()) != head) continue;
        std::vector<unsigned char> bytes;
        if (!decode_base64(value.substr(head.size()), bytes)) break;  // left to the glTF reader as it is
        // The stand-in name starts with byte 1 (written in JSON as an escape),
        // which no file name of a glTF file has.
        const std::string number = std::to_string(folder.decoded.size());
        folder.decoded[folder.root.string() + "/\x01" "data-uri-" + number] = std::move(bytes);
        out.append(json.substr(copied, i + 1 - copied));
        out += "\\u0001data-uri-" + number;
        copied = end;
        break;
      }
    }
    after_uri_key = key && value == "uri";
    i = end;
  }
  if (copied == 0) return std::string();
  out.append(json.substr(copied));
  return out;
}

struct Matrix {
  double m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};  // column-major
};

Matrix multiply(const Matrix& a, const Matrix& b) {
  Matrix r;
  for (int c = 0; c < 4; ++c)
    for (int row = 0; row < 4; ++row) {
      double s = 0;
      for (int k = 0; k < 4; ++k) s += a.m[k * 4 + row] * b.m[c * 4 + k];
      r.m[c * 4 + row] = s;
    }
  return r;
}

Matrix local_matrix(const tinygltf::Node& n) {
  Matrix m;
  if (n.matrix.size() == 16) {
    for (int i = 0; i < 16; ++i) m.m[i] = n.matrix[i];
    return m;
  }
  double t[3] = {0, 0, 0}, q[4] = {0, 0, 0, 1}, s[3] = {1, 1, 1};
  if (n.translation.size() == 3) for (int i = 0; i < 3; ++i) t[i] = n.translation[i];
  if (n.rotation.size() == 4) for (int i = 0; i < 4; ++i) q[i] = n.rotation[i];
  if (n.scale.size() == 3) for (int i = 0; i < 3; ++i) s[i] = n.scale[i];
  const double x = q[0], y = q[1], z = q[2], w = q[3];
  const double r[9] = {1 - 2 * (y * y + z * z), 2 * (x * y + z * w),     2 * (x * z - y * w),
                       2 * (x * y - z * w),     1 - 2 * (x * x + z * z), 2 * (y * z + x * w),
                       2 * (x * z + y * w),     2 * (y * z - x * w),     1 - 2 * (x * x + y * y)};
  for (int c = 0; c < 3; ++c)
    for (int row = 0; row < 3; ++row) m.m[c * 4 + row] = r[c * 3 + row] * s[c];
  m.m[12] = t[0], m.m[13] = t[1], m.m[14] = t[2];
  return m;
}

struct Converter {
  const tinygltf::Model& model;
  std::string& error;
  MeshLevelText level;

  bool fail(const std::string& why) {
    if (error.empty()) error = why;
    return false;
  }

  // The bytes of element i of an accessor, after every bound is checked.
  struct View {
    const unsigned char* base = nullptr;
    size_t stride = 0;
    size_t count = 0;
    int components = 0;
    int component_type = 0;
    bool normalized = false;
    const unsigned char* at(size_t i) const { return base + i * stride; }
  };

  bool view_of(int index, const char* what, View& out) {
    if (index < 0 || (size_t)index >= model.accessors.size()) return fail(std::string(what) + ": no such accessor");
    const tinygltf::Accessor& a = model.accessors[(size_t)index];
    if (a.sparse.isSparse) return fail(std::string(what) + ": sparse accessors are not read");
    if (a.bufferView < 0 || (size_t)a.bufferView >= model.bufferViews.size())
      return fail(std::string(what) + ": an accessor without a buffer view");
    const tinygltf::BufferView& bv = model.bufferViews[(size_t)a.bufferView];
    if (bv.buffer < 0 || (size_t)bv.buffer >= model.buffers.size())
      return fail(std::string(what) + ": a buffer view without a buffer");
    const tinygltf::Buffer& buffer = model.buffers[(size_t)bv.buffer];
    const int components = tinygltf::GetNumComponentsInType((uint32_t)a.type);
    const int size = tinygltf::GetComponentSizeInBytes((uint32_t)a.componentType);
    if (components <= 0 || size <= 0) return fail(std::string(what) + ": an accessor of an unknown type");
    const size_t element = (size_t)components * (size_t)size;
    const size_t stride = bv.byteStride ? bv.byteStride : element;
    if (stride < element) return fail(std::string(what) + ": a buffer view stride shorter than its elements");
    if (bv.byteOffset > buffer.data.size() || bv.byteLength > buffer.data.size() - bv.byteOffset)
      return fail(std::string(what) + ": a buffer view leaves its buffer");
    if (a.count == 0) return fail(std::string(what) + ": an empty accessor");
    const size_t need = a.byteOffset + (a.count - 1) * stride + element;
    if (a.byteOffset > bv.byteLength || a.count > bv.byteLength || need > bv.byteLength)
      return fail(std::string(what) + ": an accessor leaves its buffer view");
    out.base = buffer.data.data() + bv.byteOffset + a.byteOffset;
    out.stride = stride;
    out.count = a.count;
    out.components = components;
    out.component_type = a.componentType;
    out.normalized = a.normalized;
    return true;
  }

  // Reads component c of element i as a float; normalized integers become 0..1.
  static float component(const View& v, size_t i, int c) {
    const unsigned char* p = v.at(i);
    switch (v.component_type) {
      case TINYGLTF_COMPONENT_TYPE_FLOAT: {
        float f;
        std::memcpy(&f, p + 4 * c, 4);
        return f;
      }
      case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: return (float)p[c] / 255.0f;
      case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
        uint16_t s;
        std::memcpy(&s, p + 2 * c, 2);
        return (float)s / 65535.0f;
      }
      default: return 0;
    }
  }

  bool floats_or_normalized(const View& v) const {
    return v.component_type == TINYGLTF_COMPONENT_TYPE_FLOAT ||
           (v.normalized && (v.component_type == TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE ||
                             v.component_type == TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT));
  }

  static void put(Bytes& out, float f) {
    const size_t at = out.size();
    out.resize(at + 4);
    std::memcpy(out.data() + at, &f, 4);
  }

  bool primitive(const tinygltf::Primitive& p, const Matrix& world, const std::string& where) {
    static const int kModes[7] = {0, 1, -1, 2, 3, 4, -1};  // glTF mode -> engine primitive
    if (p.mode < 0 || p.mode > 6 || kModes[p.mode] < 0)
      return fail(where + ": line loops and triangle fans are not read");
    const auto pos = p.attributes.find("POSITION");
    if (pos == p.attributes.end()) return fail(where + ": a primitive without POSITION");
    View positions;
    if (!view_of(pos->second, "POSITION", positions)) return false;
    if (positions.components != 3 || positions.component_type != TINYGLTF_COMPONENT_TYPE_FLOAT)
      return fail(where + ": POSITION must be three floats");
    if (positions.count > (size_t)std::numeric_limits<int32_t>::max() / 16)
      return fail(where + ": too many vertices");
    const size_t n = positions.count;
    MeshElementText e;
    e.primitive = (uint32_t)kModes[p.mode];

    // Positions, baked into the node's world space, and their box.
    MeshBufferText position{15, 0, {}};
    double lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
    for (size_t i = 0; i < n; ++i) {
      const double x = component(positions, i, 0), y = component(positions, i, 1), z = component(positions, i, 2);
      double out[3];
      for (int r = 0; r < 3; ++r) out[r] = world.m[r] * x + world.m[4 + r] * y + world.m[8 + r] * z + world.m[12 + r];
      for (int r = 0; r < 3; ++r) {
        if (!std::isfinite(out[r])) return fail(where + ": a position is not a finite number");
        lo[r] = std::fmin(lo[r], out[r]);
        hi[r] = std::fmax(hi[r], out[r]);
        put(position.data, (float)out[r]);
      }
    }
    for (int r = 0; r < 3; ++r) {
      e.centre[r] = (lo[r] + hi[r]) * 0.5;
      e.half_extents[r] = (hi[r] - lo[r]) * 0.5;
    }
    e.buffers.push_back(std::move(position));

    // Normals through the inverse transpose of the node's 3 x 3 part.
    const double* m = world.m;
    const double det = m[0] * (m[5] * m[10] - m[9] * m[6]) - m[4] * (m[1] * m[10] - m[9] * m[2]) +
                       m[8] * (m[1] * m[6] - m[5] * m[2]);
    const auto normal = p.attributes.find("NORMAL");
    if (normal != p.attributes.end()) {
      View v;
      if (!view_of(normal->second, "NORMAL", v)) return false;
      if (v.components != 3 || v.component_type != TINYGLTF_COMPONENT_TYPE_FLOAT || v.count != n)
        return fail(where + ": NORMAL must be three floats per vertex");
      // The inverse transpose of the 3 x 3 part, up to a positive factor: the
      // cofactor matrix (det x inverse transpose) times the sign of det. The
      // length is normalized away; the sign is not: a mirroring node (det < 0)
      // would otherwise turn every normal round, while its triangles' winding
      // is flipped back below, so that each normal keeps to its face's front.
      // Row r, column c of the cofactor matrix is the 2 x 2 determinant of
      // the other rows and columns, taken cyclically (which gives the sign).
      const auto a = [m](int row, int col) { return m[col * 4 + row]; };
      const double s = det < 0 ? -1.0 : 1.0;
      double c[3][3];
      for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col) {
          const int r1 = (row + 1) % 3, r2 = (row + 2) % 3, c1 = (col + 1) % 3, c2 = (col + 2) % 3;
          c[row][col] = s * (a(r1, c1) * a(r2, c2) - a(r1, c2) * a(r2, c1));
        }
      MeshBufferText out{15, 1, {}};
      for (size_t i = 0; i < n; ++i) {
        const double x = component(v, i, 0), y = component(v, i, 1), z = component(v, i, 2);
        double t[3];
        for (int row = 0; row < 3; ++row) t[row] = c[row][0] * x + c[row][1] * y + c[row][2] * z;
        const double len = std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
        for (double& k : t) put(out.data, (float)(len > 0 && std::isfinite(len) ? k / len : 0.0));
      }
      e.buffers.push_back(std::move(out));
    }
    const auto uv = p.attributes.find("TEXCOORD_0");
    if (uv != p.attributes.end()) {
      View v;
      if (!view_of(uv->second, "TEXCOORD_0", v)) return false;
      if (v.components != 2 || !floats_or_normalized(v) || v.count != n)
        return fail(where + ": TEXCOORD_0 must be two floats or normalized unsigned integers per vertex");
      MeshBufferText out{14, 2, {}};
      for (size_t i = 0; i < n; ++i)
        for (int k = 0; k < 2; ++k) put(out.data, component(v, i, k));
      e.buffers.push_back(std::move(out));
    }
    const auto color = p.attributes.find("COLOR_0");
    if (color != p.attributes.end()) {
      View v;
      if (!view_of(color->second, "COLOR_0", v)) return false;
      if ((v.components != 3 && v.components != 4) || !floats_or_normalized(v) || v.count != n)
        return fail(where + ": COLOR_0 must be three or four floats or normalized unsigned integers per vertex");
      MeshBufferText out{16, 3, {}};
      for (size_t i = 0; i < n; ++i)
        for (int k = 0; k < 4; ++k) put(out.data, k < v.components ? component(v, i, k) : 1.0f);
      e.buffers.push_back(std::move(out));
    }

    if (p.indices >= 0) {
      View v;
      if (!view_of(p.indices, "indices", v)) return false;
      if (v.components != 1) return fail(where + ": indices must be scalars");
      if (v.count > (size_t)std::numeric_limits<int32_t>::max() / 4) return fail(where + ": too many indices");
      std::vector<uint32_t> indices(v.count);
      for (size_t i = 0; i < v.count; ++i) {
        const unsigned char* q = v.at(i);
        switch (v.component_type) {
          case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: indices[i] = q[0]; break;
          case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
            uint16_t s;
            std::memcpy(&s, q, 2);
            indices[i] = s;
            break;
          }
          case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: std::memcpy(&indices[i], q, 4); break;
          default: return fail(where + ": indices must be unsigned bytes, shorts or ints");
        }
        if (indices[i] >= n) return fail(where + ": an index names a vertex the primitive does not have");
      }
      // A mirroring node turns triangles inside out: their winding is flipped
      // back (a list's triangles each swap two corners; a strip starts one
      // index later, behind a degenerate triangle, so every triangle's
      // corners alternate the other way).
      if (det < 0 && e.primitive == 3)
        for (size_t i = 0; i + 2 < indices.size(); i += 3) std::swap(indices[i + 1], indices[i + 2]);
      if (det < 0 && e.primitive == 4 && !indices.empty()) indices.insert(indices.begin(), indices[0]);
      const bool wide = n > 0xFFFF;
      e.index_type = wide ? 2 : 1;
      for (uint32_t i : indices) {
        if (wide) {
          const size_t at = e.indices.size();
          e.indices.resize(at + 4);
          std::memcpy(e.indices.data() + at, &i, 4);
        } else {
          const uint16_t s = (uint16_t)i;
          const size_t at = e.indices.size();
          e.indices.resize(at + 2);
          std::memcpy(e.indices.data() + at, &s, 2);
        }
      }
      e.count = (int32_t)indices.size();
    } else {
      e.count = (int32_t)n;
      // The same flips for vertices drawn in order, applied to every
      // attribute's vertices alike.
      if (det < 0 && n > 0 && (e.primitive == 3 || e.primitive == 4)) {
        for (MeshBufferText& b : e.buffers) {
          const size_t stride = b.data.size() / n;
          if (e.primitive == 3) {
            for (size_t i = 0; i + 2 < n; i += 3)
              std::swap_ranges(b.data.begin() + (ptrdiff_t)((i + 1) * stride),
                               b.data.begin() + (ptrdiff_t)((i + 2) * stride),
                               b.data.begin() + (ptrdiff_t)((i + 2) * stride));
          } else {
            const std::vector<uint8_t> first(b.data.begin(), b.data.begin() + (ptrdiff_t)stride);
            b.data.insert(b.data.begin(), first.begin(), first.end());
          }
        }
        if (e.primitive == 4) e.count = (int32_t)(n + 1);
      }
    }
    if (level.elements.size() >= 32) return fail("more than 32 primitives: a mesh level holds at most 32 elements");
    level.elements.push_back(std::move(e));
    return true;
  }

  // Nodes already reached: a scene's nodes form a tree, so each is reached
  // once, which also bounds the nodes visited by the node count.
  std::vector<bool> reached;

  bool node(int index, const Matrix& parent, int depth) {
    if (index < 0 || (size_t)index >= model.nodes.size()) return fail("a scene names a node that does not exist");
    if (depth > 64) return fail("the node hierarchy is deeper than 64 levels or has a cycle");
    if (reached[(size_t)index])
      return fail("node " + std::to_string(index) +
                  " is reached twice (a shared child or a cycle); a scene's nodes must form a tree");
    reached[(size_t)index] = true;
    const tinygltf::Node& n = model.nodes[(size_t)index];
    const Matrix world = multiply(parent, local_matrix(n));
    if (n.mesh >= 0) {
      if ((size_t)n.mesh >= model.meshes.size()) return fail("a node names a mesh that does not exist");
      const tinygltf::Mesh& mesh = model.meshes[(size_t)n.mesh];
      for (size_t p = 0; p < mesh.primitives.size(); ++p)
        if (!primitive(mesh.primitives[p], world, "mesh `" + mesh.name + "` primitive " + std::to_string(p)))
          return false;
    }
    for (int child : n.children)
      if (!node(child, world, depth + 1)) return false;
    return true;
  }

  bool run() {
    if (!model.extensionsRequired.empty())
      return fail("the file requires the extension `" + model.extensionsRequired[0] + "`, which is not read");
    std::vector<int> roots;
    if (!model.scenes.empty()) {
      const size_t scene = model.defaultScene >= 0 && (size_t)model.defaultScene < model.scenes.size()
                               ? (size_t)model.defaultScene
                               : 0;
      roots = model.scenes[scene].nodes;
    } else {
      std::vector<bool> child(model.nodes.size(), false);
      for (const tinygltf::Node& n : model.nodes)
        for (int c : n.children)
          if (c >= 0 && (size_t)c < child.size()) child[(size_t)c] = true;
      for (size_t i = 0; i < model.nodes.size(); ++i)
        if (!child[i]) roots.push_back((int)i);
    }
    reached.assign(model.nodes.size(), false);
    for (int r : roots)
      if (!node(r, Matrix{}, 0)) return false;
    if (level.elements.empty()) return fail("the scene draws no mesh");
    return true;
  }
};

}  // namespace

bool gltf_to_mesh(const Bytes& file, bool binary, const std::string& folder, Bytes& out, std::string& error) {
  error.clear();
  if (file.size() > std::numeric_limits<unsigned int>::max()) {
    error = "the file is larger than 4 GiB";
    return false;
  }
  std::error_code ec;
  Folder root{fs::weakly_canonical(fs::path(folder.empty() ? "." : folder), ec)};
  if (ec) {
    error = "cannot resolve the folder " + folder;
    return false;
  }
  // The JSON: the whole file, or a binary file's first chunk (a binary file
  // too short for one is left to the glTF reader to refuse).
  std::string_view json;
  size_t json_at = 0;
  if (!binary) {
    json = std::string_view(reinterpret_cast<const char*>(file.data()), file.size());
  } else if (file.size() >= 20) {
    uint32_t length = 0;
    std::memcpy(&length, file.data() + 12, 4);
    json_at = 20;
    json = std::string_view(reinterpret_cast<const char*>(file.data()) + 20,
                            std::min<size_t>(length, file.size() - 20));
  }
  if (json_nesting(json, kMaxJsonNesting) > kMaxJsonNesting) {
    error = "the JSON nests arrays and objects deeper than " + std::to_string(kMaxJsonNesting) +
            " levels, the most that is read";
    return false;
  }
  const std::string replaced = take_data_uris(json, root);
  // A binary file whose JSON lost its data URIs is put together again
  // around the shorter JSON chunk (padded with spaces to 4 bytes).
  Bytes rebuilt;
  if (binary && !replaced.empty()) {
    std::string chunk = replaced;
    while (chunk.size() % 4) chunk += ' ';
    const size_t rest = json_at + json.size();
    ByteWriter w;
    w.raw(file.data(), 8);
    w.u32((uint32_t)(12 + 8 + chunk.size() + (file.size() - rest)));
    w.u32((uint32_t)chunk.size());
    w.raw(file.data() + 16, 4);
    w.raw(chunk);
    w.raw(file.data() + rest, file.size() - rest);
    rebuilt = std::move(w.bytes);
  }
  tinygltf::TinyGLTF loader;
  loader.SetImageLoader(skip_image, nullptr);
  loader.SetFsCallbacks(tinygltf::FsCallbacks{file_exists, expand_path, read_buffer_file, write_file, &root});
  tinygltf::Model model;
  std::string err, warn;
  const std::string base = root.root.string();
  const Bytes& glb = rebuilt.empty() ? file : rebuilt;
  const bool loaded =
      binary ? loader.LoadBinaryFromMemory(&model, &err, &warn, glb.data(), (unsigned int)glb.size(), base)
      : replaced.empty()
          ? loader.LoadASCIIFromString(&model, &err, &warn, reinterpret_cast<const char*>(file.data()),
                                       (unsigned int)file.size(), base)
          : loader.LoadASCIIFromString(&model, &err, &warn, replaced.data(), (unsigned int)replaced.size(), base);
  if (!loaded) {
    while (!err.empty() && err.back() == '\n') err.pop_back();
    error = err.empty() ? "not a glTF 2.0 file" : err;
    return false;
  }
  Converter c{model, error, {}, {}};
  if (!c.run()) return false;
  out = write_mesh({c.level});
  return true;
}

}  // namespace vexa::pack

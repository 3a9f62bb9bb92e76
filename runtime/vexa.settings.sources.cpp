// Settings from the binary settings item and from `vx` text.

#include "vexa.settings.sources.h"

#include "io/vexa.io.h"
#include "io/vexa.strings.h"
#include "vexa.bytereader.h"
#include "vexa.log.h"
#include "vexa.names.h"
#include "vexa.settings.h"
#include "vx.h"
#include "vx/assert.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

namespace vexa::settings {
namespace {

constexpr char kMagic[8] = {'V', 'O', 'V', 'I', 'D', 'U', 'D', 'E'};

// Checks the pointer and the magic and logs why an item is refused. No bytes
// at all is the caller's fault (every asset has bytes) and is also reported
// through the assertion report, without stopping; bytes without the magic
// come from outside (a parcel's or a file's item) and are refused with the
// logged line alone.
bool check_item(u64 id, const void* bytes, u64 length) {
  if (!bytes) {
    vexa::debug_assert(__FILE__, __LINE__, "bytes != nullptr", nullptr);
    vexa::log::error("vexa / settings / item `{}` has no bytes\n", id);
    return false;
  }
  if (length < 12 || std::memcmp(bytes, kMagic, 8) != 0) {
    vexa::log::error("vexa / settings / item `{}` is not a settings item ({} bytes)\n", id, length);
    return false;
  }
  return true;
}

// One entry as read from an item.
struct Entry {
  u32 key = 0;
  u8 type = 0;
  const u8* value = nullptr;  // the value bytes (for strings: the text)
  u32 text_length = 0;
};

enum class Step { ok, overrun, bad_type };

// Reads the entry at the cursor and moves past it.
Step read_entry(ByteReader& r, Entry& e) {
  u32 type = 0;
  if (!r.read(e.key) || !r.read(type)) return Step::overrun;
  e.type = (u8)(type & 0xFF);
  u64 size = 0;
  switch (e.type) {
    case kBool: size = 4; break;
    case kNumber: size = 8; break;
    case kFloat2: size = 16; break;
    case kFloat3: size = 24; break;
    case kFloat4: size = 32; break;
    case kString: {
      if (!r.read(e.text_length)) return Step::overrun;
      size = ((u64)e.text_length + 3) / 4 * 4;
      break;
    }
    default:
      return Step::bad_type;
  }
  if (!r.has(size)) return Step::overrun;
  e.value = r.cursor();
  r.skip(size);
  return Step::ok;
}

f64 f64_at(const u8* p, u32 index) {
  f64 v;
  std::memcpy(&v, p + index * 8, 8);
  return v;
}

// Walks the item, handing each entry to `apply`; stops at a bad entry.
template <typename F>
bool walk(u64 id, const void* bytes, u64 length, F&& apply) {
  if (!check_item(id, bytes, length)) return false;
  ByteReader r(bytes, length);
  r.skip(8);
  i32 count = 0;
  r.read(count);
  for (i32 i = 0; i < count; ++i) {
    Entry e;
    const u64 at = r.offset;
    const Step s = read_entry(r, e);
    if (s == Step::bad_type) {
      vexa::log::error(":todo: unhandled value type: {}\n", (int)e.type);
      return false;
    }
    if (s == Step::overrun) {
      vexa::log::error(
          "vexa / settings / item `{}`: entry {} of {} at offset {} runs past the end of its {} bytes\n", id,
          i + 1, count, at, length);
      return false;
    }
    apply(e);
  }
  return true;
}

// Says, with its line and column, what of a settings text the reader passes
// over without an error: the bytes from a NUL on, a second byte-order mark
// at the start (read as part of the first key), and text after the closing
// brace of a root node. What was read still applies.
void report_unread(const char* source, const char* text, u64 length, const VXDocument& doc) {
  i64 line = 1, column = 1;
  const auto* b = (const u8*)text;
  auto is_mark = [&](u64 at) {
    return doc.end >= at + 3 && b[at] == 0xEF && b[at + 1] == 0xBB && b[at + 2] == 0xBF;
  };
  if (is_mark(0) && is_mark(3))
    vexa::log::warn(
        "vexa / settings / {} line 1:1: the text begins with a second byte-order mark, which is read as part of "
        "the first key\n",
        source);
  if (doc.ok() && doc.root.is_node()) {
    // The tokenizer stops where the reader stops: after the root's closing
    // brace and the blanks and comments that follow it.
    const vx::Array<VXASTNode>& syntax = doc.syntax();
    if (syntax.size > 0) {
      const VXASTNode& last = syntax[syntax.size - 1];
      const u64 stop = (u64)(last.offset + last.length);
      if (stop < doc.end) {
        vx_locate(text, length, stop, &line, &column);
        vexa::log::warn(
            "vexa / settings / {} line {}:{}: the text after the closing brace of its root node is not read\n",
            source, line, column);
      }
    }
  }
  if (doc.end < length) {
    vx_locate(text, length, doc.end, &line, &column);
    vexa::log::warn("vexa / settings / {} line {}:{}: a NUL byte ends the text there: the {} bytes from it on are "
                    "not read\n",
                    source, line, column, length - doc.end);
  }
}

}  // namespace

bool apply_bytes(u64 id, const void* bytes, u64 length) {
  return walk(id, bytes, length, [](const Entry& e) {
    switch (e.type) {
      case kBool: {
        u32 v;
        std::memcpy(&v, e.value, 4);
        set_bool(e.key, v != 0);
        break;
      }
      case kNumber: set_number(e.key, f64_at(e.value, 0)); break;
      case kString: set_string(e.key, (const char*)e.value, e.text_length); break;
      case kFloat2: set_float2(e.key, f64_at(e.value, 0), f64_at(e.value, 1)); break;
      case kFloat3: set_float3(e.key, f64_at(e.value, 0), f64_at(e.value, 1), f64_at(e.value, 2)); break;
      case kFloat4:
        set_float4(e.key, f64_at(e.value, 0), f64_at(e.value, 1), f64_at(e.value, 2), f64_at(e.value, 3));
        break;
    }
  });
}

bool unapply_bytes(u64 id, const void* bytes, u64 length) {
  return walk(id, bytes, length, [](const Entry& e) { forget(e.key); });
}

void load_vx_node(const char* prefix, const VXNode& node) {
  if (!node.is_node()) return;
  for (u32 i = 0; i < node.size(); ++i) {
    int name_length = 0;
    const char* name = node.key_text(i, &name_length);
    std::string key;
    if (prefix) {
      key = prefix;
      key += '.';
    }
    key.append(name, (size_t)name_length);
    const VXNode& value = node.child(i);
    if (value.is_value()) {
      const ID32 id = vexa::id32(key.c_str(), (u32)key.size());
      vexa::log::debug("vexa / settings / applying / key `{}`\n", key);
      switch (value.value_type) {
        case VXValueType::string: set_string(id, value.string, (u32)value.length); break;
        case VXValueType::number: set_number(id, value.number); break;
        case VXValueType::boolean: set_bool(id, value.boolean != 0); break;
        default: break;
      }
    } else if (value.is_node()) {
      load_vx_node(key.c_str(), value);
    }
  }
}

bool apply_vx(const char* name, const char* text, u64 length) {
  const char* source = name ? name : "";
  VXDocument doc = vx_parse(vexa::id32(source), text, length);
  if (text) report_unread(source, text, length, doc);
  for (u32 i = 0; i < doc.errors.size; ++i) {
    char message[4096];
    vx_format_error(source, doc.errors[i], message, sizeof message);
    vexa::log::error("vexa / settings / {}\n", message);
  }
  // The text comes from outside (a script, settings.vx, a game's files): one
  // that does not parse is refused with its parse errors, one that parses to
  // something else than keys and values with a line that says so.
  if (doc.root.type != VXNodeType::node) {
    if (doc.errors.size == 0)
      vexa::log::error("vexa / settings / `{}` applies nothing: its text is not a node of keys and values\n", source);
    else
      vexa::log::error("vexa / settings / `{}` applies nothing: its text has {} {}\n", source, doc.errors.size,
                       doc.errors.size == 1 ? "error" : "errors");
    return false;
  }
  load_vx_node(nullptr, doc.root);
  return true;
}

FileResult apply_vx_file(const char* path) {
  if (!path) return FileResult::failed;
  if (!vexa::io::exists(path)) {
    char* shown = nullptr;
    if (path[0] != '/') {
      char* folder = vexa::io::cwd();
      if (folder) {
        shown = vexa::strings::path_join(folder, path);
        std::free(folder);
      }
    }
    vexa::log::info("vexa / runtime / settings / no `settings.vx` found in `{}`\n", shown ? shown : path);
    std::free(shown);
    return FileResult::missing;
  }
  std::size_t length = 0;
  char* text = vexa::io::read_file(path, &length);
  if (!text) {
    vexa::log::error("vexa / runtime / settings / unable to read `{}`\n", path);
    return FileResult::failed;
  }
  FileResult result = FileResult::empty;
  if (length > 0) {
    vexa::log::info("vexa / runtime / settings / loading `settings.vx`...\n");
    const char* slash = std::strrchr(path, '/');
    result = apply_vx(slash ? slash + 1 : path, text, length) ? FileResult::applied : FileResult::failed;
  }
  std::free(text);
  return result;
}

u64 clock_ns() {
  return (u64)std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void apply_startup(const Startup& s) {
  if (s.item) apply_bytes(s.item_id, s.item, s.item_length);
  apply_vx_file(s.settings_path ? s.settings_path : "settings.vx");
  const u64 now = clock_ns();
  const f64 ms = s.start_ns && now > s.start_ns ? (f64)(now - s.start_ns) / 1e6 : 0.0;
  vexa::log::info("vexa / runtime / entry / parcel init took {}ms\n", ms);
  vexa::runtime::apply_log_level();
}

}  // namespace vexa::settings

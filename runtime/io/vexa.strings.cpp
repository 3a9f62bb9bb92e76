/*
 * Handles C strings in three groups: path and text helpers, matching by edit distance or wildcard,
 * and a markup reader that splits text into plain characters and style tags. The helpers that
 * build a new string return malloc memory, which the caller must free, and give null when
 * allocation fails. The markup reader goes through the text once, appending to the caller's
 * arrays, and positions its tags by characters written, not by bytes. Formatted appending to a
 * character array closes the file.
 */
#include "io/vexa.strings.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vx/assert.h"

namespace vexa::strings {

namespace {
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
}  // namespace

char* duplicate(const char* text) {
  if (!text) return nullptr;
  const std::size_t n = std::strlen(text) + 1;
  char* out = static_cast<char*>(std::malloc(n));
  if (out) std::memcpy(out, text, n);
  return out;
}

// The result points into `path` and lives only as long as that text: "a.tar.gz" gives "gz", and a
// trailing dot gives an empty text.
const char* extension(const char* path) {
  if (!path) return nullptr;
  const char* dot = std::strrchr(path, '.');
  return dot ? dot + 1 : nullptr;
}

char* dirname(const char* path) {
  if (!path) return nullptr;
  const char* slash = std::strrchr(path, '/');
  if (!slash) return nullptr;
  // The slash is kept, so "a/b.txt" gives "a/": n is 2 and the buffer holds 3 bytes.
  const std::size_t n = static_cast<std::size_t>(slash - path) + 1;
  char* out = static_cast<char*>(std::malloc(n + 1));
  if (!out) return nullptr;
  std::memcpy(out, path, n);
  out[n] = 0;
  return out;
}

// Turns backslashes into slashes and collapses runs of them in one pass. The write position never
// passes the read position, so len + 1 bytes are enough.
char* normalize_path(const char* path) {
  if (!path) return nullptr;
  const std::size_t len = std::strlen(path);
  char* out = static_cast<char*>(std::malloc(len + 1));
  if (!out) return nullptr;
  std::size_t w = 0;
  for (std::size_t r = 0; r < len; ++r) {
    const char c = path[r] == '\\' ? '/' : path[r];
    if (c == '/' && w > 0 && out[w - 1] == '/') continue;
    out[w++] = c;
  }
  out[w] = 0;
  // Lowers a capital drive letter, so "C:\Dir" becomes "c:/Dir"; w >= 3 keeps the look at out[0]
  // to out[2] inside the written text.
  if (len >= 4 && w >= 3 && is_letter(out[0]) && out[1] == ':' && out[2] == '/' && out[0] <= 'Z')
    out[0] = static_cast<char>(out[0] - 'A' + 'a');
  return out;
}

char* path_join(const char* dir, const char* file) {
  VX_ASSERT_MSG(dir, "dir");
  VX_ASSERT_MSG(file, "file");
  if (!dir[0] && !file[0]) return duplicate("");
  // With one side empty the other is copied as it stands, without being normalized.
  if (!dir[0]) return duplicate(file);
  if (!file[0]) return duplicate(dir);

  char* d = normalize_path(dir);
  char* f = normalize_path(file);
  char* out = nullptr;
  if (d && f) {
    const std::size_t dl = std::strlen(d);
    // Normalizing leaves at most one leading slash, so skipping one is enough: "a\b" and "/c" join
    // to "a/b/c".
    const char* fp = f[0] == '/' ? f + 1 : f;
    const std::size_t fl = std::strlen(fp);
    // `dir` is not empty here and normalizing keeps at least one byte, so d[dl - 1] exists.
    const bool slash = d[dl - 1] != '/';
    out = static_cast<char*>(std::malloc(dl + (slash ? 1 : 0) + fl + 1));
    if (out) {
      std::memcpy(out, d, dl);
      std::size_t w = dl;
      if (slash) out[w++] = '/';
      std::memcpy(out + w, fp, fl);
      out[w + fl] = 0;
    }
  }
  std::free(d);
  std::free(f);
  return out;
}

// Works in place and returns `text` itself, so a pointer to allocated memory can still be freed.
// An all-blank text becomes empty.
char* trim(char* text) {
  if (!text) return nullptr;
  char* start = text;
  while (*start && is_space(*start)) ++start;
  std::size_t n = std::strlen(start);
  while (n > 0 && is_space(start[n - 1])) --n;
  // The two ranges may overlap, which memcpy does not allow.
  std::memmove(text, start, n);
  text[n] = 0;
  return text;
}

bool parse_u64(const char* text, std::uint64_t* out, int base) {
  if (!text || !text[0] || !out) return false;
  // Base 0 lets strtoull choose by prefix: 0x for hexadecimal, 0 for octal, otherwise decimal.
  if (base != 0 && (base < 2 || base > 36)) return false;
  // strtoull sets errno on overflow but never clears it, so an old ERANGE would make a good number
  // fail. The returned maximum alone proves nothing, as it is also a valid value.
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text, &end, base);
  if (errno == ERANGE) return false;
  *out = static_cast<std::uint64_t>(v);
  return true;
}

// Dynamic programming over (pattern position, text position), one row per
// pattern byte from the end: O(pattern × text) time and O(text) memory, so a
// pattern full of stars cannot make the match take exponential time.
std::size_t edit_distance(const char* a, std::size_t a_length, const char* b, std::size_t b_length) {
  // After round i, row[j] is the number of single-byte insertions, deletions and replacements that
  // turn the first i bytes of `a` into the first j bytes of `b`. One row is enough because each
  // cell needs only its left, upper and diagonal neighbours.
  std::vector<std::size_t> row(b_length + 1);
  for (std::size_t j = 0; j <= b_length; ++j) row[j] = j;
  for (std::size_t i = 1; i <= a_length; ++i) {
    // Holds the previous round's value one column to the left, which row[j - 1] has already lost
    // by the time it is needed.
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b_length; ++j) {
      const std::size_t up = row[j];
      // Case is ignored, so "cat" and "Cut" are 1 apart. The casts matter: tolower is undefined
      // for negative values other than EOF.
      const bool same = std::tolower((unsigned char)a[i - 1]) == std::tolower((unsigned char)b[j - 1]);
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
      diagonal = up;
    }
  }
  return row[b_length];
}

// Matches the whole text, case-sensitively: `?` takes exactly one byte and `*` a run of them. For
// "a*c" on "abc", the row for "c" is true at 2, the row for "*c" at 0 to 2, and the full pattern
// at 0.
bool wildcard_match(const char* pattern, const char* text) {
  if (!pattern || !text) return false;
  const std::size_t m = std::strlen(pattern);
  const std::size_t n = std::strlen(text);
  // next[t]: whether pattern[p + 1 ..] matches text[t ..].
  std::vector<unsigned char> next(n + 1, 0), cur(n + 1, 0);
  next[n] = 1;  // empty pattern matches only the empty remainder
  for (std::size_t p = m; p-- > 0;) {
    const char c = pattern[p];
    if (c == '*') {
      if (p + 1 == m) {
        std::fill(cur.begin(), cur.end(), 1);
      } else {
        // The rest of the pattern is tried at every remaining text position,
        // never at the very end.
        cur[n] = 0;
        // Running from the end, `any` records whether the rest matches at t or later, so a star
        // costs one pass.
        unsigned char any = 0;
        for (std::size_t t = n; t-- > 0;) {
          any |= next[t];
          cur[t] = any;
        }
      }
    } else {
      cur[n] = 0;
      for (std::size_t t = 0; t < n; ++t)
        cur[t] = (c == '?' || text[t] == c) ? next[t + 1] : 0;
    }
    // `cur` now holds an old row; that is harmless because every branch above writes all n + 1
    // entries.
    cur.swap(next);
  }
  return next[0] != 0;
}

}  // namespace vexa::strings

// ---------------------------------------------------------------------------
// Text markup

#include <cstdarg>
#include <cstdio>
#include <string>

#include "vexa.log.h"
#include "vexa.names.h"
#include "vexa.types.h"

namespace vexa::strings {

namespace {

// Keys and values are recorded in the name registry so that their texts can
// be read back from the ids.
ID32 name_id(const std::string& text) { return vexa::id32(text.data(), static_cast<u32>(text.size())); }

void add_pair(MarkupTag& tag, ID32 key, ID32 value) {
  if (tag.count >= 32) return;  // further pairs are read but not kept
  tag.pairs[tag.count][0] = static_cast<std::int32_t>(key);
  tag.pairs[tag.count][1] = static_cast<std::int32_t>(value);
  ++tag.count;
}

MarkupTag make_tag(std::int32_t start) {
  MarkupTag tag;
  // Zeroing sets count to 0, which add_pair relies on to place the first pair.
  std::memset(&tag, 0, sizeof tag);
  tag.start = start;
  return tag;
}

// Bytes of the code point whose lead byte is `c`.
std::size_t sequence_length(unsigned char c) {
  if (c < 0x80) return 1;
  if ((c & 0xE0) == 0xC0) return 2;
  if ((c & 0xF0) == 0xE0) return 3;
  if ((c & 0xF8) == 0xF0) return 4;
  // A stray continuation or invalid lead byte counts as one character, so the reader still moves
  // forward.
  return 1;
}

bool is_white(char c) { return is_space(c); }

// Where the reader stands in a tag's `(key=value ...)` list; `none` means outside one. A blank
// after an unquoted value leads back to before_key, and `)` in a value leads to none.
enum class Attr { none, before_key, key, before_value, value };

// Single-use parser: its counters and stack start from the member initializers, so each parse
// needs a new object. Text goes out as it is read, while a tag goes out when it closes, so inner
// tags come before the ones around them. After a failure, what was already appended stays in the
// arrays.
class MarkupReader {
 public:
  MarkupReader(vx::Array<char>& plain, vx::Array<MarkupTag>* tags) : plain_(plain), tags_(tags) {}

  bool run(const char* text) {
    const bool ok = parse(text);
    // Keep a terminator just past the plain text.
    vx::array::reserve(plain_, plain_.size + 1);
    if (plain_.capacity > plain_.size) plain_.data[plain_.size] = 0;
    return ok;
  }

 private:
  bool parse(const char* text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    std::size_t i = 0;
    unsigned char prev = 0;
    bool after_line_feed = true;  // the start of the text counts as a line start
    while (s[i]) {
      std::size_t len = sequence_length(s[i]);
      // A sequence cut off by the end of the text is shortened to the bytes present, so s[i + len]
      // never lies beyond the terminator.
      for (std::size_t k = 1; k < len; ++k)
        if (!s[i + k]) { len = k; break; }
      const unsigned char c = s[i];
      const unsigned char next = s[i + len];
      const bool escaped = prev == '\\';
      const bool line_start = after_line_feed;
      after_line_feed = false;

      // 1. "\n" is a line break that counts as no character.
      if (c == '\\' && !escaped && next == 'n') {
        // Ended before the break is pushed, though count_ would not change: in `a\nb` the output
        // has three bytes, yet b is character 1.
        end_heading();
        vx::array::push_back(plain_, '\n');
        after_line_feed = true;
        prev = 'n';
        i += 2;
        continue;
      }
      // 2. Heading marker: '#'s (and blanks between them) at a line start.
      if (c == '#' && line_start && !in_marker_) {
        in_marker_ = true;
        heading_level_ = 1;
        after_line_feed = true;  // still inside the line's marker
        prev = c;
        i += len;
        continue;
      }
      if (in_marker_) {
        if (c == '#' || c == ' ') {
          // Only a `#` directly after another raises the level: "##" is level 2, "# #" stays at 1.
          if (c == '#' && prev == '#') ++heading_level_;
          prev = c;
          i += len;
          continue;
        }
        in_marker_ = false;
        heading_active_ = true;
        // The first character after the marker starts the heading, so the marker itself is in
        // neither the text nor the length.
        heading_start_ = count_;
      }
      // 3. A line feed ends a heading.
      if (c == '\n') end_heading();

      if (c == '[' && !escaped) {
        // 4. Opens a tag at the current character.
        stack_.push_back(make_tag(count_));
      } else if (c == ']' && !escaped) {
        // 5. Closes the tag's text; its attributes follow in parentheses.
        if (next != '(') return false;
        if (stack_.empty()) {
          vexa::log::warn("vexa / string / markup / too many closing `]`!\n");
          return false;
        }
        // The length is fixed here, but the tag stays on the stack until its `)`, so that the
        // attributes can still be added to it.
        stack_.back().length = count_ - stack_.back().start;
        attr_ = Attr::before_key;
        prev = '(';
        i += len + 1;
        continue;
      } else if (c == '(' && prev == ']' && attr_ == Attr::none) {
        // 6.
        vexa::log::warn("vexa / string / markup / weird edge case?! found `(` after `]` but not marked as busy closing...\n");
        return false;
      } else if (c == '*' && next == '*' && !escaped) {
        // 7. Bold; the second star is dropped.
        toggle(bold_open_, bold_start_, "bold");
        prev = '*';
        i += len + 1;
        continue;
      } else if (c == '*' && !escaped && prev != '*' && next != '*') {
        // 8. Italic.
        toggle(italic_open_, italic_start_, "italic");
      } else if (attr_ != Attr::none) {
        // 9. Attributes of the closed tag.
        if (!attribute(static_cast<char>(c), prev, reinterpret_cast<const char*>(s + i), len)) return false;
      } else {
        // 9. Plain text.
        for (std::size_t k = 0; k < len; ++k) vx::array::push_back(plain_, static_cast<char>(s[i + k]));
        // One per code point, however many bytes were pushed: a two-byte letter adds 1.
        ++count_;
        if (c == '\n') after_line_feed = true;
      }
      prev = c;
      i += len;
    }
    // A heading on the last line has no line feed to end it.
    end_heading();
    // 10.
    if (!stack_.empty()) {
      // Also reached when a tag's `)` never came, since a tag leaves the stack only there.
      vexa::log::warn("vexa / string / markup / some tags are still open (not enough closing `]`)!\n");
      return false;
    }
    return true;
  }

  void emit(const MarkupTag& tag) {
    if (tags_) vx::array::push_back(*tags_, tag);
  }

  // Called at every line break and at the end of the text; without an active heading it only drops
  // a pending marker. "# Hi" gives start 0, length 2 and header "1".
  void end_heading() {
    in_marker_ = false;
    if (!heading_active_) return;
    heading_active_ = false;
    MarkupTag tag = make_tag(heading_start_);
    tag.length = count_ - heading_start_;
    add_pair(tag, name_id("font.style"), name_id("bold"));
    add_pair(tag, name_id("header"), name_id(std::to_string(heading_level_)));
    heading_level_ = 0;
    emit(tag);
  }

  // The first call notes the position, the second emits the tag: "a **b** c" gives start 2 and
  // length 1. A run that is never closed yields no tag and no failure.
  void toggle(bool& open, std::int32_t& start, const char* style) {
    if (!open) {
      open = true;
      start = count_;
      return;
    }
    open = false;
    MarkupTag tag = make_tag(start);
    tag.length = count_ - start;
    add_pair(tag, name_id("font.style"), name_id(style));
    emit(tag);
  }

  // One code point of a tag's attribute list.
  bool attribute(char c, unsigned char prev, const char* bytes, std::size_t len) {
    // For `(color=red size='big one')` the blank after red stores the first pair, the quotes keep
    // the blank in the second value, and `)` stores that pair and emits the tag.
    switch (attr_) {
      case Attr::none:
        return true;
      case Attr::before_key:
        if (is_white(c)) return true;
        key_.assign(bytes, len);
        attr_ = Attr::key;
        return true;
      case Attr::key:
        if (is_white(c)) return true;
        if (c == '=') {
          attr_ = Attr::before_value;
          return true;
        }
        key_.append(bytes, len);
        return true;
      case Attr::before_value:
        if (is_white(c)) return true;
        value_.clear();
        quoted_ = c == '\'';
        if (!quoted_) value_.assign(bytes, len);
        attr_ = Attr::value;
        return true;
      case Attr::value: {
        const bool ends = c == ')' || (!quoted_ && is_white(c));
        if (!ends) {
          if (!(quoted_ && c == '\'' && prev != '\\')) value_.append(bytes, len);
          return true;
        }
        if (!stack_.empty()) add_pair(stack_.back(), name_id(key_), name_id(value_));
        if (c != ')') {
          attr_ = Attr::before_key;
          return true;
        }
        // `)` closes the tag only from the value state, so a tag needs at least one key=value
        // pair.
        attr_ = Attr::none;
        if (stack_.empty()) {
          vexa::log::warn("vexa / string / markup / too many closing `)`!\n");
          return false;
        }
        emit(stack_.back());
        stack_.pop_back();
        return true;
      }
    }
    return true;
  }

  vx::Array<char>& plain_;
  // Null when only the plain text is wanted.
  vx::Array<MarkupTag>* tags_;
  // Tags not yet emitted, innermost last.
  std::vector<MarkupTag> stack_;
  // Characters written by this run; it starts at 0 even when plain_ already holds text.
  std::int32_t count_ = 0;
  bool in_marker_ = false;
  bool heading_active_ = false;
  int heading_level_ = 0;
  std::int32_t heading_start_ = 0;
  bool bold_open_ = false;
  std::int32_t bold_start_ = 0;
  bool italic_open_ = false;
  std::int32_t italic_start_ = 0;
  Attr attr_ = Attr::none;
  bool quoted_ = false;
  std::string key_;
  std::string value_;
};

}  // namespace

bool markup_parse(const char* text, std::uint32_t length, vx::Array<char>& plain, vx::Array<MarkupTag>& tags) {
  if (!text) return false;
  // `length` only sizes the reservation; the reader runs to the terminating zero, so `text` must
  // have one. New text goes after what `plain` already holds.
  vx::array::reserve(plain, plain.size + length + 1);
  return MarkupReader(plain, &tags).run(text);
}

bool strip_markup(const char* text, std::uint32_t length, vx::Array<char>& plain) {
  if (!text) return false;
  vx::array::reserve(plain, plain.size + length + 1);
  // The same parse without a tag array, so it accepts and rejects the same texts as markup_parse.
  return MarkupReader(plain, nullptr).run(text);
}

}  // namespace vexa::strings

namespace vx::string_stream {

// Formats twice, first to measure and then to write. The terminator is stored but not counted:
// with size 3 and 5 new characters, 9 bytes are needed, size becomes 8 and the zero sits at index
// 8, where the next append overwrites it.
void printf(vx::Array<char>& a, const char* format, ...) {
  if (!format) return;
  va_list args;
  va_start(args, format);
  va_list measure;
  // vsnprintf uses up the list it is given, so measuring takes a copy and leaves `args` for the
  // writing pass.
  va_copy(measure, args);
  const int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (length < 0) {
    va_end(args);
    return;
  }
  const u32 needed = a.size + static_cast<u32>(length) + 1;
  if (needed > a.capacity) vx::array::grow(a, needed);
  const int written = std::vsnprintf(a.data + a.size, static_cast<std::size_t>(length) + 1, format, args);
  va_end(args);
  // If the second pass disagrees with the first, size stays and the text is cut back to its old
  // end.
  if (written == length) a.size += static_cast<u32>(length);
  else a.data[a.size] = 0;
}

// Unlike printf above, writes no terminator of its own.
void repeat(vx::Array<char>& a, std::uint32_t count, char c) {
  for (std::uint32_t i = 0; i < count; ++i) vx::array::push_back(a, c);
}

}  // namespace vx::string_stream

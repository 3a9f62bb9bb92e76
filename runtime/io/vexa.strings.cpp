#include "io/vexa.strings.h"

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

const char* extension(const char* path) {
  if (!path) return nullptr;
  const char* dot = std::strrchr(path, '.');
  return dot ? dot + 1 : nullptr;
}

char* dirname(const char* path) {
  if (!path) return nullptr;
  const char* slash = std::strrchr(path, '/');
  if (!slash) return nullptr;
  const std::size_t n = static_cast<std::size_t>(slash - path) + 1;
  char* out = static_cast<char*>(std::malloc(n + 1));
  if (!out) return nullptr;
  std::memcpy(out, path, n);
  out[n] = 0;
  return out;
}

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
  if (len >= 4 && w >= 3 && is_letter(out[0]) && out[1] == ':' && out[2] == '/' && out[0] <= 'Z')
    out[0] = static_cast<char>(out[0] - 'A' + 'a');
  return out;
}

char* path_join(const char* dir, const char* file) {
  VX_ASSERT_MSG(dir, "dir");
  VX_ASSERT_MSG(file, "file");
  if (!dir[0] && !file[0]) return duplicate("");
  if (!dir[0]) return duplicate(file);
  if (!file[0]) return duplicate(dir);

  char* d = normalize_path(dir);
  char* f = normalize_path(file);
  char* out = nullptr;
  if (d && f) {
    const std::size_t dl = std::strlen(d);
    const char* fp = f[0] == '/' ? f + 1 : f;
    const std::size_t fl = std::strlen(fp);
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

char* trim(char* text) {
  if (!text) return nullptr;
  char* start = text;
  while (*start && is_space(*start)) ++start;
  std::size_t n = std::strlen(start);
  while (n > 0 && is_space(start[n - 1])) --n;
  std::memmove(text, start, n);
  text[n] = 0;
  return text;
}

bool parse_u64(const char* text, std::uint64_t* out, int base) {
  if (!text || !text[0] || !out) return false;
  if (base != 0 && (base < 2 || base > 36)) return false;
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
    cur.swap(next);
  }
  return next[0] != 0;
}

}  // namespace vexa::strings

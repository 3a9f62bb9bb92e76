#include "vexa.unique.h"

#include <cstdio>

#include "io/vexa.random.h"

namespace vexa::unique {

UUID make_uuid() {
  const u64 r1 = random::next_below(4294967294u);
  const u64 r2 = random::next_below(4294967294u);
  const u64 r3 = random::next_below(4294967294u);
  const u64 r4 = random::next_below(4294967294u);
  UUID u;
  u.first = (r1 << 32) | ((r2 & ~u64(0xF000)) | 0x4000);
  u.second = (((r3 & 0x3FFFFFFFull) | 0x80000000ull) << 32) | r4;
  return u;
}

UUIDText uuid_to_string(const UUID& u) {
  UUIDText t;
  std::snprintf(t.text, sizeof t.text, "%08x-%04x-%04x-%04x-%04x%08x", (unsigned)(u.first >> 32),
                (unsigned)((u.first >> 16) & 0xFFFF), (unsigned)(u.first & 0xFFFF),
                (unsigned)(u.second >> 48), (unsigned)((u.second >> 32) & 0xFFFF),
                (unsigned)(u.second & 0xFFFFFFFFu));
  return t;
}

namespace {

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads one unsigned 64-bit hexadecimal number at pos: white space skipped, an
// optional sign (minus negates modulo 2^64) and 0x prefix, then digits as long
// as they last. No digit or more than 64 bits fails.
bool read_hex(std::string_view s, size_t& pos, u64& out) {
  while (pos < s.size() && is_space(s[pos])) ++pos;
  bool negative = false;
  if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) negative = s[pos++] == '-';
  if (pos + 2 < s.size() && s[pos] == '0' && (s[pos + 1] == 'x' || s[pos + 1] == 'X') &&
      hex_value(s[pos + 2]) >= 0)
    pos += 2;
  u64 v = 0;
  size_t digits = 0;
  while (pos < s.size()) {
    const int h = hex_value(s[pos]);
    if (h < 0) break;
    if (v >> 60) return false;
    v = (v << 4) | (u64)h;
    ++pos;
    ++digits;
  }
  if (digits == 0) return false;
  out = negative ? (u64)0 - v : v;
  return true;
}

bool read_separator(std::string_view s, size_t& pos) {
  while (pos < s.size() && is_space(s[pos])) ++pos;
  if (pos >= s.size()) return false;
  ++pos;
  return true;
}

}  // namespace

UUID uuid_from_string(std::string_view s) {
  u64 n[5];
  size_t pos = 0;
  for (int i = 0; i < 5; ++i) {
    if (i > 0 && !read_separator(s, pos)) return {};
    if (!read_hex(s, pos, n[i])) return {};
  }
  if (pos != s.size()) return {};
  UUID u;
  u.first = (n[0] << 32) | (n[1] << 16) | n[2];
  u.second = (n[3] << 48) | n[4];
  return u;
}

UUID uuid_from_string(const char* text) {
  if (!text) return {};
  return uuid_from_string(std::string_view(text));
}

void base62_encode(u64 value, char* buffer, int position, int max_length) {
  static const char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  if (position >= max_length) return;
  u64 q = value / 62;
  q = (u64)(double)q;
  if (q != 0) base62_encode(q, buffer, position + 1, max_length);
  buffer[position] = kDigits[value % 62];
}

}  // namespace vexa::unique

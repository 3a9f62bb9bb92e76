#include "vexa.unique.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "vexa.log.h"

namespace vexa::unique {

namespace {

// Fills `out` from the operating system's random source. False when the
// source cannot be read (a kernel without getrandom and no /dev/urandom).
bool os_random(void* out, size_t size) {
  u8* p = static_cast<u8*>(out);
  size_t got = 0;
  while (got < size) {
    const ssize_t n = ::getrandom(p + got, size - got, 0);
    if (n > 0) {
      got += (size_t)n;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  if (got == size) return true;
  const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  while (got < size) {
    const ssize_t n = ::read(fd, p + got, size - got);
    if (n > 0) got += (size_t)n;
    else if (n < 0 && errno == EINTR) continue;
    else break;
  }
  ::close(fd);
  return got == size;
}

u64 splitmix64(u64& state) {
  u64 z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

u64 rotl(u64 x, int k) { return (x << k) | (x >> (64 - k)); }

// Worlds make a UUID per entity and per modifier instance, thousands a frame
// when prototypes are spawned, so UUIDs come from a xoshiro256** generator
// in the process rather than from a system call each. Each thread has its
// own, seeded with 256 bits of the system's random source on its first UUID,
// again after a fork (parent and child then go separate ways) and again every
// kReseedDraws UUIDs. Without a random source the seed is the time in
// nanoseconds, the process id, the thread's address and a counter, mixed.
std::atomic<u32> g_forks{0};
constexpr u32 kReseedDraws = 1u << 16;

struct Generator {
  u64 s[4] = {0, 0, 0, 0};
  u32 left = 0;  // draws until the next seeding
  u32 forks = 0;
};

void seed(Generator& g) {
  if (!os_random(g.s, sizeof g.s)) {
    static std::atomic<u64> counter{0};
    static std::atomic<bool> logged{false};
    if (!logged.exchange(true))
      vexa::log::error("vexa / unique / the system's random source cannot be read: {}\n", std::strerror(errno));
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    u64 state = ((u64)now.tv_sec * 1000000000ull + (u64)now.tv_nsec) ^ ((u64)::getpid() << 40) ^
                (u64)(uintptr_t)&g ^ (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
    for (u64& w : g.s) w = splitmix64(state);
  }
  // The all-zero state would only ever give zeros.
  if ((g.s[0] | g.s[1] | g.s[2] | g.s[3]) == 0) g.s[0] = 0x9E3779B97F4A7C15ull;
  g.left = kReseedDraws;
}

u64 next(Generator& g) {
  const u64 result = rotl(g.s[1] * 5, 7) * 9;
  const u64 t = g.s[1] << 17;
  g.s[2] ^= g.s[0];
  g.s[3] ^= g.s[1];
  g.s[1] ^= g.s[2];
  g.s[0] ^= g.s[3];
  g.s[2] ^= t;
  g.s[3] = rotl(g.s[3], 45);
  return result;
}

Generator& generator() {
  static const int registered = ::pthread_atfork(nullptr, nullptr, [] { g_forks.fetch_add(1); });
  (void)registered;
  thread_local Generator g;
  const u32 forks = g_forks.load(std::memory_order_relaxed);
  if (g.left == 0 || g.forks != forks) {
    g.forks = forks;
    seed(g);
  }
  return g;
}

}  // namespace

// UUIDs must differ between processes and runs (meta files of two tools
// started in the same second, say), so they are seeded from the operating
// system's random source and never drawn from the engine's seeded generator,
// which stays repeatable for games and is not advanced here.
UUID make_uuid() {
  Generator& g = generator();
  --g.left;
  const u64 first = next(g), second = next(g);
  UUID u;
  u.first = (first & ~u64(0xF000)) | 0x4000;                              // version 4
  u.second = (second & 0x3FFFFFFFFFFFFFFFull) | 0x8000000000000000ull;  // variant 10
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

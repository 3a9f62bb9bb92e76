// Fuzz target: the text markup reader, the wildcard matcher and the path
// helpers on arbitrary bytes. Nothing may crash or read outside the input, and
// the results must hold together: every tag lies inside the plain text and
// keeps at most 32 pairs, stripping gives the same plain text as parsing, and
// normalized paths never hold a backslash or a doubled slash.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "io/vexa.strings.h"
#include "vx/memory.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// Sequences in n bytes of plain text, the length of each taken from its lead
// byte as the reader does; never fewer than the characters the reader counted.
int32_t code_points(const char* s, uint32_t n) {
  int32_t count = 0;
  for (uint32_t i = 0; i < n; ++count) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    i += c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
  }
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static vx::MallocAllocator alloc;
  const std::string text(reinterpret_cast<const char*>(data), size);

  {
    vx::Array<char> plain(alloc);
    vx::Array<char> stripped(alloc);
    vx::Array<vexa::strings::MarkupTag> tags(alloc);
    const bool ok = vexa::strings::markup_parse(text.c_str(), static_cast<uint32_t>(size), plain, tags);
    const bool ok2 = vexa::strings::strip_markup(text.c_str(), static_cast<uint32_t>(size), stripped);
    check(ok == ok2);
    check(plain.size == stripped.size);
    check(plain.size == 0 || std::memcmp(plain.data, stripped.data, plain.size) == 0);
    check(plain.size <= size + 1);
    const int32_t chars = code_points(plain.data, plain.size);
    for (const auto& tag : tags) {
      check(tag.count >= 0 && tag.count <= 32);
      check(tag.start >= 0 && tag.length >= 0 && tag.start + tag.length <= chars);
    }
  }

  // The first line is a pattern for the rest.
  const auto cut = text.find('\n');
  if (cut != std::string::npos) {
    const std::string pattern = text.substr(0, cut);
    const std::string subject = text.substr(cut + 1);
    const bool star = pattern == "*";
    const bool match = vexa::strings::wildcard_match(pattern.c_str(), subject.c_str());
    if (star) check(match);
  }

  char* norm = vexa::strings::normalize_path(text.c_str());
  check(norm != nullptr);
  check(std::strchr(norm, '\\') == nullptr && std::strstr(norm, "//") == nullptr);
  std::free(norm);
  return 0;
}

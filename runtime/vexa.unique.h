#pragma once
// UUIDs (random version 4, 36-character text form) and base-62 digits.

#include <string_view>

#include "vexa.types.h"

namespace vexa::unique {

// The 36-character text of a UUID and its terminating NUL.
struct UUIDText {
  char text[37];
  const char* c_str() const { return text; }
  std::string_view view() const { return {text, 36}; }
};

// A new random version-4 UUID from a per-thread generator seeded from the
// operating system's random source (getrandom), afresh after a fork; the
// engine's seeded generator is neither used nor advanced.
UUID make_uuid();
// "%08x-%04x-%04x-%04x-%04x%08x": the first word's 16 digits, then the second's.
UUIDText uuid_to_string(const UUID& uuid);
// Five hexadecimal numbers with any single separator between them; the zero
// UUID when the text does not parse (trailing characters included).
UUID uuid_from_string(std::string_view text);
UUID uuid_from_string(const char* text);
// Writes base-62 digits (0-9, A-Z, a-z) of value into buffer, least significant
// first, from `position` up to but not including `max_length`.
void base62_encode(u64 value, char* buffer, int position, int max_length);

}  // namespace vexa::unique

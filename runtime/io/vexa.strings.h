#pragma once
// Small text and path helpers shared by the whole engine. Returned strings are
// fresh allocations from the process heap (release them with free()), unless
// a function says otherwise; a null result means out of memory or no answer.
//
// Paths are normalized before they are compared, stored or handed on: forward
// slashes only, no repeated slashes, a lower-case drive letter.

#include <cstddef>
#include <cstdint>

namespace vexa::strings {

// A copy of `text` including its terminator.
char* duplicate(const char* text);
// Pointer into `path` just past its last '.', or null when there is none.
// Not a copy.
const char* extension(const char* path);
// A copy of `path` up to and including its last '/', or null when there is none.
char* dirname(const char* path);
// '\' becomes '/', runs of '/' collapse into one, and a leading drive letter
// ("C:/...") becomes lower case when the input was at least 4 bytes long.
// Null for a null path.
char* normalize_path(const char* path);
// Joins a folder and a file with exactly one '/'. Both must be non-null.
// When one is empty the other is copied as it is (not normalized).
char* path_join(const char* dir, const char* file);
// Removes leading and trailing white space in place; returns `text`.
char* trim(char* text);
// Unsigned conversion in `base` (leading blanks and a sign allowed, stops at
// the first character that is no digit). False for null/empty text, a null
// out pointer, a bad base or a value beyond 64 bits (out is then untouched).
bool parse_u64(const char* text, std::uint64_t* out, int base);
// Whole-text match, byte by byte and case-sensitive: '?' is one byte, '*' any
// run of bytes. A '*' that is followed by more pattern needs at least one byte
// of text left to match against.
bool wildcard_match(const char* pattern, const char* text);

}  // namespace vexa::strings

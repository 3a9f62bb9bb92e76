#pragma once
// Small text and path helpers shared by the whole engine. Returned strings are
// fresh allocations from the process heap (release them with free()), unless
// a function says otherwise; a null result means out of memory or no answer.
//
// Paths are normalized before they are compared, stored or handed on: forward
// slashes only, no repeated slashes, a lower-case drive letter.

#include <cstddef>
#include <cstdint>

#include "vx/array.h"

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

// Edit distance between two texts (insertions, deletions and replacements of
// one byte each), letters compared without case: how near a misspelt name is
// to each one there is.
std::size_t edit_distance(const char* a, std::size_t a_length, const char* b, std::size_t b_length);

// One tagged range of a marked-up text: 67 signed 32-bit words. `start` and
// `length` count code points of the plain text; `pairs` holds `count` (key,
// value) name ids, the rest zero. At most 32 pairs are kept per tag.
struct MarkupTag {
  std::int32_t start;
  std::int32_t length;
  std::int32_t count;
  std::int32_t pairs[32][2];
};
static_assert(sizeof(MarkupTag) == 67 * 4);

// Reads marked-up text up to its NUL (`length` only sizes the output up
// front) and appends the plain text to `plain` (followed in memory by a NUL
// that its size does not count) and the tags, in the order they close, to
// `tags`. The markup:
//   # Heading (## level 2 ...)   -> (font.style, bold), (header, "<level>")
//   **bold**  *italic*           -> (font.style, bold) / (font.style, italic)
//   [text](key=value key='quoted value')
//   \n is a line break; a backslash makes the next character ordinary.
// False when the markup is not well formed (a warning names the problem);
// the arrays keep what was appended before the stop. Keys and values are
// recorded in the name registry, so this runs on the main thread only.
bool markup_parse(const char* text, std::uint32_t length, vx::Array<char>& plain,
                  vx::Array<MarkupTag>& tags);
// The plain text of marked-up text only. Returns what markup_parse returns.
bool strip_markup(const char* text, std::uint32_t length, vx::Array<char>& plain);

}  // namespace vexa::strings

namespace vx::string_stream {

// Appends printf-style formatted text; the text is followed in memory by a
// NUL just past the array's size. On a formatting error the array is unchanged.
void printf(vx::Array<char>& a, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Appends `count` copies of `c`.
void repeat(vx::Array<char>& a, std::uint32_t count, char c);

}  // namespace vx::string_stream

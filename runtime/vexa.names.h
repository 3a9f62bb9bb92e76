#pragma once
// The name registry: the reverse direction of name hashing. Every text hashed
// through vexa::id32 is recorded under its ID32, so that ids can be printed and
// written back as names later. One process-wide table, main thread only (worker
// threads must not call vexa::id32: it writes the table).

#include "vexa.types.h"

namespace vexa {

// The ID32 (FNV-1a 32) of a NUL-terminated text; records the text when the id
// is new. The id never depends on the registry's content.
ID32 id32(const char* text);
// The ID32 of exactly `length` bytes; records them (plus a NUL) when new.
ID32 id32(const char* text, u32 length);

}  // namespace vexa

namespace vexa::names {

// The record kept per id: an owned copy of `length` bytes followed by a NUL.
struct Name {
  ID32 id;
  u32 length;
  char* text;
};

// Creates the empty table and records the engine's event and key names.
void init();
// Frees every stored text, then the table.
void destroy();

// Records `text` for `id` when the id is not known yet (the text is not checked
// against the id). The first text recorded for an id is kept; a null text
// records nothing.
void add(ID32 id, const char* text, u32 length);
// The stored text, its length written through `length` when given; null (and
// nothing written) when the id was never recorded.
const char* get(ID32 id, u32* length = nullptr);
const char* find(ID32 id);
// The stored text, or "<unknown>".
const char* get_or_unknown(ID32 id);

}  // namespace vexa::names

#pragma once
// Localization tables: translated texts by (language, space, key), all three
// ID32s of names the game chooses, with plural forms picked by the language's
// plural rule. The game passes, per language, the gettext header line that
// begins with "Plural-Forms:"; it gets plural forms when it equals one of the
// built-in header texts exactly.
//
// Lookups never fail: a text missing in the asked language falls back to the
// primary language, and what cannot be found at all comes back as
// "MISSING.STRING". The language `test` answers every lookup with random
// characters of about the length of the primary language's text, to exercise
// layouts. Main thread only.

#include "vexa.types.h"
#include "vx/array.h"

namespace vexa::loc {

// The text returned for anything that cannot be found (14 characters).
inline constexpr const char* kMissing = "MISSING.STRING";

using PluralFn = i32 (*)(i32 count);

struct PluralRule {
  u32 nplurals;  // 0 for the missing rule
  u64 key;       // ID64 of the header text it is registered under
  PluralFn rule; // count -> plural index
};

struct Entry {
  ID32 space;
  ID32 key;
  ID32 language;
  vx::Array<char*>* forms;  // owned texts, index 0 is the singular form
};

struct Language {
  ID32 language;
  u64 plural_forms;  // ID64 of the header text, 0 when none was given
};

// Creates the tables and registers the built-in plural rules / releases them.
void init();
void destroy();

void set_language(ID32 language);
ID32 get_language();
// The primary language; lookups fall back to it. `test` is refused (its
// lookups take their lengths from the primary language): false then.
bool set_primary(ID32 language);
ID32 get_primary();

// Records a language with the ID64 of its header text (null: no plural forms),
// replacing an earlier record, and logs which plural rule it got.
void add_language(ID32 language, const char* plural_forms_header);
// Stores copies of the texts as the entry's forms, replacing an earlier entry
// for the same ids; the list's own storage is released afterwards.
void add_plural(ID32 language, ID32 space, ID32 key, vx::Array<const char*>& forms);
void add_plural(ID32 language, ID32 space, ID32 key, const char* const* forms, u32 count);
void add(ID32 language, ID32 space, ID32 key, const char* text);
// Whether an entry exists for exactly these ids (no fall-back).
bool has(ID32 language, ID32 space, ID32 key);

// The text of plural index `index`, its length written through `length` when
// given. A missing entry falls back to the primary language; an index outside
// the stored forms logs a warning and gives "MISSING.STRING". Texts belong to
// the tables; a `test` text stays valid until the next lookup.
const char* lookup(ID32 language, ID32 space, ID32 key, i32 index, int* length);
const char* get(ID32 space, ID32 key);
const char* get(ID32 space, ID32 key, int* length);
const char* get(ID32 language, ID32 space, ID32 key, int* length);
// The form the language's plural rule picks for `count` (form 0 without a rule).
const char* get_plural(ID32 language, ID32 space, ID32 key, i32 count, int* length);

// The rule registered under a header text (nplurals 0 and a rule giving 0
// when there is none).
PluralRule find_rule(const char* plural_forms_header);
// The built-in header texts, in registration order.
u32 builtin_rule_count();
const char* builtin_rule_header(u32 index);

}  // namespace vexa::loc

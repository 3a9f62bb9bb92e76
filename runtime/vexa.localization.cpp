// Localization tables, fall-back lookups, plural rules and the test language.

#include "vexa.localization.h"

#include "io/vexa.random.h"
#include "vexa.log.h"
#include "vexa.names.h"
#include "vexa.runtime.tick.h"
#include "vx/hash.h"
#include "vx/memory.h"

#include <cmath>
#include <cstring>
#include <new>

namespace vexa::loc {
namespace {

// Each built-in rule: its header text and the same expression as code. The
// header is made from the expression's own text, so the two cannot differ.
#define VX_PLURAL(count, expr) \
  {"Plural-Forms:nplurals=" #count ";plural=" #expr ";", count, [](i32 n) -> i32 { return (i32)(expr); }}
// The same without the closing semicolon. Rules are found by a hash of the whole header text, so
// one character more or less makes a different key.
#define VX_PLURAL_NO_SEMICOLON(count, expr) \
  {"Plural-Forms:nplurals=" #count ";plural=" #expr, count, [](i32 n) -> i32 { return (i32)(expr); }}

struct Builtin {
  const char* header;
  u32 nplurals;
  PluralFn rule;
};

// The expressions are kept exactly as the header texts write them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wparentheses"
// clang-format off
const Builtin kBuiltins[] = {
    VX_PLURAL(1, 0),
    VX_PLURAL(2, (n!=1)),
    VX_PLURAL(2, n!=1),
    VX_PLURAL(2, (n>1)),
    VX_PLURAL(2, n==1||n%10==1?0:1),
    VX_PLURAL(2, (n%10==1&&n%100!=11)?0:1),
    VX_PLURAL(2, (n%10==1&&n%100!=11?0:n!=0?1:2)),
    VX_PLURAL(3, n==1?0:n==2?1:2),
    VX_PLURAL(3, (n%10==1&&n%100!=11?0:n%10>=2&&(n%100<10||n%100>=20)?1:2)),
    VX_PLURAL(3, (n%10==1&&n%100!=11?0:n%10>=2&&n%10<=4&&(n%100<10||n%100>=20)?1:2)),
    VX_PLURAL(3, (n==1)?0:(n>=2&&n<=4)?1:2),
    VX_PLURAL(3, (n==1?0:n%10>=2&&n%10<=4&&(n%100<10||n%100>=20)?1:2)),
    VX_PLURAL(3, (n%100==1?0:n%100==2?1:n%100==3||n%100==4?2:3)),
    VX_PLURAL(3, (n==1?0:(((n%100>19)||((n%100==0)&&(n!=0)))?2:1))),
    VX_PLURAL(4, (n%1==0&&n==1?0:n%1==0&&n>=2&&n<=4?1:n%1!=0?2:3)),
    VX_PLURAL(4, (n==1&&n%1==0)?0:(n>=2&&n<=4&&n%1==0)?1:(n%1!=0)?2:3),
    VX_PLURAL(4, (n%10==1&&n%100!=11?0:n%10>=2&&n%10<=4&&(n%100<12||n%100>14)?1:n%10==0||(n%10>=5&&n%10<=9)||(n%100>=11&&n%100<=14)?2:3)),
    VX_PLURAL(4, (n==1||n==11)?0:(n==2||n==12)?1:(n>2&&n<20)?2:3),
    VX_PLURAL(4, (n==1)?0:(n==2)?1:(n!=8&&n!=11)?2:3),
    VX_PLURAL(4, (n%10==1&&(n%100>19||n%100<11)?0:(n%10>=2&&n%10<=9)&&(n%100>19||n%100<11)?1:n%1!=0?2:3)),
    VX_PLURAL(4, (n%1==0&&n%10==1&&n%100!=11?0:n%1==0&&n%10>=2&&n%10<=4&&(n%100<12||n%100>14)?1:n%1==0&&(n%10==0||(n%10>=5&&n%10<=9)||(n%100>=11&&n%100<=14))?2:3)),
    VX_PLURAL(4, (n==1?0:(n%10>=2&&n%10<=4)&&(n%100<12||n%100>14)?1:n!=1&&(n%10>=0&&n%10<=1)||(n%10>=5&&n%10<=9)||(n%100>=12&&n%100<=14)?2:3)),
    VX_PLURAL(4, (n==1&&n%1==0)?0:(n==2&&n%1==0)?1:(n%10==0&&n%1==0&&n>10)?2:3),
    VX_PLURAL_NO_SEMICOLON(5, (n==1?0:n==2?1:n<7?2:n<11?3:4)),
    VX_PLURAL_NO_SEMICOLON(6, n==0?0:n==1?1:n==2?2:n%100>=3&&n%100<=10?3:n%100>=11?4:5),
};
// clang-format on
#pragma GCC diagnostic pop
#undef VX_PLURAL
#undef VX_PLURAL_NO_SEMICOLON

constexpr u32 kBuiltinCount = sizeof(kBuiltins) / sizeof(kBuiltins[0]);
static_assert(kBuiltinCount == 25);

// Fills the missing rule, so that its function pointer can be called without a null check; it
// picks form 0 for every count.
i32 rule_zero(i32) { return 0; }

constexpr ID32 kEnglish = hash32("en");
constexpr ID32 kTest = hash32("test");
// Lets `lookup` recognise the missing text in an answer from the primary language. kMissingLength
// has to stay the exact length of kMissing, as it bounds the hashed text and is the length
// reported to callers.
constexpr ID32 kMissingId = hash32("MISSING.STRING");
constexpr u32 kMissingLength = 14;

// 62 characters and the closing zero; `test_text` takes its random values modulo 62, so the two
// must change together.
const char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// What `init` and the first test lookup allocate and `destroy` releases. A null `texts` means not
// set up: lookups then answer with the missing text and additions do nothing.
struct State {
  vx::Allocator* allocator = nullptr;
  vx::Hash<Entry>* texts = nullptr;
  vx::Hash<Language>* languages = nullptr;
  vx::Hash<PluralRule>* rules = nullptr;
  random::Well512State* test_random = nullptr;
  char* test_text = nullptr;  // the last text made for the test language
};
State g;

// Process-wide, set before start-up and kept across destroy.
ID32 g_language = kEnglish;
ID32 g_primary = kEnglish;

u64 hash_bytes(const char* text) { return text ? id64(text, std::strlen(text)) : 0; }

// The table key of an entry. The ids are packed into 12 bytes without padding, so equal ids give
// equal bytes and the same hash. Storing, `has` and `lookup` all build the key here, so the order
// of the ids must be the same for all of them.
u64 entry_key(ID32 space, ID32 key, ID32 language) {
  u8 bytes[12];
  std::memcpy(bytes, &space, 4);
  std::memcpy(bytes + 4, &key, 4);
  std::memcpy(bytes + 8, &language, 4);
  return id64(bytes, sizeof bytes);
}

template <typename T>
vx::Hash<T>* make_map(vx::Allocator& a) {
  void* mem = a.allocate(sizeof(vx::Hash<T>), alignof(vx::Hash<T>), __FILE__, "init", __LINE__);
  return new (mem) vx::Hash<T>(a);
}

// Undoes `make_map`: the map was built by placement new, so its destructor is called by hand
// before the memory goes back. The pointer is taken by reference and nulled, which is what marks
// the module as not set up.
template <typename T>
void free_map(vx::Allocator& a, vx::Hash<T>*& map) {
  if (!map) return;
  map->~Hash<T>();
  a.deallocate(map);
  map = nullptr;
}

// Frees the text copies first, since the array only holds bare pointers to them, then the array's
// storage and last the array object. Null is accepted, for entries that did not exist before.
void free_forms(vx::Array<char*>* forms) {
  if (!forms) return;
  for (u32 i = 0; i < forms->size; ++i) g.allocator->deallocate(forms->data[i]);
  forms->~Array<char*>();
  g.allocator->deallocate(forms);
}

const char* missing(int* length) {
  if (length) *length = (int)kMissingLength;
  return kMissing;
}

// Never gives a null function: without a match, or before `init`, the result has nplurals 0, which
// callers test, and a rule that gives 0.
PluralRule rule_for(u64 key) {
  const PluralRule none = {0, 0, rule_zero};
  if (!g.rules) return none;
  return vx::hash::get(*g.rules, key, none);
}

// A text of random characters about as long as `primary_length`, the same for
// every lookup within one whole second since engine start.
const char* test_text(int primary_length, int* length) {
  if (!g.test_random) {
    void* mem = g.allocator->allocate(sizeof(random::Well512State), alignof(random::Well512State), __FILE__,
                                      "lookup", __LINE__);
    g.test_random = new (mem) random::Well512State{};
  }
  const f64 now = runtime::time_now();
  // Seeding again on each call with the whole seconds makes the text repeatable: at 12.2 s and
  // 12.9 s the seed is 12, so a primary text of the same length gives the same characters and the
  // layout does not flicker from frame to frame.
  random::seed(*g.test_random, now > 0 ? (u32)std::floor(now) : 0u);
  const long l = primary_length;
  // The bounds lie about 40% below and 60% above the primary length: for 10 they are 10 - 4 = 6
  // and 10 + 6 = 16; for 0 both are 0.
  const u32 lower = (u32)(l - std::lround(0.4 * (f64)l));
  const u32 upper = (u32)(l + std::lround(0.6 * (f64)l));
  const u32 m = random::well512_range(*g.test_random, lower, upper);
  g.allocator->deallocate(g.test_text);
  g.test_text = (char*)g.allocator->allocate(m + 1, 1, __FILE__, "lookup", __LINE__);
  for (u32 i = 0; i < m; ++i) g.test_text[i] = kAlphabet[random::well512_u64(*g.test_random) % 62];
  g.test_text[m] = 0;
  if (length) *length = (int)m;
  return g.test_text;
}

}  // namespace

void init() {
  if (g.texts) return;
  g.allocator = &vx::memory::default_allocator();
  g.texts = make_map<Entry>(*g.allocator);
  g.languages = make_map<Language>(*g.allocator);
  g.rules = make_map<PluralRule>(*g.allocator);
  // The hash of the header is both the map key and the rule's own `key`. `(n!=1)` and `n!=1` are
  // therefore two entries, although they compute the same.
  for (const Builtin& b : kBuiltins) {
    const u64 key = hash_bytes(b.header);
    vx::hash::set(*g.rules, key, PluralRule{b.nplurals, key, b.rule});
  }
  vexa::id32("en");
  vexa::id32("test");
}

void destroy() {
  if (!g.texts) return;
  // The entries hold bare pointers, so their forms have to be freed while the map can still be
  // walked.
  for (u32 i = 0; i < g.texts->_entries.size; ++i) free_forms(g.texts->_entries.data[i].value.forms);
  free_map(*g.allocator, g.texts);
  free_map(*g.allocator, g.languages);
  free_map(*g.allocator, g.rules);
  g.allocator->deallocate(g.test_random);
  g.test_random = nullptr;
  g.allocator->deallocate(g.test_text);
  g.test_text = nullptr;
}

void set_language(ID32 language) { g_language = language; }
ID32 get_language() { return g_language; }

// A `test` lookup asks the primary language for its length; with `test` as the primary it would
// ask itself.
bool set_primary(ID32 language) {
  if (language == kTest) {
    vexa::log::error("vexa / strings / loc / the language `test` cannot be the primary language\n");
    return false;
  }
  g_primary = language;
  return true;
}
ID32 get_primary() { return g_primary; }

void add_language(ID32 language, const char* header) {
  if (!g.languages) return;
  // Only the hash is kept, not the text. "Plural-Forms:nplurals=2;plural=n!=1;" matches a built-in
  // rule; without its last semicolon it matches none, the language is still recorded, and
  // `get_plural` then uses form 0.
  const u64 hash = hash_bytes(header);
  vx::hash::set(*g.languages, (u64)language, Language{language, hash});
  const PluralRule rule = rule_for(hash);
  vexa::log::info(
      "vexa / strings / loc / add language `{}` plural forms `{}` (`{}`). found plural form with nplural `{}`, "
      "key `{}`, fn `{}`\n",
      names::get_or_unknown(language), header ? header : "<none>", hash, rule.nplurals, rule.key,
      rule.rule ? "yes" : "no");
}

void add_plural(ID32 language, ID32 space, ID32 key, const char* const* forms, u32 count) {
  if (!g.texts) return;
  const u64 k = entry_key(space, key, language);
  // The old texts are freed before the new ones are copied, so `forms` must not point at texts of
  // the entry being replaced. A new entry gets the default with null forms, and nothing is freed.
  const Entry old = vx::hash::get(*g.texts, k, Entry{0, 0, 0, nullptr});
  free_forms(old.forms);
  void* mem = g.allocator->allocate(sizeof(vx::Array<char*>), alignof(vx::Array<char*>), __FILE__, "add_plural",
                                    __LINE__);
  auto* list = new (mem) vx::Array<char*>(*g.allocator);
  vx::array::reserve(*list, count);
  for (u32 i = 0; i < count; ++i) {
    // A null form is stored as an empty text, so the forms after it keep their indices and
    // `lookup` can measure each one.
    const char* text = forms[i] ? forms[i] : "";
    const size_t n = std::strlen(text);
    char* copy = (char*)g.allocator->allocate((u32)n + 1, 1, __FILE__, "add_plural", __LINE__);
    std::memcpy(copy, text, n + 1);
    vx::array::push_back(*list, copy);
  }
  vx::hash::set(*g.texts, k, Entry{space, key, language, list});
}

void add_plural(ID32 language, ID32 space, ID32 key, vx::Array<const char*>& forms) {
  add_plural(language, space, key, forms.data, forms.size);
  vx::array::set_capacity(forms, 0);
}

// Replaces the whole entry: plural forms stored earlier under these ids are gone and only index 0
// is left.
void add(ID32 language, ID32 space, ID32 key, const char* text) {
  const char* forms[1] = {text};
  add_plural(language, space, key, forms, 1);
}

bool has(ID32 language, ID32 space, ID32 key) {
  return g.texts && vx::hash::has(*g.texts, entry_key(space, key, language));
}

// Tries the exact entry first and the primary language second. The call to itself goes one level
// deep at most, because the primary language is neither `test` nor different from itself.
const char* lookup(ID32 language, ID32 space, ID32 key, i32 index, int* length) {
  if (length) *length = 0;
  if (!g.texts) return missing(length);
  if (language == kTest) {
    // The primary language is never `test` (set_primary refuses it), so this
    // does not come back here.
    if (g_primary == kTest) return missing(length);
    int primary_length = 0;
    const char* primary = lookup(g_primary, space, key, 0, &primary_length);
    // A text missing in the primary language too is reported as missing rather than hidden behind
    // random characters. The length is compared first, so the hash is only taken for 14-character
    // texts.
    if (primary_length == (int)kMissingLength && hash32(primary, kMissingLength) == kMissingId)
      return missing(length);
    return test_text(primary_length, length);
  }
  const u64 k = entry_key(space, key, language);
  const u32 at = vx::hash::detail::find_index(*g.texts, k);
  if (at != vx::Hash<Entry>::END) {
    const vx::Array<char*>& forms = *g.texts->_entries.data[at].value.forms;
    if (index >= 0 && (u32)index < forms.size) {
      if (length) *length = (int)std::strlen(forms.data[index]);
      return forms.data[index];
    }
    vexa::log::warn(
        "vexa / strings / loc / plural index missing for lang `{}` space `{}` key `{}`, index `{}` requested but "
        "`{}` exist.\n",
        names::get_or_unknown(language), names::get_or_unknown(space), names::get_or_unknown(key), index,
        forms.size);
    // There is no fall-back here: the entry exists, so a wrong index is reported. With two stored
    // forms, index 2 ends up here.
    return missing(length);
  }
  if (language != g_primary) return lookup(g_primary, space, key, index, length);
  return missing(length);
}

const char* get(ID32 space, ID32 key) { return lookup(g_language, space, key, 0, nullptr); }
const char* get(ID32 space, ID32 key, int* length) { return lookup(g_language, space, key, 0, length); }
const char* get(ID32 language, ID32 space, ID32 key, int* length) {
  return lookup(language, space, key, 0, length);
}

// The index comes from the asked language's rule and is kept if `lookup` falls back to the primary
// language. With the rule `(n==1)?0:(n>=2&&n<=4)?1:2`, count 1 gives form 0, count 3 form 1 and
// count 5 form 2. A language never added, or one without a known rule, uses form 0.
const char* get_plural(ID32 language, ID32 space, ID32 key, i32 count, int* length) {
  const u32 at = g.languages ? vx::hash::detail::find_index(*g.languages, (u64)language) : vx::Hash<Language>::END;
  if (at == vx::Hash<Language>::END) return lookup(language, space, key, 0, length);
  const PluralRule rule = rule_for(g.languages->_entries.data[at].value.plural_forms);
  if (rule.nplurals == 0) return lookup(language, space, key, 0, length);
  return lookup(language, space, key, rule.rule(count), length);
}

PluralRule find_rule(const char* header) { return rule_for(hash_bytes(header)); }

u32 builtin_rule_count() { return kBuiltinCount; }

// Gives null past the end, so a caller can also walk the headers until null.
const char* builtin_rule_header(u32 index) { return index < kBuiltinCount ? kBuiltins[index].header : nullptr; }

}  // namespace vexa::loc

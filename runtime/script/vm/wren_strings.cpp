// Native String builders (number text, code points, ranges of a String),
// byte search, and class creation with its inheritance checks.

#include <charconv>
#include <cmath>
#include <cstring>

#include "script/vm/wren_runtime.h"

// Builds script Strings in native code and creates the classes that scripts declare. Short texts
// of bounded size, such as numbers and single code points, go through wrenNewStringLength, which
// copies and hashes in one call. Range, repeat and replace first work out the byte length, take a
// block from wrenTryAllocateString, fill it and set the hash last, handing a refused block back to
// the caller. Searches share one shift table per needle. Class creation checks the superclass
// before anything is allocated for the class, and reports a failure through the running fiber's
// error.
static Value makeString(WrenVM* vm, const char* text, size_t length) {
  return wrenNewStringLength(vm, text, length);
}

ObjString* wrenTryAllocateString(WrenVM* vm, size_t length) {
  // The length field is 32 bits wide.
  if (length >= UINT32_MAX) return nullptr;
  // The extra byte holds the terminating zero. The object joins the VM's list only once the block
  // is granted, so a refusal leaves nothing to undo.
  ObjString* string = (ObjString*)wrenTryReallocate(vm, nullptr, 0, sizeof(ObjString) + length + 1, "String");
  if (string == nullptr) return nullptr;
  wrenInitObj(vm, &string->obj, OBJ_STRING, vm->stringClass);
  string->length = (uint32_t)length;
  string->value[length] = '\0';
  return string;
}

int wrenFormatNumber(double value, char* buffer) {
  // Values that are not finite are spelled out by hand, since to_chars writes infinity as "inf"
  // and may give a NaN a sign.
  if (std::isnan(value)) {
    // The copied size includes the terminating zero; the returned length does not.
    std::memcpy(buffer, "nan", 4);
    return 3;
  }
  if (std::isinf(value)) {
    if (value > 0) {
      std::memcpy(buffer, "infinity", 9);
      return 8;
    }
    std::memcpy(buffer, "-infinity", 10);
    return 9;
  }

  // Locale-independent conversions: "%.16g" for fractions, full integers for
  // integral values that fit a 64-bit integer.
  std::to_chars_result result;
  // The last of the 32 bytes is kept for the terminating zero. The longest fraction text, such as
  // -1.234567890123456e-308, takes 23 characters.
  char* end = buffer + 31;
  // Both bounds are exact doubles, and outside them the integer casts below would be undefined. So
  // 1e19 is written with all its digits, while 1e20 goes to the general form and gives 1e+20.
  if (std::trunc(value) == value && value >= -9223372036854775808.0 && value < 18446744073709551616.0) {
    // Negative zero also passes this test and prints as 0, without a sign.
    if (value >= 0 || value == 0) {
      result = std::to_chars(buffer, end, (unsigned long long)value);
    } else {
      result = std::to_chars(buffer, end, (long long)value);
    }
  } else {
    // Sixteen significant digits hide the usual rounding noise: 0.1 + 0.2 prints as 0.3.
    result = std::to_chars(buffer, end, value, std::chars_format::general, 16);
  }
  *result.ptr = '\0';
  return (int)(result.ptr - buffer);
}

Value wrenNumToString(WrenVM* vm, double value) {
  char buffer[32];
  int length = wrenFormatNumber(value, buffer);
  return makeString(vm, buffer, (size_t)length);
}

Value wrenStringFromCodePoint(WrenVM* vm, int value) {
  uint8_t bytes[4];
  int length = wrenUtf8EncodeNumBytes(value);
  // A value with no UTF-8 form, negative or above 0x10FFFF, gives an empty String rather than an
  // error.
  if (length == 0) return makeString(vm, "", 0);
  wrenUtf8Encode(value, bytes);
  return makeString(vm, (const char*)bytes, (size_t)length);
}

Value wrenStringFromByte(WrenVM* vm, uint8_t value) {
  char byte = (char)value;
  return makeString(vm, &byte, 1);
}

// The index is a byte offset and must be below the length, because the fallback reads the byte
// there.
Value wrenStringCodePointAt(WrenVM* vm, ObjString* string, uint32_t index) {
  const uint8_t* bytes = (const uint8_t*)string->value;
  int codePoint = wrenUtf8Decode(bytes + index, string->length - index);
  // An offset inside a character, or at malformed bytes, gives that one raw byte as a String.
  if (codePoint == -1) return wrenStringFromByte(vm, bytes[index]);
  return wrenStringFromCodePoint(vm, codePoint);
}

// Bytes written for the code point that starts at `index`: its re-encoded
// form when it decodes, else the raw bytes its first byte announces (at
// least one, never past the end of the source).
static int rangePieceLength(ObjString* source, uint32_t index, int* codePoint) {
  const uint8_t* bytes = (const uint8_t*)source->value;
  uint32_t remaining = source->length - index;
  *codePoint = wrenUtf8Decode(bytes + index, remaining);
  if (*codePoint != -1) return wrenUtf8EncodeNumBytes(*codePoint);
  // A continuation byte starts no code point and adds nothing.
  int announced = wrenUtf8DecodeNumBytes(bytes[index]);
  // A sequence cut off by the end of the source is clipped: a final 0xE2 announces three bytes,
  // but only the one that is left counts.
  if ((uint32_t)announced > remaining) announced = (int)remaining;
  return announced;
}

// Offsets count bytes, and a negative step walks backwards: start 4, count 3, step -2 visits 4, 2
// and 0. Stepping through both bytes of a two-byte character copies it once, since its
// continuation byte adds nothing. Each visited offset must lie inside the source.
Value wrenNewStringFromRange(WrenVM* vm, ObjString* source, int start, uint32_t count, int step) {
  size_t length = 0;
  for (uint32_t i = 0; i < count; i++) {
    int codePoint;
    length += (size_t)rangePieceLength(source, (uint32_t)(start + (int)i * step), &codePoint);
  }

  ObjString* result = wrenTryAllocateString(vm, length);
  if (result == nullptr) return UNDEFINED_VAL;

  uint8_t* to = (uint8_t*)result->value;
  // This pass must visit the same offsets as the measuring pass, since the block was sized from
  // their piece lengths.
  for (uint32_t i = 0; i < count; i++) {
    uint32_t index = (uint32_t)(start + (int)i * step);
    int codePoint;
    int pieceLength = rangePieceLength(source, index, &codePoint);
    if (codePoint != -1) {
      wrenUtf8Encode(codePoint, to);
    } else {
      std::memcpy(to, source->value + index, (size_t)pieceLength);
    }
    to += pieceLength;
  }
  result->value[length] = '\0';
  wrenStringInitHash(result);
  return OBJ_VAL(result);
}

// Boyer-Moore-Horspool search for one needle. The shift table is built once,
// so that a caller looking for every occurrence pays for it once.
namespace {
// The shift for a byte is how far the search window may move when that byte lies under its last
// position. The needle pointer is borrowed from the String, which must stay alive while the search
// is used.
struct ByteSearch {
  uint32_t shift[256];
  const uint8_t* needle;
  uint32_t length;  // at least 1
};

void byteSearchInit(ByteSearch* search, const ObjString* needle) {
  search->needle = (const uint8_t*)needle->value;
  search->length = needle->length;
  const uint32_t needleEnd = needle->length - 1;
  for (int i = 0; i < 256; i++) search->shift[i] = needle->length;
  // The needle's last byte is left out, so no shift is 0 and the search always advances. Later
  // positions overwrite earlier ones, keeping the smallest shift. For "abcab" this gives a 1, b 3,
  // c 2 and every other byte 5.
  for (uint32_t i = 0; i < needleEnd; i++) search->shift[search->needle[i]] = needleEnd - i;
}

// The first occurrence at or after `start`, or UINT32_MAX.
uint32_t byteSearchFind(const ByteSearch* search, const ObjString* haystack, uint32_t start) {
  // The sum is taken in 64 bits so that a large start cannot wrap. Passing this test also keeps
  // the subtraction for the range from going below zero.
  if ((uint64_t)start + search->length > haystack->length) return UINT32_MAX;
  const uint8_t* hay = (const uint8_t*)haystack->value;
  const uint32_t needleEnd = search->length - 1;
  const uint8_t lastChar = search->needle[needleEnd];
  const uint32_t range = haystack->length - search->length;
  for (uint32_t index = start; index <= range;) {
    uint8_t c = hay[index + needleEnd];
    // The window's last byte is compared first, so most mismatches cost no memcmp, and memcmp then
    // covers only the bytes before it.
    if (c == lastChar && (needleEnd == 0 || std::memcmp(hay + index, search->needle, needleEnd) == 0)) return index;
    // Looking for "abcab" in "xxcabcab", the window at 0 ends in b but does not match; the shift
    // of 3 leads straight to the match at 3.
    index += search->shift[c];
  }
  return UINT32_MAX;
}
}  // namespace

uint32_t wrenStringFind(ObjString* haystack, ObjString* needle, uint32_t start) {
  // An empty needle is found at the start itself, and must not reach byteSearchInit, which needs
  // at least one byte.
  if (needle->length == 0) return start;
  // Searches that cannot succeed end here, before the 256-entry table is built.
  if ((uint64_t)start + needle->length > haystack->length) return UINT32_MAX;
  if (start >= haystack->length) return UINT32_MAX;
  ByteSearch search;
  byteSearchInit(&search, needle);
  return byteSearchFind(&search, haystack, start);
}

ObjString* wrenStringRepeat(WrenVM* vm, ObjString* string, uint32_t count) {
  const size_t length = (size_t)string->length * count;
  ObjString* result = wrenTryAllocateString(vm, length);
  if (result == nullptr) return nullptr;
  // One copy of the text, then the filled part doubles until it is whole.
  if (length > 0) {
    std::memcpy(result->value, string->value, string->length);
    size_t filled = string->length;
    while (filled < length) {
      // The piece is never longer than the filled part, so source and target do not overlap.
      // Repeating "ab" 5 times fills 2, 4, 8 and then 10 bytes.
      const size_t piece = filled < length - filled ? filled : length - filled;
      std::memcpy(result->value + filled, result->value, piece);
      filled += piece;
    }
  }
  wrenStringInitHash(result);
  return result;
}

ObjString* wrenStringReplace(WrenVM* vm, ObjString* string, ObjString* from, ObjString* to) {
  ByteSearch search;
  byteSearchInit(&search, from);

  // Count the occurrences first, so that the result is allocated once.
  uint64_t occurrences = 0;
  // Each search resumes after the whole match, so "aa" occurs twice in "aaaaa". The copying loop
  // below must step the same way, because the length rests on this count.
  for (uint32_t index = byteSearchFind(&search, string, 0); index != UINT32_MAX;
       index = byteSearchFind(&search, string, index + from->length)) {
    occurrences++;
  }
  // Matches do not overlap, so their bytes never exceed the text's length. Replacing "-" by "--"
  // in "a-b-c" gives 5 - 2 + 4 = 7.
  const uint64_t length = string->length - occurrences * from->length + occurrences * to->length;
  if (length >= UINT32_MAX) return nullptr;
  ObjString* result = wrenTryAllocateString(vm, (size_t)length);
  if (result == nullptr) return nullptr;

  char* out = result->value;
  uint32_t last = 0;
  for (uint32_t index = byteSearchFind(&search, string, 0); index != UINT32_MAX;
       index = byteSearchFind(&search, string, last)) {
    // Copies the untouched bytes between the previous match and this one.
    std::memcpy(out, string->value + last, index - last);
    out += index - last;
    std::memcpy(out, to->value, to->length);
    out += to->length;
    last = index + from->length;
  }
  // The tail after the last match; with no match at all this copies the whole text.
  std::memcpy(out, string->value + last, string->length - last);
  wrenStringInitHash(result);
  return result;
}

// ---------------------------------------------------------------------------
// Class creation.

static bool isBuiltInClass(WrenVM* vm, ObjClass* classObj) {
  // Classes are compared by identity, so a script class that merely shares a built-in name is not
  // caught.
  return classObj == vm->classClass || classObj == vm->fiberClass || classObj == vm->fnClass ||
         classObj == vm->listClass || classObj == vm->mapClass || classObj == vm->rangeClass ||
         classObj == vm->resultClass || classObj == vm->optionClass || classObj == vm->stringClass ||
         classObj == vm->boolClass || classObj == vm->nullClass || classObj == vm->numClass;
}

static void bindForeignClass(WrenVM* vm, ObjClass* classObj, ObjModule* module) {
  WrenForeignClassMethods methods;
  methods.allocate = nullptr;
  methods.finalize = nullptr;

  const char* moduleName = module != nullptr && module->name != nullptr ? module->name->value : nullptr;
  if (vm->config.bindForeignClassFn != nullptr) {
    methods = vm->config.bindForeignClassFn(vm, moduleName, classObj->name->value);
  }
  // The built-in binding is tried only when the embedder supplied neither function, so an embedder
  // can replace it.
  if (methods.allocate == nullptr && methods.finalize == nullptr && moduleName != nullptr &&
      std::strcmp(moduleName, "random") == 0) {
    methods = wrenRandomBindForeignClass(vm, moduleName, classObj->name->value);
  }

  Method method;
  method.type = METHOD_FOREIGN;

  // The symbol is registered even when there is no allocator to bind.
  int symbol = wrenSymbolTableEnsure(vm, &vm->methodNames, "<allocate>", 10);
  if (methods.allocate != nullptr) {
    method.as.foreign = methods.allocate;
    wrenBindMethod(vm, classObj, symbol, method);
  }

  symbol = wrenSymbolTableEnsure(vm, &vm->methodNames, "<finalize>", 10);
  if (methods.finalize != nullptr) {
    // wrenFinalizeForeign finds this entry through the same symbol and calls it with the object's
    // data.
    method.as.finalizer = methods.finalize;
    wrenBindMethod(vm, classObj, symbol, method);
  }
}

ObjClass* wrenCreateClass(WrenVM* vm, ObjString* name, Value superclassValue, int numFields, bool isForeign,
                          ObjModule* module) {
  Value nameValue = OBJ_VAL(name);
  // This check must come first, as the others read the value as a class.
  if (!IS_CLASS(superclassValue)) {
    vm->fiber->error = wrenStringFormat(vm, "Class '@' cannot inherit from a non-class object.", nameValue);
    return nullptr;
  }
  ObjClass* superclass = AS_CLASS(superclassValue);
  if (isBuiltInClass(vm, superclass)) {
    vm->fiber->error = wrenStringFormat(vm, "Class '@' cannot inherit from built-in class '@'.", nameValue,
                                        OBJ_VAL(superclass->name));
    return nullptr;
  }
  // A field count of -1 marks a foreign class.
  if (superclass->numFields == -1) {
    vm->fiber->error = wrenStringFormat(vm, "Class '@' cannot inherit from foreign class '@'.", nameValue,
                                        OBJ_VAL(superclass->name));
    return nullptr;
  }
  // Foreign objects hold raw bytes and have no slots for inherited fields.
  if (isForeign && superclass->numFields > 0) {
    vm->fiber->error = wrenStringFormat(vm, "Foreign class '@' may not inherit from a class with fields.", nameValue);
    return nullptr;
  }
  // The superclass's count already includes what it inherited, so one addition covers the whole
  // chain.
  if (!isForeign && numFields + superclass->numFields > MAX_FIELDS) {
    vm->fiber->error = wrenStringFormat(
        vm, "Class '@' may not have more than 255 fields, including inherited ones.", nameValue);
    return nullptr;
  }

  // Only the class's own fields are passed: wrenBindSuperclass adds the inherited ones and leaves
  // -1 as it is.
  ObjClass* classObj = wrenNewClass(vm, superclass, isForeign ? -1 : numFields, name, module);
  if (isForeign) {
    // Binding may grow the symbol table and the method buffer, which can collect, and the new
    // class is not yet stored anywhere else.
    wrenPushRoot(vm, &classObj->obj);
    bindForeignClass(vm, classObj, module);
    wrenPopRoot(vm);
  }
  return classObj;
}

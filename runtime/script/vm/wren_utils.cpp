// Typed buffers, symbol tables, UTF-8 helpers.

#include "script/vm/wren_utils.h"

#include <cstring>

#include "script/vm/wren_vm.h"

// Defines the byte, int and String pointer buffers, builds the name tables on the last of them,
// and adds UTF-8 and index helpers. A symbol is a name's position in its table, so it stays valid
// until the table is cleared. Lookup is a linear scan, and ensuring a name runs that scan before
// adding.
DEFINE_BUFFER(Byte, uint8_t)
DEFINE_BUFFER(Int, int)
DEFINE_BUFFER(String, ObjString*)

void wrenSymbolTableInit(SymbolTable* symbols) { StringBufferInit(symbols); }

// Frees only the array of pointers; the names are objects of the VM and are left to the collector.
void wrenSymbolTableClear(WrenVM* vm, SymbolTable* symbols) { StringBufferClear(vm, symbols); }

// Does not look for duplicates: a name added twice gets a second symbol that wrenSymbolTableFind
// never returns, as it stops at the first match.
int wrenSymbolTableAdd(WrenVM* vm, SymbolTable* symbols, const char* name, size_t length) {
  ObjString* symbol = AS_STRING(wrenNewStringLength(vm, name, length));
  // The growth below may collect; keep the new name alive until it is stored.
  wrenPushRoot(vm, &symbol->obj);
  StringBufferWrite(vm, symbols, symbol);
  wrenPopRoot(vm);
  return symbols->count - 1;
}

int wrenSymbolTableEnsure(WrenVM* vm, SymbolTable* symbols, const char* name, size_t length) {
  int existing = wrenSymbolTableFind(symbols, name, length);
  if (existing != -1) return existing;
  return wrenSymbolTableAdd(vm, symbols, name, length);
}

int wrenSymbolTableFind(const SymbolTable* symbols, const char* name, size_t length) {
  for (int i = 0; i < symbols->count; i++) {
    const ObjString* symbol = symbols->data[i];
    if (symbol->length == length && (length == 0 || std::memcmp(symbol->value, name, length) == 0)) return i;
  }
  return -1;
}

void wrenBlackenSymbolTable(WrenVM* vm, SymbolTable* symbolTable) {
  for (int i = 0; i < symbolTable->count; i++) wrenGrayObj(vm, &symbolTable->data[i]->obj);
  // Capacity is counted rather than count, since unused slots take memory too.
  vm->bytesAllocated += (uint64_t)symbolTable->capacity * sizeof(ObjString*);
}

int wrenUtf8EncodeNumBytes(int value) {
  if (value < 0) return 0;
  if (value < 0x80) return 1;
  if (value < 0x800) return 2;
  if (value < 0x10000) return 3;
  if (value < 0x110000) return 4;
  return 0;
}

int wrenUtf8Encode(int value, uint8_t* bytes) {
  if (value < 0x80) {
    bytes[0] = (uint8_t)(value & 0x7f);
    return 1;
  }
  if (value < 0x800) {
    // For example, 0xE9 becomes the bytes 0xC3 0xA9.
    bytes[0] = (uint8_t)(0xc0 | ((value >> 6) & 0x1f));
    bytes[1] = (uint8_t)(0x80 | (value & 0x3f));
    return 2;
  }
  // With four-byte values handled here, the code after this block is left with 0x800 to 0xFFFF.
  if (value > 0xffff) {
    bytes[0] = (uint8_t)(0xf0 | ((value >> 18) & 0x07));
    bytes[1] = (uint8_t)(0x80 | ((value >> 12) & 0x3f));
    bytes[2] = (uint8_t)(0x80 | ((value >> 6) & 0x3f));
    bytes[3] = (uint8_t)(0x80 | (value & 0x3f));
    return 4;
  }
  bytes[0] = (uint8_t)(0xe0 | ((value >> 12) & 0x0f));
  bytes[1] = (uint8_t)(0x80 | ((value >> 6) & 0x3f));
  bytes[2] = (uint8_t)(0x80 | (value & 0x3f));
  return 3;
}

int wrenUtf8Decode(const uint8_t* bytes, uint32_t length) {
  if (length == 0) return -1;
  if (bytes[0] <= 0x7f) return bytes[0];

  int value;
  uint32_t remaining;
  if ((bytes[0] & 0xe0) == 0xc0) {
    value = bytes[0] & 0x1f;
    remaining = 1;
  } else if ((bytes[0] & 0xf0) == 0xe0) {
    value = bytes[0] & 0x0f;
    remaining = 2;
  } else if ((bytes[0] & 0xf8) == 0xf0) {
    value = bytes[0] & 0x07;
    remaining = 3;
  } else {
    return -1;
  }

  // Refuses a sequence cut off by the end before reading past it; length is at least 1 here, so
  // the subtraction cannot wrap.
  if (remaining > length - 1) return -1;

  for (uint32_t i = 1; i <= remaining; i++) {
    if ((bytes[i] & 0xc0) != 0x80) return -1;
    // Each continuation byte adds six bits: 0xE2 0x82 0xAC goes from 2 to 130 to 0x20AC.
    value = (value << 6) | (bytes[i] & 0x3f);
  }
  return value;
}

int wrenUtf8DecodeNumBytes(uint8_t byte) {
  if ((byte & 0xc0) == 0x80) return 0;
  if ((byte & 0xf8) == 0xf0) return 4;
  if ((byte & 0xf0) == 0xe0) return 3;
  if ((byte & 0xe0) == 0xc0) return 2;
  // ASCII, and bytes from 0xF8 up that start no sequence, count as one byte.
  return 1;
}

int wrenPowerOf2Ceil(int n) {
  uint32_t v = (uint32_t)n;
  // Stepping down first keeps a power of two as it is: 8 becomes 7, fills to 7 and returns to 8,
  // while 5 also gives 8. Zero wraps round and comes back as 0.
  v--;
  v |= v >> 1;
  v |= v >> 2;
  v |= v >> 4;
  v |= v >> 8;
  v |= v >> 16;
  v++;
  return (int)v;
}

uint32_t validateIndexValue(uint32_t count, int64_t index) {
  // With count 3, -1 becomes 2, while -4 becomes -1 and is refused below.
  if (index < 0) index += count;
  if (index >= 0 && (uint64_t)index < count) return (uint32_t)index;
  return UINT32_MAX;
}

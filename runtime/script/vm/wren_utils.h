#pragma once
// Typed growable buffers, symbol tables and the small numeric and UTF-8
// helpers shared by the VM and its compiler. Every allocation goes through
// wrenReallocate with a tag naming the buffer type.

#include <cstdint>

#include "script/vm/wren.h"

struct ObjString;

// A buffer is {data, count, capacity}; a zeroed record is a valid empty
// buffer. Growth makes the capacity the power-of-two ceiling of what is
// needed; buffers shrink only when cleared. Reserve makes room for `count`
// more elements the same way but returns false, changing nothing, when the
// block is refused (wrenTryReallocate).
#define DECLARE_BUFFER(name, type)                                         \
  typedef struct {                                                         \
    type* data;                                                            \
    int count;                                                             \
    int capacity;                                                          \
  } name##Buffer;                                                          \
  void name##BufferInit(name##Buffer* buffer);                             \
  void name##BufferClear(WrenVM* vm, name##Buffer* buffer);                \
  void name##BufferFill(WrenVM* vm, name##Buffer* buffer, type data, int count); \
  void name##BufferWrite(WrenVM* vm, name##Buffer* buffer, type data);       \
  bool name##BufferReserve(WrenVM* vm, name##Buffer* buffer, int count)

// Defines the four operations of a buffer type; used once per type in a .cpp
// file that includes "script/vm/wren_vm.h".
#define DEFINE_BUFFER(name, type)                                               \
  void name##BufferInit(name##Buffer* buffer) {                                 \
    buffer->data = nullptr;                                                     \
    buffer->count = 0;                                                          \
    buffer->capacity = 0;                                                       \
  }                                                                             \
  void name##BufferClear(WrenVM* vm, name##Buffer* buffer) {                    \
    wrenReallocate(vm, buffer->data, 0, 0, #name "BufferClear");                \
    name##BufferInit(buffer);                                                   \
  }                                                                             \
  void name##BufferFill(WrenVM* vm, name##Buffer* buffer, type data, int count) { \
    if (buffer->capacity < buffer->count + count) {                             \
      int capacity = wrenPowerOf2Ceil(buffer->count + count);                   \
      buffer->data = (type*)wrenReallocate(vm, buffer->data,                    \
                                           sizeof(type) * (size_t)buffer->capacity, \
                                           sizeof(type) * (size_t)capacity,     \
                                           #name "BufferFill");                 \
      buffer->capacity = capacity;                                              \
    }                                                                           \
    for (int i = 0; i < count; i++) buffer->data[buffer->count++] = data;       \
  }                                                                             \
  void name##BufferWrite(WrenVM* vm, name##Buffer* buffer, type data) {         \
    name##BufferFill(vm, buffer, data, 1);                                      \
  }                                                                             \
  bool name##BufferReserve(WrenVM* vm, name##Buffer* buffer, int count) {       \
    if (buffer->capacity >= buffer->count + count) return true;                 \
    int capacity = wrenPowerOf2Ceil(buffer->count + count);                     \
    type* data = (type*)wrenTryReallocate(vm, buffer->data,                     \
                                          sizeof(type) * (size_t)buffer->capacity, \
                                          sizeof(type) * (size_t)capacity,      \
                                          #name "BufferFill");                  \
    if (data == nullptr) return false;                                          \
    buffer->data = data;                                                        \
    buffer->capacity = capacity;                                                \
    return true;                                                                \
  }

DECLARE_BUFFER(Byte, uint8_t);
DECLARE_BUFFER(Int, int);
DECLARE_BUFFER(String, ObjString*);

// A table of names; a name's index is its symbol. Names are compared by
// length and bytes.
typedef StringBuffer SymbolTable;

void wrenSymbolTableInit(SymbolTable* symbols);
void wrenSymbolTableClear(WrenVM* vm, SymbolTable* symbols);
// Adds a new name and returns its symbol.
int wrenSymbolTableAdd(WrenVM* vm, SymbolTable* symbols, const char* name, size_t length);
// Returns the symbol of the name, adding it when absent.
int wrenSymbolTableEnsure(WrenVM* vm, SymbolTable* symbols, const char* name, size_t length);
// Returns the symbol of the name, or -1 when absent.
int wrenSymbolTableFind(const SymbolTable* symbols, const char* name, size_t length);
// Grays every name of the table and counts the table's storage as live.
void wrenBlackenSymbolTable(WrenVM* vm, SymbolTable* symbolTable);

// Number of bytes the UTF-8 form of a code point takes; 0 when it has none.
int wrenUtf8EncodeNumBytes(int value);
// Writes the UTF-8 form of a code point and returns its length.
int wrenUtf8Encode(int value, uint8_t* bytes);
// Decodes one code point from at most `length` bytes; -1 when malformed.
int wrenUtf8Decode(const uint8_t* bytes, uint32_t length);
// Length of the sequence announced by a first byte; 0 for a continuation byte.
int wrenUtf8DecodeNumBytes(uint8_t byte);

// Smallest power of two that is at least n.
int wrenPowerOf2Ceil(int n);

// A negative index counts from the end. Returns the index when it lies inside
// [0, count), else UINT32_MAX.
uint32_t validateIndexValue(uint32_t count, int64_t index);

#pragma once
// Script values and heap objects.
//
// A Value is 64 bits: a double, or a quiet NaN whose low bits carry a
// singleton tag or (with the sign bit set) the address of a heap object.
// Every heap object starts with the same header and is linked into the VM's
// list of all objects, newest at the tail.

#include <cstdint>
#include <cstring>

#include "script/vm/wren_common.h"
#include "script/vm/wren_utils.h"

typedef uint64_t Value;

#define SIGN_BIT ((uint64_t)1 << 63)
#define QNAN ((uint64_t)0x7ffc000000000000)

#define TAG_NAN 0
#define TAG_NULL 1
#define TAG_FALSE 2
#define TAG_TRUE 3
#define TAG_UNDEFINED 4

#define NULL_VAL ((Value)(uint64_t)(QNAN | TAG_NULL))
#define FALSE_VAL ((Value)(uint64_t)(QNAN | TAG_FALSE))
#define TRUE_VAL ((Value)(uint64_t)(QNAN | TAG_TRUE))
#define UNDEFINED_VAL ((Value)(uint64_t)(QNAN | TAG_UNDEFINED))

#define IS_NUM(value) (((value) & QNAN) != QNAN)
#define IS_OBJ(value) (((value) & (QNAN | SIGN_BIT)) == (QNAN | SIGN_BIT))
#define IS_NULL(value) ((value) == NULL_VAL)
#define IS_FALSE(value) ((value) == FALSE_VAL)
#define IS_UNDEFINED(value) ((value) == UNDEFINED_VAL)
#define IS_BOOL(value) ((value) == TRUE_VAL || (value) == FALSE_VAL)
// Only false and null are falsy.
#define IS_FALSY(value) ((value) == FALSE_VAL || (value) == NULL_VAL)

#define AS_OBJ(value) ((Obj*)(uintptr_t)((value) & ~(SIGN_BIT | QNAN)))
#define AS_BOOL(value) ((value) == TRUE_VAL)
#define AS_NUM(value) wrenValueToNum(value)

#define OBJ_VAL(obj) wrenObjectToValue((Obj*)(obj))
#define BOOL_VAL(b) ((b) ? TRUE_VAL : FALSE_VAL)
#define NUM_VAL(num) wrenNumToValue(num)
// NUM_VAL for numbers that come from outside the VM.
#define OUTSIDE_NUM_VAL(num) wrenNumToValueFromOutside(num)

typedef enum {
  OBJ_CLASS = 0,
  OBJ_CLOSURE = 1,
  OBJ_FIBER = 2,
  OBJ_FN = 3,
  OBJ_FOREIGN = 4,
  OBJ_INSTANCE = 5,
  OBJ_LIST = 6,
  OBJ_MAP = 7,
  OBJ_MODULE = 8,
  OBJ_RANGE = 9,
  OBJ_RESULT = 10,
  OBJ_OPTION = 11,
  OBJ_STRING = 12,
  OBJ_UPVALUE = 13,
} ObjType;

struct ObjClass;

// The header of every heap object.
typedef struct Obj {
  uint32_t type;  // ObjType
  uint8_t isDark;  // the collector's mark: 0 unmarked (WREN_DARK_* below)
  struct ObjClass* classObj;
  struct Obj* next;
} Obj;

// Marks of Obj::isDark: marked and traced (or queued to be), and marked but
// left off a full work list, to be traced by a pass over the object list.
#define WREN_DARK 1
#define WREN_DARK_UNTRACED 2

DECLARE_BUFFER(Value, Value);

typedef struct ObjString {
  Obj obj;
  uint32_t length;
  // FNV-1a of the bytes (wrenHashStringBytes), or 0 while not yet computed:
  // read it through wrenStringHash.
  uint32_t hash;
  char value[];  // length bytes and a terminating zero byte
} ObjString;

typedef struct ObjUpvalue {
  Obj obj;
  Value* value;  // the captured slot while open, &closed once closed
  // The captured value once closed. While open, the fiber whose stack holds
  // the slot: a closure that outlives a suspended fiber keeps that stack,
  // and so the value it reads, alive.
  Value closed;
  struct ObjUpvalue* next;
} ObjUpvalue;

typedef struct ObjModule {
  Obj obj;
  ValueBuffer variables;
  SymbolTable variableNames;
  // Symbols declared by a use before their definition and not defined yet.
  // Such a variable holds the line of its first use as a number until it is
  // defined; the list tells it apart from a variable that holds a number.
  IntBuffer pendingVariables;
  ObjString* name;  // nullptr for the core module
} ObjModule;

typedef struct {
  char* name;            // owned zero-terminated copy
  IntBuffer sourceLines; // source line of every code byte
} FnDebug;

typedef struct ObjFn {
  Obj obj;
  ByteBuffer code;
  ValueBuffer constants;
  ObjModule* module;  // nullptr for call-handle stubs
  int maxSlots;
  int numUpvalues;
  int arity;
  FnDebug* debug;
} ObjFn;

typedef struct ObjClosure {
  Obj obj;
  ObjFn* fn;
  ObjUpvalue* upvalues[];
} ObjClosure;

typedef struct {
  uint8_t* ip;
  ObjClosure* closure;
  Value* stackStart;
} CallFrame;

typedef enum {
  FIBER_TRY = 0,
  FIBER_ROOT = 1,
  FIBER_OTHER = 2,
} FiberState;

typedef struct ObjFiber {
  Obj obj;
  Value* stack;
  Value* stackTop;
  int stackCapacity;
  CallFrame* frames;
  int numFrames;
  int frameCapacity;
  ObjUpvalue* openUpvalues;
  struct ObjFiber* caller;
  Value error;
  int state;  // FiberState
  // Whether the fiber is in the running chain: the running fiber or one that
  // waits, through its callees, for the running one to return. Set when it
  // is called or starts running, cleared when it returns, yields, is left by
  // a transfer or suspension, or fails; a call of a fiber in the chain is
  // refused without walking the chain.
  bool inCallChain;
} ObjFiber;

// Sets or clears the chain flag of a fiber and of every fiber it returns to.
static inline void wrenMarkCallChain(ObjFiber* fiber, bool inChain) {
  for (ObjFiber* f = fiber; f != nullptr; f = f->caller) f->inCallChain = inChain;
}

typedef enum {
  METHOD_PRIMITIVE = 0,
  METHOD_FUNCTION_CALL = 1,
  METHOD_FOREIGN = 2,
  METHOD_BLOCK = 3,
  METHOD_NONE = 4,
} MethodType;

// A native function bound as a method. args[0] is the receiver. Returns true
// when the result is in args[0].
typedef bool (*Primitive)(WrenVM* vm, Value* args);

typedef struct {
  MethodType type;
  union {
    Primitive primitive;
    WrenForeignMethodFn foreign;
    WrenFinalizerFn finalizer;  // the "<finalize>" entry of a foreign class
    ObjClosure* closure;
  } as;
} Method;

DECLARE_BUFFER(Method, Method);

typedef struct ObjClass {
  Obj obj;
  struct ObjClass* superclass;
  int numFields;  // including inherited fields; -1 for a foreign class
  MethodBuffer methods;
  ObjString* name;
  Value attributes;    // null when the class has no runtime attributes
  ObjModule* module;   // not traced: the module map keeps modules alive
} ObjClass;

typedef struct {
  Obj obj;
  uint8_t data[];
} ObjForeign;

typedef struct {
  Obj obj;
  Value fields[];
} ObjInstance;

typedef struct {
  Obj obj;
  ValueBuffer elements;
} ObjList;

// One key and its value. Entries sit in first-insertion order; a removed
// key leaves a hole (key UNDEFINED_VAL) until enough holes pile up to squeeze
// them out.
// Slot words of a map's hash table.
#define MAP_SLOT_EMPTY 0u
#define MAP_SLOT_DELETED 1u
// An occupied slot holds its entry's index plus this.
#define MAP_SLOT_FIRST_ENTRY 2u

// A hash map with its keys in insertion order. The open-addressed table of
// `capacity` slots holds only entry indices (4 bytes a slot); the keys and
// values live densely in the entries, which are also the insertion order.
// The table's layout, and with it the order in which scripts iterate a map,
// depends only on the keys' hashes, the capacity and the history of
// insertions and removals.
typedef struct {
  Obj obj;
  uint32_t capacity;
  uint32_t count;
  uint32_t* slots;
  // The entries: entry i has the key keys[i] and the value values[i]. A
  // removed entry is a hole: its value is a hole mark (wrenMapIsHole) and,
  // when the map keeps keys, its key is undefined. A run keeps no keys.
  Value* keys;
  Value* values;
  // Entries in use, holes included, and the room of the entries arrays.
  uint32_t entryCount;
  uint32_t entryCapacity;
  // Whether the keys form a run: entry i holds the number runFirst + i or
  // is a hole, so a number key finds its entry by subtraction, without the
  // table, and the keys need no storage. Maps used as arrays (keys 1, 2, 3
  // ... added in order) stay in a run; any other key ends it for the life
  // of the map's storage, and the keys are written out.
  bool isRun;
  double runFirst;
  // Entries before tableEnd have their slots. A run's new keys only join
  // the entries; they get their slots, exactly as inserting them one by
  // one would have placed them, when something needs the table
  // (wrenMapSyncTable). Only a run's tableEnd means anything.
  uint32_t tableEnd;
  // Removals from a run that the table has not seen yet. Each leaves its
  // entry a hole marked with the removal's number (0, 1, 2 ...): the table
  // takes them in that order, with the shrinks they cause, when it is next
  // brought in step.
  uint32_t pendingRemovals;
  // The first and the last entry those removals left, so that bringing
  // the table in step reads only the entries between them: a loop that
  // removes a key and then steps over the map takes one removal at a time.
  uint32_t pendingFirst;
  uint32_t pendingLast;
  // Whether a key or value ever stored since the storage was made is an
  // object: the collector has nothing to mark in a map of numbers and other
  // plain values, and skips its entries.
  bool holdsObjects;
} ObjMap;

// Hole marks: the undefined value, or for a removal the table has not taken
// yet the undefined tag with the removal's number + 1 above it. No script
// value has these bits, and none is an object.
#define MAP_HOLE_MASK (SIGN_BIT | QNAN | (uint64_t)7)
static inline bool wrenMapIsHole(Value value) { return (value & MAP_HOLE_MASK) == UNDEFINED_VAL; }

// The most keys a table of this many slots holds before it grows: 75 percent
// of the slots, worked out in 64 bits so that tables of more than 57 million
// slots do not wrap the product.
static inline uint32_t wrenMapLoadLimit(uint32_t capacity) { return (uint32_t)((uint64_t)capacity * 75u / 100u); }

// How many slots ahead a walk over the table asks for the entries it will
// read; the entries of neighbouring slots lie far apart in memory.
#define MAP_PREFETCH_DISTANCE 16u

// Starts loading the value behind a slot, if any, for a walk in slot order.
static inline void wrenMapPrefetchSlot(const ObjMap* map, uint32_t slot) {
  uint32_t word = map->slots[slot];
  if (word >= MAP_SLOT_FIRST_ENTRY) __builtin_prefetch(&map->values[word - MAP_SLOT_FIRST_ENTRY]);
}

// The entry behind a table slot, or UINT32_MAX when the slot holds no key.
// The table must be in step with the entries (wrenMapSyncTable).
static inline uint32_t wrenMapSlotEntry(const ObjMap* map, uint32_t slot) {
  uint32_t word = map->slots[slot];
  return word >= MAP_SLOT_FIRST_ENTRY ? word - MAP_SLOT_FIRST_ENTRY : UINT32_MAX;
}

// Whether entry i holds a key (is not a hole).
static inline bool wrenMapEntryPresent(const ObjMap* map, uint32_t entry) {
  return !wrenMapIsHole(map->values[entry]);
}

typedef struct {
  Obj obj;
  double from;
  double to;
  bool isInclusive;
} ObjRange;

typedef enum { RESULT_OK = 0, RESULT_ERR = 1 } ResultKind;
typedef enum { OPTION_NONE = 0, OPTION_SOME = 1 } OptionKind;

typedef struct {
  Obj obj;
  Value value;
  int kind;  // ResultKind
} ObjResult;

typedef struct {
  Obj obj;
  Value value;  // null for none
  int kind;     // OptionKind
} ObjOption;

// Object casts and kind tests.
#define AS_CLASS(value) ((ObjClass*)AS_OBJ(value))
#define AS_CLOSURE(value) ((ObjClosure*)AS_OBJ(value))
#define AS_FIBER(value) ((ObjFiber*)AS_OBJ(value))
#define AS_FN(value) ((ObjFn*)AS_OBJ(value))
#define AS_FOREIGN(value) ((ObjForeign*)AS_OBJ(value))
#define AS_INSTANCE(value) ((ObjInstance*)AS_OBJ(value))
#define AS_LIST(value) ((ObjList*)AS_OBJ(value))
#define AS_MAP(value) ((ObjMap*)AS_OBJ(value))
#define AS_MODULE(value) ((ObjModule*)AS_OBJ(value))
#define AS_RANGE(value) ((ObjRange*)AS_OBJ(value))
#define AS_RESULT(value) ((ObjResult*)AS_OBJ(value))
#define AS_OPTION(value) ((ObjOption*)AS_OBJ(value))
#define AS_STRING(value) ((ObjString*)AS_OBJ(value))
#define AS_CSTRING(v) (AS_STRING(v)->value)

#define IS_OBJ_TYPE(value, t) (IS_OBJ(value) && AS_OBJ(value)->type == (uint32_t)(t))
#define IS_CLASS(value) IS_OBJ_TYPE(value, OBJ_CLASS)
#define IS_CLOSURE(value) IS_OBJ_TYPE(value, OBJ_CLOSURE)
#define IS_FIBER(value) IS_OBJ_TYPE(value, OBJ_FIBER)
#define IS_FN(value) IS_OBJ_TYPE(value, OBJ_FN)
#define IS_FOREIGN(value) IS_OBJ_TYPE(value, OBJ_FOREIGN)
#define IS_INSTANCE(value) IS_OBJ_TYPE(value, OBJ_INSTANCE)
#define IS_LIST(value) IS_OBJ_TYPE(value, OBJ_LIST)
#define IS_MAP(value) IS_OBJ_TYPE(value, OBJ_MAP)
#define IS_MODULE(value) IS_OBJ_TYPE(value, OBJ_MODULE)
#define IS_RANGE(value) IS_OBJ_TYPE(value, OBJ_RANGE)
#define IS_RESULT(value) IS_OBJ_TYPE(value, OBJ_RESULT)
#define IS_OPTION(value) IS_OBJ_TYPE(value, OBJ_OPTION)
#define IS_STRING(value) IS_OBJ_TYPE(value, OBJ_STRING)

inline double wrenValueToNum(Value value) {
  double num;
  std::memcpy(&num, &value, sizeof(num));
  return num;
}

inline Value wrenNumToValue(double num) {
  Value value;
  std::memcpy(&value, &num, sizeof(num));
  return value;
}

// A number from outside the VM (the host, a file, a byte buffer) as a
// value. A NaN may carry any bits, and a NaN with the quiet bits the VM
// uses for its tags would read as null, a boolean or even an object
// pointer, so every NaN becomes the plain quiet NaN.
inline Value wrenNumToValueFromOutside(double num) {
  return num == num ? wrenNumToValue(num) : (Value)0x7ff8000000000000ull;
}

// The key of a present entry. A run's keys follow from their places.
static inline Value wrenMapEntryKey(const ObjMap* map, uint32_t entry) {
  if (map->isRun) return wrenNumToValue(map->runFirst + (double)entry);
  return map->keys[entry];
}

inline Value wrenObjectToValue(Obj* obj) {
  return (Value)(SIGN_BIT | QNAN | (uint64_t)(uintptr_t)obj);
}

// Object creation. Each allocates through wrenReallocate with its tag, fills
// the header and appends the object at the tail of the VM's object list.
void wrenInitObj(WrenVM* vm, Obj* obj, ObjType type, ObjClass* classObj);

Value wrenNewStringLength(WrenVM* vm, const char* text, size_t length);
Value wrenNewString(WrenVM* vm, const char* text);
Value wrenNewResult(WrenVM* vm, int kind, Value value);
Value wrenNewOption(WrenVM* vm, int kind, Value value);
ObjList* wrenNewList(WrenVM* vm, uint32_t numElements);
// wrenNewList whose element block may be refused: nullptr then (nothing is
// allocated), for lists whose size a script chooses.
ObjList* wrenTryNewList(WrenVM* vm, uint32_t numElements);
ObjMap* wrenNewMap(WrenVM* vm);
Value wrenNewRange(WrenVM* vm, double from, double to, bool isInclusive);
Value wrenNewInstance(WrenVM* vm, ObjClass* classObj);
ObjForeign* wrenNewForeign(WrenVM* vm, ObjClass* classObj, size_t size);
ObjClosure* wrenNewClosure(WrenVM* vm, ObjFn* fn);
ObjFn* wrenNewFunction(WrenVM* vm, ObjModule* module, int maxSlots);
ObjModule* wrenNewModule(WrenVM* vm, ObjString* name);
ObjUpvalue* wrenNewUpvalue(WrenVM* vm, Value* value);

// Stores a zero-terminated copy of the name in the function's debug record.
void wrenFunctionBindName(WrenVM* vm, ObjFn* fn, const char* name, int length);

// FNV-1a 32 over the bytes, each byte widened as a signed 8-bit number.
uint32_t wrenHashStringBytes(const char* bytes, size_t length);

// Strings at least this long are hashed on first use instead of when made.
// The hash walks the bytes one at a time and costs several times the copy
// that makes the String; long texts (file contents, built-up output) are
// seldom map keys or compared, so they mostly never pay it.
#define WREN_LAZY_HASH_LENGTH 256

// Sets the hash of a String whose bytes are all in place: computed now for a
// short String, left to its first use for a long one.
inline void wrenStringInitHash(ObjString* string) {
  string->hash = string->length < WREN_LAZY_HASH_LENGTH ? wrenHashStringBytes(string->value, string->length) : 0;
}

// The String's hash, computed and kept on first use. A String whose hash
// happens to be 0 is hashed again on each use; the value is the same.
inline uint32_t wrenStringHash(ObjString* string) {
  if (string->hash == 0) string->hash = wrenHashStringBytes(string->value, string->length);
  return string->hash;
}

// Classes.
ObjClass* wrenNewSingleClass(WrenVM* vm, int numFields, ObjString* name, ObjModule* module);
ObjClass* wrenNewClass(WrenVM* vm, ObjClass* superclass, int numFields, ObjString* name, ObjModule* module);
void wrenBindSuperclass(WrenVM* vm, ObjClass* subclass, ObjClass* superclass);
void wrenBindMethod(WrenVM* vm, ObjClass* classObj, int symbol, Method method);
// Runs the finalizer of a foreign object's class, if it has one.
void wrenFinalizeForeign(WrenVM* vm, ObjForeign* foreign);

// Lists.
// False, with the list unchanged, when its growth was refused.
bool wrenListInsert(WrenVM* vm, ObjList* list, Value value, uint32_t index);
Value wrenListRemoveAt(WrenVM* vm, ObjList* list, uint32_t index);
int wrenListIndexOf(WrenVM* vm, ObjList* list, Value value);

// Maps: open addressing with linear probing, keys also kept in insertion order.
// The value of a key, or undefined when the map does not hold it.
static inline Value wrenMapGet(ObjMap* map, Value key);
// wrenMapGet for maps that are not runs: through the table.
Value wrenMapGetInTable(ObjMap* map, Value key);
void wrenMapSet(WrenVM* vm, ObjMap* map, Value key, Value value);
// wrenMapSet whose growth may be refused: false then, with the map unchanged.
bool wrenMapTrySet(WrenVM* vm, ObjMap* map, Value key, Value value);
Value wrenMapRemoveKey(WrenVM* vm, ObjMap* map, Value key);
// Brings the table in step with the entries, as if every change of a run
// had reached it one at a time: gives the waiting keys their slots (the
// table already has room for them), then takes the waiting removals.
// Needed before reading capacity or slots, as iteration does.
static inline void wrenMapSyncTable(WrenVM* vm, ObjMap* map);
// The work of wrenMapSyncTable, for a map that has changes waiting.
void wrenMapSyncTableNow(WrenVM* vm, ObjMap* map);
void wrenMapClear(WrenVM* vm, ObjMap* map);

// The entry of a key in a map whose keys form a run, or UINT32_MAX when the
// key is not in the map. Non-numbers, fractions, -0 and NaN never match: the
// entry's key must have the key's very bits.
static inline uint32_t wrenMapRunEntry(const ObjMap* map, Value key) {
  if (!IS_NUM(key)) return UINT32_MAX;
  const double offset = AS_NUM(key) - map->runFirst;
  if (!(offset >= 0 && offset < (double)map->entryCount)) return UINT32_MAX;
  const uint32_t index = (uint32_t)offset;
  if (wrenNumToValue(map->runFirst + (double)index) != key) return UINT32_MAX;
  return wrenMapEntryPresent(map, index) ? index : UINT32_MAX;
}

static inline Value wrenMapGet(ObjMap* map, Value key) {
  if (map->isRun) {
    const uint32_t index = wrenMapRunEntry(map, key);
    return index != UINT32_MAX ? map->values[index] : UNDEFINED_VAL;
  }
  return wrenMapGetInTable(map, key);
}

// Whether a new key continues the run of a map whose keys form one.
static inline bool wrenMapContinuesRun(const ObjMap* map, Value key) {
  return key == wrenNumToValue(map->runFirst + (double)map->entryCount);
}

// The common sets of a map whose keys form a run, done without a call: a
// key the run holds takes its new value, and the key after the run's last
// joins it, when the table has room for one more key (a set grows it
// first otherwise, even for a key it holds), no removal waits for the table,
// the entries have room and the value is no object. False, with the map
// unchanged, when any of that does not hold: wrenMapTrySet does the rest.
static inline bool wrenMapSetInRun(ObjMap* map, Value key, Value value) {
  if (!map->isRun || IS_OBJ(value) || map->count + 1 > wrenMapLoadLimit(map->capacity)) return false;
  const uint32_t index = wrenMapRunEntry(map, key);
  if (index != UINT32_MAX) {
    map->values[index] = value;
    return true;
  }
  if (map->pendingRemovals > 0 || map->entryCount == map->entryCapacity || !wrenMapContinuesRun(map, key)) {
    return false;
  }
  map->values[map->entryCount] = value;
  map->entryCount++;
  map->count++;
  return true;
}

// Whether the map has changes its table has not seen.
static inline bool wrenMapTableWaits(const ObjMap* map) {
  return (map->isRun && map->tableEnd < map->entryCount) || map->pendingRemovals > 0;
}

static inline void wrenMapSyncTable(WrenVM* vm, ObjMap* map) {
  if (wrenMapTableWaits(map)) wrenMapSyncTableNow(vm, map);
}

// The first slot from `index` on that holds a key, as a number, or false
// when there is none: the step of iterate(_). The table must be in step.
static inline Value wrenMapIterateFrom(const ObjMap* map, uint32_t index) {
  // A loop over the map reads the entry of each slot it stops at, and their
  // entries are scattered: start loading the entries of the slots a little
  // ahead. Each step asks for those of the slots it stepped over, moved on
  // by the distance, so every entry is asked for once.
  const uint32_t from = index;
  for (; index < map->capacity; index++) {
    if (map->slots[index] >= MAP_SLOT_FIRST_ENTRY) {
      const uint32_t end =
          index + MAP_PREFETCH_DISTANCE < map->capacity ? index + MAP_PREFETCH_DISTANCE + 1 : map->capacity;
      for (uint32_t ahead = from + MAP_PREFETCH_DISTANCE; ahead < end; ahead++) wrenMapPrefetchSlot(map, ahead);
      return wrenNumToValue((double)index);
    }
  }
  return FALSE_VAL;
}

// Value equality: same bits, or equal Ranges, Strings, Results or Options.
bool wrenValuesEqual(Value a, Value b);
// The hash a map uses for a key.
uint32_t wrenHashValue(Value value);

// Builds a String from a format: "$" inserts a zero-terminated text, "@" a
// String value; every other character is copied.
Value wrenStringFormat(WrenVM* vm, const char* format, ...);

inline bool wrenValuesSame(Value a, Value b) { return a == b; }

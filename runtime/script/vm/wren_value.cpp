// Object creation and the native operations on classes, lists and maps that
// the compiler, the collector and the interpreter share.

#include "script/vm/wren_value.h"

#include <cstdarg>
#include <cmath>
#include <cstring>

#include "script/vm/wren_vm.h"
#include "vx/assert.h"

DEFINE_BUFFER(Value, Value)
DEFINE_BUFFER(Method, Method)

// A power of two, as every capacity after it: probing masks the hash.
#define MIN_MAP_CAPACITY 4

void wrenInitObj(WrenVM* vm, Obj* obj, ObjType type, ObjClass* classObj) {
  obj->type = (uint32_t)type;
  obj->isDark = false;
  obj->classObj = classObj;
  obj->next = nullptr;
  if (vm->last == nullptr) {
    vm->first = obj;
  } else {
    vm->last->next = obj;
  }
  vm->last = obj;
}

uint32_t wrenHashStringBytes(const char* bytes, size_t length) {
  uint32_t hash = 2166136261u;
  for (size_t i = 0; i < length; i++) {
    // Bytes are widened as signed 8-bit numbers: 0x80-0xFF set the upper bits.
    hash ^= (uint32_t)(int32_t)(int8_t)bytes[i];
    hash *= 16777619u;
  }
  return hash;
}

Value wrenNewStringLength(WrenVM* vm, const char* text, size_t length) {
  ObjString* string = ALLOCATE_FLEX(vm, ObjString, char, length + 1, "String");
  wrenInitObj(vm, &string->obj, OBJ_STRING, vm->stringClass);
  string->length = (uint32_t)length;
  if (length > 0 && text != nullptr) std::memcpy(string->value, text, length);
  string->value[length] = '\0';
  wrenStringInitHash(string);
  return OBJ_VAL(string);
}

Value wrenNewString(WrenVM* vm, const char* text) { return wrenNewStringLength(vm, text, std::strlen(text)); }

Value wrenNewResult(WrenVM* vm, int kind, Value value) {
  ObjResult* result = ALLOCATE(vm, ObjResult, "Result");
  wrenInitObj(vm, &result->obj, OBJ_RESULT, vm->resultClass);
  result->value = value;
  result->kind = kind;
  return OBJ_VAL(result);
}

Value wrenNewOption(WrenVM* vm, int kind, Value value) {
  ObjOption* option = ALLOCATE(vm, ObjOption, "Option");
  wrenInitObj(vm, &option->obj, OBJ_OPTION, vm->optionClass);
  option->value = kind != OPTION_NONE ? value : NULL_VAL;
  option->kind = kind;
  return OBJ_VAL(option);
}

ObjList* wrenNewList(WrenVM* vm, uint32_t numElements) {
  ObjList* list = wrenTryNewList(vm, numElements);
  if (list == nullptr) wrenOutOfMemoryAbort(vm);
  return list;
}

ObjList* wrenTryNewList(WrenVM* vm, uint32_t numElements) {
  Value* elements = nullptr;
  if (numElements > 0) {
    elements = (Value*)wrenTryReallocate(vm, nullptr, 0, sizeof(Value) * (size_t)numElements, "List.elements");
    if (elements == nullptr) return nullptr;
  }
  ObjList* list = ALLOCATE(vm, ObjList, "List");
  wrenInitObj(vm, &list->obj, OBJ_LIST, vm->listClass);
  list->elements.data = elements;
  list->elements.count = (int)numElements;
  list->elements.capacity = (int)numElements;
  return list;
}

// A map that holds nothing and has no storage.
static void setMapEmpty(ObjMap* map) {
  map->capacity = 0;
  map->count = 0;
  map->slots = nullptr;
  map->keys = nullptr;
  map->values = nullptr;
  map->entryCount = 0;
  map->entryCapacity = 0;
  map->isRun = false;
  map->runFirst = 0;
  map->tableEnd = 0;
  map->pendingRemovals = 0;
  map->pendingFirst = 0;
  map->pendingLast = 0;
  map->holdsObjects = false;
}

ObjMap* wrenNewMap(WrenVM* vm) {
  ObjMap* map = ALLOCATE(vm, ObjMap, "Map");
  wrenInitObj(vm, &map->obj, OBJ_MAP, vm->mapClass);
  setMapEmpty(map);
  return map;
}

Value wrenNewRange(WrenVM* vm, double from, double to, bool isInclusive) {
  ObjRange* range = ALLOCATE(vm, ObjRange, "Range");
  wrenInitObj(vm, &range->obj, OBJ_RANGE, vm->rangeClass);
  range->from = from;
  range->to = to;
  range->isInclusive = isInclusive;
  return OBJ_VAL(range);
}

Value wrenNewInstance(WrenVM* vm, ObjClass* classObj) {
  int numFields = classObj->numFields < 0 ? 0 : classObj->numFields;
  const char* tag = classObj->name != nullptr ? classObj->name->value : "Instance";
  ObjInstance* instance = ALLOCATE_FLEX(vm, ObjInstance, Value, numFields, tag);
  wrenInitObj(vm, &instance->obj, OBJ_INSTANCE, classObj);
  for (int i = 0; i < numFields; i++) instance->fields[i] = NULL_VAL;
  return OBJ_VAL(instance);
}

ObjForeign* wrenNewForeign(WrenVM* vm, ObjClass* classObj, size_t size) {
  ObjForeign* object = ALLOCATE_FLEX(vm, ObjForeign, uint8_t, size, "Foreign");
  wrenInitObj(vm, &object->obj, OBJ_FOREIGN, classObj);
  if (size > 0) std::memset(object->data, 0, size);
  return object;
}

ObjClosure* wrenNewClosure(WrenVM* vm, ObjFn* fn) {
  ObjClosure* closure = ALLOCATE_FLEX(vm, ObjClosure, ObjUpvalue*, fn->numUpvalues, "Closure");
  wrenInitObj(vm, &closure->obj, OBJ_CLOSURE, vm->fnClass);
  closure->fn = fn;
  for (int i = 0; i < fn->numUpvalues; i++) closure->upvalues[i] = nullptr;
  return closure;
}

ObjFn* wrenNewFunction(WrenVM* vm, ObjModule* module, int maxSlots) {
  FnDebug* debug = ALLOCATE(vm, FnDebug, "FnDebug");
  debug->name = nullptr;
  IntBufferInit(&debug->sourceLines);

  ObjFn* fn = ALLOCATE(vm, ObjFn, "Fn");
  wrenInitObj(vm, &fn->obj, OBJ_FN, vm->fnClass);
  ValueBufferInit(&fn->constants);
  ByteBufferInit(&fn->code);
  fn->module = module;
  fn->maxSlots = maxSlots;
  fn->numUpvalues = 0;
  fn->arity = 0;
  fn->debug = debug;
  return fn;
}

void wrenFunctionBindName(WrenVM* vm, ObjFn* fn, const char* name, int length) {
  fn->debug->name = (char*)wrenReallocate(vm, nullptr, 0, (size_t)length + 1, "fn.debug.name");
  if (length > 0) std::memcpy(fn->debug->name, name, (size_t)length);
  fn->debug->name[length] = '\0';
}

ObjModule* wrenNewModule(WrenVM* vm, ObjString* name) {
  ObjModule* module = ALLOCATE(vm, ObjModule, "Module");
  // Modules have no class.
  wrenInitObj(vm, &module->obj, OBJ_MODULE, nullptr);
  wrenPushRoot(vm, &module->obj);
  wrenSymbolTableInit(&module->variableNames);
  ValueBufferInit(&module->variables);
  IntBufferInit(&module->pendingVariables);
  module->name = name;
  wrenPopRoot(vm);
  return module;
}

ObjUpvalue* wrenNewUpvalue(WrenVM* vm, Value* value) {
  ObjUpvalue* upvalue = ALLOCATE(vm, ObjUpvalue, "Upvalue");
  // Upvalues have no class.
  wrenInitObj(vm, &upvalue->obj, OBJ_UPVALUE, nullptr);
  upvalue->value = value;
  upvalue->closed = NULL_VAL;
  upvalue->next = nullptr;
  return upvalue;
}

ObjClass* wrenGetClass(WrenVM* vm, Value value) { return wrenGetClassInline(vm, value); }

// ---------------------------------------------------------------------------
// Classes.

ObjClass* wrenNewSingleClass(WrenVM* vm, int numFields, ObjString* name, ObjModule* module) {
  ObjClass* classObj = ALLOCATE(vm, ObjClass, "Class");
  wrenInitObj(vm, &classObj->obj, OBJ_CLASS, nullptr);
  classObj->superclass = nullptr;
  classObj->numFields = numFields;
  classObj->name = name;
  classObj->attributes = NULL_VAL;
  classObj->module = module;
  wrenPushRoot(vm, &classObj->obj);
  MethodBufferInit(&classObj->methods);
  wrenPopRoot(vm);
  return classObj;
}

void wrenBindSuperclass(WrenVM* vm, ObjClass* subclass, ObjClass* superclass) {
  subclass->superclass = superclass;

  // Foreign classes keep -1 as their field count.
  if (subclass->numFields != -1) {
    subclass->numFields += superclass->numFields;
  }

  for (int i = 0; i < superclass->methods.count; i++) {
    wrenBindMethod(vm, subclass, i, superclass->methods.data[i]);
  }

  // Static methods are inherited too, constructors included.
  ObjClass* superMeta = superclass->obj.classObj;
  ObjClass* subMeta = subclass->obj.classObj;
  if (superMeta != nullptr && subMeta != nullptr) {
    for (int i = 0; i < superMeta->methods.count; i++) {
      wrenBindMethod(vm, subMeta, i, superMeta->methods.data[i]);
    }
  }
}

ObjClass* wrenNewClass(WrenVM* vm, ObjClass* superclass, int numFields, ObjString* name, ObjModule* module) {
  Value metaclassName = wrenStringFormat(vm, "@ metaclass", OBJ_VAL(name));
  wrenPushRoot(vm, AS_OBJ(metaclassName));

  ObjClass* metaclass = wrenNewSingleClass(vm, 0, AS_STRING(metaclassName), nullptr);
  metaclass->obj.classObj = vm->classClass;
  wrenPopRoot(vm);

  wrenPushRoot(vm, &metaclass->obj);
  if (vm->classClass != nullptr) wrenBindSuperclass(vm, metaclass, vm->classClass);

  ObjClass* classObj = wrenNewSingleClass(vm, numFields, name, module);
  wrenPushRoot(vm, &classObj->obj);
  classObj->obj.classObj = metaclass;
  if (superclass != nullptr) wrenBindSuperclass(vm, classObj, superclass);

  wrenPopRoot(vm);
  wrenPopRoot(vm);
  return classObj;
}

void wrenBindMethod(WrenVM* vm, ObjClass* classObj, int symbol, Method method) {
  if (symbol >= classObj->methods.count) {
    Method noMethod;
    noMethod.type = METHOD_NONE;
    noMethod.as.primitive = nullptr;
    MethodBufferFill(vm, &classObj->methods, noMethod, symbol - classObj->methods.count + 1);
  }
  classObj->methods.data[symbol] = method;
}

void wrenFinalizeForeign(WrenVM* vm, ObjForeign* foreign) {
  int symbol = vm->finalizeSymbol;
  if (symbol == WREN_SYMBOL_UNKNOWN) {
    symbol = wrenSymbolTableFind(&vm->methodNames, "<finalize>", 10);
    // Symbols are never removed: a found one stays valid.
    if (symbol >= 0) vm->finalizeSymbol = symbol;
  }
  if (symbol < 0) return;

  ObjClass* classObj = foreign->obj.classObj;
  if (classObj == nullptr || symbol >= classObj->methods.count) return;

  Method* method = &classObj->methods.data[symbol];
  if (method->type == METHOD_NONE || method->as.finalizer == nullptr) return;
  method->as.finalizer(foreign->data);
}

// ---------------------------------------------------------------------------
// Lists.

bool wrenListInsert(WrenVM* vm, ObjList* list, Value value, uint32_t index) {
  if (IS_OBJ(value)) wrenPushRoot(vm, AS_OBJ(value));
  // Room for the new element.
  bool room = ValueBufferReserve(vm, &list->elements, 1);
  if (IS_OBJ(value)) wrenPopRoot(vm);
  if (!room) return false;
  list->elements.data[list->elements.count++] = NULL_VAL;

  for (uint32_t i = (uint32_t)list->elements.count - 1; i > index; i--) {
    list->elements.data[i] = list->elements.data[i - 1];
  }
  list->elements.data[index] = value;
  return true;
}

static Value removeAtBuffer(WrenVM* vm, ValueBuffer* buffer, uint32_t index) {
  Value removed = buffer->data[index];
  if (IS_OBJ(removed)) wrenPushRoot(vm, AS_OBJ(removed));

  for (int i = (int)index; i < buffer->count - 1; i++) buffer->data[i] = buffer->data[i + 1];

  // Shrink when the buffer is at most half full.
  if (buffer->capacity / 2 >= buffer->count) {
    buffer->data = (Value*)wrenReallocate(vm, buffer->data, sizeof(Value) * (size_t)buffer->capacity,
                                          sizeof(Value) * (size_t)(buffer->capacity / 2), nullptr);
    buffer->capacity /= 2;
  }

  if (IS_OBJ(removed)) wrenPopRoot(vm);
  buffer->count--;
  return removed;
}

Value wrenListRemoveAt(WrenVM* vm, ObjList* list, uint32_t index) {
  return removeAtBuffer(vm, &list->elements, index);
}

int wrenListIndexOf(WrenVM* vm, ObjList* list, Value value) {
  for (int i = 0; i < list->elements.count; i++) {
    if (wrenValuesEqual(list->elements.data[i], value)) return i;
  }
  return -1;
}

// ---------------------------------------------------------------------------
// Equality and hashing.

bool wrenValuesEqual(Value a, Value b) {
  if (wrenValuesSame(a, b)) return true;
  if (!IS_OBJ(a) || !IS_OBJ(b)) return false;

  Obj* aObj = AS_OBJ(a);
  Obj* bObj = AS_OBJ(b);
  if (aObj->type != bObj->type) return false;

  switch (aObj->type) {
    case OBJ_RANGE: {
      ObjRange* aRange = (ObjRange*)aObj;
      ObjRange* bRange = (ObjRange*)bObj;
      return aRange->from == bRange->from && aRange->to == bRange->to &&
             aRange->isInclusive == bRange->isInclusive;
    }
    case OBJ_STRING: {
      ObjString* aString = (ObjString*)aObj;
      ObjString* bString = (ObjString*)bObj;
      if (aString->length != bString->length) return false;
      // Known hashes that differ settle it; an unknown one is not computed
      // for this: comparing the bytes costs less than hashing them.
      if (aString->hash != 0 && bString->hash != 0 && aString->hash != bString->hash) return false;
      return std::memcmp(aString->value, bString->value, aString->length) == 0;
    }
    case OBJ_RESULT: {
      ObjResult* aResult = (ObjResult*)aObj;
      ObjResult* bResult = (ObjResult*)bObj;
      return aResult->kind == bResult->kind && aResult->value == bResult->value;
    }
    case OBJ_OPTION: {
      ObjOption* aOption = (ObjOption*)aObj;
      ObjOption* bOption = (ObjOption*)bObj;
      return aOption->kind == bOption->kind && aOption->value == bOption->value;
    }
    default:
      return false;
  }
}

// The mixing steps of the integer hash of one 64-bit word.
static inline uint64_t mixHashBits(uint64_t hash) {
  hash = (hash << 18) - hash - 1;
  hash = hash ^ (hash >> 31);
  hash = hash * 21;
  hash = hash ^ (hash >> 11);
  hash = hash + (hash << 6);
  hash = hash ^ (hash >> 22);
  return hash;
}

static uint32_t hashBits(uint64_t hash) { return (uint32_t)(mixHashBits(hash) & 0x3fffffff); }

static uint32_t hashNumber(double num) { return hashBits(wrenNumToValue(num)); }

static uint32_t hashObject(Obj* object) {
  switch (object->type) {
    case OBJ_CLASS:
      return ((ObjClass*)object)->name != nullptr ? wrenStringHash(((ObjClass*)object)->name) : 0;
    case OBJ_FN: {
      ObjFn* fn = (ObjFn*)object;
      return hashNumber(fn->code.count) ^ hashNumber(fn->arity);
    }
    case OBJ_RANGE: {
      ObjRange* range = (ObjRange*)object;
      return hashNumber(range->from) ^ hashNumber(range->to);
    }
    case OBJ_STRING:
      return wrenStringHash((ObjString*)object);
    case OBJ_RESULT: {
      ObjResult* result = (ObjResult*)object;
      return hashNumber(result->kind) ^ wrenHashValue(result->value);
    }
    case OBJ_OPTION: {
      ObjOption* option = (ObjOption*)object;
      return hashNumber(option->kind) ^ wrenHashValue(option->value);
    }
    default:
      return 0;
  }
}

uint32_t wrenHashValue(Value value) {
  if (IS_OBJ(value)) return hashObject(AS_OBJ(value));
  return hashBits(value);
}

// ---------------------------------------------------------------------------
// Maps.

// Whether a stored key equals a looked-up one. Keys of different bits can
// only be equal when both are objects (Strings, Ranges ...).
static inline bool mapKeysEqual(Value stored, Value key) {
  if (stored == key) return true;
  return IS_OBJ(stored) && IS_OBJ(key) && wrenValuesEqual(stored, key);
}

static inline uint32_t mapHash(Value key) { return IS_OBJ(key) ? wrenHashValue(key) : hashBits(key); }

// Finds the slot of a key, or the slot where it would be inserted (the first
// deleted slot passed, else the empty slot that ended the probe). Returns
// whether the key is present. The table must have slots.
static bool findSlot(const ObjMap* map, Value key, uint32_t hash, uint32_t* result) {
  // Capacities are powers of two: the remainder is a mask.
  const uint32_t mask = map->capacity - 1;
  const uint32_t* slots = map->slots;
  const uint32_t startIndex = hash & mask;
  uint32_t index = startIndex;
  uint32_t deleted = UINT32_MAX;

  do {
    const uint32_t word = slots[index];
    if (word == MAP_SLOT_EMPTY) {
      // The key is absent.
      *result = deleted != UINT32_MAX ? deleted : index;
      return false;
    }
    if (word == MAP_SLOT_DELETED) {
      if (deleted == UINT32_MAX) deleted = index;
    } else if (mapKeysEqual(map->keys[word - MAP_SLOT_FIRST_ENTRY], key)) {
      *result = index;
      return true;
    }
    index = (index + 1) & mask;
  } while (index != startIndex);

  // A full circle: every slot is a key or deleted. The load limit keeps an
  // empty or deleted slot free for an insertion.
  *result = deleted;
  return false;
}

// Finds the slot that points at a present entry, given the entry's slot word,
// without reading any entry: the key's probe reaches its slot before any
// empty one.
static uint32_t findEntrySlot(const ObjMap* map, uint32_t hash, uint32_t word) {
  const uint32_t mask = map->capacity - 1;
  uint32_t index = hash & mask;
  while (map->slots[index] != word) index = (index + 1) & mask;
  return index;
}

// A table or entries array grown for one more: twice as large, at least 4.
static inline uint32_t grownCapacity(uint32_t capacity) {
  return capacity * 2 < MIN_MAP_CAPACITY ? MIN_MAP_CAPACITY : capacity * 2;
}

// A table shrunk by half, at least 4.
static inline uint32_t shrunkCapacity(uint32_t capacity) {
  return capacity / 2 < MIN_MAP_CAPACITY ? MIN_MAP_CAPACITY : capacity / 2;
}

// Runs of number keys. A run starts only at an integral number of at most
// 2^52 in magnitude (and not -0), so runFirst + index is exact for every
// 32-bit entry index and names exactly one key.
static const double MAP_RUN_LIMIT = 4503599627370496.0;

static bool startsRun(Value key) {
  if (!IS_NUM(key)) return false;
  const double number = AS_NUM(key);
  return number >= -MAP_RUN_LIMIT && number <= MAP_RUN_LIMIT && number == std::trunc(number) &&
         !(number == 0 && std::signbit(number));
}

// The hash of the key behind a slot word of a map whose keys form a run,
// worked out from the entry's index without reading the entry.
static inline uint32_t runWordHash(const ObjMap* map, uint32_t word) {
  return hashBits(wrenNumToValue(map->runFirst + (double)(word - MAP_SLOT_FIRST_ENTRY)));
}

// The first slot from `index` on, probing forward, that is empty or
// deleted: where a new key goes. Eight slots that need no wrapping are
// looked at together, which spares the branch per slot that mispredicts at
// the end of each probe.
static inline uint32_t firstFreeSlot(const uint32_t* slots, uint32_t index, uint32_t mask) {
  if (index + 8 <= mask + 1) {
    unsigned free = 0;
    for (uint32_t k = 0; k < 8; ++k) free |= (unsigned)(slots[index + k] < MAP_SLOT_FIRST_ENTRY) << k;
    if (free != 0) return index + (uint32_t)__builtin_ctz(free);
    index = (index + 8) & mask;
  }
  while (slots[index] >= MAP_SLOT_FIRST_ENTRY) index = (index + 1) & mask;
  return index;
}

// How many run keys are hashed ahead of their placing.
#define MAP_HASH_BATCH 64u

// The hashes of the run keys behind `count` slot words, worked out in one
// pass ahead of their placing (a loop with no branches the compiler may
// spread over vector lanes itself).
static void runWordHashes(const ObjMap* map, const uint32_t* words, uint32_t count, uint32_t* hashes) {
  for (uint32_t i = 0; i < count; i++) hashes[i] = runWordHash(map, words[i]);
}

// A rebuild places every key at the first free slot of its probe in a table
// that starts empty and never gives a slot back, so whether a slot is free
// is one bit: the placer keeps a bitmap of the new table and finds the free
// slot with a bit scan. The words come in the old table's slot order, so
// the keys of each half of the new table arrive at mostly rising homes: the
// bitmap word each half is working in is held aside, and the half's next key
// mostly lands in it without the bitmap being stored and loaded again in
// between (a chain of stores and loads one key long, which costs far more
// than the scan).
struct SlotPlacer {
  uint32_t* slots;
  uint32_t mask;
  uint64_t* taken;     // a bit per slot of the new table
  uint32_t lastWord;   // the bitmap's last word
  uint32_t halfShift;  // home >> halfShift is the half of a home
  uint32_t halves;     // 2 when each half has bitmap words of its own, else 1
  uint32_t word[2];    // the bitmap word each half is working in
  uint64_t bits[2];    // and its bits, newer than the bitmap's
};

// The bitmap words of a table of `capacity` slots.
static inline uint32_t placerWords(uint32_t capacity) { return (capacity + 63) / 64; }

// Tables of up to this many bitmap words are rebuilt with the bitmap on the
// stack; larger ones keep it in their own block.
#define MAP_PLACER_LOCAL_WORDS 64u

// Readies a placer for an empty table of `capacity` slots, with a bitmap of
// placerWords(capacity) words at `taken`.
static void startPlacer(SlotPlacer* placer, uint32_t* slots, uint32_t capacity, uint64_t* taken) {
  const uint32_t words = placerWords(capacity);
  std::memset(taken, 0, sizeof(uint64_t) * words);
  // The bits past the last slot of a table smaller than a word are taken,
  // so no probe stops there.
  if (capacity < 64) taken[0] = ~0ull << capacity;
  placer->slots = slots;
  placer->mask = capacity - 1;
  placer->taken = taken;
  placer->lastWord = words - 1;
  placer->halves = capacity >= 128 ? 2u : 1u;
  // With one half, every home is below 2^31 and so in half 0.
  placer->halfShift = capacity >= 128 ? (uint32_t)__builtin_ctz(capacity) - 1 : 31u;
  for (uint32_t half = 0; half < 2; half++) {
    placer->word[half] = half < placer->halves ? half * (words / 2) : 0;
    placer->bits[half] = taken[placer->word[half]];
  }
}

// Places one slot word at the first free slot from `home` on.
static inline void placeWord(SlotPlacer* placer, uint32_t home, uint32_t value) {
  const uint32_t half = home >> placer->halfShift;
  const uint32_t word = home >> 6;
  if (word != placer->word[half]) {
    placer->taken[placer->word[half]] = placer->bits[half];
    placer->word[half] = word;
    placer->bits[half] = placer->taken[word];
  }
  const uint64_t free = ~placer->bits[half] >> (home & 63);
  uint32_t index;
  if (__builtin_expect(free != 0, 1)) {
    const uint32_t bit = (home & 63) + (uint32_t)__builtin_ctzll(free);
    placer->bits[half] |= 1ull << bit;
    index = (word << 6) | bit;
  } else {
    // The probe runs past this word: on through the bitmap itself, from
    // the last slot round to the first. A rebuilt table is never full.
    for (uint32_t i = 0; i < placer->halves; i++) placer->taken[placer->word[i]] = placer->bits[i];
    uint32_t next = word;
    do {
      next = next == placer->lastWord ? 0 : next + 1;
    } while (placer->taken[next] == ~0ull);
    const uint32_t bit = (uint32_t)__builtin_ctzll(~placer->taken[next]);
    placer->taken[next] |= 1ull << bit;
    index = (next << 6) | bit;
    for (uint32_t i = 0; i < placer->halves; i++) placer->bits[i] = placer->taken[placer->word[i]];
  }
  placer->slots[index] = value;
}

// Places slot words, given in the old table's slot order, into the placer's
// table: each at the first free slot of its key's probe.
static void placeSlotWords(const ObjMap* map, const uint32_t* words, uint32_t count, SlotPlacer* placer) {
  const uint32_t mask = placer->mask;
  if (map->isRun) {
    // The keys follow from the words: no entry is read.
    uint32_t hashes[MAP_HASH_BATCH];
    for (uint32_t from = 0; from < count; from += MAP_HASH_BATCH) {
      const uint32_t batch = count - from < MAP_HASH_BATCH ? count - from : MAP_HASH_BATCH;
      runWordHashes(map, words + from, batch, hashes);
      for (uint32_t i = 0; i < batch; i++) placeWord(placer, hashes[i] & mask, words[from + i]);
    }
    return;
  }
  for (uint32_t i = 0; i < count; i++) {
    // The words come in slot order but their entries are scattered: ask for
    // the entries a few words ahead so their loads overlap.
    if (i + MAP_PREFETCH_DISTANCE < count) {
      __builtin_prefetch(&map->keys[words[i + MAP_PREFETCH_DISTANCE] - MAP_SLOT_FIRST_ENTRY]);
    }
    const uint32_t word = words[i];
    placeWord(placer, mapHash(map->keys[word - MAP_SLOT_FIRST_ENTRY]) & mask, word);
  }
}

// Grows the table to `capacity` slots (twice or more its size), placing the
// present keys again in the order of the old slots, as reinserting them one
// by one does. The words are read from the old table where it lies, without
// a copy: a key of the old slot s goes to a slot no later than s (when its
// new home is in the lower half, which holds a subset of the keys it held)
// or to the new upper half, so every place written was read already. Only
// the keys of the two ends of the old table break that rule (a cluster that
// wraps from its last slot to its first), so the slots before the first
// empty one and after the last empty one are copied aside first. The
// placer's bitmap says which slots the new table has taken (the old words
// not read yet are not in it); a large table's lies after its slots until
// the keys are placed. `keys` is how many keys the table holds. False, with
// the map unchanged, when the memory is refused.
static bool growMapTable(WrenVM* vm, ObjMap* map, uint32_t capacity, uint32_t keys) {
  const uint32_t old = map->capacity;
  uint32_t head = 0;
  while (head < old && map->slots[head] != MAP_SLOT_EMPTY) head++;
  // Without an empty slot (keys and deleted slots all round) every word is
  // copied aside.
  uint32_t tail = old;
  if (head < old) {
    while (map->slots[tail - 1] != MAP_SLOT_EMPTY) tail--;
  } else {
    tail = head;
  }
  const uint32_t aside = head + (old - tail);
  uint32_t local[64];
  uint32_t* ends = local;
  if (aside > 64) {
    ends = (uint32_t*)wrenTryReallocate(vm, nullptr, 0, sizeof(uint32_t) * aside, "Map.entries");
    if (ends == nullptr) return false;
  }
  const uint32_t bitmapWords = placerWords(capacity);
  const size_t tableBytes = sizeof(uint32_t) * (size_t)capacity;
  const size_t bitmapBytes = bitmapWords > MAP_PLACER_LOCAL_WORDS ? sizeof(uint64_t) * bitmapWords : 0;
  uint32_t* slots = (uint32_t*)wrenTryReallocate(vm, map->slots, sizeof(uint32_t) * old, tableBytes + bitmapBytes,
                                                 "Map.entries");
  if (slots == nullptr) {
    if (ends != local) DEALLOCATE(vm, ends);
    return false;
  }
  std::memcpy(ends, slots, sizeof(uint32_t) * head);
  std::memcpy(ends + head, slots + tail, sizeof(uint32_t) * (old - tail));
  std::memset(slots, 0, sizeof(uint32_t) * head);
  std::memset(slots + tail, 0, sizeof(uint32_t) * (capacity - tail));
  map->slots = slots;
  map->capacity = capacity;

  uint64_t localBitmap[MAP_PLACER_LOCAL_WORDS];
  SlotPlacer placer;
  startPlacer(&placer, slots, capacity, bitmapBytes > 0 ? (uint64_t*)(void*)(slots + capacity) : localBitmap);

  uint32_t placed = 0;
  // The words are read a batch at a time and placed together (a run's keys
  // hashed side by side). Reading ahead is safe: no word of an earlier slot
  // is placed past its own slot in the lower half, so the slots read are
  // still the old words. Each word is stored at the batch's end and the end
  // moves on for a key only: whether a slot holds one is a coin toss.
  uint32_t batch[MAP_HASH_BATCH];
  uint32_t batched = 0;
  for (uint32_t s = 0; s < old; s++) {
    uint32_t word;
    if (s < head) {
      word = ends[s];
    } else if (s >= tail) {
      word = ends[head + (s - tail)];
    } else {
      word = slots[s];
      slots[s] = MAP_SLOT_EMPTY;
      // The keys of maps that keep them are scattered: ask for the key of a
      // slot a little ahead (not read yet, so still the old word).
      if (!map->isRun && s + MAP_PREFETCH_DISTANCE < tail) {
        const uint32_t ahead = slots[s + MAP_PREFETCH_DISTANCE];
        if (ahead >= MAP_SLOT_FIRST_ENTRY) __builtin_prefetch(&map->keys[ahead - MAP_SLOT_FIRST_ENTRY]);
      }
    }
    batch[batched] = word;
    batched += word >= MAP_SLOT_FIRST_ENTRY ? 1u : 0u;
    if (batched == MAP_HASH_BATCH) {
      placeSlotWords(map, batch, batched, &placer);
      placed += batched;
      batched = 0;
    }
  }
  placeSlotWords(map, batch, batched, &placer);
  placed += batched;
  VX_ASSERT(placed == keys);
  (void)placed;
  if (ends != local) DEALLOCATE(vm, ends);
  // The bitmap's room is given back.
  if (bitmapBytes > 0) map->slots = (uint32_t*)wrenReallocate(vm, slots, tableBytes + bitmapBytes, tableBytes, nullptr);
  return true;
}

// Rebuilds the table with a new number of slots: the present keys are placed
// again in the order of the old table's slots, so the new layout is the one
// that reinserting them one by one gives. The entries do not move.
// Returns false, leaving the map as it was, when a grown table is refused.
// `keys` is how many keys the table holds (fewer than the map's count while
// a run's new keys wait for their slots).
static bool resizeMap(WrenVM* vm, ObjMap* map, uint32_t capacity, uint32_t keys) {
  if (capacity < map->capacity) {
    // Shrinking happens in place, so the old and the new table are never
    // both held. The occupied words are gathered, in slot order, at the end
    // of the old table (a word only moves up, past words already read); at
    // most 3/8 of the slots are occupied, so they stay clear of the first
    // `capacity` slots, which become the new table.
    uint32_t* slots = map->slots;
    uint32_t first = map->capacity;
    // Written without a branch (whether a slot holds a key is a coin toss):
    // every word is stored below the gathered ones, and the place moves
    // down only for a key. That place was read already, or is the slot
    // itself.
    for (uint32_t i = map->capacity; i-- > 0;) {
      const uint32_t word = slots[i];
      slots[first - 1] = word;
      first -= word >= MAP_SLOT_FIRST_ENTRY ? 1u : 0u;
    }
    VX_ASSERT(first >= capacity);
    std::memset(slots, 0, sizeof(uint32_t) * capacity);
    // The placer's bitmap of a large table lies between the new table and
    // the gathered words: at least a quarter of the new table's size is
    // free there, and the bitmap needs a thirty-second.
    uint64_t localBitmap[MAP_PLACER_LOCAL_WORDS];
    uint64_t* bitmap = localBitmap;
    if (placerWords(capacity) > MAP_PLACER_LOCAL_WORDS) {
      VX_ASSERT(sizeof(uint64_t) * placerWords(capacity) <= sizeof(uint32_t) * (first - capacity));
      bitmap = (uint64_t*)(void*)(slots + capacity);
    }
    SlotPlacer placer;
    startPlacer(&placer, slots, capacity, bitmap);
    placeSlotWords(map, slots + first, map->capacity - first, &placer);
    const uint32_t oldCapacity = map->capacity;
    map->capacity = capacity;
    map->slots = (uint32_t*)wrenReallocate(vm, slots, sizeof(uint32_t) * oldCapacity, sizeof(uint32_t) * capacity,
                                           nullptr);
    return true;
  }

  if (map->capacity == 0) {
    uint32_t* slots = (uint32_t*)wrenTryReallocate(vm, nullptr, 0, sizeof(uint32_t) * capacity, "Map.entries");
    if (slots == nullptr) return false;
    std::memset(slots, 0, sizeof(uint32_t) * capacity);
    map->slots = slots;
    map->capacity = capacity;
    return true;
  }
  return growMapTable(vm, map, capacity, keys);
}

// Frees the table and the entries: the map is empty.
static void freeMapStorage(WrenVM* vm, ObjMap* map) {
  DEALLOCATE(vm, map->slots);
  DEALLOCATE(vm, map->keys);
  DEALLOCATE(vm, map->values);
  setMapEmpty(map);
}

// Writes out the keys of a run's entries (holes get the undefined key): the
// map keeps its keys from here on and finds them through the table, which
// must be in step. False, with the map unchanged, when the room is refused.
static bool endRun(WrenVM* vm, ObjMap* map) {
  Value* keys = nullptr;
  if (map->entryCapacity > 0) {
    keys = (Value*)wrenTryReallocate(vm, nullptr, 0, sizeof(Value) * (size_t)map->entryCapacity, "Map.entries");
    if (keys == nullptr) return false;
  }
  for (uint32_t i = 0; i < map->entryCount; i++) {
    keys[i] = wrenMapEntryPresent(map, i) ? wrenNumToValue(map->runFirst + (double)i) : UNDEFINED_VAL;
  }
  map->keys = keys;
  map->isRun = false;
  return true;
}

// Resizes the entries arrays to `capacity` entries (the keys too unless the
// map is a run). Shrinking is never refused; growing is, leaving the map
// unchanged.
static bool resizeMapEntries(WrenVM* vm, ObjMap* map, uint32_t capacity) {
  const size_t oldSize = sizeof(Value) * (size_t)map->entryCapacity;
  const size_t newSize = sizeof(Value) * (size_t)capacity;
  Value* values = (Value*)wrenTryReallocate(vm, map->values, oldSize, newSize, "ValueBufferFill");
  if (values == nullptr) return false;
  map->values = values;
  // A run keeps no keys.
  if (!map->isRun) {
    Value* keys = (Value*)wrenTryReallocate(vm, map->keys, oldSize, newSize, "ValueBufferFill");
    if (keys == nullptr) {
      // The values give their new room back: both arrays keep one size.
      map->values = (Value*)wrenReallocate(vm, map->values, newSize, oldSize, "ValueBufferFill");
      return false;
    }
    map->keys = keys;
  }
  map->entryCapacity = capacity;
  return true;
}

// Squeezes the holes out of the entries and points the table at the moved
// ones, then gives back room the entries no longer need. A run whose kept
// keys still follow one another stays a run, starting at the first of them;
// otherwise its keys are written out first (when that room is refused the
// holes stay, which costs room only). The table must be in step.
static void compactMapEntries(WrenVM* vm, ObjMap* map) {
  if (map->isRun) {
    uint32_t first = 0;
    while (!wrenMapEntryPresent(map, first)) first++;
    uint32_t last = map->entryCount - 1;
    while (!wrenMapEntryPresent(map, last)) last--;
    if (last - first + 1 != map->count && !endRun(vm, map)) return;
  }

  // Entries only move down, so every slot that is looked at while this runs
  // still points at its own key: an entry that moved had its slot updated.
  uint32_t kept = 0;
  uint32_t firstKept = UINT32_MAX;
  for (uint32_t i = 0; i < map->entryCount; i++) {
    if (!wrenMapEntryPresent(map, i)) continue;
    if (firstKept == UINT32_MAX) firstKept = i;
    if (kept != i) {
      // Tell the slot of this key where it now lives.
      const uint32_t slot = findEntrySlot(map, mapHash(wrenMapEntryKey(map, i)), i + MAP_SLOT_FIRST_ENTRY);
      map->slots[slot] = kept + MAP_SLOT_FIRST_ENTRY;
      if (map->keys != nullptr) map->keys[kept] = map->keys[i];
      map->values[kept] = map->values[i];
    }
    kept++;
  }
  map->entryCount = kept;
  // A run's keys moved down with their entries.
  if (map->isRun && kept > 0) map->runFirst += (double)firstKept;

  uint32_t capacity = map->entryCapacity;
  while (capacity > MIN_MAP_CAPACITY && capacity / 2 >= kept) capacity /= 2;
  if (capacity != map->entryCapacity) resizeMapEntries(vm, map, capacity);
}

// Gives the run keys of entries [from, to) their slots in a table with room
// for all of them, each at the first free slot of its probe, as one by one
// insertions would. The keys are known ahead, so the slot a few keys on is
// asked for early and the table's scattered loads overlap.
static void placeRunKeys(ObjMap* map, uint32_t from, uint32_t to) {
  const uint32_t mask = map->capacity - 1;
  uint32_t* slots = map->slots;
  const uint32_t ahead = MAP_PREFETCH_DISTANCE;
  // The words of a batch and of the keys after it that are asked for early.
  uint32_t words[MAP_HASH_BATCH + MAP_PREFETCH_DISTANCE];
  uint32_t homes[MAP_HASH_BATCH + MAP_PREFETCH_DISTANCE];
  for (uint32_t start = from; start < to; start += MAP_HASH_BATCH) {
    const uint32_t batch = to - start < MAP_HASH_BATCH ? to - start : MAP_HASH_BATCH;
    const uint32_t known = to - start < MAP_HASH_BATCH + ahead ? to - start : MAP_HASH_BATCH + ahead;
    for (uint32_t i = 0; i < known; i++) words[i] = start + i + MAP_SLOT_FIRST_ENTRY;
    runWordHashes(map, words, known, homes);
    for (uint32_t i = 0; i < known; i++) homes[i] &= mask;
    for (uint32_t i = 0; i < batch; i++) {
      if (i + ahead < known) __builtin_prefetch(&slots[homes[i + ahead]], 1);
      uint32_t index = homes[i];
      index = firstFreeSlot(slots, index, mask);
      slots[index] = words[i];
    }
  }
}

// The hole mark of the removal numbered `number` that the table has not
// taken yet.
static inline Value pendingRemovalMark(uint32_t number) {
  return UNDEFINED_VAL | (((uint64_t)number + 1) << 3);
}

// Whether a value is the hole mark of a removal the table has not taken.
static inline bool isPendingRemoval(Value value) { return wrenMapIsHole(value) && value != UNDEFINED_VAL; }

// The number of a removal from its hole mark.
static inline uint32_t pendingRemovalNumber(Value mark) { return (uint32_t)(((mark & ~MAP_HOLE_MASK) >> 3) - 1); }

// Takes the waiting removals numbered [from, to) into the table: each
// removed key's slot becomes deleted, and its hole an ordinary one. The
// entries from the first to the last that waiting removals left are read a
// batch at a time, without a branch per entry (which
// entries were removed follows no pattern the processor could learn); the
// slots of a batch's removals are scattered, so they are asked for while
// the batch before is taken.
static void takeRemovals(ObjMap* map, uint32_t from, uint32_t to) {
  const uint32_t mask = map->capacity - 1;
  uint32_t* slots = map->slots;
  Value* values = map->values;
  uint32_t words[2][MAP_HASH_BATCH];
  uint32_t homes[2][MAP_HASH_BATCH];
  uint32_t found[2] = {0, 0};
  uint32_t current = 0;
  // The slot words of the batch's removals are known: find their slots.
  auto take = [&](uint32_t batch) {
    for (uint32_t k = 0; k < found[batch]; k++) {
      const uint32_t word = words[batch][k];
      slots[findEntrySlot(map, homes[batch][k], word)] = MAP_SLOT_DELETED;
      values[word - MAP_SLOT_FIRST_ENTRY] = UNDEFINED_VAL;
    }
  };
  const uint32_t last = map->pendingLast + 1;
  for (uint32_t start = map->pendingFirst; start < last; start += MAP_HASH_BATCH) {
    const uint32_t end = last - start < MAP_HASH_BATCH ? last : start + MAP_HASH_BATCH;
    uint32_t count = 0;
    for (uint32_t i = start; i < end; i++) {
      const Value value = values[i];
      const uint32_t number = pendingRemovalNumber(value);
      words[current][count] = i + MAP_SLOT_FIRST_ENTRY;
      count += (isPendingRemoval(value) & (number >= from) & (number < to)) ? 1u : 0u;
    }
    found[current] = count;
    runWordHashes(map, words[current], count, homes[current]);
    for (uint32_t k = 0; k < count; k++) {
      homes[current][k] &= mask;
      __builtin_prefetch(&slots[homes[current][k]], 1);
    }
    current ^= 1;
    take(current);
  }
  take(current ^ 1);
}

void wrenMapSyncTableNow(WrenVM* vm, ObjMap* map) {
  // The keys came before the removals (a key that follows a removal brings
  // the table in step first), and the table grew for each of them, so they
  // fit: removed ones too, since they were there until their removal.
  if (map->isRun && map->tableEnd < map->entryCount) {
    placeRunKeys(map, map->tableEnd, map->entryCount);
    map->tableEnd = map->entryCount;
  }
  const uint32_t removals = map->pendingRemovals;
  if (removals == 0) return;

  // The removals in order, split where one of them shrinks the table: one
  // removal shrinks it when the count it leaves is below the load limit of
  // half the table.
  uint32_t keys = map->count + removals;
  uint32_t done = 0;
  while (done < removals) {
    uint32_t end = removals;
    bool shrink = false;
    if (map->capacity > MIN_MAP_CAPACITY) {
      const uint32_t limit = wrenMapLoadLimit(map->capacity / 2);
      const uint32_t before = keys >= limit ? keys - limit : 0;
      if (before < removals - done) {
        end = done + before + 1;
        shrink = true;
      }
    }
    takeRemovals(map, done, end);
    keys -= end - done;
    if (shrink) resizeMap(vm, map, shrunkCapacity(map->capacity), keys);
    done = end;
  }
  map->pendingRemovals = 0;
}

Value wrenMapGetInTable(ObjMap* map, Value key) {
  if (map->capacity == 0) return UNDEFINED_VAL;
  uint32_t slot = 0;
  if (findSlot(map, key, mapHash(key), &slot)) return map->values[map->slots[slot] - MAP_SLOT_FIRST_ENTRY];
  return UNDEFINED_VAL;
}

void wrenMapSet(WrenVM* vm, ObjMap* map, Value key, Value value) {
  if (!wrenMapTrySet(vm, map, key, value)) wrenOutOfMemoryAbort(vm);
}

// Makes room for one more entry. False, with the map unchanged, when the
// growth is refused.
static bool reserveMapEntry(WrenVM* vm, ObjMap* map) {
  if (map->entryCount < map->entryCapacity) return true;
  return resizeMapEntries(vm, map, grownCapacity(map->entryCapacity));
}

// Grows a run's table where a set would: before anything else, when one
// more key would pass the load limit, even if the key is there already.
// The waiting keys and removals reach the table first (the waiting keys fit
// in it: it grew for each of them).
static bool growRunTableForSet(WrenVM* vm, ObjMap* map) {
  if (map->count + 1 <= wrenMapLoadLimit(map->capacity)) return true;
  wrenMapSyncTable(vm, map);
  return resizeMap(vm, map, grownCapacity(map->capacity), map->count);
}

// Adds the next key of a run. It joins the entries and waits for its slot.
static bool appendRunKey(WrenVM* vm, ObjMap* map, Value key, Value value) {
  // A key placed after removals may take a slot they left.
  if (map->pendingRemovals > 0) wrenMapSyncTable(vm, map);
  if (!growRunTableForSet(vm, map)) return false;
  if (!reserveMapEntry(vm, map)) return false;
  map->values[map->entryCount] = value;
  map->entryCount++;
  map->count++;
  return true;
}

bool wrenMapTrySet(WrenVM* vm, ObjMap* map, Value key, Value value) {
  if (IS_OBJ(key) || IS_OBJ(value)) map->holdsObjects = true;
  if (map->isRun) {
    const uint32_t index = wrenMapRunEntry(map, key);
    if (index != UINT32_MAX) {
      if (!growRunTableForSet(vm, map)) return false;
      map->values[index] = value;
      return true;
    }
    // Every key of the map is in its run, so this one is new.
    if (wrenMapContinuesRun(map, key)) return appendRunKey(vm, map, key, value);
    // Any other key ends the run: from here on the table finds keys.
    wrenMapSyncTable(vm, map);
    if (!endRun(vm, map)) return false;
  } else if (map->entryCount == 0 && startsRun(key)) {
    // The first key of an empty map starts a run.
    map->isRun = true;
    map->runFirst = AS_NUM(key);
    map->tableEnd = 0;
    if (appendRunKey(vm, map, key, value)) return true;
    map->isRun = false;
    return false;
  }

  if (map->count + 1 > wrenMapLoadLimit(map->capacity)) {
    if (!resizeMap(vm, map, grownCapacity(map->capacity), map->count)) return false;
  }

  uint32_t slot = 0;
  if (findSlot(map, key, mapHash(key), &slot)) {
    map->values[map->slots[slot] - MAP_SLOT_FIRST_ENTRY] = value;
    return true;
  }
  VX_ASSERT(slot != UINT32_MAX);

  // A new key goes at the end of the entries. Growing them leaves the table
  // as it is, so the slot found stays the place; a refused growth leaves the
  // map holding what it held.
  if (!reserveMapEntry(vm, map)) return false;
  map->keys[map->entryCount] = key;
  map->values[map->entryCount] = value;
  map->slots[slot] = map->entryCount + MAP_SLOT_FIRST_ENTRY;
  map->entryCount++;
  map->count++;
  return true;
}

void wrenMapClear(WrenVM* vm, ObjMap* map) { freeMapStorage(vm, map); }

// Removes a key of a run. The entry becomes a hole numbered for the table
// to take later; the table is brought in step now only when the holes are
// to be squeezed out.
static Value removeRunKey(WrenVM* vm, ObjMap* map, Value key) {
  const uint32_t index = wrenMapRunEntry(map, key);
  if (index == UINT32_MAX) return NULL_VAL;
  const Value value = map->values[index];
  map->count--;
  if (map->count == 0) {
    freeMapStorage(vm, map);
    return value;
  }
  map->values[index] = pendingRemovalMark(map->pendingRemovals);
  if (map->pendingRemovals == 0 || index < map->pendingFirst) map->pendingFirst = index;
  if (map->pendingRemovals == 0 || index > map->pendingLast) map->pendingLast = index;
  map->pendingRemovals++;

  const uint32_t holes = map->entryCount - map->count;
  if ((uint64_t)holes * 2 > (uint64_t)map->entryCount) {
    if (IS_OBJ(value)) wrenPushRoot(vm, AS_OBJ(value));
    // Taking the removals also shrinks the table where they would have.
    wrenMapSyncTable(vm, map);
    compactMapEntries(vm, map);
    map->tableEnd = map->entryCount;
    if (IS_OBJ(value)) wrenPopRoot(vm);
  }
  return value;
}

Value wrenMapRemoveKey(WrenVM* vm, ObjMap* map, Value key) {
  if (map->count == 0) return NULL_VAL;
  if (map->isRun) return removeRunKey(vm, map, key);
  uint32_t slot = 0;
  if (!findSlot(map, key, mapHash(key), &slot)) return NULL_VAL;

  const uint32_t entry = map->slots[slot] - MAP_SLOT_FIRST_ENTRY;
  Value value = map->values[entry];
  map->keys[entry] = UNDEFINED_VAL;
  map->values[entry] = UNDEFINED_VAL;
  map->slots[slot] = MAP_SLOT_DELETED;
  map->count--;

  if (map->count == 0) {
    freeMapStorage(vm, map);
    return value;
  }

  if (IS_OBJ(value)) wrenPushRoot(vm, AS_OBJ(value));

  // Squeeze the holes out once they are more than half of the entries.
  uint32_t holes = map->entryCount - map->count;
  if ((uint64_t)holes * 2 > (uint64_t)map->entryCount) compactMapEntries(vm, map);

  if (map->capacity > MIN_MAP_CAPACITY && map->count < wrenMapLoadLimit(map->capacity / 2)) {
    resizeMap(vm, map, shrunkCapacity(map->capacity), map->count);
  }

  if (IS_OBJ(value)) wrenPopRoot(vm);
  return value;
}

// ---------------------------------------------------------------------------
// Message formatting.

Value wrenStringFormat(WrenVM* vm, const char* format, ...) {
  va_list argList;

  // Total length first.
  va_start(argList, format);
  size_t totalLength = 0;
  for (const char* c = format; *c != '\0'; c++) {
    switch (*c) {
      case '$':
        totalLength += std::strlen(va_arg(argList, const char*));
        break;
      case '@':
        totalLength += AS_STRING(va_arg(argList, Value))->length;
        break;
      default:
        totalLength++;
    }
  }
  va_end(argList);

  ObjString* result = ALLOCATE_FLEX(vm, ObjString, char, totalLength + 1, "String");
  wrenInitObj(vm, &result->obj, OBJ_STRING, vm->stringClass);
  result->length = (uint32_t)totalLength;

  va_start(argList, format);
  char* start = result->value;
  for (const char* c = format; *c != '\0'; c++) {
    switch (*c) {
      case '$': {
        const char* string = va_arg(argList, const char*);
        size_t length = std::strlen(string);
        std::memcpy(start, string, length);
        start += length;
        break;
      }
      case '@': {
        ObjString* string = AS_STRING(va_arg(argList, Value));
        std::memcpy(start, string->value, string->length);
        start += string->length;
        break;
      }
      default:
        *start++ = *c;
    }
  }
  va_end(argList);
  result->value[totalLength] = '\0';
  wrenStringInitHash(result);
  return OBJ_VAL(result);
}

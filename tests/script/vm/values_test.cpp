// Value encoding, object records, the string hash, and the list and map
// operations the compiler relies on.

#include <cmath>
#include <algorithm>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

#include "vm_test_support.h"

using vm_test::VmTest;

namespace {

TEST(ValueEncoding, SingletonsHaveTheirBitPatterns) {
  EXPECT_EQ(NULL_VAL, 0x7ffc000000000001ull);
  EXPECT_EQ(FALSE_VAL, 0x7ffc000000000002ull);
  EXPECT_EQ(TRUE_VAL, 0x7ffc000000000003ull);
  EXPECT_EQ(UNDEFINED_VAL, 0x7ffc000000000004ull);
}

TEST(ValueEncoding, NumbersRoundTripAndAreNumbers) {
  const double cases[] = {0.0, -0.0, 1.5, -3.25, 1e300, -1e-300, std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::max()};
  for (double d : cases) {
    Value v = NUM_VAL(d);
    EXPECT_TRUE(IS_NUM(v)) << d;
    EXPECT_FALSE(IS_OBJ(v)) << d;
    EXPECT_EQ(std::signbit(AS_NUM(v)), std::signbit(d));
    EXPECT_EQ(AS_NUM(v), d);
  }
  // NaN made by arithmetic is a number.
  volatile double zero = 0.0;
  Value nan = NUM_VAL(zero / zero);
  EXPECT_TRUE(IS_NUM(nan));
  // The bare quiet NaN pattern (tag 0) counts as a number too.
  EXPECT_FALSE(IS_NUM((Value)QNAN));
  EXPECT_FALSE(IS_OBJ((Value)QNAN));
}

TEST(ValueEncoding, ObjectsCarryTheirAddress) {
  alignas(8) static Obj dummy;
  Value v = OBJ_VAL(&dummy);
  EXPECT_TRUE(IS_OBJ(v));
  EXPECT_FALSE(IS_NUM(v));
  EXPECT_EQ(AS_OBJ(v), &dummy);
  EXPECT_EQ(v & 0xfffc000000000000ull, 0xfffc000000000000ull);
  EXPECT_GT(v, 0xfffbffffffffffffull);
}

TEST(ValueEncoding, OnlyFalseAndNullAreFalsy) {
  struct Case {
    Value value;
    bool falsy;
  } cases[] = {
      {NULL_VAL, true},   {FALSE_VAL, true},          {TRUE_VAL, false},
      {NUM_VAL(0), false}, {NUM_VAL(-0.0), false}, {NUM_VAL(1), false},
  };
  for (const Case& c : cases) EXPECT_EQ(IS_FALSY(c.value), c.falsy) << std::hex << c.value;
}

TEST(StringHash, MatchesFnv1aForAsciiAndSignExtendsHighBytes) {
  EXPECT_EQ(wrenHashStringBytes("", 0), 0x811c9dc5u);
  // Plain FNV-1a 32 of "a" and "foobar".
  EXPECT_EQ(wrenHashStringBytes("a", 1), 0xe40c292cu);
  EXPECT_EQ(wrenHashStringBytes("foobar", 6), 0xbf9cf968u);

  // "é" in UTF-8: each byte is widened as a signed 8-bit number.
  const char bytes[] = "\xc3\xa9";
  uint32_t expected = 2166136261u;
  for (int i = 0; i < 2; i++) {
    expected ^= (uint32_t)(int32_t)(int8_t)bytes[i];
    expected *= 16777619u;
  }
  uint32_t plain = 2166136261u;
  for (int i = 0; i < 2; i++) {
    plain ^= (uint8_t)bytes[i];
    plain *= 16777619u;
  }
  EXPECT_EQ(wrenHashStringBytes(bytes, 2), expected);
  EXPECT_NE(wrenHashStringBytes(bytes, 2), plain);
}

class ObjectTest : public VmTest {};

TEST_F(ObjectTest, StringsHoldBytesZeroByteAndHash) {
  Value s = wrenNewStringLength(vm, "a\0b", 3);
  ObjString* string = AS_STRING(s);
  EXPECT_EQ(string->obj.type, (uint32_t)OBJ_STRING);
  EXPECT_EQ(string->length, 3u);
  EXPECT_EQ(std::memcmp(string->value, "a\0b", 4), 0);
  EXPECT_EQ(string->hash, wrenHashStringBytes("a\0b", 3));
  EXPECT_FALSE(string->obj.isDark);
  // No String class exists yet.
  EXPECT_EQ(string->obj.classObj, nullptr);
}

// Strings from WREN_LAZY_HASH_LENGTH bytes on are hashed on first use, to the
// same value a String made short would have had at once.
TEST_F(ObjectTest, LongStringsAreHashedOnFirstUseToTheSameValue) {
  struct Case {
    size_t length;
    bool hashedWhenMade;
  } cases[] = {{0, true}, {1, true}, {255, true}, {256, false}, {257, false}, {70000, false}};
  for (const Case& c : cases) {
    // Zero bytes and bytes above 0x7f, which the hash widens with their sign.
    std::string bytes(c.length, '\0');
    for (size_t i = 0; i < c.length; i++) bytes[i] = (char)(i * 37 + 200);
    const uint32_t expected = wrenHashStringBytes(bytes.data(), bytes.size());
    ObjString* string = AS_STRING(wrenNewStringLength(vm, bytes.data(), bytes.size()));
    EXPECT_EQ(string->hash, c.hashedWhenMade ? expected : 0u) << c.length;
    EXPECT_EQ(wrenHashValue(OBJ_VAL(string)), expected) << c.length;
    EXPECT_EQ(string->hash, expected) << c.length;
    EXPECT_EQ(wrenStringHash(string), expected) << c.length;
  }
}

// Equality and map lookups of long Strings hold whichever of them has been
// hashed: the stored key, the looked-up one, both or neither.
TEST_F(ObjectTest, LongStringKeysMatchWhetherHashedOrNot) {
  std::string text(1000, 'k');
  const Value key = wrenNewStringLength(vm, text.data(), text.size());
  wrenPushRoot(vm, AS_OBJ(key));
  ObjMap* map = wrenNewMap(vm);
  wrenPushRoot(vm, &map->obj);
  const Value same = wrenNewStringLength(vm, text.data(), text.size());
  wrenPushRoot(vm, AS_OBJ(same));
  text.back() = 'x';
  const Value lastDiffers = wrenNewStringLength(vm, text.data(), text.size());
  wrenPushRoot(vm, AS_OBJ(lastDiffers));
  const Value lastDiffersToo = wrenNewStringLength(vm, text.data(), text.size());
  wrenPushRoot(vm, AS_OBJ(lastDiffersToo));
  const Value shorter = wrenNewStringLength(vm, text.data(), text.size() - 1);
  wrenPushRoot(vm, AS_OBJ(shorter));

  // Neither hashed yet.
  EXPECT_TRUE(wrenValuesEqual(lastDiffers, lastDiffersToo));
  EXPECT_FALSE(wrenValuesEqual(key, lastDiffers));
  EXPECT_FALSE(wrenValuesEqual(lastDiffers, shorter));
  EXPECT_EQ(AS_STRING(key)->hash, 0u);

  wrenMapSet(vm, map, key, NUM_VAL(1));
  // The stored key is hashed now, the looked-up ones are not.
  EXPECT_NE(AS_STRING(key)->hash, 0u);
  EXPECT_EQ(AS_STRING(same)->hash, 0u);
  EXPECT_TRUE(wrenValuesEqual(key, same));
  EXPECT_TRUE(wrenValuesEqual(same, key));
  EXPECT_FALSE(wrenValuesEqual(key, lastDiffers));
  EXPECT_EQ(wrenMapGet(map, same), NUM_VAL(1));
  EXPECT_EQ(wrenMapGet(map, lastDiffers), UNDEFINED_VAL);
  EXPECT_EQ(wrenMapGet(map, shorter), UNDEFINED_VAL);

  // Both hashed.
  EXPECT_TRUE(wrenValuesEqual(key, same));
  EXPECT_FALSE(wrenValuesEqual(key, lastDiffers));
  wrenMapSet(vm, map, lastDiffersToo, NUM_VAL(2));
  wrenMapSet(vm, map, same, NUM_VAL(3));
  EXPECT_EQ(map->count, 2u);
  EXPECT_EQ(wrenMapGet(map, key), NUM_VAL(3));
  EXPECT_EQ(wrenMapGet(map, lastDiffers), NUM_VAL(2));
  EXPECT_EQ(wrenMapRemoveKey(vm, map, same), NUM_VAL(3));
  EXPECT_EQ(wrenMapGet(map, key), UNDEFINED_VAL);
  EXPECT_EQ(map->count, 1u);
  for (int i = 0; i < 6; i++) wrenPopRoot(vm);
}

TEST_F(ObjectTest, NewObjectsAreAppendedAtTheTail) {
  ObjList* list = wrenNewList(vm, 0);
  EXPECT_EQ(vm->last, &list->obj);
  ObjMap* map = wrenNewMap(vm);
  EXPECT_EQ(vm->last, &map->obj);
  EXPECT_EQ(list->obj.next, &map->obj);
  EXPECT_EQ(map->obj.next, nullptr);

  // The whole list runs from first to last in creation order.
  Obj* obj = vm->first;
  Obj* previous = nullptr;
  while (obj != nullptr) {
    previous = obj;
    obj = obj->next;
  }
  EXPECT_EQ(previous, vm->last);
}

TEST_F(ObjectTest, OptionOfKindNoneStoresNull) {
  Value s = wrenNewString(vm, "x");
  ObjOption* none = (ObjOption*)AS_OBJ(wrenNewOption(vm, OPTION_NONE, s));
  EXPECT_EQ(none->kind, OPTION_NONE);
  EXPECT_EQ(none->value, NULL_VAL);
  ObjOption* some = (ObjOption*)AS_OBJ(wrenNewOption(vm, OPTION_SOME, s));
  EXPECT_EQ(some->value, s);
  EXPECT_EQ(some->obj.type, (uint32_t)OBJ_OPTION);

  ObjResult* err = (ObjResult*)AS_OBJ(wrenNewResult(vm, RESULT_ERR, s));
  EXPECT_EQ(err->kind, RESULT_ERR);
  EXPECT_EQ(err->value, s);
  EXPECT_EQ(err->obj.type, (uint32_t)OBJ_RESULT);
}

TEST_F(ObjectTest, RecordsStartInTheirInitialState) {
  ObjList* list = wrenNewList(vm, 3);
  EXPECT_EQ(list->elements.count, 3);
  EXPECT_EQ(list->elements.capacity, 3);

  ObjModule* module = wrenNewModule(vm, nullptr);
  EXPECT_EQ(module->variables.count, 0);
  EXPECT_EQ(module->obj.classObj, nullptr);

  ObjFn* fn = wrenNewFunction(vm, module, 5);
  EXPECT_EQ(fn->maxSlots, 5);
  EXPECT_EQ(fn->arity, 0);
  EXPECT_EQ(fn->numUpvalues, 0);
  EXPECT_EQ(fn->code.count, 0);
  ASSERT_NE(fn->debug, nullptr);
  wrenFunctionBindName(vm, fn, "abcdef", 3);
  EXPECT_STREQ(fn->debug->name, "abc");

  ObjClosure* closure = wrenNewClosure(vm, fn);
  EXPECT_EQ(closure->fn, fn);

  Value range = wrenNewRange(vm, 1, 5, true);
  EXPECT_EQ(AS_RANGE(range)->from, 1);
  EXPECT_EQ(AS_RANGE(range)->to, 5);
  EXPECT_TRUE(AS_RANGE(range)->isInclusive);

  Value slot = NUM_VAL(7);
  ObjUpvalue* upvalue = wrenNewUpvalue(vm, &slot);
  EXPECT_EQ(upvalue->value, &slot);
  EXPECT_EQ(upvalue->closed, NULL_VAL);

  Value name = wrenNewString(vm, "Point");
  ObjClass* classObj = wrenNewSingleClass(vm, 2, AS_STRING(name), module);
  Value instance = wrenNewInstance(vm, classObj);
  EXPECT_EQ(AS_INSTANCE(instance)->fields[0], NULL_VAL);
  EXPECT_EQ(AS_INSTANCE(instance)->fields[1], NULL_VAL);
  EXPECT_EQ(wrenGetClass(vm, instance), classObj);

  ObjForeign* foreign = wrenNewForeign(vm, classObj, 16);
  for (int i = 0; i < 16; i++) EXPECT_EQ(foreign->data[i], 0);
}

TEST_F(ObjectTest, ClassesInheritFieldsInstanceAndStaticMethods) {
  Value className = wrenNewString(vm, "Class");
  vm->classClass = wrenNewSingleClass(vm, 0, AS_STRING(className), nullptr);
  vm->classClass->obj.classObj = vm->classClass;

  Value aName = wrenNewString(vm, "A");
  ObjClass* a = wrenNewClass(vm, nullptr, 2, AS_STRING(aName), nullptr);
  EXPECT_STREQ(a->obj.classObj->name->value, "A metaclass");

  Method m;
  m.type = METHOD_PRIMITIVE;
  m.as.primitive = nullptr;
  wrenBindMethod(vm, a, 3, m);
  EXPECT_EQ(a->methods.count, 4);
  EXPECT_EQ(a->methods.data[0].type, METHOD_NONE);
  EXPECT_EQ(a->methods.data[3].type, METHOD_PRIMITIVE);
  wrenBindMethod(vm, a->obj.classObj, 5, m);

  Value bName = wrenNewString(vm, "B");
  ObjClass* b = wrenNewClass(vm, a, 3, AS_STRING(bName), nullptr);
  EXPECT_EQ(b->numFields, 5);
  EXPECT_EQ(b->superclass, a);
  ASSERT_GT(b->methods.count, 3);
  EXPECT_EQ(b->methods.data[3].type, METHOD_PRIMITIVE);
  ASSERT_GT(b->obj.classObj->methods.count, 5);
  EXPECT_EQ(b->obj.classObj->methods.data[5].type, METHOD_PRIMITIVE);
}

TEST_F(ObjectTest, ValuesEqualByContentForStringsRangesResultsOptions) {
  Value a = wrenNewString(vm, "same");
  Value b = wrenNewString(vm, "same");
  Value c = wrenNewString(vm, "other");
  EXPECT_TRUE(wrenValuesEqual(a, b));
  EXPECT_FALSE(wrenValuesEqual(a, c));
  EXPECT_TRUE(wrenValuesEqual(wrenNewRange(vm, 1, 2, true), wrenNewRange(vm, 1, 2, true)));
  EXPECT_FALSE(wrenValuesEqual(wrenNewRange(vm, 1, 2, true), wrenNewRange(vm, 1, 2, false)));
  // Results compare their values by bits only.
  EXPECT_TRUE(wrenValuesEqual(wrenNewResult(vm, 0, a), wrenNewResult(vm, 0, a)));
  EXPECT_FALSE(wrenValuesEqual(wrenNewResult(vm, 0, a), wrenNewResult(vm, 0, b)));
  EXPECT_FALSE(wrenValuesEqual(wrenNewOption(vm, 1, a), wrenNewOption(vm, 0, a)));
  EXPECT_FALSE(wrenValuesEqual(OBJ_VAL(wrenNewList(vm, 0)), OBJ_VAL(wrenNewList(vm, 0))));
  EXPECT_TRUE(wrenValuesEqual(NUM_VAL(2), NUM_VAL(2)));
}

TEST_F(ObjectTest, MapKeepsInsertionOrderGrowsAndShrinks) {
  ObjMap* map = wrenNewMap(vm);
  wrenPushRoot(vm, &map->obj);
  auto key = [&](const char* text) { return wrenNewString(vm, text); };

  wrenMapSet(vm, map, key("b"), NUM_VAL(1));
  EXPECT_EQ(map->capacity, 4u);
  wrenMapSet(vm, map, key("a"), NUM_VAL(2));
  wrenMapSet(vm, map, key("c"), NUM_VAL(3));
  EXPECT_EQ(map->capacity, 4u);
  // The fourth insertion grows the map (3 + 1 exceeds 3).
  wrenMapSet(vm, map, NUM_VAL(99), NUM_VAL(4));
  EXPECT_EQ(map->capacity, 8u);
  EXPECT_EQ(map->count, 4u);

  EXPECT_EQ(wrenMapGet(map, key("a")), NUM_VAL(2));
  EXPECT_TRUE(IS_UNDEFINED(wrenMapGet(map, key("zz"))));

  // Updating keeps the order; removing drops the key from it.
  wrenMapSet(vm, map, key("b"), NUM_VAL(10));
  EXPECT_EQ(wrenMapRemoveKey(vm, map, key("a")), NUM_VAL(2));
  EXPECT_EQ(wrenMapRemoveKey(vm, map, key("a")), NULL_VAL);
  // The order as the keys are listed: removed keys leave holes in the entries.
  auto order = [&](ObjMap* m) {
    std::string text;
    for (uint32_t i = 0; i < m->entryCount; i++) {
      if (!wrenMapEntryPresent(m, i)) continue;
      Value k = wrenMapEntryKey(m, i);
      text += IS_STRING(k) ? std::string(AS_CSTRING(k)) : std::to_string((int)AS_NUM(k));
      text += " ";
    }
    return text;
  };
  EXPECT_EQ(order(map), "b c 99 ");
  EXPECT_EQ(map->count, 3u);
  wrenMapSet(vm, map, key("a"), NUM_VAL(5));
  EXPECT_EQ(order(map), "b c 99 a ");

  ObjMap* big = wrenNewMap(vm);
  wrenPushRoot(vm, &big->obj);
  for (int i = 0; i < 12; i++) wrenMapSet(vm, big, NUM_VAL(i), NUM_VAL(i));
  EXPECT_EQ(big->capacity, 16u);
  for (int i = 0; i < 6; i++) wrenMapRemoveKey(vm, big, NUM_VAL(i));
  EXPECT_EQ(big->capacity, 16u);
  // 5 < 8 * 75 / 100: half the capacity.
  wrenMapRemoveKey(vm, big, NUM_VAL(6));
  EXPECT_EQ(big->count, 5u);
  EXPECT_EQ(big->capacity, 8u);
  for (int i = 7; i < 12; i++) EXPECT_EQ(wrenMapGet(big, NUM_VAL(i)), NUM_VAL(i));
  // Holes are squeezed out once they are more than half of the order.
  EXPECT_EQ(order(big), "7 8 9 10 11 ");
  EXPECT_EQ(big->entryCount, 5u);
  wrenMapRemoveKey(vm, big, NUM_VAL(9));
  EXPECT_EQ(big->entryCount, 5u);
  EXPECT_EQ(big->count, 4u);
  EXPECT_EQ(order(big), "7 8 10 11 ");
  wrenMapSet(vm, big, NUM_VAL(9), NUM_VAL(9));
  EXPECT_EQ(order(big), "7 8 10 11 9 ");
  for (int i = 7; i < 12; i++) wrenMapRemoveKey(vm, big, NUM_VAL(i));
  EXPECT_EQ(big->capacity, 0u);
  EXPECT_EQ(big->keys, nullptr);
  EXPECT_EQ(big->values, nullptr);
  EXPECT_EQ(big->slots, nullptr);
  wrenPopRoot(vm);
  wrenPopRoot(vm);
}

// A plain model of the map's table: open addressing over {key, value}
// entries, linear probing, tombstones, growth at 75 percent and the halving
// on removal. The VM's map must place every key in the same slot (the slot
// order is the order in which scripts iterate a map) and list the keys in
// the same insertion order.
struct ModelMap {
  struct Slot {
    Value key = UNDEFINED_VAL;
    bool deleted = false;
  };
  std::vector<Slot> slots;
  std::vector<Value> order;
  uint32_t count = 0;

  static bool equal(Value a, Value b) { return wrenValuesEqual(a, b); }

  // Index of the key, or of the slot an insertion takes; found tells which.
  uint32_t find(Value key, bool* found) const {
    *found = false;
    const uint32_t capacity = (uint32_t)slots.size();
    const uint32_t start = wrenHashValue(key) % capacity;
    uint32_t tombstone = UINT32_MAX;
    uint32_t i = start;
    do {
      const Slot& s = slots[i];
      if (IS_UNDEFINED(s.key)) {
        if (!s.deleted) return tombstone != UINT32_MAX ? tombstone : i;
        if (tombstone == UINT32_MAX) tombstone = i;
      } else if (equal(s.key, key)) {
        *found = true;
        return i;
      }
      i = (i + 1) % capacity;
    } while (i != start);
    return tombstone;
  }

  void resize(uint32_t capacity) {
    std::vector<Slot> old = std::move(slots);
    slots.assign(capacity, Slot());
    for (const Slot& s : old) {
      if (IS_UNDEFINED(s.key)) continue;
      bool found = false;
      slots[find(s.key, &found)].key = s.key;
    }
  }

  void set(Value key) {
    const uint32_t capacity = (uint32_t)slots.size();
    if (count + 1 > capacity * 75 / 100) resize(std::max(4u, capacity * 2));
    bool found = false;
    const uint32_t at = find(key, &found);
    if (found) return;
    slots[at].key = key;
    slots[at].deleted = false;
    order.push_back(key);
    count++;
  }

  void remove(Value key) {
    if (slots.empty()) return;
    bool found = false;
    const uint32_t at = find(key, &found);
    if (!found) return;
    order.erase(std::find_if(order.begin(), order.end(), [&](Value k) { return equal(k, key); }));
    slots[at].key = UNDEFINED_VAL;
    slots[at].deleted = true;
    count--;
    const uint32_t capacity = (uint32_t)slots.size();
    if (count == 0) {
      slots.clear();
    } else if (capacity > 4 && count < capacity / 2 * 75 / 100) {
      resize(std::max(4u, capacity / 2));
    }
  }
};

TEST(MapLoad, LimitIsThreeQuartersOfTheSlotsForEveryTableSize) {
  struct Case {
    uint32_t capacity;
    uint32_t limit;
  } cases[] = {
      {0, 0}, {4, 3}, {8, 6}, {16, 12}, {1u << 20, 786432},
      // Past 57,266,230 slots the product of the capacity and 75 no longer
      // fits in 32 bits.
      {1u << 26, 50331648}, {1u << 27, 100663296}, {1u << 31, 1610612736},
  };
  for (const Case& c : cases) EXPECT_EQ(wrenMapLoadLimit(c.capacity), c.limit) << c.capacity;
}

// Brings the map's table in step and compares its slots, count and
// insertion order with the model's.
void expectMapMatchesModel(WrenVM* vm, ObjMap* map, const ModelMap& model, int step) {
  wrenMapSyncTable(vm, map);
  ASSERT_EQ(map->capacity, (uint32_t)model.slots.size()) << "step " << step;
  ASSERT_EQ(map->count, model.count) << "step " << step;
  for (uint32_t i = 0; i < map->capacity; i++) {
    const uint32_t entry = wrenMapSlotEntry(map, i);
    const Value expected = model.slots[i].key;
    ASSERT_EQ(entry == UINT32_MAX, IS_UNDEFINED(expected)) << "step " << step << " slot " << i;
    if (entry == UINT32_MAX) continue;
    ASSERT_TRUE(wrenMapEntryPresent(map, entry)) << "step " << step << " slot " << i;
    ASSERT_TRUE(wrenValuesEqual(wrenMapEntryKey(map, entry), expected)) << "step " << step << " slot " << i;
    // A map that keeps its keys has none in a run, and none outside one.
    ASSERT_EQ(map->keys == nullptr, map->isRun) << "step " << step;
  }
  // Deleted slots decide where later keys go, so they must match too.
  for (uint32_t i = 0; i < map->capacity; i++) {
    ASSERT_EQ(map->slots[i] == MAP_SLOT_DELETED, model.slots[i].deleted) << "step " << step << " slot " << i;
  }
  std::vector<Value> order;
  for (uint32_t i = 0; i < map->entryCount; i++) {
    if (wrenMapEntryPresent(map, i)) order.push_back(wrenMapEntryKey(map, i));
  }
  ASSERT_EQ(order.size(), model.order.size()) << "step " << step;
  for (size_t i = 0; i < order.size(); i++) ASSERT_TRUE(wrenValuesEqual(order[i], model.order[i])) << "step " << step;
}

// Runs a long mixed sequence of insertions and removals on a map and on the
// model, comparing the two after every step.
void checkMapAgainstModel(WrenVM* vm) {
  ObjMap* map = wrenNewMap(vm);
  wrenPushRoot(vm, &map->obj);
  ModelMap model;
  // Interned key Strings, so the model and the map see the same values.
  ObjList* strings = wrenNewList(vm, 0);
  wrenPushRoot(vm, &strings->obj);
  for (int i = 0; i < 64; i++) {
    std::string text = "k" + std::to_string(i);
    Value string = wrenNewString(vm, text.c_str());
    wrenPushRoot(vm, AS_OBJ(string));
    ValueBufferWrite(vm, &strings->elements, string);
    wrenPopRoot(vm);
  }

  auto check = [&](int step) { expectMapMatchesModel(vm, map, model, step); };

  // Numbers (integral, fractional, negative), Strings and singletons,
  // inserted and removed in long runs and in mixed order, so the table
  // grows, shrinks, fills with tombstones and squeezes its holes.
  uint64_t seed = 12345;
  auto next = [&]() {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return (uint32_t)(seed >> 33);
  };
  auto pick = [&](uint32_t r) -> Value {
    switch (r % 5) {
      case 0: return strings->elements.data[(r / 5) % 64];
      case 1: return NUM_VAL((double)((r / 5) % 300) - 50.0);
      case 2: return NUM_VAL(((r / 5) % 40) * 0.25);
      case 3: return (r / 5) % 3 == 0 ? NULL_VAL : ((r / 5) % 3 == 1 ? TRUE_VAL : FALSE_VAL);
      default: return NUM_VAL((double)((r / 5) % 1000) * 1024.0);
    }
  };
  for (int step = 0; step < 6000; step++) {
    // Phases: mostly insert, then mostly remove, over and over.
    const bool inserting = (step / 700) % 2 == 0;
    const uint32_t r = next();
    const Value key = pick(next());
    if ((r % 10 < 8) == inserting) {
      wrenMapSet(vm, map, key, NUM_VAL(step));
      model.set(key);
      ASSERT_EQ(wrenMapGet(map, key), NUM_VAL(step));
    } else {
      wrenMapRemoveKey(vm, map, key);
      model.remove(key);
      ASSERT_TRUE(IS_UNDEFINED(wrenMapGet(map, key)));
    }
    check(step);
    if (::testing::Test::HasFatalFailure()) break;
  }
  wrenPopRoot(vm);
  wrenPopRoot(vm);
}

TEST_F(ObjectTest, MapSlotsAndOrderFollowTheTableModel) { checkMapAgainstModel(vm); }

TEST_F(ObjectTest, MapSlotsAndOrderFollowTheTableModelWhileCollecting) {
  // A collection at every allocation: resizes allocate while the table is
  // being rebuilt.
  collectAlways();
  checkMapAgainstModel(vm);
}

// A table grows by placing its keys again in the order of its old slots,
// reading them where they lie. Two layouts take the rarer ways: a table with
// no empty slot left (keys and deleted slots all round), and a cluster that
// wraps from the table's last slot to its first and is longer than the
// words set aside on the stack.
TEST_F(ObjectTest, MapGrowthKeepsTheSlotOrderWithNoEmptySlotOrALongWrappingCluster) {
  for (const bool collecting : {false, true}) {
    SCOPED_TRACE(collecting);
    if (collecting) collectAlways();

    // No empty slot: at the load limit, remove the oldest key and add a new
    // one until every slot is a key or deleted; the next key grows the table.
    for (const uint32_t limit : {3u, 6u, 12u}) {
      ObjMap* map = wrenNewMap(vm);
      wrenPushRoot(vm, &map->obj);
      ModelMap model;
      double next = 0.5;
      auto add = [&]() {
        wrenMapSet(vm, map, NUM_VAL(next), NUM_VAL(next));
        model.set(NUM_VAL(next));
        next += 1.25;
      };
      auto hasEmptySlot = [&]() {
        for (const ModelMap::Slot& s : model.slots)
          if (IS_UNDEFINED(s.key) && !s.deleted) return true;
        return false;
      };
      while (model.count < limit) add();
      int rounds = 0;
      while (hasEmptySlot() && rounds++ < 10000) {
        const Value oldest = model.order.front();
        wrenMapRemoveKey(vm, map, oldest);
        model.remove(oldest);
        add();
      }
      ASSERT_FALSE(hasEmptySlot()) << limit;
      const uint32_t capacity = map->capacity;
      add();
      ASSERT_EQ(map->capacity, 2 * capacity);
      expectMapMatchesModel(vm, map, model, (int)limit);
      for (Value key : model.order) ASSERT_EQ(wrenMapGet(map, key), key);
      wrenPopRoot(vm);
    }

    // A long wrapping cluster: keys whose homes in a table of 256 slots lie
    // in its last 8 slots or its first 40, added until the table is full to
    // its limit and then one more, which grows it.
    ObjMap* map = wrenNewMap(vm);
    wrenPushRoot(vm, &map->obj);
    ModelMap model;
    std::vector<Value> keys;
    for (double k = 0.25; keys.size() < 193; k += 1) {
      const uint32_t home = wrenHashValue(NUM_VAL(k)) % 256;
      if (home >= 248 || home < 40) keys.push_back(NUM_VAL(k));
    }
    for (size_t i = 0; i < keys.size(); i++) {
      wrenMapSet(vm, map, keys[i], keys[i]);
      model.set(keys[i]);
      if (i == 191) {
        ASSERT_EQ(map->capacity, 256u);
        // The cluster runs over the end of the table, well past 64 slots.
        uint32_t head = 0;
        while (map->slots[head] != MAP_SLOT_EMPTY) head++;
        uint32_t tail = 256;
        while (map->slots[tail - 1] != MAP_SLOT_EMPTY) tail--;
        ASSERT_GT(head + (256 - tail), 64u);
      }
    }
    ASSERT_EQ(map->capacity, 512u);
    expectMapMatchesModel(vm, map, model, 193);
    for (Value key : keys) ASSERT_EQ(wrenMapGet(map, key), key);
    wrenPopRoot(vm);
  }
}

// Tables of thousands of slots and more keep the bitmap that their rebuilds
// place keys by in their own block: after the slots while the table grows,
// between the new table and the gathered words while it shrinks. A run map
// and a map of fractions grow to 16,384 slots, lose every third key, then
// most of the rest (shrinking three times), and take new keys again.
TEST_F(ObjectTest, LargeMapsGrowAndShrinkLikeTheTableModel) {
  for (const bool run : {true, false}) {
    ObjMap* map = wrenNewMap(vm);
    wrenPushRoot(vm, &map->obj);
    ModelMap model;
    auto key = [&](int i) { return NUM_VAL(run ? (double)i : i + 0.5); };
    auto set = [&](int i) {
      wrenMapSet(vm, map, key(i), NUM_VAL(i));
      model.set(key(i));
    };
    auto remove = [&](int i) {
      ASSERT_EQ(wrenMapRemoveKey(vm, map, key(i)), NUM_VAL(i)) << i;
      model.remove(key(i));
    };
    const int n = 12000;
    for (int i = 0; i < n; i++) set(i);
    ASSERT_EQ(map->isRun, run);
    expectMapMatchesModel(vm, map, model, 0);
    ASSERT_EQ(map->capacity, 16384u);
    for (int i = 0; i < n; i += 3) remove(i);
    expectMapMatchesModel(vm, map, model, 1);
    for (int i = 1; i < n; i++) {
      if (i % 3 != 0 && i % 8 != 0) remove(i);
    }
    expectMapMatchesModel(vm, map, model, 2);
    ASSERT_EQ(map->capacity, 2048u);
    for (int i = n; i < n + 9000; i++) set(i);
    expectMapMatchesModel(vm, map, model, 3);
    ASSERT_EQ(map->capacity, 16384u);
    for (int i = 0; i < n + 9000; i++) {
      const bool present = i >= n || (i % 3 != 0 && i % 8 == 0);
      ASSERT_EQ(wrenMapGet(map, key(i)), present ? NUM_VAL(i) : UNDEFINED_VAL) << i;
    }
    wrenPopRoot(vm);
  }
}

// Maps whose keys are consecutive numbers (used as arrays) find keys by
// their place and let the table catch up later; what scripts see must not
// change. Runs long sequences of appends, lookups, updates, removals (alone
// and in bursts that shrink the table), appends after removals, keys that
// end the run, and clears, comparing with the model only now and then so
// that many changes wait for the table at once.
void checkRunMapsAgainstModel(WrenVM* vm) {
  ObjMap* map = wrenNewMap(vm);
  wrenPushRoot(vm, &map->obj);
  Value text = wrenNewString(vm, "text");
  wrenPushRoot(vm, AS_OBJ(text));
  ModelMap model;
  // The model's values, by key bits: numbers are equal keys only when their
  // bits are, and the one String key is always the same object.
  std::unordered_map<Value, Value> values;
  auto modelGet = [&](Value key) -> Value {
    auto found = values.find(key);
    return found != values.end() ? found->second : UNDEFINED_VAL;
  };
  auto modelSet = [&](Value key, Value value) {
    model.set(key);
    values[key] = value;
  };
  auto modelRemove = [&](Value key) -> Value {
    model.remove(key);
    auto found = values.find(key);
    if (found == values.end()) return NULL_VAL;
    const Value value = found->second;
    values.erase(found);
    return value;
  };

  uint64_t seed = 987654321;
  auto next = [&]() {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return (uint32_t)(seed >> 33);
  };
  const double starts[] = {1, 0, -7, 4503599627370496.0 - 40, 1e15, 3};
  double first = 1;
  double nextKey = 1;
  int startIndex = 0;
  int pendingKeyChecks = 0;
  int pendingRemovalChecks = 0;
  int appendsAfterRemovals = 0;
  int step = 0;
  auto checkNow = [&]() {
    if (map->isRun && map->tableEnd < map->entryCount) pendingKeyChecks++;
    if (map->pendingRemovals > 0) pendingRemovalChecks++;
    expectMapMatchesModel(vm, map, model, step);
  };
  // Sets as the interpreter makes them: inline where the run allows it,
  // through wrenMapTrySet otherwise; every other step takes the call alone.
  int inlineSets = 0;
  auto set = [&](Value key, Value value) {
    if (step % 2 == 0 && wrenMapSetInRun(map, key, value)) {
      inlineSets++;
      return true;
    }
    return wrenMapTrySet(vm, map, key, value);
  };
  auto removeKey = [&](double key) {
    const Value expected = modelRemove(NUM_VAL(key));
    ASSERT_EQ(wrenMapRemoveKey(vm, map, NUM_VAL(key)), expected) << "step " << step << " key " << key;
  };

  for (; step < 3000; step++) {
    const uint32_t r = next() % 100;
    if (step % 500 == 0 || (!map->isRun && next() % 8 == 0)) {
      // A new run from another first key.
      wrenMapClear(vm, map);
      model = ModelMap();
      values.clear();
      first = starts[startIndex++ % 6];
      nextKey = first;
    }
    const uint32_t span = (uint32_t)(nextKey - first + 2);
    if (r < 40) {
      // A burst of appends: the table grows, maybe several times.
      const uint32_t burst = 1 + next() % (r < 4 ? 400 : 30);
      if (map->pendingRemovals > 0) appendsAfterRemovals++;
      for (uint32_t i = 0; i < burst; i++) {
        ASSERT_TRUE(set(NUM_VAL(nextKey), NUM_VAL(nextKey * 2)));
        modelSet(NUM_VAL(nextKey), NUM_VAL(nextKey * 2));
        nextKey += 1;
      }
    } else if (r < 58) {
      // Lookups in and around the run, and of keys no run holds.
      for (int i = 0; i < 8; i++) {
        const double key = first + (double)(next() % (span + 4)) - 3;
        const Value keys[] = {NUM_VAL(key), NUM_VAL(key + 0.5), NUM_VAL(-0.0), NUM_VAL(std::nan("")), text, NULL_VAL};
        for (Value k : keys) ASSERT_EQ(wrenMapGet(map, k), modelGet(k)) << "step " << step;
      }
    } else if (r < 64) {
      // Update a key's value in place, sometimes with the table full to its
      // load limit: a set grows the table first, even for a key it holds.
      const uint32_t limit = (uint32_t)model.slots.size() * 75 / 100;
      if (r < 61 && model.count < limit && limit - model.count < 200) {
        while (model.count < limit) {
          ASSERT_TRUE(set(NUM_VAL(nextKey), NUM_VAL(1)));
          modelSet(NUM_VAL(nextKey), NUM_VAL(1));
          nextKey += 1;
        }
      }
      const Value key = NUM_VAL(first + (double)(next() % span));
      if (!IS_UNDEFINED(modelGet(key))) {
        ASSERT_TRUE(set(key, TRUE_VAL));
        modelSet(key, TRUE_VAL);
      }
    } else if (r < 80) {
      // Removals: one key, or every third key of a stretch.
      const uint32_t count = r < 70 ? 1 + next() % 12 : 1;
      double key = first + (double)(next() % span) - 1;
      for (uint32_t i = 0; i < count; i++, key += 3) removeKey(key);
      if (next() % 3 == 0) checkNow();
    } else if (r < 82) {
      // Drain most keys in order: the table shrinks, maybe more than once,
      // before it catches up.
      for (double key = first; key < nextKey && model.count > 4; key += 1) {
        if (next() % 5 != 0) removeKey(key);
      }
      checkNow();
    } else if (r < 86) {
      // A removed key comes back, or a key that no run holds arrives: the
      // run ends; later appends go through the table.
      const Value key =
          r < 84 ? NUM_VAL(first + (double)(next() % span)) : (r == 84 ? text : NUM_VAL(nextKey + 0.25));
      ASSERT_TRUE(set(key, NUM_VAL(7)));
      modelSet(key, NUM_VAL(7));
    } else if (r < 90) {
      checkNow();
    }
    if (::testing::Test::HasFatalFailure()) break;
    ASSERT_EQ(map->count, model.count) << "step " << step;
  }
  checkNow();
  // The sequence did leave keys and removals waiting when compared.
  EXPECT_GT(pendingKeyChecks, 0);
  EXPECT_GT(pendingRemovalChecks, 0);
  EXPECT_GT(appendsAfterRemovals, 20);
  EXPECT_GT(inlineSets, 1000);
  wrenPopRoot(vm);
  wrenPopRoot(vm);
}

TEST_F(ObjectTest, RunMapsFollowTheTableModel) { checkRunMapsAgainstModel(vm); }

TEST_F(ObjectTest, RunMapsFollowTheTableModelWhileCollecting) {
  collectAlways();
  checkRunMapsAgainstModel(vm);
}

TEST_F(ObjectTest, RunMapLookupsMatchOnlyTheKeysStored) {
  struct Case {
    double first;
    int count;
    bool run;  // whether the keys form a run the map can index by place
  } cases[] = {
      {0, 10, true}, {-5, 11, true}, {4503599627370496.0, 3, true}, {4503599627370498.0, 3, false},
      {0.5, 4, false}, {-0.0, 3, false},
  };
  for (const Case& c : cases) {
    ObjMap* map = wrenNewMap(vm);
    wrenPushRoot(vm, &map->obj);
    // The first key as given (-0 stays -0), then the numbers after it.
    auto key = [&](int i) { return NUM_VAL(i == 0 ? c.first : c.first + i); };
    for (int i = 0; i < c.count; i++) wrenMapSet(vm, map, key(i), NUM_VAL(i));
    EXPECT_EQ(map->isRun, c.run) << c.first;
    for (int i = 0; i < c.count; i++) EXPECT_EQ(wrenMapGet(map, key(i)), NUM_VAL(i)) << c.first;
    // Neighbours, the other zero, NaN and huge numbers are absent; so are
    // fractions, where the first key leaves room for them.
    std::vector<double> absent = {c.first - 1, c.first + c.count, 1e300, -1e300, std::nan("")};
    if (c.first + 0.5 != std::trunc(c.first + 0.5)) absent.push_back(c.first + 0.5);
    for (double k : absent) EXPECT_TRUE(IS_UNDEFINED(wrenMapGet(map, NUM_VAL(k)))) << c.first << " " << k;
    if (c.first == 0) { EXPECT_TRUE(IS_UNDEFINED(wrenMapGet(map, NUM_VAL(std::signbit(c.first) ? 0.0 : -0.0)))); }
    wrenPopRoot(vm);
  }
}

TEST_F(ObjectTest, MapOfNumbersKeepsAnObjectValueStoredLater) {
  // The collector skips the entries of a map that never held an object;
  // storing one, even over an existing key, must make it look again.
  ObjMap* map = wrenNewMap(vm);
  wrenPushRoot(vm, &map->obj);
  for (int i = 1; i <= 100; i++) wrenMapSet(vm, map, NUM_VAL(i), NUM_VAL(i));
  {
    Value text = wrenNewString(vm, "kept alive by the map");
    wrenPushRoot(vm, AS_OBJ(text));
    wrenMapSet(vm, map, NUM_VAL(50), text);
    wrenPopRoot(vm);
  }
  wrenCollectGarbage(vm);
  wrenCollectGarbage(vm);
  const Value value = wrenMapGet(map, NUM_VAL(50));
  ASSERT_TRUE(IS_STRING(value));
  EXPECT_STREQ(AS_CSTRING(value), "kept alive by the map");
  wrenPopRoot(vm);
}

TEST_F(ObjectTest, ListInsertRemoveAndIndexOf) {
  ObjList* list = wrenNewList(vm, 0);
  wrenPushRoot(vm, &list->obj);
  for (int i = 0; i < 4; i++) wrenListInsert(vm, list, NUM_VAL(i), (uint32_t)i);
  wrenListInsert(vm, list, NUM_VAL(9), 1);
  ASSERT_EQ(list->elements.count, 5);
  const double expected[] = {0, 9, 1, 2, 3};
  for (int i = 0; i < 5; i++) EXPECT_EQ(AS_NUM(list->elements.data[i]), expected[i]);
  EXPECT_EQ(wrenListIndexOf(vm, list, NUM_VAL(2)), 3);
  EXPECT_EQ(wrenListIndexOf(vm, list, NUM_VAL(7)), -1);

  EXPECT_EQ(wrenListRemoveAt(vm, list, 1), NUM_VAL(9));
  EXPECT_EQ(list->elements.count, 4);
  EXPECT_EQ(list->elements.capacity, 8);
  // Half the capacity (4) is at least the count before removal (4): shrink.
  wrenListRemoveAt(vm, list, 0);
  EXPECT_EQ(list->elements.capacity, 4);
  EXPECT_EQ(AS_NUM(list->elements.data[0]), 1);
  wrenPopRoot(vm);
}

TEST_F(ObjectTest, StringFormatInsertsTextsAndStrings) {
  Value name = wrenNewString(vm, "Foo");
  Value message = wrenStringFormat(vm, "@ does not implement '$'.", name, "bar()");
  EXPECT_STREQ(AS_CSTRING(message), "Foo does not implement 'bar()'.");
  EXPECT_EQ(AS_STRING(message)->hash, wrenHashStringBytes(AS_CSTRING(message), AS_STRING(message)->length));
}

TEST_F(ObjectTest, ModuleVariablesFollowTheDefinitionRules) {
  ObjModule* m = newModule("vars");
  int before = m->variables.count;

  // Declared by use: holds the line.
  int symbol = wrenDeclareVariable(vm, m, "Later", 5, 12);
  EXPECT_EQ(symbol, before);
  EXPECT_EQ(AS_NUM(m->variables.data[symbol]), 12);

  int line = 0;
  EXPECT_EQ(wrenDefineVariable(vm, m, "Later", 5, TRUE_VAL, &line), symbol);
  EXPECT_EQ(line, 12);
  EXPECT_EQ(m->variables.data[symbol], TRUE_VAL);
  EXPECT_EQ(wrenDefineVariable(vm, m, "Later", 5, FALSE_VAL, nullptr), -1);

  int lower = wrenDeclareVariable(vm, m, "later", 5, 3);
  EXPECT_EQ(wrenDefineVariable(vm, m, "later", 5, NULL_VAL, &line), -3);
  EXPECT_EQ(line, 3);
  EXPECT_EQ(m->variables.data[lower], NULL_VAL);

  EXPECT_EQ(wrenFindVariable(vm, m, "Later"), TRUE_VAL);
  EXPECT_TRUE(IS_UNDEFINED(wrenFindVariable(vm, m, "Missing")));
}

}  // namespace

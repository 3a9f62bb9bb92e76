// The optional `random` module: a seedable WELL512a generator.

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "script/vm/wren_runtime.h"

// Provides a random number generator to scripts, with its state stored inside the foreign object.
// Construction allocates that state and then runs one of the seed_ overloads, which must fill all
// sixteen words before anything is drawn. The ranged, sampling and shuffling methods are Wren code
// built on float(), so they all advance the same state. In sample(list, count), a drawn index that
// is already picked is replaced by i, which is still free because earlier rounds could reach i - 1
// at most.
const char* const wrenRandomSource = R"wren(foreign class Random {
  construct new() {
    seed_()
  }

  construct new(seed) {
    if (seed is Num) {
      seed_(seed)
    } else if (seed is Sequence) {
      if (seed.isEmpty) Fiber.abort("Sequence cannot be empty.")

      var seeds = []
      for (element in seed) {
        if (!(element is Num)) Fiber.abort("Sequence elements must all be numbers.")
        seeds.add(element)
        if (seeds.count == 16) break
      }

      // Repeat the values given to fill the sixteen words.
      var i = 0
      while (seeds.count < 16) {
        seeds.add(seeds[i])
        i = i + 1
      }

      seed_(seeds[0], seeds[1], seeds[2], seeds[3], seeds[4], seeds[5], seeds[6], seeds[7],
            seeds[8], seeds[9], seeds[10], seeds[11], seeds[12], seeds[13], seeds[14], seeds[15])
    } else {
      Fiber.abort("Seed must be a number or a sequence of numbers.")
    }
  }

  foreign seed_()
  foreign seed_(seed)
  foreign seed_(n1, n2, n3, n4, n5, n6, n7, n8, n9, n10, n11, n12, n13, n14, n15, n16)

  foreign float()
  float(end) { float() * end }
  float(start, end) { float() * (end - start) + start }

  foreign int()
  int(end) { (float() * end).floor }
  int(start, end) { (float() * (end - start)).floor + start }

  sample(list) {
    if (list.count == 0) Fiber.abort("Not enough elements to sample.")
    return list[int(list.count)]
  }

  sample(list, count) {
    if (count > list.count) Fiber.abort("Not enough elements to sample.")
    var result = []
    if (count * 4 < list.count) {
      var picked = {}
      for (i in (list.count - count)...list.count) {
        var index = int(i + 1)
        if (picked.containsKey(index)) index = i
        picked[index] = true
        result.add(list[index])
      }
    } else {
      var picked = List.filled(list.count, false)
      for (i in (list.count - count)...list.count) {
        var index = int(i + 1)
        if (picked[index]) index = i
        picked[index] = true
        result.add(list[index])
      }
    }
    return result
  }

  shuffle(list) {
    if (list.isEmpty) return
    for (i in 0...(list.count - 1)) {
      var from = int(i, list.count)
      var temp = list[from]
      list[from] = list[i]
      list[i] = temp
    }
  }
}
)wren";

namespace {

struct RandomState {
  // A ring of sixteen words; index is the current position and must stay within 0 to 15, which the
  // & 15 masks in advanceState ensure.
  uint32_t state[16];
  uint32_t index;
};

static_assert(sizeof(RandomState) == 68, "the generator's data is 68 bytes");

// Mixes the words at offsets 0, 13 and 9 from index, writes the first result back in place, then
// steps back one position and writes the output there. Each call therefore changes two words and
// moves index by one.
uint32_t advanceState(RandomState* well) {
  uint32_t a, b, c, d;
  a = well->state[well->index];
  c = well->state[(well->index + 13) & 15];
  b = a ^ c ^ (a << 16) ^ (c << 15);
  c = well->state[(well->index + 9) & 15];
  c ^= (c >> 11);
  a = well->state[well->index] = b ^ c;
  d = a ^ ((a << 5) & 0xda442d20U);

  // Adding 15 modulo 16 steps back by one without going negative: 5 becomes 4, and 0 becomes 15.
  well->index = (well->index + 15) & 15;
  a = well->state[well->index];
  well->state[well->index] = a ^ b ^ d ^ (a << 2) ^ (b << 18) ^ (c << 28);
  return well->state[well->index];
}

// A number truncated to an unsigned 32-bit word (NaN and out-of-range
// values saturate instead of being undefined).
uint32_t toWord(double value) {
  double integer = std::trunc(value);
  if (!std::isfinite(integer)) return 0;
  // Keeps the value modulo 2^32. fmod takes the sign of its input, so negatives are shifted up:
  // -1.5 truncates to -1 and yields 4294967295, while 4294967297 yields 1.
  double word = std::fmod(integer, 4294967296.0);
  if (word < 0) word += 4294967296.0;
  return (uint32_t)word;
}

// Sets only index; the state words get their values from the seed_ call that each constructor
// makes afterwards.
void randomAllocate(WrenVM* vm) {
  RandomState* well = (RandomState*)wrenSetSlotNewForeign(vm, 0, 0, sizeof(RandomState));
  well->index = 0;
}

// Draws from the process-wide C generator, so callers run srand first to choose the sequence.
void seedFromRand(RandomState* well) {
  for (int i = 0; i < 16; i++) well->state[i] = (uint32_t)std::rand();
}

void randomSeed0(WrenVM* vm) {
  RandomState* well = (RandomState*)wrenGetSlotForeign(vm, 0);
  std::srand((uint32_t)std::time(nullptr));
  seedFromRand(well);
}

void randomSeed1(WrenVM* vm) {
  RandomState* well = (RandomState*)wrenGetSlotForeign(vm, 0);
  // The fraction is dropped before seeding, so 2.1 and 2.9 give the same sequence.
  std::srand(toWord(wrenGetSlotDouble(vm, 1)));
  seedFromRand(well);
}

void randomSeed16(WrenVM* vm) {
  RandomState* well = (RandomState*)wrenGetSlotForeign(vm, 0);
  // Slot 0 holds the receiver, so the word at i comes from slot i + 1.
  for (int i = 0; i < 16; i++) well->state[i] = toWord(wrenGetSlotDouble(vm, i + 1));
}

void randomFloat(WrenVM* vm) {
  RandomState* well = (RandomState*)wrenGetSlotForeign(vm, 0);
  // 53 random bits: 32 from the first output, 21 from the second.
  double result = (double)advanceState(well) * (1 << 21);
  result += (double)(advanceState(well) & ((1 << 21) - 1));
  // Dividing by 2^53 keeps the result in [0, 1): the largest numerator is (2^32 - 1) * 2^21 + 2^21
  // - 1 = 2^53 - 1, which a double holds exactly. int(end) relies on this to stay below a positive
  // whole end.
  result /= 9007199254740992.0;
  wrenSetSlotDouble(vm, 0, result);
}

void randomInt0(WrenVM* vm) {
  RandomState* well = (RandomState*)wrenGetSlotForeign(vm, 0);
  // The full range 0 to 4294967295 fits a double without rounding.
  wrenSetSlotDouble(vm, 0, (double)advanceState(well));
}

}  // namespace

WrenForeignMethodFn wrenRandomBindForeignMethod(WrenVM* vm, const char* className, bool isStatic,
                                                const char* signature) {
  if (std::strcmp(signature, "<allocate>") == 0) return randomAllocate;
  if (std::strcmp(signature, "seed_()") == 0) return randomSeed0;
  if (std::strcmp(signature, "seed_(_)") == 0) return randomSeed1;
  if (std::strcmp(signature, "seed_(_,_,_,_,_,_,_,_,_,_,_,_,_,_,_,_)") == 0) return randomSeed16;
  if (std::strcmp(signature, "float()") == 0) return randomFloat;
  if (std::strcmp(signature, "int()") == 0) return randomInt0;
  return nullptr;
}

WrenForeignClassMethods wrenRandomBindForeignClass(WrenVM* vm, const char* module, const char* className) {
  WrenForeignClassMethods methods;
  methods.allocate = randomAllocate;
  // No finalizer is needed, since the state lives in the object's own bytes and owns nothing
  // outside them.
  methods.finalize = nullptr;
  return methods;
}

#pragma once
// vx::Hash<T>: map from already-hashed 64-bit keys to plain values. A key's
// bucket is key % bucket count; entries live densely in one array (walk
// map._entries from 0 to size - 1 to visit them all) and chains are threaded
// through it by index. The map rehashes to 2 * entries + 10 buckets when the
// entry count reaches 70% of the bucket count. Operations live in vx::hash.

#include "vx/array.h"

namespace vx {

template <typename T>
struct Hash {
  static constexpr u32 END = 0xFFFFFFFFu;

  struct Entry {
    u64 key;
    u32 next;
    T value;
  };

  Hash() = default;
  explicit Hash(Allocator& a) : _buckets(a), _entries(a) {}

  Array<u32> _buckets;
  Array<Entry> _entries;
};

namespace hash {
namespace detail {

struct FindResult {
  u32 bucket = Hash<int>::END;
  u32 prev = Hash<int>::END;   // entry before the found one on its chain
  u32 entry = Hash<int>::END;  // the found entry, or END
};

template <typename T>
inline FindResult find(const Hash<T>& h, u64 key) {
  FindResult fr;
  if (h._buckets.size == 0) return fr;
  fr.bucket = (u32)(key % h._buckets.size);
  u32 e = h._buckets.data[fr.bucket];
  while (e != Hash<T>::END) {
    if (h._entries.data[e].key == key) {
      fr.entry = e;
      return fr;
    }
    fr.prev = e;
    e = h._entries.data[e].next;
  }
  return fr;
}

template <typename T>
inline u32 find_index(const Hash<T>& h, u64 key) {
  if (h._buckets.size == 0) return Hash<T>::END;
  u32 e = h._buckets.data[key % h._buckets.size];
  while (e != Hash<T>::END) {
    const typename Hash<T>::Entry& en = h._entries.data[e];
    if (en.key == key) return e;
    e = en.next;
  }
  return e;
}

template <typename T>
inline u32 append_entry(Hash<T>& h, u64 key) {
  typename Hash<T>::Entry e;
  std::memset((void*)&e, 0, sizeof e);
  e.key = key;
  e.next = Hash<T>::END;
  array::push_back(h._entries, e);
  return h._entries.size - 1;
}

// Appends an entry for key, linked in front of the first entry with that key
// (at the chain's end when absent). The map must have buckets.
template <typename T>
inline u32 make_linked(Hash<T>& h, u64 key) {
  const FindResult fr = find(h, key);
  const u32 i = append_entry(h, key);
  if (fr.entry != Hash<T>::END) {
    h._entries.data[i].next = fr.entry;
    if (fr.prev == Hash<T>::END)
      h._buckets.data[fr.bucket] = i;
    else
      h._entries.data[fr.prev].next = i;
  } else if (fr.prev == Hash<T>::END) {
    h._buckets.data[fr.bucket] = i;
  } else {
    h._entries.data[fr.prev].next = i;
  }
  return i;
}

// Full unless bucket count * 0.7f exceeds the entry count (single precision).
template <typename T>
inline bool full(const Hash<T>& h) {
  return !((float)h._buckets.size * 0.7f > (float)h._entries.size);
}

}  // namespace detail

template <typename T>
inline u32 size(const Hash<T>& h) {
  return h._entries.size;
}

template <typename T>
inline bool has(const Hash<T>& h, u64 key) {
  return detail::find_index(h, key) != Hash<T>::END;
}

// The value of the first entry with key, else `fallback`.
template <typename T>
inline T get(const Hash<T>& h, u64 key, const std::type_identity_t<T>& fallback) {
  const u32 i = detail::find_index(h, key);
  return i == Hash<T>::END ? fallback : h._entries.data[i].value;
}

template <typename T> void rehash(Hash<T>& h, u32 bucket_count);

// Rebuilds with 2 * entry count + 10 buckets.
template <typename T>
void grow(Hash<T>& h) {
  rehash(h, h._entries.size * 2 + 10);
}

// Appends a new entry for key even when the key is present, linked in front of
// the first entry with that key; returns its index for the caller to fill.
template <typename T>
u32 make(Hash<T>& h, u64 key) {
  if (h._buckets.size == 0) grow(h);
  const u32 i = detail::make_linked(h, key);
  if (detail::full(h)) grow(h);
  return i;
}

template <typename T>
void rehash(Hash<T>& h, u32 bucket_count) {
  if (bucket_count == 0 && h._entries.size != 0) bucket_count = 1;
  Allocator* a = h._buckets.allocator ? h._buckets.allocator : h._entries.allocator;
  VX_ASSERT(a != nullptr);
  Hash<T> nh(*a);
  array::resize(nh._buckets, bucket_count);
  for (u32 i = 0; i < bucket_count; ++i) nh._buckets.data[i] = Hash<T>::END;
  array::reserve(nh._entries, h._entries.size);
  for (u32 i = 0; i < h._entries.size; ++i) {
    const typename Hash<T>::Entry& e = h._entries.data[i];
    const u32 j = detail::make_linked(nh, e.key);
    std::memcpy((void*)&nh._entries.data[j].value, (const void*)&e.value, sizeof(T));
    if (detail::full(nh)) grow(nh);
  }
  h._buckets = std::move(nh._buckets);
  h._entries = std::move(nh._entries);
}

// Makes room for `count` entries in all: inserts up to that size neither
// rebuild the buckets nor move the entries. Callers that know how many
// entries a batch adds size the table once instead of step by step.
template <typename T>
void reserve(Hash<T>& h, u32 count) {
  if (h._buckets.size == 0 || !((float)h._buckets.size * 0.7f > (float)count)) {
    // At least doubling the buckets too: a table reserved a few entries more
    // at a time (one small batch after another) is rebuilt a logarithmic
    // number of times, not once every few batches.
    const u64 wanted = (u64)count * 2 + 10, doubled = (u64)h._buckets.size * 2;
    const u64 buckets = wanted > doubled ? wanted : doubled;
    rehash(h, buckets > 0xFFFFFFFFull ? 0xFFFFFFFFu : (u32)buckets);
  }
  // At least doubling, so that many small batches stay linear.
  if (h._entries.capacity < count) {
    const u32 doubled = h._entries.capacity * 2 + 8;
    array::reserve(h._entries, count > doubled ? count : doubled);
  }
}

// Inserts or overwrites.
template <typename T>
void set(Hash<T>& h, u64 key, const std::type_identity_t<T>& value) {
  if (h._buckets.size == 0) grow(h);
  const detail::FindResult fr = detail::find(h, key);
  if (fr.entry != Hash<T>::END) {
    h._entries.data[fr.entry].value = value;
    return;
  }
  const T v = value;  // value may live in the entries array
  const u32 i = detail::append_entry(h, key);
  if (fr.prev == Hash<T>::END)
    h._buckets.data[fr.bucket] = i;
  else
    h._entries.data[fr.prev].next = i;
  h._entries.data[i].value = v;
  if (detail::full(h)) grow(h);
}

// Removes the first entry with key; the last entry fills its place.
template <typename T>
void remove(Hash<T>& h, u64 key) {
  if (h._buckets.size == 0) return;
  const detail::FindResult fr = detail::find(h, key);
  if (fr.entry == Hash<T>::END) return;
  const u32 idx = fr.entry;
  const u32 next = h._entries.data[idx].next;
  if (fr.prev == Hash<T>::END)
    h._buckets.data[fr.bucket] = next;
  else
    h._entries.data[fr.prev].next = next;

  const u32 last = h._entries.size - 1;
  h._entries.size = last;
  if (idx == last) return;
  h._entries.data[idx] = h._entries.data[last];
  u32* link = &h._buckets.data[h._entries.data[idx].key % h._buckets.size];
  while (*link != last) link = &h._entries.data[*link].next;
  *link = idx;
}

// Removes every entry; buckets and storage stay.
template <typename T>
void clear(Hash<T>& h) {
  h._entries.size = 0;
  for (u32 i = 0; i < h._buckets.size; ++i) h._buckets.data[i] = Hash<T>::END;
}

}  // namespace hash
}  // namespace vx

// Array field views: a header followed by inline room for the declared number
// of elements; elements move to a heap array when they outgrow that room and
// back when they fit again. Per element: a 6-character id, an order value and
// a modified flag.

#include <cstddef>
#include <cstring>
#include <utility>

#include "vexa.blocks.internal.h"
#include "vexa.unique.h"

namespace vexa::blocks {

namespace {
// How the per-element index checks are reported.
constexpr const char* kModifiedCheck = "view->modified && index >= 0 && index < vx::array::size(*view->modified)";
constexpr const char* kElementIdCheck =
    "view->element_id && index >= 0 && index < vx::array::size(*view->element_id)";
constexpr const char* kElementOrderCheck =
    "view->element_order && index >= 0 && index < vx::array::size(*view->element_order)";
}  // namespace

using detail::make;
using detail::unmake;

static vx::Allocator& view_allocator() { return vx::memory::default_allocator(); }

// The four per-view arrays live in one allocation; `modified` comes first, so
// the view's `modified` pointer is the block's address.
namespace {
struct ViewArrays {
  explicit ViewArrays(vx::Allocator& a) : modified(a), removed(a), element_id(a), element_order(a) {}
  vx::Array<u8> modified;
  vx::Array<ElementId> removed;
  vx::Array<ElementId> element_id;
  vx::Array<i32> element_order;
};
// FSView_free casts the `modified` pointer back to ViewArrays, which is correct only while that
// member sits at offset 0.
static_assert(offsetof(ViewArrays, modified) == 0);

void attach(FSView* view, ViewArrays* arrays) {
  view->modified = &arrays->modified;
  view->removed = &arrays->removed;
  view->element_id = &arrays->element_id;
  view->element_order = &arrays->element_order;
}
}  // namespace

// Distance in bytes from one view to the next: header plus inline elements, rounded up to a
// multiple of 8. A sum of 61 becomes 68 and is masked to 64, while 64 stays 64. The product is
// formed in 64 bits so that it cannot wrap before the rounding.
u32 view_stride(u32 capacity, u32 element_size) {
  const u64 bytes = sizeof(FSView) + (u64)capacity * element_size;
  return (u32)((bytes + 7) & ~u64(7));
}

ElementId FSView_derived_id(u32 n) {
  ElementId id;
  std::memcpy(id.id, "000000", 7);
  // Splits n by shifts, lowest byte first, so the bytes hashed do not depend on the machine's byte
  // order; 258 gives 2, 1, 0, 0.
  u8 bytes[4] = {(u8)n, (u8)(n >> 8), (u8)(n >> 16), (u8)(n >> 24)};
  vexa::unique::base62_encode(vexa::id64(bytes, 4), id.id, 0, 6);
  id.id[6] = 0;
  return id;
}

// Treats the view as raw memory: earlier array and heap pointers are overwritten without being
// freed, so call it only on a view that owns no storage. The inline element bytes are left as they
// are.
void FSView_init(FSView* view, u64 capacity, u64 element_size) {
  vx::Allocator& a = view_allocator();
  view->count = 0;
  view->capacity = capacity;
  view->element_size = element_size;
  view->changed = 0;
  view->cleared = 0;
  attach(view, make<ViewArrays>(a, "FSView_init", a));
  view->heap = nullptr;
}

// While a heap array exists its size is the true count and view->count is stale;
// FSView_make_dynamic refreshes view->count when the elements move back inline.
u64 FSView_count(const FSView* view) { return view->heap ? view->heap->size : view->count; }

// The index is checked against the room, not the count, so a non-null result does not prove that
// an element exists there. The pointer is good only until the elements move, which an add, a
// remove or a clear can cause.
u8* FSView_get(FSView* view, int index, u64 length) {
  VEXA_BLOCKS_CHECK(view->element_size == length, nullptr);
  if (view->heap) {
    VEXA_BLOCKS_CHECK(vx::fsarray::element_size(*view->heap) == length, nullptr);
    VEXA_BLOCKS_CHECK_AS(index >= 0 && index < (i64)view->heap->_capacity,
                       "index >= 0 && index < a._capacity", nullptr);
    return vx::fsarray::get(*view->heap, (u32)index);
  }
  VEXA_BLOCKS_CHECK_AS(index >= 0 && (u64)index < view->capacity, "index >= 0 && index < a._capacity", nullptr);
  return FSView_inline(view) + (u64)index * view->element_size;
}

bool FSView_set(FSView* view, int index, const void* value, u64 length) {
  // The modified array has one entry per element, so this check limits writes to existing
  // elements, which the capacity check in FSView_get does not.
  VEXA_BLOCKS_CHECK_AS(view->modified && index >= 0 && index < (i64)vx::array::size(*view->modified),
                       kModifiedCheck, false);
  u8* p = FSView_get(view, index, length);
  if (!p) return false;
  (*view->modified)[(u32)index] = 1;
  std::memcpy(p, value, length);
  return true;
}

void FSView_make_dynamic(vx::Allocator& allocator, FSView* view, bool dynamic) {
  // Without inline room the view never gets a heap array, which is why the add functions refuse
  // such a view up front.
  if (view->capacity == 0) return;
  if (dynamic) {
    if (view->heap) return;
    vx::FSArray* heap = make<vx::FSArray>(allocator, "FSView_make_dynamic", allocator, (u32)view->element_size);
    // Starts with room for at least 8 elements, so a small array that has just outgrown its inline
    // room does not have to grow again at once.
    vx::fsarray::set_capacity(*heap, view->count > 8 ? (u32)view->count : 8u);
    vx::fsarray::resize(*heap, (u32)view->count);
    if (view->count) std::memcpy(heap->data, FSView_inline(view), view->count * view->element_size);
    view->heap = heap;
    return;
  }
  if (!view->heap) return;
  // Elements that do not fit inline stay on the heap; the request is dropped without an error.
  if (view->heap->size > view->capacity) return;
  VEXA_BLOCKS_CHECK(view->element_size == vx::fsarray::element_size(*view->heap));
  view->count = view->heap->size;
  if (view->count) std::memcpy(FSView_inline(view), view->heap->data, view->count * view->element_size);
  // The heap array has to go back to the allocator it was made from, which may differ from the one
  // passed in; the argument is only a fallback.
  vx::Allocator* owner = view->heap->allocator ? view->heap->allocator : &allocator;
  unmake(*owner, view->heap);
  view->heap = nullptr;
}

bool FSView_add(FSView* view, const void* value, u64 length) {
  VEXA_BLOCKS_CHECK_AS(view->heap || view->capacity > 0, "view->heap", false);
  // The id is derived from the count before the add, so the first element of an empty view gets
  // the id for 0.
  return FSView_add_with_id(view, value, length, FSView_derived_id((u32)FSView_count(view)));
}

bool FSView_add_with_id(FSView* view, const void* value, u64 length, const ElementId& id) {
  VEXA_BLOCKS_CHECK(view->element_size == length, false);
  VEXA_BLOCKS_CHECK_AS(view->heap || view->capacity > 0, "view->heap", false);
  // All checks come before the first push, so a refused add leaves the values and the per-element
  // arrays at equal length.
  VEXA_BLOCKS_CHECK(FSView_count(view) < kMaxArrayElements, false);
  const u32 n = (u32)FSView_count(view);
  vx::array::push_back(*view->modified, (u8)0);
  view->changed = 1;
  vx::array::push_back(*view->element_id, id);
  // A new element's order value is its position at the time of the add; later removals do not
  // renumber it.
  vx::array::push_back(*view->element_order, (i32)n);
  if (!view->heap && view->count < view->capacity) {
    std::memcpy(FSView_inline(view) + view->count * view->element_size, value, length);
    view->count += 1;
    return true;
  }
  // Reached when the inline room is full: the existing elements move to the heap first, then the
  // new one is pushed. With capacity 4, the fifth add makes the switch.
  if (!view->heap) FSView_make_dynamic(view_allocator(), view, true);
  vx::fsarray::push(*view->heap, value, (u32)length);
  return true;
}

// Closes the gap with a raw memory move and runs no destructors, so T must be trivially copyable.
// The caller guarantees index < a.size; on an empty array the size would wrap.
template <typename T>
static void erase_at(vx::Array<T>& a, u32 index) {
  if (index + 1 < a.size) std::memmove((void*)(a.data + index), (const void*)(a.data + index + 1), (size_t)(a.size - index - 1) * sizeof(T));
  a.size -= 1;
}

bool FSView_remove(FSView* view, int index, u64 element_size) {
  VEXA_BLOCKS_CHECK(view->element_size == element_size, false);
  const i64 n = (i64)FSView_count(view);
  VEXA_BLOCKS_CHECK_AS(index <= (n - 1) && index >= 0, "index <= (FSView_count(mem) - 1) && index >= 0", false);
  // The three per-element arrays must lose the same index as the values, or every later element
  // would be paired with another one's id, order and flag.
  erase_at(*view->modified, (u32)index);
  erase_at(*view->element_id, (u32)index);
  erase_at(*view->element_order, (u32)index);
  view->changed = 1;
  u8* base = view->heap ? view->heap->data : FSView_inline(view);
  const u64 es = view->element_size;
  if (index < n - 1) std::memmove(base + (u64)index * es, base + (u64)(index + 1) * es, (u64)(n - 1 - index) * es);
  if (view->heap) {
    view->heap->size -= 1;
    // Strictly less, although FSView_make_dynamic would accept an equal size. With capacity 4,
    // five elements shrinking to 4 stay on the heap and move inline at 3, so alternating adds and
    // removes at the limit do not move the data each time.
    if (view->heap->size < view->capacity) FSView_make_dynamic(view_allocator(), view, false);
  } else {
    view->count -= 1;
  }
  return true;
}

bool FSView_swap(FSView* view, int from_index, int to_index, u64 element_size) {
  VEXA_BLOCKS_CHECK(view->element_size == element_size, false);
  const i64 n = (i64)FSView_count(view);
  VEXA_BLOCKS_CHECK_AS(to_index <= (n - 1) && to_index >= 0, "to_index <= (FSView_count(mem) - 1) && to_index >= 0",
                       false);
  VEXA_BLOCKS_CHECK_AS(from_index <= (n - 1) && from_index >= 0,
                       "from_index <= (FSView_count(mem) - 1) && from_index >= 0", false);
  // Keeps the swap inside the fixed-size stack buffer `tmp`.
  VEXA_BLOCKS_CHECK(element_size <= kMaxValueSize, false);
  (*view->modified)[(u32)from_index] = 1;
  (*view->modified)[(u32)to_index] = 1;
  u8* a = FSView_get(view, from_index, element_size);
  u8* b = FSView_get(view, to_index, element_size);
  // Swapping an element with itself succeeds without copying, though its modified flag has been
  // set by now.
  if (!a || !b || a == b) return a && b;
  u8 tmp[kMaxValueSize];
  std::memcpy(tmp, a, element_size);
  std::memcpy(a, b, element_size);
  std::memcpy(b, tmp, element_size);
  // An element's id and order value name the element wherever it stands, so
  // they move with its value: data that addresses an element by its id (a
  // compiled delta, text) still reaches the same element after the swap.
  std::swap((*view->element_id)[(u32)from_index], (*view->element_id)[(u32)to_index]);
  std::swap((*view->element_order)[(u32)from_index], (*view->element_order)[(u32)to_index]);
  return true;
}

// Empties the view but keeps its per-element arrays and inline capacity, so elements can be added
// again without FSView_init.
void FSView_clear(FSView* view) {
  if (view->modified) vx::array::clear(*view->modified);
  if (view->element_id) vx::array::clear(*view->element_id);
  if (view->element_order) vx::array::clear(*view->element_order);
  if (view->removed) vx::array::clear(*view->removed);
  view->changed = 1;
  if (view->heap) {
    vx::Allocator* owner = view->heap->allocator ? view->heap->allocator : &view_allocator();
    unmake(*owner, view->heap);
    view->heap = nullptr;
  }
  view->count = 0;
}

// The destination is initialized from scratch, so it must own no storage yet and have inline room
// for source->capacity elements. If `length` differs from the element size, the first read fails
// and the copy stays empty.
void FSView_copy(const FSView* source, FSView* destination, u64 length) {
  FSView_init(destination, source->capacity, source->element_size);
  const u32 n = (u32)FSView_count(source);
  for (u32 i = 0; i < n; ++i) {
    const u8* value = FSView_get(const_cast<FSView*>(source), (int)i, length);
    if (!value || !FSView_add_with_id(destination, value, length, (*source->element_id)[i])) break;
    (*destination->element_order)[i] = (*source->element_order)[i];
    (*destination->modified)[i] = (*source->modified)[i] ? 1 : 0;
  }
  // Set last because each add above has set `changed` to 1.
  destination->changed = source->changed ? 1 : 0;
}

void FSView_free(FSView* view) {
  vx::Allocator& a = view_allocator();
  // The arrays were made from the allocator they hold (a view store, say).
  ViewArrays* arrays = reinterpret_cast<ViewArrays*>(view->modified);
  // The allocator is read from the first array before the block that holds it is destroyed.
  if (arrays) unmake(arrays->modified.allocator ? *arrays->modified.allocator : a, arrays);
  if (view->heap) unmake(view->heap->allocator ? *view->heap->allocator : a, view->heap);
  view->modified = nullptr;
  view->removed = nullptr;
  view->element_id = nullptr;
  view->element_order = nullptr;
  view->heap = nullptr;
  view->count = 0;
}

// Copies an array's entries into `copy` with room for at least `room`, so that
// the elements a view holds inline can be added without growing the arrays.
template <typename T>
static void copy_entries(vx::Array<T>& copy, const vx::Array<T>* source, u32 room) {
  // An empty or absent source allocates nothing; entries_bytes returns 0 in the same case, and the
  // two have to stay in step.
  const u32 n = source ? source->size : 0;
  if (n == 0) return;
  vx::array::set_capacity(copy, n > room ? n : room);
  std::memcpy((void*)copy.data, (const void*)source->data, (size_t)n * sizeof(T));
  copy.size = n;
}

// Room that a copy of the view's per-element arrays gets: its inline
// capacity (at most 64), so that the elements it can hold inline are added
// without growing them.
static u32 storage_room(const FSView* view) { return view->capacity < 64 ? (u32)view->capacity : 64u; }

template <typename T>
static u64 entries_bytes(const vx::Array<T>* source, u32 room) {
  const u32 n = source ? source->size : 0;
  if (n == 0) return 0;
  return (u64)(n > room ? n : room) * sizeof(T) + vx::array::storage_align<T>();
}

u64 detail::FSView_storage_bytes(const FSView* view) {
  const u32 room = storage_room(view);
  u64 bytes = sizeof(ViewArrays) + alignof(ViewArrays);
  bytes += entries_bytes(view->modified, room) + entries_bytes(view->removed, 0) +
           entries_bytes(view->element_order, room) + entries_bytes(view->element_id, room);
  if (view->heap) {
    const u32 n = view->heap->size > 8 ? view->heap->size : 8u;
    bytes += sizeof(vx::FSArray) + alignof(vx::FSArray) + (u64)n * view->heap->_element_size + 16;
  }
  return bytes;
}

void FSView_own_storage(FSView* view) { FSView_own_storage(view, view_allocator()); }

void FSView_own_storage(FSView* view, vx::Allocator& a) {
  const u32 room = storage_room(view);
  ViewArrays* arrays = make<ViewArrays>(a, "resize_instances", a);
  copy_entries(arrays->modified, view->modified, room);
  copy_entries(arrays->removed, view->removed, 0);
  copy_entries(arrays->element_order, view->element_order, room);
  copy_entries(arrays->element_id, view->element_id, room);
  attach(view, arrays);
  if (view->heap) {
    const vx::FSArray* source = view->heap;
    vx::FSArray* heap = make<vx::FSArray>(a, "resize_instances", a, source->_element_size);
    vx::fsarray::set_capacity(*heap, source->size > 8 ? source->size : 8u);
    vx::fsarray::resize(*heap, source->size);
    if (source->size) std::memcpy(heap->data, source->data, (u64)source->size * source->_element_size);
    view->heap = heap;
  }
  view->changed = 0;
}

ElementId FSView_get_element_id(const FSView* view, int index) {
  ElementId none{};
  VEXA_BLOCKS_CHECK_AS(view->element_id && index >= 0 && index < (i64)vx::array::size(*view->element_id),
                       kElementIdCheck, none);
  return (*view->element_id)[(u32)index];
}

bool FSView_set_element_id(FSView* view, int index, const ElementId& id) {
  VEXA_BLOCKS_CHECK_AS(view->element_id && index >= 0 && index < (i64)vx::array::size(*view->element_id),
                       kElementIdCheck, false);
  ElementId& dst = (*view->element_id)[(u32)index];
  std::memcpy(dst.id, id.id, 6);
  dst.id[6] = 0;
  return true;
}

int FSView_get_element_order(const FSView* view, int index) {
  VEXA_BLOCKS_CHECK_AS(view->element_order && index >= 0 && index < (i64)vx::array::size(*view->element_order),
                       kElementOrderCheck, -1);
  return (*view->element_order)[(u32)index];
}

bool FSView_set_element_order(FSView* view, int index, int order) {
  VEXA_BLOCKS_CHECK_AS(view->element_order && index >= 0 && index < (i64)vx::array::size(*view->element_order),
                       kElementOrderCheck, false);
  (*view->element_order)[(u32)index] = order;
  return true;
}

int FSView_get_modified(const FSView* view, int index) {
  VEXA_BLOCKS_CHECK_AS(view->modified && index >= 0 && index < (i64)vx::array::size(*view->modified),
                       kModifiedCheck, 0);
  return (*view->modified)[(u32)index];
}

bool FSView_set_modified(FSView* view, int index, u8 value) {
  VEXA_BLOCKS_CHECK_AS(view->modified && index >= 0 && index < (i64)vx::array::size(*view->modified),
                       kModifiedCheck, false);
  (*view->modified)[(u32)index] = value;
  return true;
}

}  // namespace vexa::blocks

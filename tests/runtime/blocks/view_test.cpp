/*
 * Exercises the FSView functions: adding, removing, swapping, clearing, copying and the refusal of
 * bad calls. A small owner type supplies the memory, initialises the view in it and frees it, and
 * copies values, ids and orders into vectors that outlive later changes to the view. The tests
 * follow elements from the inline room to the heap array and back, and check that ids, orders and
 * modified flags stay in step with the values.
 */
#include <cctype>

#include "blocks_fixture.h"

using namespace vexa::blocks;
using blocks_test::BlocksTest;
using blocks_test::LogCapture;

namespace {

// A view with its inline room in storage of its own.
class View {
 public:
  // Whole u64 words keep the storage aligned to 8 bytes. The division rounds down, so the extra
  // word covers any remainder: a stride of 20 gives 20 / 8 + 1 = 3 words, or 24 bytes.
  View(u32 capacity, u32 element_size) : bytes_(view_stride(capacity, element_size) / 8 + 1) {
    FSView_init(get(), capacity, element_size);
  }
  ~View() { FSView_free(get()); }
  FSView* get() { return reinterpret_cast<FSView*>(bytes_.data()); }
  FSView* operator->() { return get(); }

  // A failed ASSERT_TRUE returns from this helper only; the calling test carries on.
  void add(i32 v) { ASSERT_TRUE(FSView_add(get(), &v, 4)); }
  std::vector<i32> values() {
    std::vector<i32> out;
    for (u64 i = 0; i < FSView_count(get()); ++i) {
      i32 v;
      std::memcpy(&v, FSView_get(get(), (int)i, 4), 4);
      out.push_back(v);
    }
    return out;
  }
  std::vector<std::string> ids() {
    std::vector<std::string> out;
    for (u64 i = 0; i < FSView_count(get()); ++i) out.push_back(FSView_get_element_id(get(), (int)i).id);
    return out;
  }
  std::vector<int> orders() {
    std::vector<int> out;
    for (u64 i = 0; i < FSView_count(get()); ++i) out.push_back(FSView_get_element_order(get(), (int)i));
    return out;
  }

 private:
  std::vector<u64> bytes_;
};

std::string id_of(u32 n) { return FSView_derived_id(n).id; }

}  // namespace

TEST(FSViewIds, DerivedIdsAreSixBase62DigitsOfTheIndexHash) {
  for (u32 n : {0u, 1u, 2u, 1000u}) {
    const std::string id = id_of(n);
    ASSERT_EQ(id.size(), 6u);
    for (char c : id) EXPECT_TRUE(std::isalnum((unsigned char)c)) << id;
    EXPECT_EQ(id, id_of(n));
    // Least significant digit first: the first character is the hash mod 62.
    const u8 bytes[4] = {(u8)n, (u8)(n >> 8), (u8)(n >> 16), (u8)(n >> 24)};
    // The hash runs over the index as four little-endian bytes: 1000 is 0x3E8, so its bytes are E8
    // 03 00 00.
    const u64 digit = vexa::id64(bytes, 4) % 62;
    const char* digits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    EXPECT_EQ(id[0], digits[digit]);
  }
  EXPECT_NE(id_of(0), id_of(1));
}

TEST_F(BlocksTest, ViewMovesToTheHeapAndBackInline) {
  View v(4, 4);
  for (int i = 0; i < 4; ++i) v.add(10 + i);
  EXPECT_EQ(v->heap, nullptr);
  EXPECT_EQ(v->count, 4u);
  // The fifth element exceeds the inline room of 4, and the heap array that takes over has
  // capacity 8.
  v.add(14);
  ASSERT_NE(v->heap, nullptr);
  EXPECT_EQ(vx::fsarray::capacity(*v->heap), 8u);
  EXPECT_EQ(FSView_count(v.get()), 5u);
  EXPECT_EQ(v.values(), (std::vector<i32>{10, 11, 12, 13, 14}));
  const auto ids = v.ids();

  ASSERT_TRUE(FSView_remove(v.get(), 0, 4));
  EXPECT_NE(v->heap, nullptr) << "4 elements do not go below the inline room of 4";
  EXPECT_EQ(FSView_count(v.get()), 4u);
  // Going from 4 to 3 elements drops below the inline room, so this removal moves the survivors
  // back and the heap pointer becomes null.
  ASSERT_TRUE(FSView_remove(v.get(), 0, 4));
  EXPECT_EQ(v->heap, nullptr);
  EXPECT_EQ(v->count, 3u);
  EXPECT_EQ(v.values(), (std::vector<i32>{12, 13, 14}));
  EXPECT_EQ(v.ids(), (std::vector<std::string>{ids[2], ids[3], ids[4]}));
  EXPECT_EQ(v.orders(), (std::vector<int>{2, 3, 4}));
}

TEST_F(BlocksTest, ViewOrderAndIdDependOnTheCountBeforeTheAdd) {
  View v(4, 4);
  v.add(1);
  EXPECT_EQ(v.orders(), std::vector<int>{0});
  EXPECT_EQ(v.ids(), std::vector<std::string>{id_of(0)});
  v.add(2);
  // One element is left, with order 1. The next add again finds a count of 1, so both elements end
  // up with order 1 and the same derived id: neither is unique once something has been removed.
  ASSERT_TRUE(FSView_remove(v.get(), 0, 4));
  v.add(3);
  EXPECT_EQ(v.orders(), (std::vector<int>{1, 1}));
  EXPECT_EQ(v.ids(), (std::vector<std::string>{id_of(1), id_of(1)}));
  EXPECT_EQ(v->changed, 1u);
}

TEST_F(BlocksTest, ViewSwapRemoveClear) {
  View v(2, 4);
  v.add(1);
  v.add(2);
  v.add(3);  // dynamic from here on
  const auto ids = v.ids();
  // Reset so that the check after the swap shows that a swap marks the two elements as modified
  // but not the view as changed.
  v->changed = 0;
  ASSERT_TRUE(FSView_swap(v.get(), 0, 2, 4));
  EXPECT_EQ(v.values(), (std::vector<i32>{3, 2, 1}));
  // Ids and orders move with their elements.
  EXPECT_EQ(v.ids(), (std::vector<std::string>{ids[2], ids[1], ids[0]}));
  EXPECT_EQ(v.orders(), (std::vector<int>{2, 1, 0}));
  EXPECT_EQ(FSView_get_modified(v.get(), 0), 1);
  EXPECT_EQ(FSView_get_modified(v.get(), 1), 0);
  EXPECT_EQ(FSView_get_modified(v.get(), 2), 1);
  EXPECT_EQ(v->changed, 0u);

  ASSERT_TRUE(FSView_remove(v.get(), 1, 4));
  EXPECT_EQ(v.values(), (std::vector<i32>{3, 1}));
  EXPECT_EQ(v.ids(), (std::vector<std::string>{ids[2], ids[0]}));
  EXPECT_EQ(v.orders(), (std::vector<int>{2, 0}));
  EXPECT_NE(v->heap, nullptr) << "2 elements are not below the inline room of 2";

  // cleared is already 1 before the call, so the last check shows only that clearing does not
  // reset it.
  v->cleared = 1;
  vx::array::push_back(*v->removed, FSView_derived_id(7));
  v->changed = 0;
  FSView_clear(v.get());
  EXPECT_EQ(FSView_count(v.get()), 0u);
  EXPECT_EQ(v->modified->size + v->element_id->size + v->element_order->size + v->removed->size, 0u);
  EXPECT_EQ(v->changed, 1u);
  EXPECT_EQ(v->cleared, 1u);
}

TEST_F(BlocksTest, ViewCopyKeepsIdsOrdersAndFlags) {
  View v(2, 4);
  for (int i = 0; i < 3; ++i) v.add(i);
  ASSERT_TRUE(FSView_swap(v.get(), 0, 1, 4));
  // An order of 40 differs from the index 2, so a copy that derived its orders afresh would fail.
  FSView_set_element_order(v.get(), 2, 40);
  v->cleared = 1;
  vx::array::push_back(*v->removed, FSView_derived_id(9));

  // The copy goes into zeroed memory on which FSView_init is not called. No View owns it, so
  // FSView_free is called by hand at the end.
  std::vector<u64> bytes(view_stride(2, 4) / 8 + 1);
  FSView* copy = reinterpret_cast<FSView*>(bytes.data());
  FSView_copy(v.get(), copy, 4);
  ASSERT_EQ(FSView_count(copy), 3u);
  for (int i = 0; i < 3; ++i) {
    i32 a, b;
    std::memcpy(&a, FSView_get(v.get(), i, 4), 4);
    std::memcpy(&b, FSView_get(copy, i, 4), 4);
    EXPECT_EQ(a, b);
    EXPECT_STREQ(FSView_get_element_id(copy, i).id, FSView_get_element_id(v.get(), i).id);
    EXPECT_EQ(FSView_get_element_order(copy, i), FSView_get_element_order(v.get(), i));
    EXPECT_EQ(FSView_get_modified(copy, i), FSView_get_modified(v.get(), i));
  }
  // The copy starts as changed, and the source's cleared flag and removed list are not carried
  // over.
  EXPECT_EQ(copy->changed, 1u);
  EXPECT_EQ(copy->cleared, 0u);
  EXPECT_EQ(copy->removed->size, 0u);
  FSView_free(copy);
}

TEST_F(BlocksTest, ViewMisuseIsRefused) {
  View v(2, 4);
  View none(0, 4);
  LogCapture log;
  const u64 wrong = 8;
  i32 x = 1;
  EXPECT_FALSE(FSView_add(v.get(), &x, wrong));
  EXPECT_FALSE(FSView_add(none.get(), &x, 4));
  EXPECT_FALSE(FSView_remove(v.get(), 0, 4));
  EXPECT_FALSE(FSView_swap(v.get(), 0, 0, 4));
  EXPECT_FALSE(FSView_set(v.get(), 0, &x, 4));
  EXPECT_EQ(FSView_get_element_id(v.get(), 0).id[0], 0);
  const std::string text = log.take();
  EXPECT_TRUE(blocks_test::contains(text, "view->element_size == length"));
  EXPECT_TRUE(blocks_test::contains(text, "FSView_add / check failed: view->heap"));
  EXPECT_TRUE(blocks_test::contains(text, "index <= (FSView_count(mem) - 1) && index >= 0"));
  EXPECT_TRUE(blocks_test::contains(text, "to_index <= (FSView_count(mem) - 1) && to_index >= 0"));
  EXPECT_TRUE(blocks_test::contains(text, "view->modified && index >= 0 && index < vx::array::size(*view->modified)"));
  EXPECT_TRUE(blocks_test::contains(
      text, "view->element_id && index >= 0 && index < vx::array::size(*view->element_id)"));
  EXPECT_EQ(FSView_count(v.get()), 0u);
  LogCapture orders;
  // 0 is a valid order, so a bad index is reported as -1.
  EXPECT_EQ(FSView_get_element_order(v.get(), 0), -1);
  EXPECT_TRUE(blocks_test::contains(
      orders.take(), "view->element_order && index >= 0 && index < vx::array::size(*view->element_order)"));
}

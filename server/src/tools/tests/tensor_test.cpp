// Tensor storage rules and the weight map.
#include "tools/nuvex/tensor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <string>
#include <vector>

namespace vorozeruduv {
namespace nuvex {
namespace {

using Shape = std::vector<size_t>;

// Fills size() elements, not the capacity, so floats beyond the current shape keep what they held.
void fill_iota(Tensor& t, float start = 0.0f) {
  for (size_t i = 0; i < t.size(); ++i) t.data()[i] = start + static_cast<float>(i);
}

bool aligned16(const float* p) { return reinterpret_cast<uintptr_t>(p) % 16 == 0; }

TEST(TensorTest, DefaultIsEmpty) {
  Tensor t;
  EXPECT_EQ(t.size(), 0u);
  EXPECT_EQ(t.capacity(), 0u);
  EXPECT_EQ(t.dim(), 0u);
  EXPECT_EQ(t.data(), nullptr);
}

TEST(TensorTest, RowsAndColsViewAsMatrix) {
  struct Case {
    Shape shape;
    size_t rows, cols, size;
  };
  // The last dimension gives the columns and the product of the others the rows: {2, 3, 4} is seen
  // as 6 x 4. A single dimension is one row.
  const std::vector<Case> cases = {
      {{5}, 1, 5, 5},
      {{2, 3}, 2, 3, 6},
      {{2, 3, 4}, 6, 4, 24},
      {{1, 1, 1, 7}, 1, 7, 7},
  };
  for (const Case& c : cases) {
    Tensor t(c.shape);
    EXPECT_EQ(t.rows(), c.rows);
    EXPECT_EQ(t.cols(), c.cols);
    EXPECT_EQ(t.size(), c.size);
    EXPECT_TRUE(aligned16(t.data()));
  }
}

TEST(TensorTest, ReshapeKeepsBufferAndEmptyShapeHasOneElement) {
  Tensor t(2, 3);
  fill_iota(t);
  const float* buffer = t.data();
  // The product over no dimensions is 1, so an empty shape means one element. A default tensor
  // also has no dimensions but has size 0.
  t.reshape(Shape{});
  EXPECT_EQ(t.size(), 1u);
  EXPECT_EQ(t.data(), buffer);
  t.reshape(3, 2);
  EXPECT_EQ(t.size(), 6u);
  EXPECT_EQ(t.data(), buffer);
  // The sixth float survived the detour through size 1, because reshape changes the view and not
  // the contents.
  EXPECT_EQ(t.data()[5], 5.0f);
}

TEST(TensorTest, AutoResizeGrowsOnlyAndKeepsStorageOrder) {
  Tensor t(Shape{12});
  fill_iota(t, 1.0f);
  t.auto_resize(2, 3);
  EXPECT_EQ(t.capacity(), 12u);
  EXPECT_EQ(t.size(), 6u);
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(t.data()[i], 1.0f + i);
  // 20 exceeds the capacity of 12, so a new buffer is needed. The old size was just 6, yet 12
  // floats must survive: growth copies the old capacity, not the old size.
  t.auto_resize(Shape{4, 5});
  EXPECT_EQ(t.capacity(), 20u);
  EXPECT_EQ(t.size(), 20u);
  EXPECT_TRUE(aligned16(t.data()));
  for (size_t i = 0; i < 12; ++i) EXPECT_EQ(t.data()[i], 1.0f + i) << "float " << i << " lost on growth";
}

TEST(TensorTest, AutoResizeWithinCapacityKeepsTheBuffer) {
  Tensor t(Shape{12});
  fill_iota(t, 1.0f);
  const float* buffer = t.data();
  // These shapes need 12, 2, 12 and 1 elements, none above the capacity of 12.
  for (const Shape& shape : {Shape{3, 4}, Shape{2}, Shape{1, 1, 12}, Shape{}}) {
    t.auto_resize(shape);
    EXPECT_EQ(t.data(), buffer) << "no reallocation below capacity";
    EXPECT_EQ(t.capacity(), 12u);
    EXPECT_EQ(t.shape(), shape);
  }
  t.auto_resize(3, 3);
  EXPECT_EQ(t.data(), buffer);
  EXPECT_EQ(t.size(), 9u);
  EXPECT_EQ(t.data()[8], 9.0f);
}

TEST(TensorTest, AutoResizeOfEmptyTensorAllocates) {
  Tensor t;
  t.auto_resize(Shape{3, 4});
  ASSERT_NE(t.data(), nullptr);
  EXPECT_TRUE(aligned16(t.data()));
  EXPECT_EQ(t.capacity(), 12u);
  EXPECT_EQ(t.size(), 12u);

  // A tensor holding a buffer of capacity 0 (from a zero-length shape) gets a
  // fresh buffer of the full count on its next growth.
  Tensor zero(Shape{0});
  EXPECT_EQ(zero.size(), 0u);
  EXPECT_EQ(zero.capacity(), 0u);
  // Ten floats are needed and the old capacity is 0, so the existing pointer must not be mistaken
  // for usable room.
  zero.auto_resize(2, 5);
  EXPECT_EQ(zero.capacity(), 10u);
  fill_iota(zero);  // the sanitizer reports any write beyond the buffer
  EXPECT_EQ(zero.data()[9], 9.0f);
}

TEST(TensorTest, ShapesWhoseCountOverflowsAreNotAllocated) {
  // With a 64-bit size_t this is 2^63, and 2^63 * 4 wraps to 0. Without an overflow check the
  // shape would pass as a tiny allocation and later writes would run past it.
  const size_t huge = SIZE_MAX / 2 + 1;
  EXPECT_THROW(Tensor(huge, 4), std::bad_alloc);
  EXPECT_THROW(Tensor(Shape{huge, 2, 2}), std::bad_alloc);
  Tensor t(Shape{2});
  EXPECT_THROW(t.auto_resize(Shape{huge, 4}), std::bad_alloc);
  EXPECT_THROW(t.resize(huge, 4), std::bad_alloc);
  EXPECT_EQ(t.shape(), Shape{2}) << "a refused shape leaves the tensor as it was";
  EXPECT_EQ(t.size(), 2u);
  EXPECT_EQ(t.capacity(), 2u);
}

TEST(TensorTest, ResizeAlwaysFitsCapacityToSize) {
  Tensor t(Shape{10});
  // Unlike auto_resize, resize also shrinks: the capacity drops from 10 to 4.
  t.resize(2, 2);
  EXPECT_EQ(t.capacity(), 4u);
  t.resize(Shape{3, 5});
  EXPECT_EQ(t.capacity(), 15u);
  EXPECT_EQ(t.size(), 15u);
  t.resize(Shape{});
  EXPECT_EQ(t.size(), 1u);
  EXPECT_EQ(t.capacity(), 1u);
}

TEST(TensorTest, CopyAndAssignTakeOnlySize) {
  Tensor big(Shape{100});
  fill_iota(big);
  // Ten elements in a buffer of 100. A copy takes the ten and drops the spare room, so its
  // capacity differs from that of its source.
  big.auto_resize(2, 5);
  ASSERT_EQ(big.capacity(), 100u);

  Tensor copied(big);
  EXPECT_EQ(copied.capacity(), 10u);
  EXPECT_EQ(copied.shape(), (Shape{2, 5}));
  EXPECT_NE(copied.data(), big.data());
  for (size_t i = 0; i < 10; ++i) EXPECT_EQ(copied.data()[i], static_cast<float>(i));

  Tensor assigned(Shape{3});
  assigned = big;
  EXPECT_EQ(assigned.capacity(), 10u);
  EXPECT_EQ(assigned.data()[9], 9.0f);

  Tensor self(Shape{4});
  fill_iota(self, 7.0f);
  const Tensor& alias = self;
  // Assigning a tensor to itself must keep its values; freeing the old buffer before copying would
  // lose them.
  self = alias;
  EXPECT_EQ(self.size(), 4u);
  EXPECT_EQ(self.data()[3], 10.0f);
}

TEST(TensorTest, ResetZeroesWholeCapacity) {
  Tensor t(Shape{8});
  fill_iota(t, 1.0f);
  // The size is now 2 but the buffer still holds 8 floats. Clearing them all means a later, larger
  // view finds no old values.
  t.reshape(Shape{2});
  t.reset();
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(t.data()[i], 0.0f) << i;
}

TEST(TensorTest, CopyRefusesMoreThanSize) {
  Tensor t(Shape{3});
  fill_iota(t);
  const float src[4] = {9, 9, 9, 9};
  // Four floats do not fit a size of 3. The call refuses as a whole and does not copy the first
  // three.
  EXPECT_FALSE(t.copy(src, 4));
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(t.data()[i], static_cast<float>(i)) << "nothing copied";
  // Copying nothing counts as success, and a shorter copy leaves the tail alone, as element 2
  // shows.
  EXPECT_TRUE(t.copy(src, 0));
  EXPECT_TRUE(t.copy(src, 2));
  EXPECT_EQ(t.data()[1], 9.0f);
  EXPECT_EQ(t.data()[2], 2.0f);
}

TEST(TensorTest, SwapExchangesBuffersWithoutCopying) {
  Tensor a(2, 3), b(Shape{4});
  // The raw addresses are kept so the checks can tell a swap of pointers from a copy of equal
  // values.
  float* pa = a.data();
  float* pb = b.data();
  ASSERT_EQ(swap(&a, &b), 0);
  EXPECT_EQ(a.shape(), Shape{4});
  EXPECT_EQ(a.size(), 4u);
  EXPECT_EQ(a.data(), pb);
  EXPECT_EQ(a.capacity(), 4u);
  EXPECT_EQ(b.shape(), (Shape{2, 3}));
  EXPECT_EQ(b.size(), 6u);
  EXPECT_EQ(b.data(), pa);
  EXPECT_EQ(b.capacity(), 6u);
}

// A default tensor has no buffer: whatever it is swapped with must come back
// with size 0, or element loops would run over a null buffer.
TEST(TensorTest, SwapWithDefaultTensor) {
  Tensor a, b(Shape{3});
  float* pb = b.data();
  ASSERT_EQ(swap(&a, &b), 0);
  EXPECT_EQ(a.shape(), Shape{3});
  EXPECT_EQ(a.size(), 3u);
  EXPECT_EQ(a.data(), pb);
  EXPECT_EQ(b.dim(), 0u);
  EXPECT_EQ(b.size(), 0u);
  EXPECT_EQ(b.capacity(), 0u);
  EXPECT_EQ(b.data(), nullptr);
  // Swapping with itself or with null reports success and changes nothing.
  EXPECT_EQ(swap(&a, &a), 0);
  EXPECT_EQ(a.size(), 3u);
  EXPECT_EQ(swap(&a, nullptr), 0);
  EXPECT_EQ(a.data(), pb);
}

TEST(TensorTest, SetDataNoFreeAdoptsBuffer) {
  Tensor t;
  // The buffer must come from this allocator, because the tensor takes ownership and releases it
  // with the matching call. The count passed next becomes the capacity.
  float* p = Tensor::aligned_alloc_floats(6);
  t.set_data_no_free(p, 6);
  t.reshape(2, 3);
  EXPECT_EQ(t.data(), p);
  EXPECT_EQ(t.capacity(), 6u);
  // The tensor frees p on destruction (checked by the leak sanitizer).
}

TEST(ModelTest, AbsentNamesGiveNullAndAreNotEntered) {
  Model m;
  // Looking up a name must not insert it, as operator[] of std::map would; the size check below
  // confirms this.
  EXPECT_EQ(m["missing"], nullptr);
  EXPECT_EQ(m[static_cast<const char*>(nullptr)], nullptr);
  EXPECT_EQ(m.size(), 0u);
  m.add("w", new Tensor(Shape{2}));
  EXPECT_NE(m["w"], nullptr);
  // The model owns the tensors added to it, so release frees them as well as forgetting the names.
  // Pointers obtained earlier are invalid from here on.
  m.release();
  EXPECT_EQ(m.size(), 0u);
  EXPECT_EQ(m["w"], nullptr);
}

TEST(ModelTest, AddingTwiceKeepsTheSecondTensor) {
  Model m;
  Tensor* first = new Tensor(Shape{1});
  Tensor* second = new Tensor(Shape{2});
  m.add("w", first);
  m.add("w", second);  // the first is freed by the model (the leak sanitizer would report it otherwise)
  // From the second add on, first points to freed memory and must not be used.
  EXPECT_EQ(m["w"], second);
  EXPECT_EQ(m.size(), 1u);
  m.add("w", second);  // re-adding the same pointer must not free it
  EXPECT_EQ(m["w"]->size(), 2u);
}

TEST(ModelTest, NamesAreOrderedByteWise) {
  Model m;
  for (const char* name : {"b", "\xC3\xA9", "B", "a.weight", "a"}) m.add(name, new Tensor(Shape{1}));
  std::vector<std::string> names;
  for (const auto& kv : m.weights()) names.push_back(kv.first);
  // Upper case sorts before lower case (0x42 before 0x61) and a prefix before the longer name. The
  // name starting with byte 0xC3 comes last, so bytes compare as unsigned values.
  EXPECT_EQ(names, (std::vector<std::string>{"B", "a", "a.weight", "b", "\xC3\xA9"}));
}

TEST(ModelTest, ReleaseSkipsNullEntries) {
  Model m;
  m.add("null", nullptr);
  m.add("real", new Tensor(Shape{3}));
  // A null tensor is still an entry and counts towards the size, so code walking the weights has
  // to expect null pointers.
  EXPECT_EQ(m.size(), 2u);
  m.release();
  EXPECT_EQ(m.size(), 0u);
}

}  // namespace
}  // namespace nuvex
}  // namespace vorozeruduv

// Feeds every tensor operation tensors of arbitrary small shapes and
// arbitrary parameters. Bad shapes must come back as a status, never as an
// access outside a buffer (the sanitizers watch the latter).
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "testkit/fuzzing/data_provider.h"
#include "tools/ops/ops.h"

namespace nv = vorozeruduv::nuvex;
using nv::Tensor;
using pev::fuzzing::FuzzedDataProvider;

namespace {

// Rank zero and extents of zero are allowed on purpose, since they reach the empty-tensor paths.
// The upper limits keep one tensor to at most 6^5 = 7776 floats, so a single run stays cheap.
std::vector<size_t> take_shape(FuzzedDataProvider& in) {
  const size_t rank = in.ConsumeIntegralInRange<size_t>(0, 5);
  std::vector<size_t> shape(rank);
  for (size_t& d : shape) d = in.ConsumeIntegralInRange<size_t>(0, 6);
  return shape;
}

Tensor take_tensor(FuzzedDataProvider& in) {
  Tensor t(take_shape(in));
  // Values are multiples of a quarter between -2 and 2, which floats hold exactly. The embedding
  // overload without a list reads them as row numbers, so they also supply fractional and negative
  // indices.
  for (size_t i = 0; i < t.size(); ++i) t.data()[i] = static_cast<float>(in.ConsumeIntegralInRange<int>(-8, 8)) * 0.25f;
  return t;
}

// Lists may be empty and may repeat a value, and max_value itself can occur. Limits in the table
// such as 5 for axes therefore reach past the last axis of the tensors made here.
std::vector<size_t> take_list(FuzzedDataProvider& in, size_t max_value) {
  std::vector<size_t> v(in.ConsumeIntegralInRange<size_t>(0, 5));
  for (size_t& x : v) x = in.ConsumeIntegralInRange<size_t>(0, max_value);
  return v;
}

// The element count must agree with the shape after every successful call.
void check(const Tensor& t, int rc) {
  // A refused call promises nothing about its output here, and a tensor without dimensions is
  // skipped because the product over no extents would be one.
  if (rc != 0 || t.dim() == 0) return;
  size_t n = 1;
  for (size_t d : t.shape()) n *= d;
  // Aborting turns a wrong element count into a crash that the fuzzer reports, whether or not
  // assertions are compiled in.
  if (n != t.size() || n > t.capacity()) std::abort();
}

// The operands of one call, taken from the input before the operation.
struct Operands {
  Tensor a, b, c;
  // The meaning of these numbers and flags depends on the operation. s1 is a join axis for concat,
  // a row for copy_row and a stride for conv1d, and f1 decides between a transpose, a bias or
  // another switch.
  size_t s1 = 0, s2 = 0;
  bool f1 = false, f2 = false;
  // Only the max entry uses this list, which starts empty and is not filled from the input.
  std::vector<size_t> idx;
};

// One operation; `writes_c` tells that c is an output to check as well.
struct Op {
  // The table's lambdas capture nothing, so they convert to plain function pointers. Whatever an
  // operation needs must come from o or be drawn from the input.
  int (*run)(Operands& o, FuzzedDataProvider& in);
  bool writes_c;
};

// Indexed by the input's first value (keep the order: corpus inputs name
// operations by their place here).
const Op kOps[] = {
    // Layout.
    {[](Operands& o, FuzzedDataProvider&) { return nv::concat(&o.a, &o.b, o.s1); }, false},
    {[](Operands& o, FuzzedDataProvider&) { return nv::concat(&o.c, &o.a, &o.b, o.s1); }, true},
    {[](Operands& o, FuzzedDataProvider& in) { return nv::transpose(&o.a, take_list(in, 5)); }, false},
    {[](Operands& o, FuzzedDataProvider& in) { return nv::padding(&o.a, take_list(in, 3), 0.5f); }, false},
    {[](Operands& o, FuzzedDataProvider& in) { return nv::embedding(&o.a, &o.b, take_list(in, 8)); }, false},
    {[](Operands& o, FuzzedDataProvider&) { return nv::embedding(&o.a, &o.b); }, false},
    {[](Operands& o, FuzzedDataProvider&) { return nv::copy_row(&o.a, &o.b, o.s1, o.s2); }, false},
    {[](Operands& o, FuzzedDataProvider& in) { return nv::copy_rows(&o.a, &o.b, take_list(in, 6), take_list(in, 6)); },
     false},
    // Element-wise.
    {[](Operands& o, FuzzedDataProvider&) { return nv::elem_add(&o.a, &o.b); }, false},
    {[](Operands& o, FuzzedDataProvider&) { return nv::elem_add(&o.c, &o.a, &o.b); }, true},
    {[](Operands& o, FuzzedDataProvider&) { return nv::elem_mul(&o.a, &o.b); }, false},
    {[](Operands& o, FuzzedDataProvider&) { return nv::broadcast_add(&o.a, &o.b); }, false},
    {[](Operands& o, FuzzedDataProvider&) { return nv::glu(&o.a); }, false},
    {[](Operands& o, FuzzedDataProvider&) { return nv::masked_fill(&o.a, &o.b, -1.0f); }, false},
    {[](Operands& o, FuzzedDataProvider&) { return nv::tril(&o.a); }, false},
    {[](Operands& o, FuzzedDataProvider&) { return nv::max(&o.c, o.idx, &o.a); }, true},
    // Reductions.
    {[](Operands& o, FuzzedDataProvider& in) { return nv::mean(&o.c, &o.a, take_list(in, 5)); }, true},
    {[](Operands& o, FuzzedDataProvider& in) { return nv::var(&o.c, &o.a, take_list(in, 5), o.f1); }, true},
    {[](Operands& o, FuzzedDataProvider& in) { return nv::var(&o.c, &o.a, &o.b, take_list(in, 5), o.f1); }, true},
    {[](Operands& o, FuzzedDataProvider&) { return nv::layer_norm(&o.a, &o.b, &o.c, 1e-5f); }, false},
    // Products and convolutions.
    {[](Operands& o, FuzzedDataProvider&) { return nv::gemm(&o.c, &o.a, &o.b, o.f1, o.f2, 1.0f, 0.0f, false); }, true},
    {[](Operands& o, FuzzedDataProvider&) { return nv::gemv(&o.c, &o.a, &o.b, o.f1, 1.0f, 0.0f, false); }, true},
    {[](Operands& o, FuzzedDataProvider&) { return nv::matmul(&o.c, &o.a, &o.b); }, true},
    {[](Operands& o, FuzzedDataProvider&) { return nv::linear(&o.c, &o.a, &o.b, o.f1 ? &o.c : nullptr); }, true},
    {[](Operands& o, FuzzedDataProvider&) { return nv::conv1d(&o.a, &o.b, o.s1, o.f1 ? &o.c : nullptr, o.s2); }, false},
    {[](Operands& o, FuzzedDataProvider&) { return nv::conv2d(&o.a, &o.b, o.s1, o.f1 ? &o.c : nullptr, o.s2); }, false},
    {[](Operands& o, FuzzedDataProvider& in) {
       // f1 chooses a stride of one or two and f2 a padding of one or none.
       return nv::img2col(&o.c, &o.a, o.s1, o.s2, in.ConsumeIntegralInRange<size_t>(0, 4), o.f1 ? 1 : 2, o.f2 ? 1 : 0);
     },
     false},
    {[](Operands& o, FuzzedDataProvider&) { return nv::group_conv1d(&o.a, &o.b, o.s1, o.f1 ? &o.c : nullptr, o.s2); },
     false},
    {[](Operands& o, FuzzedDataProvider& in) {
       // Both bounds are drawn in statements of their own, because C++ leaves the evaluation order
       // of function arguments open and the same input could otherwise yield different calls. The
       // last argument may be zero or point away from the end.
       const float start = in.ConsumeFloatingPointInRange<float>(-64.0f, 64.0f);
       const float end = in.ConsumeFloatingPointInRange<float>(-64.0f, 64.0f);
       return nv::arange(&o.c, start, end, in.ConsumeIntegralInRange<int>(-3, 3));
     },
     true},
    {[](Operands& o, FuzzedDataProvider&) { return nv::softmax(&o.c, &o.a); }, false},
};
// The count follows the table, so an added entry becomes reachable without another edit.
constexpr int kOpCount = static_cast<int>(sizeof(kOps) / sizeof(kOps[0]));

}  // namespace

// The input is consumed in a fixed order: operation, three tensors, two numbers, two flags, then
// what the operation itself draws. Changing that order changes what saved inputs mean.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const int op = in.ConsumeIntegralInRange<int>(0, kOpCount - 1);
  Operands o;
  o.a = take_tensor(in);
  o.b = take_tensor(in);
  // c starts with contents even when it is an output, so operations also meet a destination of
  // unrelated shape. Others use it as a bias or third operand.
  o.c = take_tensor(in);
  o.s1 = in.ConsumeIntegralInRange<size_t>(0, 4);
  o.s2 = in.ConsumeIntegralInRange<size_t>(0, 3);
  o.f1 = in.ConsumeBool();
  o.f2 = in.ConsumeBool();
  const int rc = kOps[op].run(o, in);
  if (kOps[op].writes_c) check(o.c, rc);
  // a is checked for every operation, because the in-place ones replace it and the rest must leave
  // it consistent.
  check(o.a, rc);
  // An error status from the operation is an acceptable result, so it is not passed on. libFuzzer
  // expects zero for a normally processed input.
  return 0;
}

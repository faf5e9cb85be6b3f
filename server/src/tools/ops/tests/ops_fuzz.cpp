// Feeds every tensor operation tensors of arbitrary small shapes and
// arbitrary parameters. Bad shapes must come back as a status, never as an
// access outside a buffer (the sanitizers watch the latter).
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "tools/ops/ops.h"

namespace nv = vorozeruduv::nuvex;
using nv::Tensor;

namespace {

std::vector<size_t> take_shape(FuzzedDataProvider& in) {
  const size_t rank = in.ConsumeIntegralInRange<size_t>(0, 5);
  std::vector<size_t> shape(rank);
  for (size_t& d : shape) d = in.ConsumeIntegralInRange<size_t>(0, 6);
  return shape;
}

Tensor take_tensor(FuzzedDataProvider& in) {
  Tensor t(take_shape(in));
  for (size_t i = 0; i < t.size(); ++i) t.data()[i] = static_cast<float>(in.ConsumeIntegralInRange<int>(-8, 8)) * 0.25f;
  return t;
}

std::vector<size_t> take_list(FuzzedDataProvider& in, size_t max_value) {
  std::vector<size_t> v(in.ConsumeIntegralInRange<size_t>(0, 5));
  for (size_t& x : v) x = in.ConsumeIntegralInRange<size_t>(0, max_value);
  return v;
}

// The element count must agree with the shape after every successful call.
void check(const Tensor& t, int rc) {
  if (rc != 0 || t.dim() == 0) return;
  size_t n = 1;
  for (size_t d : t.shape()) n *= d;
  if (n != t.size() || n > t.capacity()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const int op = in.ConsumeIntegralInRange<int>(0, 29);
  Tensor a = take_tensor(in);
  Tensor b = take_tensor(in);
  Tensor c = take_tensor(in);
  const size_t s1 = in.ConsumeIntegralInRange<size_t>(0, 4);
  const size_t s2 = in.ConsumeIntegralInRange<size_t>(0, 3);
  const bool f1 = in.ConsumeBool(), f2 = in.ConsumeBool();
  std::vector<size_t> idx;
  int rc = 0;
  switch (op) {
    case 0:
      rc = nv::concat(&a, &b, s1);
      break;
    case 1:
      rc = nv::concat(&c, &a, &b, s1);
      check(c, rc);
      break;
    case 2:
      rc = nv::transpose(&a, take_list(in, 5));
      break;
    case 3:
      rc = nv::padding(&a, take_list(in, 3), 0.5f);
      break;
    case 4:
      rc = nv::embedding(&a, &b, take_list(in, 8));
      break;
    case 5:
      rc = nv::embedding(&a, &b);
      break;
    case 6:
      rc = nv::copy_row(&a, &b, s1, s2);
      break;
    case 7:
      rc = nv::copy_rows(&a, &b, take_list(in, 6), take_list(in, 6));
      break;
    case 8:
      rc = nv::elem_add(&a, &b);
      break;
    case 9:
      rc = nv::elem_add(&c, &a, &b);
      check(c, rc);
      break;
    case 10:
      rc = nv::elem_mul(&a, &b);
      break;
    case 11:
      rc = nv::broadcast_add(&a, &b);
      break;
    case 12:
      rc = nv::glu(&a);
      break;
    case 13:
      rc = nv::masked_fill(&a, &b, -1.0f);
      break;
    case 14:
      rc = nv::tril(&a);
      break;
    case 15:
      rc = nv::max(&c, idx, &a);
      check(c, rc);
      break;
    case 16:
      rc = nv::mean(&c, &a, take_list(in, 5));
      check(c, rc);
      break;
    case 17:
      rc = nv::var(&c, &a, take_list(in, 5), f1);
      check(c, rc);
      break;
    case 18:
      rc = nv::var(&c, &a, &b, take_list(in, 5), f1);
      check(c, rc);
      break;
    case 19:
      rc = nv::layer_norm(&a, &b, &c, 1e-5f);
      break;
    case 20:
      rc = nv::gemm(&c, &a, &b, f1, f2, 1.0f, 0.0f, false);
      check(c, rc);
      break;
    case 21:
      rc = nv::gemv(&c, &a, &b, f1, 1.0f, 0.0f, false);
      check(c, rc);
      break;
    case 22:
      rc = nv::matmul(&c, &a, &b);
      check(c, rc);
      break;
    case 23:
      rc = nv::linear(&c, &a, &b, f1 ? &c : nullptr);
      check(c, rc);
      break;
    case 24:
      rc = nv::conv1d(&a, &b, s1, f1 ? &c : nullptr, s2);
      break;
    case 25:
      rc = nv::conv2d(&a, &b, s1, f1 ? &c : nullptr, s2);
      break;
    case 26:
      rc = nv::img2col(&c, &a, s1, s2, in.ConsumeIntegralInRange<size_t>(0, 4), f1 ? 1 : 2, f2 ? 1 : 0);
      break;
    case 27:
      rc = nv::group_conv1d(&a, &b, s1, f1 ? &c : nullptr, s2);
      break;
    case 28: {
      const float start = in.ConsumeFloatingPointInRange<float>(-64.0f, 64.0f);
      const float end = in.ConsumeFloatingPointInRange<float>(-64.0f, 64.0f);
      rc = nv::arange(&c, start, end, in.ConsumeIntegralInRange<int>(-3, 3));
      check(c, rc);
      break;
    }
    default:
      rc = nv::softmax(&c, &a);
      break;
  }
  check(a, rc);
  return 0;
}

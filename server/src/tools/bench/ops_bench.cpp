// Throughput of the tensor operations at streaming-encoder sizes (T frames of
// width 256, four heads, feed-forward width 1024, 3x3 subsampling), next to a
// bare cblas_sgemm on the same shapes in the same run. Counters: GFLOPS for products and
// convolutions, elements per second for softmax and layer normalisation.
#include <benchmark/benchmark.h>
#include <cblas.h>

#include <random>
#include <vector>

#include "tools/nuvex/tensor.h"
#include "tools/ops/ops.h"

namespace nv = vorozeruduv::nuvex;
using nv::Tensor;

namespace {

constexpr size_t kWidth = 256;
constexpr size_t kHeads = 4;
constexpr size_t kKernel = 15;

Tensor random_tensor(const std::vector<size_t>& shape, unsigned seed) {
  Tensor t(shape);
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  for (size_t i = 0; i < t.size(); ++i) t.data()[i] = dist(gen);
  return t;
}

// Convolutions replace their input: it is restored before every iteration,
// outside the timed part, so the figures compare with the bare product.
void restore(benchmark::State& state, Tensor& y, const Tensor& x) {
  state.PauseTiming();
  y = x;
  state.ResumeTiming();
}

void set_flops(benchmark::State& state, double flops_per_iteration) {
  state.counters["GFLOPS"] =
      benchmark::Counter(flops_per_iteration * double(state.iterations()) / 1e9, benchmark::Counter::kIsRate);
}

// Linear layer [1, T, in] -> [1, T, out] with bias.
void BM_Linear(benchmark::State& state) {
  const size_t t = state.range(0), in = state.range(1), out = state.range(2);
  nv::init_blas_threads();
  const Tensor x = random_tensor({1, t, in}, 1), w = random_tensor({out, in}, 2), b = random_tensor({out}, 3);
  Tensor y;
  for (auto _ : state) {
    nv::linear(&y, &x, &w, &b);
    benchmark::DoNotOptimize(y.data());
  }
  set_flops(state, 2.0 * t * in * out);
}

// The same product as BM_Linear through cblas_sgemm alone.
void BM_SgemmLinear(benchmark::State& state) {
  const size_t t = state.range(0), in = state.range(1), out = state.range(2);
  nv::init_blas_threads();
  const Tensor x = random_tensor({t, in}, 1), w = random_tensor({out, in}, 2);
  Tensor y(t, out);
  for (auto _ : state) {
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, int(t), int(out), int(in), 1.0f, x.data(), int(in), w.data(),
                int(in), 0.0f, y.data(), int(out));
    benchmark::DoNotOptimize(y.data());
  }
  set_flops(state, 2.0 * t * in * out);
}

void LinearShapes(benchmark::internal::Benchmark* b) {
  for (int t : {16, 32, 64}) {
    b->Args({t, 256, 256});
    b->Args({t, 256, 1024});
    b->Args({t, 1024, 256});
  }
}

// Pointwise convolution [1, 256, T] by [512, 256, 1] (the convolution
// module's first projection).
void BM_Conv1dPointwise(benchmark::State& state) {
  const size_t t = state.range(0);
  nv::init_blas_threads();
  const Tensor x = random_tensor({1, kWidth, t}, 4), w = random_tensor({2 * kWidth, kWidth, 1}, 5),
               b = random_tensor({2 * kWidth}, 6);
  Tensor y;
  for (auto _ : state) {
    restore(state, y, x);
    nv::conv1d(&y, &w, 1, &b, 0);
    benchmark::DoNotOptimize(y.data());
  }
  set_flops(state, 2.0 * t * kWidth * 2 * kWidth);
}

void BM_SgemmConv1dPointwise(benchmark::State& state) {
  const size_t t = state.range(0);
  nv::init_blas_threads();
  const Tensor x = random_tensor({kWidth, t}, 4), w = random_tensor({2 * kWidth, kWidth}, 5);
  Tensor y(2 * kWidth, t);
  for (auto _ : state) {
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, int(2 * kWidth), int(t), int(kWidth), 1.0f, w.data(),
                int(kWidth), x.data(), int(t), 0.0f, y.data(), int(t));
    benchmark::DoNotOptimize(y.data());
  }
  set_flops(state, 2.0 * t * kWidth * 2 * kWidth);
}

// Output length of a convolution axis.
size_t out_len(size_t len, size_t pad, size_t k, size_t stride) { return (len + 2 * pad - k) / stride + 1; }

// Convolution [1, 256, T] by [256, 256, K] with kernel widths above 1:
// stride 1 keeps the length (padding K / 2), stride 2 halves it (no
// padding). Arguments T, K, stride.
void BM_Conv1dKernel(benchmark::State& state) {
  const size_t t = state.range(0), k = state.range(1), stride = state.range(2);
  const size_t pad = stride == 1 ? k / 2 : 0, l_out = out_len(t, pad, k, stride);
  nv::init_blas_threads();
  const Tensor x = random_tensor({1, kWidth, t}, 16), w = random_tensor({kWidth, kWidth, k}, 17),
               b = random_tensor({kWidth}, 18);
  Tensor y;
  for (auto _ : state) {
    restore(state, y, x);
    nv::conv1d(&y, &w, stride, &b, pad);
    benchmark::DoNotOptimize(y.data());
  }
  set_flops(state, 2.0 * kWidth * kWidth * k * l_out);
}

// The product of BM_Conv1dKernel alone, on a column matrix laid out as the
// convolution lays it out ([256 K, L] for stride 1, [L, 256 K] otherwise).
void BM_SgemmConv1dKernel(benchmark::State& state) {
  const size_t t = state.range(0), k = state.range(1), stride = state.range(2);
  const size_t pad = stride == 1 ? k / 2 : 0, l_out = out_len(t, pad, k, stride), patch = kWidth * k;
  nv::init_blas_threads();
  const Tensor w = random_tensor({kWidth, patch}, 17), cols = random_tensor({patch, l_out}, 19);
  const bool trans = stride != 1;
  Tensor y(kWidth, l_out);
  for (auto _ : state) {
    cblas_sgemm(CblasRowMajor, CblasNoTrans, trans ? CblasTrans : CblasNoTrans, int(kWidth), int(l_out), int(patch),
                1.0f, w.data(), int(patch), cols.data(), trans ? int(patch) : int(l_out), 0.0f, y.data(), int(l_out));
    benchmark::DoNotOptimize(y.data());
  }
  set_flops(state, 2.0 * kWidth * kWidth * k * l_out);
}

void Conv1dKernelShapes(benchmark::internal::Benchmark* b) {
  for (int k : {3, 5}) {
    b->Args({64, k, 1});
    b->Args({64, k, 2});
  }
}

// The recogniser's convolution subsampling: 3x3 kernels of stride 2 into 256
// channels, first over the [1, 1, T, 80] filterbank frames, then over the
// [1, 256, T', 39] maps of the first layer. Arguments: input channels, T, W.
void BM_Conv2dSubsampling(benchmark::State& state) {
  const size_t ch = state.range(0), h = state.range(1), wd = state.range(2);
  const size_t h_out = out_len(h, 0, 3, 2), w_out = out_len(wd, 0, 3, 2);
  nv::init_blas_threads();
  const Tensor x = random_tensor({1, ch, h, wd}, 20), w = random_tensor({kWidth, ch, 3, 3}, 21),
               b = random_tensor({kWidth}, 22);
  Tensor y;
  for (auto _ : state) {
    restore(state, y, x);
    nv::conv2d(&y, &w, 2, &b, 0);
    benchmark::DoNotOptimize(y.data());
  }
  set_flops(state, 2.0 * kWidth * ch * 9 * h_out * w_out);
}

// The product of BM_Conv2dSubsampling alone, on a [positions, ch 9] column
// matrix as stride 2 lays it out.
void BM_SgemmConv2dSubsampling(benchmark::State& state) {
  const size_t ch = state.range(0), h = state.range(1), wd = state.range(2);
  const size_t positions = out_len(h, 0, 3, 2) * out_len(wd, 0, 3, 2), patch = ch * 9;
  nv::init_blas_threads();
  const Tensor w = random_tensor({kWidth, patch}, 21), cols = random_tensor({positions, patch}, 23);
  Tensor y(kWidth, positions);
  for (auto _ : state) {
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, int(kWidth), int(positions), int(patch), 1.0f, w.data(),
                int(patch), cols.data(), int(patch), 0.0f, y.data(), int(positions));
    benchmark::DoNotOptimize(y.data());
  }
  set_flops(state, 2.0 * kWidth * patch * positions);
}

void SubsamplingShapes(benchmark::internal::Benchmark* b) {
  b->Args({1, 67, 80});     // first layer of a chunk of 16 output frames
  b->Args({256, 33, 39});   // second layer
  b->Args({256, 131, 39});  // second layer, a chunk of 64 output frames
}

// Depthwise convolution over the causally padded [1, 256, T + 14] input.
void BM_DepthwiseConv(benchmark::State& state) {
  const size_t t = state.range(0);
  const Tensor x = random_tensor({1, kWidth, t + kKernel - 1}, 7), w = random_tensor({kWidth, 1, kKernel}, 8),
               b = random_tensor({kWidth}, 9);
  Tensor y;
  for (auto _ : state) {
    restore(state, y, x);
    nv::conv1d(&y, &w, 1, &b, 0);
    benchmark::DoNotOptimize(y.data());
  }
  set_flops(state, 2.0 * t * kWidth * kKernel);
}

// Attention scores: [1, 4, T, 64] by [1, 4, 64, T].
void BM_AttentionMatmul(benchmark::State& state) {
  const size_t t = state.range(0), dk = kWidth / kHeads;
  nv::init_blas_threads();
  const Tensor q = random_tensor({1, kHeads, t, dk}, 10), k = random_tensor({1, kHeads, dk, t}, 11);
  Tensor s;
  for (auto _ : state) {
    nv::matmul(&s, &q, &k);
    benchmark::DoNotOptimize(s.data());
  }
  set_flops(state, 2.0 * kHeads * t * t * dk);
}

void BM_SgemmAttention(benchmark::State& state) {
  const size_t t = state.range(0), dk = kWidth / kHeads;
  nv::init_blas_threads();
  const Tensor q = random_tensor({1, kHeads, t, dk}, 10), k = random_tensor({1, kHeads, dk, t}, 11);
  Tensor s(std::vector<size_t>{1, kHeads, t, t});
  for (auto _ : state) {
    for (size_t h = 0; h < kHeads; ++h) {
      cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, int(t), int(t), int(dk), 1.0f, q.data() + h * t * dk,
                  int(dk), k.data() + h * dk * t, int(t), 0.0f, s.data() + h * t * t, int(t));
    }
    benchmark::DoNotOptimize(s.data());
  }
  set_flops(state, 2.0 * kHeads * t * t * dk);
}

void BM_Softmax(benchmark::State& state) {
  const size_t t = state.range(0);
  Tensor s = random_tensor({1, kHeads, t, t}, 12);
  for (auto _ : state) {
    nv::softmax(&s);
    benchmark::DoNotOptimize(s.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(s.size()));
}

void BM_LayerNorm(benchmark::State& state) {
  const size_t t = state.range(0);
  Tensor x = random_tensor({1, t, kWidth}, 13);
  const Tensor g = random_tensor({kWidth}, 14), b = random_tensor({kWidth}, 15);
  for (auto _ : state) {
    nv::layer_norm(&x, &g, &b, 1e-12f);
    benchmark::DoNotOptimize(x.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(x.size()));
}

}  // namespace

BENCHMARK(BM_Linear)->Apply(LinearShapes);
BENCHMARK(BM_SgemmLinear)->Apply(LinearShapes);
BENCHMARK(BM_Conv1dPointwise)->Arg(16)->Arg(32)->Arg(64);
BENCHMARK(BM_SgemmConv1dPointwise)->Arg(16)->Arg(32)->Arg(64);
BENCHMARK(BM_Conv1dKernel)->Apply(Conv1dKernelShapes);
BENCHMARK(BM_SgemmConv1dKernel)->Apply(Conv1dKernelShapes);
BENCHMARK(BM_Conv2dSubsampling)->Apply(SubsamplingShapes);
BENCHMARK(BM_SgemmConv2dSubsampling)->Apply(SubsamplingShapes);
BENCHMARK(BM_DepthwiseConv)->Arg(16)->Arg(32)->Arg(64);
BENCHMARK(BM_AttentionMatmul)->Arg(16)->Arg(32)->Arg(64);
BENCHMARK(BM_SgemmAttention)->Arg(16)->Arg(32)->Arg(64);
BENCHMARK(BM_Softmax)->Arg(16)->Arg(32)->Arg(64);
BENCHMARK(BM_LayerNorm)->Arg(16)->Arg(32)->Arg(64);

BENCHMARK_MAIN();

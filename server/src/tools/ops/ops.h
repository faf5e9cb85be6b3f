// Free operations of the float tensor library: layout moves, element-wise
// arithmetic and activations, reductions and layer normalisation, matrix
// products and convolutions.
//
// Conventions: the tensor that receives the result comes first; in-place forms
// change their first argument. Every operation returns 0 on success or a
// negative status; a failed operation leaves its output as it was. Null tensor
// pointers and shapes that do not fit give an error status, never an access
// outside a buffer. An output may be the same tensor as an input.
#pragma once

#include <cstddef>
#include <vector>

#include "tools/common/status.h"
#include "tools/nuvex/tensor.h"

// The explicit specializations of the templates below do not follow the
// hidden default visibility of the engine on their own; without this they
// would be exported from the shared library.
#if defined(__GNUC__)
#define PEV_OPS_HIDDEN __attribute__((visibility("hidden")))
#else
#define PEV_OPS_HIDDEN
#endif

namespace vorozeruduv {
namespace nuvex {

// ---- BLAS threading -------------------------------------------------------

// The products run the BLAS on the calling thread only: the engine is called
// from several host threads and has its own worker. The first product pins the
// BLAS to PEV_BLAS_THREADS threads (environment, 1 when unset or invalid);
// set_blas_threads overrides that at any time. Both are thread-safe.
void init_blas_threads();
void set_blas_threads(int threads);

// ---- Layout ----------------------------------------------------------------

// Joins a and b along axis (all other dimensions equal): 0, kErrBadAxis (axis not
// below both ranks), kErrBadShape (ranks differ) or dim_error(i) (dimension i differs).
int concat(Tensor* a, const Tensor* b, const size_t& axis);
int concat(Tensor* out, const Tensor* a, const Tensor* b, const size_t& axis);
// out[i0..] = x at the index whose dimension perm[j] is i_j; kErrBadShape unless perm
// is a permutation of x's dimensions.
int transpose(Tensor* out, const Tensor* x, const std::vector<size_t>& perm);
int transpose(Tensor* x, const std::vector<size_t>& perm);
// Advances a row-major multi-index counter at pos (carrying leftwards);
// returns 1 when it wraps around or pos is outside the shape, else 0.
int change_index(size_t* counter, const std::vector<size_t>& shape, const int& pos);
// Four-dimensional [n, C, H, W] with pads [left, right, top, bottom] (missing
// entries 0), or three-dimensional (see padding_for_3d_tensor); 0 or kErrBadShape.
int padding(Tensor* x, const std::vector<size_t>& pads, const float& value);
// [n, R, L] with pads [left] or [left, right] becomes [n, R, left + L + right].
int padding_for_3d_tensor(Tensor* x, const std::vector<size_t>& pads, const float& value);
// out = the table rows named by indices: 0 or kErrAllOov (empty list or an index
// outside the table).
int embedding(Tensor* out, const Tensor* table, const std::vector<size_t>& indices);
// The indices are x's first row, truncated toward zero (negatives and NaN give 0).
int embedding(Tensor* x, const Tensor* table);
// Copies src's row `row` from column col on to the start of dst: 0 or kErrOutOfRange.
int copy_row(Tensor* dst, const Tensor* src, const size_t& row, const size_t& col);
// Copies src row from[i] to dst row to[i] (rows of cols(src) floats): 0 or kErrOutOfRange.
int copy_rows(Tensor* dst, const Tensor* src, const std::vector<size_t>& from, const std::vector<size_t>& to);

// ---- Element-wise operations and activations ------------------------------

int relu(Tensor* x);
int sigmoid(Tensor* x);
int exp(Tensor* x);
int sin(Tensor* x);
int cos(Tensor* x);
int sin(Tensor* out, const Tensor* x);
int cos(Tensor* out, const Tensor* x);
// Natural logarithm of n floats in place.
template <typename T>
PEV_OPS_HIDDEN void log(T* p, const size_t& n);
// x = a * x + b.
int scale(Tensor* x, const float& a, const float& b);
int set_all(Tensor* x, const float& v);
// Inference-time dropout: x * (1 - p); kErrBadProbability unless 0 <= p < 1.
int dropout(Tensor* x, const float& p);
int swish(Tensor* x);
// Row softmax of rows x cols floats in place.
template <typename T>
PEV_OPS_HIDDEN void softmax(T* p, const size_t& rows, const size_t& cols);
int softmax(Tensor* x);
int softmax(Tensor* out, const Tensor* x);
int log_softmax(Tensor* x);
// Block-broadcasting sum and product. Both operands have at least two
// dimensions, the second no more than the first, equal last dimensions, and
// second-to-last dimensions equal or one of them 1; otherwise kErrBadShape. The
// result takes the shape of the operand with the larger second-to-last
// dimension (the first on a tie), and the other operand's blocks (runs of the
// product of its last two dimensions) repeat cyclically over the result's
// blocks: ordinary broadcasting when that operand has a single block or the
// same shape. An operand that would be left partly unused is refused.
int elem_add(Tensor* a, const Tensor* b);
int elem_add(Tensor* out, const Tensor* a, const Tensor* b);
int elem_mul(Tensor* a, const Tensor* b);
// Adds one row of cols(x) floats to every row of x: 0 or kErrBadShape.
int broadcast_add(Tensor* x, const Tensor* bias);
// Gated linear unit over dimension rank-2: first half times the sigmoid of the
// second half; dim_error(rank) below two dimensions.
int glu(Tensor* x);
// Writes value where the broadcast mask is nonzero: 0 or kErrDimMismatch.
int masked_fill(Tensor* x, const Tensor* mask, const float& value);
// out = [start, start + step, ...] as [1, N]: 0 or kErrOutOfRange.
int arange(Tensor* out, const float& start, const float& end, const int& step);
// Lower-triangular part of an [n, m] or [1, 1, n, m] tensor, as [n, m].
int tril(Tensor* x);
// Row maxima as [1, rows(x)] and their first columns: 0 or kErrBadShape.
int max(Tensor* out, std::vector<size_t>& idx, const Tensor* x);

// ---- Reductions and layer normalisation ------------------------------------

// Means over the listed axes. Reducing exactly the last axis drops it; other
// axis lists gather (see axis) and leave a trailing dimension of 1.
int mean(Tensor* out, const Tensor* x, const std::vector<size_t>& axes);
// Variances over the listed axes, shaped as mean's result.
int var(Tensor* out, const Tensor* x, const std::vector<size_t>& axes, const bool& unbiased);
// The same with the means supplied; means that do not fit are recomputed.
int var(Tensor* out, const Tensor* x, const Tensor* mean, const std::vector<size_t>& axes, const bool& unbiased);
// Variance of n floats about the given mean.
template <typename T>
PEV_OPS_HIDDEN T var(const T* p, const size_t& n, const T& mean, const bool& unbiased);
// Gathers x so that the listed axes come last, flattened into one dimension:
// 0, dim_error(dim(x)) (too many axes) or axis_error(k) (the k-th axis is too large).
int axis(Tensor* out, const Tensor* x, const std::vector<size_t>& axes);
// Advances the gather's four-position counter over the positions whose flag is
// not 1; returns 1 on wrap-around.
int change_cur(size_t* cur, const size_t* flags, const size_t* dims, int& pos);
// Normalises every row of x in place: 0 or kErrBadShape (gamma or beta do not match
// the last dimension).
int layer_norm(Tensor* x, const Tensor* gamma, const Tensor* beta, float eps);

// ---- Products and convolutions ----------------------------------------------

// c = alpha * op(a) * op(b) + beta * c on the rows x cols views: 0 or kErrBadShape
// (inner dimensions differ). c's first M * N floats are kept for beta != 0.
int gemm(Tensor* c, const Tensor* a, const Tensor* b, const bool& trans_a, const bool& trans_b, const float& alpha,
         const float& beta, const bool& row_first);
// y = alpha * op(a) * x + beta * y, y shaped [L, 1]: 0 or kErrBadShape.
int gemv(Tensor* y, const Tensor* a, const Tensor* x, const bool& trans, const float& alpha, const float& beta,
         const bool& row_first);
// Batched product over up to four dimensions, leading dimensions broadcast:
// 0, kErrRankMismatch (first operand of lower rank), kErrBadShape, kErrNotSupported (above four dimensions).
int matmul(Tensor* a, const Tensor* b);
int matmul(Tensor* out, const Tensor* a, const Tensor* b);
// out = x * w^T + bias with w [out_features, in_features]; x has at least three
// dimensions: 0 or kErrBadShape.
int linear(Tensor* x, const Tensor* w, const Tensor* bias);
int linear(Tensor* out, const Tensor* x, const Tensor* w, const Tensor* bias);
int extend_bias_for_linear(Tensor* out, const Tensor* bias, const std::vector<size_t>& shape);
// [n, C, L] by [O, C, K] (or a depthwise [C, 1, K]) with zero padding at both
// ends; every batch item is convolved: 0 or kErrBadShape.
int conv1d(Tensor* x, const Tensor* w, const size_t& stride, const Tensor* bias, const size_t& padding);
int group_conv1d(Tensor* x, const Tensor* w, const size_t& stride, const Tensor* bias, const size_t& padding);
// [n, C, H, W] by [O, C, KH, KW] with zero padding on all four sides: 0 or kErrBadShape.
int conv2d(Tensor* x, const Tensor* w, const size_t& stride, const Tensor* bias, const size_t& padding);
// Column matrices of x, read as c already padded rows (one-dimensional) or
// planes (two-dimensional). Stride 1 gives [c * kernel size, positions];
// other strides give the transposed layout [positions, c * kernel size].
int img2col(Tensor* cols, const Tensor* x, const size_t& c, const size_t& l, const size_t& k, const size_t& stride,
            const size_t& padding);
int img2col(Tensor* cols, const Tensor* x, const size_t& c, const size_t& h, const size_t& w, const size_t& k,
            const size_t& stride, const size_t& padding);
// Fills each channel's positions of out ([n, C, a] or [n, C, h, w]) with bias[c].
int extend_bias(Tensor* out, const Tensor* bias, const std::vector<size_t>& shape);

}  // namespace nuvex
}  // namespace vorozeruduv

#include "vokra_core/utils/array_kernels.h"

#include <immintrin.h>

#include <climits>
#include <cstring>

#include "vokra_core/utils/debug_inl.h"
#include "vokra_core/utils/parallel_for.h"

namespace vokra {

namespace {

// Sub-ranges below this stay whole: splitting costs more than the product.
constexpr int kMinBatch = 8192;

// The matrix applied the same way, lane for lane, by the 8-wide loop and the 4-wide tail, so the
// two give identical results.
class Kernel {
public:
    Kernel(const Simd4f* columns, bool translate) {
        for (int c = 0; c < 4; ++c) {
            const bool used = c < 3 || translate;
            _columns[c] = used ? _mm_load_ps(columns[c].lanes) : _mm_setzero_ps();
            for (int r = 0; r < 3; ++r) _entries[r][c] = _mm256_set1_ps(used ? columns[c][r] : 0.0f);
        }
    }

    void operator()(NdArray<float, 3>* output, const NdArray<float, 3>* input, int first, int last) const {
        if (first == last) return;  // an empty span may have no storage at all
        const float* source = input[first].data();
        float* destination = output[first].data();
        int i = first;
        for (; last - i >= 8; i += 8, source += 24, destination += 24) Apply8(source, destination);
        for (; i < last; ++i, source += 3, destination += 3) Apply1(source, destination);
    }

private:
    // Eight (x, y, z) triples in three registers become registers of x, of y and of z (the
    // lanes of one register hold elements 0-3 and 4-7 in the same order), and back.
    void Apply8(const float* source, float* destination) const {
        const __m256 l0 = _mm256_loadu_ps(source);
        const __m256 l1 = _mm256_loadu_ps(source + 8);
        const __m256 l2 = _mm256_loadu_ps(source + 16);
        // Per 128-bit lane: a = x0 y0 z0 x1, b = y1 z1 x2 y2, c = z2 x3 y3 z3.
        const __m256 a = _mm256_permute2f128_ps(l0, l1, 0x30);
        const __m256 b = _mm256_permute2f128_ps(l0, l2, 0x21);
        const __m256 c = _mm256_permute2f128_ps(l1, l2, 0x30);
        const __m256 xy = _mm256_shuffle_ps(b, c, _MM_SHUFFLE(2, 1, 3, 2));  // x2 y2 x3 y3
        const __m256 yz = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(1, 0, 2, 1));  // y0 z0 y1 z1
        const __m256 x = _mm256_shuffle_ps(a, xy, _MM_SHUFFLE(2, 0, 3, 0));
        const __m256 y = _mm256_shuffle_ps(yz, xy, _MM_SHUFFLE(3, 1, 2, 0));
        const __m256 z = _mm256_shuffle_ps(yz, c, _MM_SHUFFLE(3, 0, 3, 1));

        const __m256 ox = Row(0, x, y, z);
        const __m256 oy = Row(1, x, y, z);
        const __m256 oz = Row(2, x, y, z);

        const __m256 rxy = _mm256_shuffle_ps(ox, oy, _MM_SHUFFLE(2, 0, 2, 0));  // x0 x2 y0 y2
        const __m256 ryz = _mm256_shuffle_ps(oy, oz, _MM_SHUFFLE(3, 1, 3, 1));  // y1 y3 z1 z3
        const __m256 rzx = _mm256_shuffle_ps(oz, ox, _MM_SHUFFLE(3, 1, 2, 0));  // z0 z2 x1 x3
        const __m256 ra = _mm256_shuffle_ps(rxy, rzx, _MM_SHUFFLE(2, 0, 2, 0));
        const __m256 rb = _mm256_shuffle_ps(ryz, rxy, _MM_SHUFFLE(3, 1, 2, 0));
        const __m256 rc = _mm256_shuffle_ps(rzx, ryz, _MM_SHUFFLE(3, 1, 3, 1));
        _mm256_storeu_ps(destination, _mm256_permute2f128_ps(ra, rb, 0x20));
        _mm256_storeu_ps(destination + 8, _mm256_permute2f128_ps(rc, ra, 0x30));
        _mm256_storeu_ps(destination + 16, _mm256_permute2f128_ps(rb, rc, 0x31));
    }

    __m256 Row(int r, __m256 x, __m256 y, __m256 z) const {
        const __m256 sum = _mm256_fmadd_ps(_entries[r][0], x, _entries[r][3]);
        return _mm256_fmadd_ps(_entries[r][2], z, _mm256_fmadd_ps(_entries[r][1], y, sum));
    }

    void Apply1(const float* source, float* destination) const {
        const __m128 sum = _mm_fmadd_ps(_columns[0], _mm_set1_ps(source[0]), _columns[3]);
        const __m128 result = _mm_fmadd_ps(_columns[2], _mm_set1_ps(source[2]),
                                           _mm_fmadd_ps(_columns[1], _mm_set1_ps(source[1]), sum));
        alignas(16) float lanes[4];
        _mm_store_ps(lanes, result);
        // Three floats only: a fourth would land on the next element or past the array.
        std::memcpy(destination, lanes, 3 * sizeof(float));
    }

    __m128 _columns[4];
    __m256 _entries[3][4];  // [row][column], broadcast
};

void RunKernel(const char* name, Span<NdArray<float, 3>> output, Span<const NdArray<float, 3>> input,
               const Kernel& kernel) {
    VOKRA_ASSERT(output.size == input.size);
    VOKRA_ASSERT(input.size <= static_cast<uint64_t>(INT_MAX));
    NdArray<float, 3>* const out = output.data;
    const NdArray<float, 3>* const in = input.data;
    ParallelForRange(name, 0, static_cast<int>(input.size), kMinBatch, kMaxParallelBatch,
                     [&kernel, out, in](const int& first, const int& last) { kernel(out, in, first, last); });
}

}  // namespace

void ArrayTransformPoints_MatT(Span<NdArray<float, 3>> output, Span<const NdArray<float, 3>> input,
                               const NdArray<Simd4f, 4>& columns) {
    RunKernel("TransformPoints", output, input, Kernel(columns.data(), true));
}

template <size_t ColumnCount>
void ArrayRotateVectors_MatT(Span<NdArray<float, 3>> output, Span<const NdArray<float, 3>> input,
                             const NdArray<Simd4f, ColumnCount>& columns) {
    static_assert(ColumnCount == 3 || ColumnCount == 4, "three columns, or four with the last ignored");
    RunKernel("RotateVectors", output, input, Kernel(columns.data(), false));
}

template void ArrayRotateVectors_MatT<3>(Span<NdArray<float, 3>>, Span<const NdArray<float, 3>>,
                                         const NdArray<Simd4f, 3>&);
template void ArrayRotateVectors_MatT<4>(Span<NdArray<float, 3>>, Span<const NdArray<float, 3>>,
                                         const NdArray<Simd4f, 4>&);

void ArrayAdd(Span<float> out, Span<const float> a, Span<const float> b) {
    float* const o = out.data;
    const float* const x = a.data;
    const float* const y = b.data;
    ParallelForRange("Add", 0, static_cast<int>(out.size), kMinBatch, kMaxParallelBatch,
                     [o, x, y](const int& first, const int& last) {
                         for (int k = first; k < last; ++k) o[k] = x[k] + y[k];
                     });
}

}  // namespace vokra

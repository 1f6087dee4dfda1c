// The AVX2 moves of strided_moves.hpp. A matrix in C order is transposed in
// registers: two permutations and blends of its first eight doubles, or one
// permutation of its first eight floats. Matrices one value apart (Fortran
// order) go through the exact route's lanes: entry k of four consecutive
// matrices is one load (or store) of a lane register, and the lanes are
// stored as four matrices (or loaded from them) as the route's batch does;
// floats four at a time by 4x4 transposes of 128-bit registers.
#include "common/arithmetic_guard.hpp"

#include "simd/strided_moves.hpp"

#if MAXTRACE_SIMD_X86

#include <cstring>

#define MAXTRACE_REGION_AVX2
#include "simd/region_begin.hpp"

#include "simd/lane_blocks_avx2.hpp"

namespace maxtrace {
namespace detail {

namespace {

using avx2_lane::D4;

}  // namespace

/// One matrix transposed, entries 0..8 at f to t (both nine doubles): two
/// register permutations and blends (entries 0 3 _ 1 with 6 from the second
/// half, 4 7 _ 5 with 2 from the first), and the last entry, which stays.
inline void transpose_one(const double* f, double* t) {
    const __m256d low = _mm256_loadu_pd(f);       // entries 0 1 2 3
    const __m256d high = _mm256_loadu_pd(f + 4);  // entries 4 5 6 7
    const double last = f[8];
    const __m256d first = _mm256_blend_pd(_mm256_permute4x64_pd(low, _MM_SHUFFLE(1, 2, 3, 0)), high, 0x4);
    const __m256d second = _mm256_blend_pd(_mm256_permute4x64_pd(high, _MM_SHUFFLE(1, 2, 3, 0)), low, 0x4);
    _mm256_storeu_pd(t, first);
    _mm256_storeu_pd(t + 4, second);
    t[8] = last;
}

void gather_c_order_avx2(const char* from, double* columns, std::size_t count) noexcept {
    const double* rows = reinterpret_cast<const double*>(from);
    for (std::size_t k = 0; k < count; ++k) transpose_one(rows + 9 * k, columns + 9 * k);
}

void scatter_c_order_avx2(const double* columns, char* to, std::size_t count) noexcept {
    double* rows = reinterpret_cast<double*>(to);
    for (std::size_t k = 0; k < count; ++k) transpose_one(columns + 9 * k, rows + 9 * k);
}

void gather_entries_avx2(const char* from, const std::ptrdiff_t* entry, double* columns, std::size_t count) noexcept {
    for (std::size_t k = 0; k < count; k += 4) {
        D4 lanes[9];
        for (int e = 0; e < 9; ++e) lanes[e] = {_mm256_loadu_pd(reinterpret_cast<const double*>(from + entry[e]) + k)};
        avx2_lane::store4(lanes, columns + 9 * k);
    }
}

void scatter_entries_avx2(const double* columns, char* to, const std::ptrdiff_t* entry, std::size_t count) noexcept {
    for (std::size_t k = 0; k < count; k += 4) {
        D4 lanes[9];
        avx2_lane::load4(columns + 9 * k, lanes);
        for (int e = 0; e < 9; ++e) _mm256_storeu_pd(reinterpret_cast<double*>(to + entry[e]) + k, lanes[e].v);
    }
}

void gather_c_order_avx2(const char* from, float* columns, std::size_t count) noexcept {
    const __m256i order = _mm256_setr_epi32(0, 3, 6, 1, 4, 7, 2, 5);
    for (std::size_t k = 0; k < count; ++k) {
        const float* m = reinterpret_cast<const float*>(from + 36 * k);
        const __m256 first = _mm256_loadu_ps(m);
        float last;
        std::memcpy(&last, m + 8, sizeof(float));
        _mm256_storeu_ps(columns + 9 * k, _mm256_permutevar8x32_ps(first, order));
        columns[9 * k + 8] = last;
    }
}

void scatter_c_order_avx2(const float* columns, char* to, std::size_t count) noexcept {
    const __m256i order = _mm256_setr_epi32(0, 3, 6, 1, 4, 7, 2, 5);
    for (std::size_t k = 0; k < count; ++k) {
        float* m = reinterpret_cast<float*>(to + 36 * k);
        const __m256 first = _mm256_loadu_ps(columns + 9 * k);
        const float last = columns[9 * k + 8];
        _mm256_storeu_ps(m, _mm256_permutevar8x32_ps(first, order));
        std::memcpy(m + 8, &last, sizeof(float));
    }
}

void gather_entries_avx2(const char* from, const std::ptrdiff_t* entry, float* columns, std::size_t count) noexcept {
    // Four matrices at a time: entry e of the four is one 128-bit load; four
    // such loads (entries e..e+3) are a 4x4 transpose from four matrices'
    // entries e..e+3.
    for (std::size_t k = 0; k < count; k += 4) {
        float* to = columns + 9 * k;
        for (int e = 0; e < 8; e += 4) {
            __m128 r0 = _mm_loadu_ps(reinterpret_cast<const float*>(from + entry[e]) + k);
            __m128 r1 = _mm_loadu_ps(reinterpret_cast<const float*>(from + entry[e + 1]) + k);
            __m128 r2 = _mm_loadu_ps(reinterpret_cast<const float*>(from + entry[e + 2]) + k);
            __m128 r3 = _mm_loadu_ps(reinterpret_cast<const float*>(from + entry[e + 3]) + k);
            _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
            _mm_storeu_ps(to + e, r0);
            _mm_storeu_ps(to + 9 + e, r1);
            _mm_storeu_ps(to + 18 + e, r2);
            _mm_storeu_ps(to + 27 + e, r3);
        }
        const float* last = reinterpret_cast<const float*>(from + entry[8]) + k;
        for (int l = 0; l < 4; ++l) to[9 * l + 8] = last[l];
    }
}

void scatter_entries_avx2(const float* columns, char* to, const std::ptrdiff_t* entry, std::size_t count) noexcept {
    for (std::size_t k = 0; k < count; k += 4) {
        const float* from = columns + 9 * k;
        for (int e = 0; e < 8; e += 4) {
            __m128 r0 = _mm_loadu_ps(from + e);
            __m128 r1 = _mm_loadu_ps(from + 9 + e);
            __m128 r2 = _mm_loadu_ps(from + 18 + e);
            __m128 r3 = _mm_loadu_ps(from + 27 + e);
            _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
            _mm_storeu_ps(reinterpret_cast<float*>(to + entry[e]) + k, r0);
            _mm_storeu_ps(reinterpret_cast<float*>(to + entry[e + 1]) + k, r1);
            _mm_storeu_ps(reinterpret_cast<float*>(to + entry[e + 2]) + k, r2);
            _mm_storeu_ps(reinterpret_cast<float*>(to + entry[e + 3]) + k, r3);
        }
        float* last = reinterpret_cast<float*>(to + entry[8]) + k;
        for (int l = 0; l < 4; ++l) last[l] = from[9 * l + 8];
    }
}

}  // namespace detail
}  // namespace maxtrace

#include "simd/region_end.hpp"

#endif  // MAXTRACE_SIMD_X86

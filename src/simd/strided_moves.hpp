// Moves between a block of matrices in the library's layout (nine values
// each, column by column, one matrix after another) and a stack as NumPy
// lays it out, in AVX2 registers: C order (each matrix row by row, one after
// another) and any layout whose matrices follow one another at the stride
// of one value (Fortran order, where entry (i, j) of consecutive matrices is
// contiguous). Moves only: the same bits, whichever code runs.
#ifndef MAXTRACE_SIMD_STRIDED_MOVES_HPP
#define MAXTRACE_SIMD_STRIDED_MOVES_HPP

#include <cstddef>

#include "simd/target.hpp"

namespace maxtrace {
namespace detail {

#if MAXTRACE_SIMD_X86
// The AVX2 moves, entries of the AVX2 and AVX-512 targets' tables
// (target_entries().moves and moves_f32); only on a processor with AVX2.

/// `count` matrices (a multiple of 4) in C order at `from` into `columns`,
/// and back.
void gather_c_order_avx2(const char* from, double* columns, std::size_t count) noexcept;
void scatter_c_order_avx2(const double* columns, char* to, std::size_t count) noexcept;

/// `count` matrices (a multiple of 4), consecutive ones one double apart,
/// entry i + 3 j of the first at from + entry[i + 3 j], into `columns`, and back.
void gather_entries_avx2(const char* from, const std::ptrdiff_t* entry, double* columns, std::size_t count) noexcept;
void scatter_entries_avx2(const double* columns, char* to, const std::ptrdiff_t* entry, std::size_t count) noexcept;

/// The same for floats, 8 matrices at a time for the entries.
void gather_c_order_avx2(const char* from, float* columns, std::size_t count) noexcept;
void scatter_c_order_avx2(const float* columns, char* to, std::size_t count) noexcept;
void gather_entries_avx2(const char* from, const std::ptrdiff_t* entry, float* columns, std::size_t count) noexcept;
void scatter_entries_avx2(const float* columns, char* to, const std::ptrdiff_t* entry, std::size_t count) noexcept;
#endif

}  // namespace detail
}  // namespace maxtrace

#endif  // MAXTRACE_SIMD_STRIDED_MOVES_HPP

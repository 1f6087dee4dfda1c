// The compiled part of the Python package: the library's routines over NumPy
// arrays as they are, without copying them first.
//
// The Python layer (maxtrace/__init__.py) checks the arguments, converts
// what is not already float64 (or float32) and allocates the results; every
// array arrives here as (m, 3, 3) matrices, or (m, n, 3) point sets, with
// whatever strides it has. Each thread reads a block of matrices through the
// strides into a small buffer in the library's layout (nine doubles,
// column-major; a C-order block is transposed in registers), solves the block
// with the library's own batch routine on that one thread, and writes the
// results back the same way (straight into an output in the library's own
// layout). Reading and
// writing are copies of whole values, so every result is bit for bit what the
// library gives for the same nine numbers, and a C-order stack costs no pass
// over memory besides the library's own.
//
// A long call is interruptible: the stack is solved in rounds of a few
// milliseconds of work per thread, and between rounds the calling thread
// takes the GIL and runs the interpreter's signal handlers. When one raises
// (KeyboardInterrupt on Ctrl-C), the call ends there, with every thread of
// the round finished, and the exception reaches the caller instead of a
// result.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "maxtrace/align.hpp"
#include "maxtrace/batch.hpp"
#include "maxtrace/derivative.hpp"
#include "maxtrace/maxtrace.hpp"

#include "frontend/thread_pool.hpp"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define MAXTRACE_PY_AVX2 1
#include <immintrin.h>
#else
#define MAXTRACE_PY_AVX2 0
#endif

namespace py = pybind11;

namespace {

/// Matrices solved one block at a time on each thread. Measured against the
/// library's batch on a contiguous stack (one thread, the same run): 32
/// doubles take the same time, 16 pay the calls, 64 and beyond lose the
/// first-level cache's advantage.
constexpr std::size_t kBlock = 32;

/// The block for float32: the same bytes, 64 matrices, one whole group of
/// the float batch's AVX-512 lanes (four registers of sixteen); a block of
/// 32 would leave it half a group, on slower paths.
template <class T>
constexpr std::size_t block_of = sizeof(T) == sizeof(float) ? 2 * kBlock : kBlock;

// Work per thread in one round, between two looks at the signal handlers:
// about 5 to 20 milliseconds.
constexpr std::size_t kExactRound = std::size_t{1} << 18;    // 10-25 ns a matrix
constexpr std::size_t kSolveRound = std::size_t{1} << 15;    // 0.2-0.6 us a matrix
constexpr std::size_t kAlignPointRound = std::size_t{1} << 18;  // about 20 ns a point

/// Element (k, i, j) of an (m, 3, 3) array at base + k s0 + i s1 + j s2
/// (byte strides, any sign); T is the element type.
template <class T>
struct Matrices {
    char* base;
    py::ssize_t s0, s1, s2;

    T* at(std::size_t k, int i, int j) const {
        return reinterpret_cast<T*>(base + static_cast<py::ssize_t>(k) * s0 + i * s1 + j * s2);
    }
};

/// The first byte of an array's data (written only where the Python layer
/// has checked that the array is writeable).
char* bytes_of(const py::array& a) { return static_cast<char*>(const_cast<void*>(a.data())); }

template <class T>
Matrices<T> matrices_of(const py::array& a) {
    return {bytes_of(a), a.strides(0), a.strides(1), a.strides(2)};
}

/// How a stack of matrices lies in memory, as far as copying it is
/// concerned: C order (each matrix row by row, one after another), the
/// library's own layout (column by column, one after another), or anything
/// else (read through the strides).
enum class Layout { c_order, columns, strided };

template <class T>
Layout layout_of(const Matrices<T>& a) {
    constexpr py::ssize_t e = sizeof(T);
    if (a.s0 == 9 * e && a.s1 == 3 * e && a.s2 == e) return Layout::c_order;
    if (a.s0 == 9 * e && a.s1 == e && a.s2 == 3 * e) return Layout::columns;
    return Layout::strided;
}

// Transposing every 3x3 matrix of a contiguous run, row-major to
// column-major or back (the same permutation: entry p goes to 0, 3, 6, 1, 4,
// 7, 2, 5, 8), possibly in place. With AVX2, where the processor has it, a
// matrix is two or one register permutations; the scalar loop otherwise.
// Moves only: the values are the same bits.
void transpose_each_scalar(const double* from, double* to, std::size_t count) {
    for (std::size_t k = 0; k < count; ++k) {
        double m[9];
        std::memcpy(m, from + 9 * k, sizeof(m));
        const double t[9] = {m[0], m[3], m[6], m[1], m[4], m[7], m[2], m[5], m[8]};
        std::memcpy(to + 9 * k, t, sizeof(t));
    }
}

void transpose_each_scalar(const float* from, float* to, std::size_t count) {
    for (std::size_t k = 0; k < count; ++k) {
        float m[9];
        std::memcpy(m, from + 9 * k, sizeof(m));
        const float t[9] = {m[0], m[3], m[6], m[1], m[4], m[7], m[2], m[5], m[8]};
        std::memcpy(to + 9 * k, t, sizeof(t));
    }
}

#if MAXTRACE_PY_AVX2
__attribute__((target("avx2"))) void transpose_each_avx2(const double* from, double* to, std::size_t count) {
    for (std::size_t k = 0; k < count; ++k) {
        const double* f = from + 9 * k;
        const __m256d low = _mm256_loadu_pd(f);       // entries 0 1 2 3
        const __m256d high = _mm256_loadu_pd(f + 4);  // entries 4 5 6 7
        const double last = f[8];
        // (0 3 _ 1) with 6 from high, and (4 7 _ 5) with 2 from low.
        const __m256d first = _mm256_blend_pd(_mm256_permute4x64_pd(low, _MM_SHUFFLE(1, 2, 3, 0)), high, 0x4);
        const __m256d second = _mm256_blend_pd(_mm256_permute4x64_pd(high, _MM_SHUFFLE(1, 2, 3, 0)), low, 0x4);
        double* t = to + 9 * k;
        _mm256_storeu_pd(t, first);
        _mm256_storeu_pd(t + 4, second);
        t[8] = last;
    }
}

__attribute__((target("avx2"))) void transpose_each_avx2(const float* from, float* to, std::size_t count) {
    const __m256i order = _mm256_setr_epi32(0, 3, 6, 1, 4, 7, 2, 5);
    for (std::size_t k = 0; k < count; ++k) {
        const __m256 entries = _mm256_loadu_ps(from + 9 * k);
        const float last = from[9 * k + 8];
        _mm256_storeu_ps(to + 9 * k, _mm256_permutevar8x32_ps(entries, order));
        to[9 * k + 8] = last;
    }
}

bool has_avx2() {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}
#endif

template <class T>
void transpose_each(const T* from, T* to, std::size_t count) {
#if MAXTRACE_PY_AVX2
    if (has_avx2()) {
        transpose_each_avx2(from, to, count);
        return;
    }
#endif
    transpose_each_scalar(from, to, count);
}

/// Matrices [k0, k0 + count) as the library lays them out: nine values each,
/// element (i, j) at i + 3 j. A contiguous run is copied (the C order's
/// transposed); a strided one element by element, with memcpy because NumPy
/// does not promise aligned elements.
template <class T>
void gather(const Matrices<T>& a, Layout layout, std::size_t k0, std::size_t count, T* columns) {
    const T* from = a.at(k0, 0, 0);
    if (layout == Layout::columns) {
        std::memcpy(columns, from, 9 * count * sizeof(T));
    } else if (layout == Layout::c_order) {
        transpose_each(from, columns, count);
    } else {
        for (std::size_t k = 0; k < count; ++k) {
            for (int j = 0; j < 3; ++j) {
                for (int i = 0; i < 3; ++i) std::memcpy(columns + 9 * k + i + 3 * j, a.at(k0 + k, i, j), sizeof(T));
            }
        }
    }
}

/// The inverse of gather(): nine values each, column-major, into the array.
template <class T>
void scatter(const T* columns, std::size_t k0, std::size_t count, const Matrices<T>& r, Layout layout) {
    T* to = r.at(k0, 0, 0);
    if (layout == Layout::columns) {
        std::memcpy(to, columns, 9 * count * sizeof(T));
    } else if (layout == Layout::c_order) {
        transpose_each(columns, to, count);
    } else {
        for (std::size_t k = 0; k < count; ++k) {
            for (int j = 0; j < 3; ++j) {
                for (int i = 0; i < 3; ++i) std::memcpy(r.at(k0 + k, i, j), columns + 9 * k + i + 3 * j, sizeof(T));
            }
        }
    }
}

/// The interpreter's main thread (where signal handlers run), set when the
/// module is imported.
unsigned long main_thread_ident = 0;

/// Runs body(begin, end) over [0, n) on the library's threads, in rounds of
/// `per_thread` problems a thread, with the GIL released. Between rounds the
/// calling thread runs the signal handlers; an exception they raise ends the
/// call (error_already_set) once the round's threads are done.
template <class Body>
void run_interruptibly(std::size_t n, unsigned requested, std::size_t min_per_thread, std::size_t per_thread,
                       const Body& body) {
    if (n == 0) return;
    // Only the main thread runs signal handlers; a call from another thread
    // is one round, and never waits for the GIL in the middle.
    const bool handles_signals = PyThread_get_thread_ident() == main_thread_ident;
    py::gil_scoped_release unlocked;
    const std::size_t threads = maxtrace::detail::thread_count(requested, n, min_per_thread);
    const std::size_t round = handles_signals ? per_thread * threads : n;
    for (std::size_t begin = 0; begin < n; begin += round) {
        const std::size_t end = std::min(n, begin + std::min(round, n - begin));
        maxtrace::detail::parallel_for(end - begin, static_cast<unsigned>(threads), min_per_thread,
                                       [&](std::size_t b, std::size_t e) { body(begin + b, begin + e); });
        if (end < n) {
            py::gil_scoped_acquire locked;
            if (PyErr_CheckSignals() != 0) throw py::error_already_set();
        }
    }
}

void require_stack(const py::array& a, const char* name, py::ssize_t rows, py::ssize_t columns) {
    if (a.ndim() != 3 || a.shape(1) != rows || a.shape(2) != columns) {
        throw std::invalid_argument(std::string(name) + ": expected an array of shape (m, " + std::to_string(rows) +
                                    ", " + std::to_string(columns) + ")");
    }
}

void require_same_count(const py::array& a, const py::array& out, const char* name) {
    if (out.shape(0) != a.shape(0)) throw std::invalid_argument(std::string(name) + ": not as many as the input");
    if (!out.writeable()) throw std::invalid_argument(std::string(name) + ": not writeable");
}

// The library's batch on one block, on this thread: the double route, or the
// single-precision route for float32.
void batch_of(const double* A, double* R, std::size_t count) { maxtrace::optimal_rotation_batch(A, R, count, 1); }
void batch_of(const float* A, float* R, std::size_t count) { maxtrace::optimal_rotation_batch(A, R, count, 1); }

/// optimal_rotation over the matrices of A into out, both (m, 3, 3) of the
/// element type T, any strides. out may be A itself (each block is read
/// whole before it is written).
template <class T>
void optimal_rotation_into(const py::array& A, const py::array& out, unsigned threads) {
    require_stack(A, "A", 3, 3);
    require_stack(out, "out", 3, 3);
    require_same_count(A, out, "out");
    const Matrices<T> a = matrices_of<T>(A);
    const Matrices<T> r = matrices_of<T>(out);
    const Layout a_layout = layout_of(a);
    const Layout r_layout = layout_of(r);
    run_interruptibly(static_cast<std::size_t>(A.shape(0)), threads, maxtrace::detail::kMinExactMatricesPerThread,
                      kExactRound, [&](std::size_t begin, std::size_t end) {
                          constexpr std::size_t block = block_of<T>;
                          alignas(64) T in[9 * block];
                          alignas(64) T rotations[9 * block];
                          for (std::size_t k = begin; k < end; k += block) {
                              const std::size_t count = std::min(block, end - k);
                              gather(a, a_layout, k, count, in);
                              if (r_layout == Layout::columns) {
                                  batch_of(in, r.at(k, 0, 0), count);  // already the library's layout
                              } else {
                                  batch_of(in, rotations, count);
                                  scatter(rotations, k, count, r, r_layout);
                              }
                          }
                      });
}

void optimal_rotation(const py::array& A, const py::array& out, unsigned threads) {
    if (py::isinstance<py::array_t<float>>(A)) {
        if (!py::isinstance<py::array_t<float>>(out)) throw std::invalid_argument("out: expected float32");
        optimal_rotation_into<float>(A, out, threads);
        return;
    }
    if (!py::isinstance<py::array_t<double>>(A) || !py::isinstance<py::array_t<double>>(out)) {
        throw std::invalid_argument("A, out: expected float64 or float32 arrays");
    }
    optimal_rotation_into<double>(A, out, threads);
}

/// maxtrace() over the matrices of A into R (float64, (m, 3, 3)) and info
/// (intc, (m,)), any strides.
void solve(const py::array_t<double>& A, int method, int maxit, const py::array_t<double>& R,
           const py::array_t<int>& info, unsigned threads) {
    require_stack(A, "A", 3, 3);
    require_stack(R, "R", 3, 3);
    require_same_count(A, R, "R");
    if (info.ndim() != 1) throw std::invalid_argument("info: expected an array of shape (m,)");
    require_same_count(A, info, "info");
    const Matrices<double> a = matrices_of<double>(A);
    const Matrices<double> r = matrices_of<double>(R);
    const Layout a_layout = layout_of(a);
    const Layout r_layout = layout_of(r);
    char* info_base = bytes_of(info);
    const py::ssize_t info_stride = info.strides(0);
    run_interruptibly(static_cast<std::size_t>(A.shape(0)), threads, maxtrace::detail::kMinSolvesPerThread,
                      kSolveRound, [&](std::size_t begin, std::size_t end) {
                          alignas(64) double in[9 * kBlock];
                          alignas(64) double rotations[9 * kBlock];
                          int statuses[kBlock];
                          for (std::size_t k = begin; k < end; k += kBlock) {
                              const std::size_t count = std::min(kBlock, end - k);
                              gather(a, a_layout, k, count, in);
                              maxtrace::maxtrace_batch(in, rotations, statuses, count, method, maxit, 1);
                              scatter(rotations, k, count, r, r_layout);
                              for (std::size_t i = 0; i < count; ++i) {
                                  std::memcpy(info_base + static_cast<py::ssize_t>(k + i) * info_stride, statuses + i,
                                              sizeof(int));
                              }
                          }
                      });
}

/// Point set k of an (m, n, 3) array whose sets are each C-contiguous (the
/// leading stride is free: 0 for a set broadcast over the stack).
const double* set_of(const py::array& a, std::size_t k) {
    return reinterpret_cast<const double*>(static_cast<const char*>(a.data()) +
                                           static_cast<py::ssize_t>(k) * a.strides(0));
}

void require_sets(const py::array& a, const char* name, py::ssize_t m, py::ssize_t n, py::ssize_t columns) {
    const bool shape = columns == 0 ? a.ndim() == 2 && a.shape(0) == m && a.shape(1) == n
                                    : a.ndim() == 3 && a.shape(0) == m && a.shape(1) == n && a.shape(2) == columns;
    const py::ssize_t row = columns == 0 ? py::ssize_t{8} : columns * 8;
    const bool inner = columns == 0 ? (n <= 1 || a.strides(1) == 8)
                                    : ((n <= 1 || a.strides(1) == row) && a.strides(2) == 8);
    if (!shape || !inner) {
        throw std::invalid_argument(std::string(name) + ": expected float64 sets of the stack's shape, each C-contiguous");
    }
}

/// align over m problems of n points: P, Q (m, n, 3), weights (m, n) or None,
/// each set C-contiguous; into R (m, 3, 3), t (m, 3) and rmsd (m,).
void align(const py::array_t<double>& P, const py::array_t<double>& Q, const py::object& weights,
           const py::array_t<double>& R, const py::array_t<double>& t, const py::array_t<double>& rmsd,
           unsigned threads) {
    const py::ssize_t m = R.ndim() == 3 ? R.shape(0) : -1;
    const py::ssize_t n = P.ndim() == 3 ? P.shape(1) : 0;
    if (n == 0) throw std::invalid_argument("P: no points");
    if (m == 0) return;  // (an empty stack's strides may be anything)
    require_sets(P, "P", m, n, 3);
    require_sets(Q, "Q", m, n, 3);
    py::array_t<double> W;
    if (!weights.is_none()) {
        W = weights.cast<py::array_t<double>>();
        require_sets(W, "weights", m, n, 0);
    }
    require_stack(R, "R", 3, 3);
    if (t.ndim() != 2 || t.shape(0) != m || t.shape(1) != 3 || rmsd.ndim() != 1 || rmsd.shape(0) != m) {
        throw std::invalid_argument("t, rmsd: expected arrays of shapes (m, 3) and (m,)");
    }
    const Matrices<double> r = matrices_of<double>(R);
    char* t_base = bytes_of(t);
    char* e_base = bytes_of(rmsd);
    const py::ssize_t t0 = t.strides(0), t1 = t.strides(1), e0 = rmsd.strides(0);
    const bool weighted = !weights.is_none();
    const std::size_t points = static_cast<std::size_t>(n);
    const std::size_t sets_a_round = std::max<std::size_t>(1, kAlignPointRound / points);
    const std::size_t min_sets = std::max<std::size_t>(1, maxtrace::detail::kMinAlignPointsPerThread / points);
    run_interruptibly(static_cast<std::size_t>(m), threads, min_sets, sets_a_round,
                      [&](std::size_t begin, std::size_t end) {
                          for (std::size_t k = begin; k < end; ++k) {
                              const maxtrace::Alignment fit = maxtrace::align(
                                  set_of(P, k), set_of(Q, k), points, weighted ? set_of(W, k) : nullptr);
                              scatter(fit.R.data(), k, 1, r, Layout::strided);
                              for (int i = 0; i < 3; ++i) {
                                  std::memcpy(t_base + static_cast<py::ssize_t>(k) * t0 + i * t1, &fit.t[i],
                                              sizeof(double));
                              }
                              std::memcpy(e_base + static_cast<py::ssize_t>(k) * e0, &fit.rmsd, sizeof(double));
                          }
                      });
}

/// Whether A is one float64 3x3 matrix in a plain ndarray (a subclass, such
/// as a masked array, goes the long way, where it is checked), and then its
/// nine entries in the library's layout.
bool one_matrix(const py::handle& A, maxtrace::Mat3& columns) {
    if (Py_TYPE(A.ptr()) != py::detail::npy_api::get().PyArray_Type_ || !py::isinstance<py::array_t<double>>(A)) {
        return false;
    }
    const py::array a = py::reinterpret_borrow<py::array>(A);
    if (a.ndim() != 2 || a.shape(0) != 3 || a.shape(1) != 3) return false;
    const Matrices<double> from{bytes_of(a), 0, a.strides(0), a.strides(1)};
    gather(from, Layout::strided, 0, 1, columns.data());
    return true;
}

/// A new C-order 3x3 array holding a column-major matrix.
py::array_t<double> c_order_matrix(const maxtrace::Mat3& columns) {
    py::array_t<double> R({py::ssize_t{3}, py::ssize_t{3}});
    const Matrices<double> to{bytes_of(R), 0, 24, 8};
    scatter(columns.data(), 0, 1, to, Layout::strided);
    return R;
}

/// optimal_rotation of one float64 3x3 matrix, or None for any other
/// argument: the single call's short path, without threads or rounds.
py::object optimal_rotation_of_one(const py::handle& A) {
    maxtrace::Mat3 columns;
    if (!one_matrix(A, columns)) return py::none();
    return c_order_matrix(maxtrace::optimal_rotation(columns));
}

/// maxtrace() of one float64 3x3 matrix as (R, info as an int), or None for any other
/// argument. A stopped solve gives R all NaN and info the negated stop code,
/// as in the batch.
py::object solve_of_one(const py::handle& A, int method, int maxit) {
    maxtrace::Mat3 columns;
    if (!one_matrix(A, columns)) return py::none();
    maxtrace::Mat3 rotation;
    int info = 0;
    maxtrace::maxtrace_batch(columns.data(), rotation.data(), &info, 1, method, maxit, 1);
    return py::make_tuple(c_order_matrix(rotation), info);
}

/// The library's batch called directly on C-contiguous (m, 9) arrays in its
/// own layout, float64 or float32: what the benchmarks compare the package
/// with (tools/bench/python_bench.py).
template <class T>
void library_batch_of(const py::array& A, const py::array& R, unsigned threads) {
    const T* a = static_cast<const T*>(A.data());
    T* r = reinterpret_cast<T*>(bytes_of(R));
    const std::size_t m = static_cast<std::size_t>(A.shape(0));
    py::gil_scoped_release unlocked;
    maxtrace::optimal_rotation_batch(a, r, m, threads);
}

void library_batch(const py::array& A, const py::array& R, unsigned threads) {
    const bool doubles = py::isinstance<py::array_t<double>>(A) && py::isinstance<py::array_t<double>>(R);
    const bool floats = py::isinstance<py::array_t<float>>(A) && py::isinstance<py::array_t<float>>(R);
    const auto contiguous = py::array::c_style;
    if (!(doubles || floats) || A.ndim() != 2 || A.shape(1) != 9 || R.ndim() != 2 || R.shape(1) != 9 ||
        R.shape(0) != A.shape(0) || !(A.flags() & contiguous) || !(R.flags() & contiguous) || !R.writeable()) {
        throw std::invalid_argument("A, R: expected C-contiguous (m, 9) arrays, both float64 or both float32");
    }
    if (doubles) {
        library_batch_of<double>(A, R, threads);
    } else {
        library_batch_of<float>(A, R, threads);
    }
}

// --- The derivative of the exact route's rotation --------------------------

/// The derivatives over (m, 3, 3) float64 stacks, any strides (0 for a
/// broadcast input): kind "jvp" writes R and dR for A and directions X,
/// "vjp" writes gA (into D) for A and cotangents X. The outputs may not
/// overlap the inputs (the Python layer copies what does).
void derivative(const std::string& kind, const py::array_t<double>& A, const py::array_t<double>& X,
                const py::object& R_out, const py::array_t<double>& D, unsigned threads) {
    const bool jvp = kind == "jvp";
    if (!jvp && kind != "vjp") throw std::invalid_argument("kind: expected 'jvp' or 'vjp'");
    require_stack(A, "A", 3, 3);
    require_stack(X, "X", 3, 3);
    require_stack(D, "D", 3, 3);
    require_same_count(A, D, "D");
    if (X.shape(0) != A.shape(0)) throw std::invalid_argument("X: not as many as A");
    py::array_t<double> R;
    if (jvp) {
        R = R_out.cast<py::array_t<double>>();
        require_stack(R, "R", 3, 3);
        require_same_count(A, R, "R");
    }
    const Matrices<double> a = matrices_of<double>(A), x = matrices_of<double>(X), d = matrices_of<double>(D);
    const Layout a_layout = layout_of(a), x_layout = layout_of(x), d_layout = layout_of(d);
    const Matrices<double> r = jvp ? matrices_of<double>(R) : d;
    const Layout r_layout = jvp ? layout_of(r) : d_layout;
    run_interruptibly(static_cast<std::size_t>(A.shape(0)), threads, maxtrace::detail::kMinExactMatricesPerThread,
                      kExactRound / 2, [&](std::size_t begin, std::size_t end) {
                          double in[9 * kBlock], direction[9 * kBlock], rotations[9 * kBlock], result[9 * kBlock];
                          for (std::size_t k = begin; k < end; k += kBlock) {
                              const std::size_t count = std::min(kBlock, end - k);
                              gather(a, a_layout, k, count, in);
                              gather(x, x_layout, k, count, direction);
                              if (jvp) {
                                  maxtrace::optimal_rotation_jvp_batch(in, direction, rotations, result, count, 1);
                                  scatter(rotations, k, count, r, r_layout);
                              } else {
                                  maxtrace::optimal_rotation_vjp_batch(in, direction, result, count, 1);
                              }
                              scatter(result, k, count, d, d_layout);
                          }
                      });
}

/// optimal_rotation_condition over an (m, 3, 3) float64 stack into kappa (m,).
void condition(const py::array_t<double>& A, const py::array_t<double>& kappa, unsigned threads) {
    require_stack(A, "A", 3, 3);
    if (kappa.ndim() != 1) throw std::invalid_argument("kappa: expected an array of shape (m,)");
    require_same_count(A, kappa, "kappa");
    const Matrices<double> a = matrices_of<double>(A);
    const Layout a_layout = layout_of(a);
    char* base = bytes_of(kappa);
    const py::ssize_t stride = kappa.strides(0);
    run_interruptibly(static_cast<std::size_t>(A.shape(0)), threads, maxtrace::detail::kMinSolvesPerThread,
                      kSolveRound, [&](std::size_t begin, std::size_t end) {
                          for (std::size_t k = begin; k < end; ++k) {
                              maxtrace::Mat3 columns;
                              gather(a, a_layout, k, 1, columns.data());
                              const double value = maxtrace::optimal_rotation_condition(columns);
                              std::memcpy(base + static_cast<py::ssize_t>(k) * stride, &value, sizeof(double));
                          }
                      });
}

}  // namespace

PYBIND11_MODULE(_core, module) {
    module.doc() = "maxtrace's compiled routines (use the functions of the maxtrace package).";
    main_thread_ident = py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>();
    module.def("optimal_rotation", &optimal_rotation, py::arg("A"), py::arg("out"), py::arg("threads"),
               "optimal_rotation of A (m, 3, 3) into out (m, 3, 3), both float64 or both float32, any strides.");
    module.def("optimal_rotation_of_one", &optimal_rotation_of_one, py::arg("A"),
               "optimal_rotation of one float64 3x3 array as a new C-order array, or None for anything else.");
    module.def("solve_of_one", &solve_of_one, py::arg("A"), py::arg("method"), py::arg("maxit"),
               "maxtrace() of one float64 3x3 array as (R, info), or None for anything else.");
    module.def("library_batch", &library_batch, py::arg("A"), py::arg("R"), py::arg("threads"),
               "optimal_rotation_batch itself on C-contiguous (m, 9) column-major matrices into R (for benchmarks).");
    module.def("solve", &solve, py::arg("A").noconvert(), py::arg("method"), py::arg("maxit"),
               py::arg("R").noconvert(), py::arg("info").noconvert(), py::arg("threads"),
               "maxtrace() of A (m, 3, 3) into R (m, 3, 3) and info (m,), any strides.");
    module.def("align", &align, py::arg("P").noconvert(), py::arg("Q").noconvert(), py::arg("weights"),
               py::arg("R").noconvert(), py::arg("t").noconvert(), py::arg("rmsd").noconvert(), py::arg("threads"),
               "align of P, Q (m, n, 3) and weights (m, n) or None, each set C-contiguous, into R (m, 3, 3), "
               "t (m, 3) and rmsd (m,).");
    module.def("derivative", &derivative, py::arg("kind"), py::arg("A").noconvert(), py::arg("X").noconvert(),
               py::arg("R"), py::arg("D").noconvert(), py::arg("threads"),
               "'jvp': R and dR (into R, D) of A and directions X; 'vjp': gA (into D) of A and cotangents X; "
               "all (m, 3, 3) float64, any strides.");
    module.def("condition", &condition, py::arg("A").noconvert(), py::arg("kappa").noconvert(), py::arg("threads"),
               "optimal_rotation_condition of A (m, 3, 3) float64 into kappa (m,).");
}

// Stacks read and written where they lie (batch.hpp, align.hpp): NumPy's
// arrays in any layout, without a copy of the whole stack first.
//
// Each thread takes its share of the stack a block at a time: the block's
// matrices are moved (bytes only, so the same values) into a small aligned
// buffer in the library's own layout, the block is solved there by the same
// range functions as the contiguous batches, and the results are moved out
// the same way. A block stays in the first-level cache, so the moves cost no
// pass over memory beyond the contiguous batch's own. A stack already in the
// library's layout at an aligned address is solved in place, without the
// moves; unaligned memory is moved byte-wise, never read as a double.
//
// Rounds and the stop check: a long call is cut into rounds of bounded time
// (detail::run_in_rounds: each sized by the clock from the round before,
// whatever the number of threads), and between rounds the calling thread
// asks control.stop whether to go on.
#include "common/arithmetic_guard.hpp"
#include "maxtrace/align.hpp"
#include "maxtrace/batch.hpp"

#include "align/passes.hpp"
#include "common/fp_environment.hpp"
#include "frontend/thread_pool.hpp"
#include "exact/derivative.hpp"
#include "exact/hessian.hpp"
#include "exact/optimal_rotation.hpp"
#include "exact/optimal_rotation_f32.hpp"
#include "simd/target.hpp"
#include "maxtrace/derivative.hpp"
#include "maxtrace/maxtrace.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <type_traits>
#include <vector>

namespace maxtrace {

namespace {

/// Matrices moved per block: 32 doubles, 128 floats. Larger double blocks
/// make the moves of a block a burst that the computation does not hide
/// when the stack comes from memory; smaller ones pay the fixed cost of each
/// call of a vector range more often; floats do best with about the bytes
/// of 64 to 128 doubles (compared with the Python stack benchmark,
/// tools/bench/python_bench.py).
template <class T>
constexpr std::size_t kBlock = sizeof(T) == sizeof(float) ? 128 : 32;
/// The derivatives' blocks: four buffers, 32 matrices each.
constexpr std::size_t kDerivativeBlock = 32;

/// An operand of 3x3 matrices of T at byte strides.
template <class T>
struct Stack {
    char* base;
    std::ptrdiff_t s0, s1, s2;

    char* at(std::size_t k, int i, int j) const {
        return base + static_cast<std::ptrdiff_t>(k) * s0 + i * s1 + j * s2;
    }
    /// Whether matrix k onwards lie as the library's layout, at an address a
    /// T may be read at: then the range functions take them where they are.
    bool in_place() const {
        constexpr std::ptrdiff_t e = sizeof(T);
        return s0 == 9 * e && s1 == e && s2 == 3 * e && reinterpret_cast<std::uintptr_t>(base) % alignof(T) == 0;
    }
    bool c_order() const {
        constexpr std::ptrdiff_t e = sizeof(T);
        return s0 == 9 * e && s1 == 3 * e && s2 == e;
    }
    T* typed(std::size_t k) const { return reinterpret_cast<T*>(at(k, 0, 0)); }
    /// Whether every element lies at an address a T may be read at (then
    /// the vector moves may take it; otherwise it is copied byte-wise).
    bool aligned() const {
        constexpr std::ptrdiff_t e = sizeof(T);
        return reinterpret_cast<std::uintptr_t>(base) % alignof(T) == 0 && s0 % e == 0 && s1 % e == 0 &&
               s2 % e == 0;
    }
    /// Offsets of entry i + 3 j of a matrix from its entry (0, 0).
    void entries(std::ptrdiff_t* entry) const {
        for (int j = 0; j < 3; ++j) {
            for (int i = 0; i < 3; ++i) entry[i + 3 * j] = i * s1 + j * s2;
        }
    }
};

/// The strided moves of the target the process runs on (null on the
/// portable one), for values of type T.
template <class T>
const detail::StridedMoves<T>& vector_moves() {
    const detail::TargetEntries& entries = detail::target_entries(detail::Target::automatic);
    if constexpr (std::is_same<T, double>::value) {
        return entries.moves;
    } else {
        return entries.moves_f32;
    }
}

/// The vector moves' share of a block: the first matrices of it (a multiple
/// of 4) moved into (or out of) the library's layout, and their number; 0
/// where the vector moves do not apply.
template <class T>
std::size_t vector_gather(const Stack<T>& a, std::size_t k0, std::size_t count, T* columns) {
    const detail::StridedMoves<T>& moves = vector_moves<T>();
    const std::size_t whole = count - count % 4;
    if (whole == 0 || moves.gather_c_order == nullptr || !a.aligned()) return 0;
    if (a.c_order()) {
        moves.gather_c_order(a.at(k0, 0, 0), columns, whole);
        return whole;
    }
    if (a.s0 == static_cast<std::ptrdiff_t>(sizeof(T))) {
        std::ptrdiff_t entry[9];
        a.entries(entry);
        moves.gather_entries(a.at(k0, 0, 0), entry, columns, whole);
        return whole;
    }
    return 0;
}

template <class T>
std::size_t vector_scatter(const T* columns, std::size_t k0, std::size_t count, const Stack<T>& r) {
    const detail::StridedMoves<T>& moves = vector_moves<T>();
    const std::size_t whole = count - count % 4;
    if (whole == 0 || moves.scatter_c_order == nullptr || !r.aligned()) return 0;
    if (r.c_order()) {
        moves.scatter_c_order(columns, r.at(k0, 0, 0), whole);
        return whole;
    }
    if (r.s0 == static_cast<std::ptrdiff_t>(sizeof(T))) {
        std::ptrdiff_t entry[9];
        r.entries(entry);
        moves.scatter_entries(columns, r.at(k0, 0, 0), entry, whole);
        return whole;
    }
    return 0;
}

template <class T>
Stack<T> stack_of(ConstMatrices m) {
    return {static_cast<char*>(const_cast<void*>(m.data)), m.stack, m.row, m.column};
}
template <class T>
Stack<T> stack_of(Matrices m) {
    return {static_cast<char*>(m.data), m.stack, m.row, m.column};
}

/// Matrices [k0, k0 + count) of a into `columns`, the library's layout.
template <class T>
void gather(const Stack<T>& a, std::size_t k0, std::size_t count, T* columns) {
    const std::size_t moved = vector_gather(a, k0, count, columns);
    k0 += moved, count -= moved, columns += 9 * moved;
    if (a.c_order()) {
        // Row by row, one after another: the same 9 count values, each matrix
        // transposed.
        const char* from = a.at(k0, 0, 0);
        for (std::size_t k = 0; k < count; ++k) {
            T m[9];
            std::memcpy(m, from + 9 * sizeof(T) * k, sizeof(m));
            T* to = columns + 9 * k;
            to[0] = m[0], to[1] = m[3], to[2] = m[6], to[3] = m[1], to[4] = m[4], to[5] = m[7];
            to[6] = m[2], to[7] = m[5], to[8] = m[8];
        }
        return;
    }
    for (int j = 0; j < 3; ++j) {
        for (int i = 0; i < 3; ++i) {
            for (std::size_t k = 0; k < count; ++k) std::memcpy(columns + 9 * k + i + 3 * j, a.at(k0 + k, i, j), sizeof(T));
        }
    }
}

/// The inverse of gather().
template <class T>
void scatter(const T* columns, std::size_t k0, std::size_t count, const Stack<T>& r) {
    const std::size_t moved = vector_scatter(columns, k0, count, r);
    k0 += moved, count -= moved, columns += 9 * moved;
    if (r.c_order()) {
        char* to = r.at(k0, 0, 0);
        for (std::size_t k = 0; k < count; ++k) {
            const T* m = columns + 9 * k;
            const T rows[9] = {m[0], m[3], m[6], m[1], m[4], m[7], m[2], m[5], m[8]};
            std::memcpy(to + 9 * sizeof(T) * k, rows, sizeof(rows));
        }
        return;
    }
    for (int j = 0; j < 3; ++j) {
        for (int i = 0; i < 3; ++i) {
            for (std::size_t k = 0; k < count; ++k) std::memcpy(r.at(k0 + k, i, j), columns + 9 * k + i + 3 * j, sizeof(T));
        }
    }
}

/// A block's input: where the matrices are, or the buffer they were moved to.
/// Never in place when an output starts at the same address (the range
/// functions must not write what they read).
template <class T>
const T* input_block(const Stack<T>& a, std::size_t k, std::size_t count, T* buffer, const char* out0,
                     const char* out1) {
    if (a.in_place() && a.base != out0 && a.base != out1) return a.typed(k);
    gather(a, k, count, buffer);
    return buffer;
}

template <class T>
T* output_block(const Stack<T>& r, std::size_t k, T* buffer) {
    return r.in_place() ? r.typed(k) : buffer;
}

template <class T>
void finish_block(const T* written, const Stack<T>& r, std::size_t k, std::size_t count) {
    if (written != (r.in_place() ? r.typed(k) : nullptr)) scatter(written, k, count, r);
}

/// solve(begin, end) over [0, n) on the library's threads, in rounds with
/// the stop check between them (detail::run_in_rounds, the first round of
/// per_thread_round problems for each thread that runs it). Returns the
/// problems done.
template <class Solve>
std::size_t in_rounds(std::size_t n, const BatchControl& control, std::size_t min_per_thread,
                      std::size_t per_thread_round, const Solve& solve) noexcept {
    if (n == 0) return 0;
    const auto round = [&](std::size_t begin, std::size_t end) noexcept {
        detail::parallel_for(end - begin, control.threads, min_per_thread, [&](std::size_t b, std::size_t e) noexcept {
            // A worker of the pool runs in its own environment, not the caller's.
            const detail::DefaultArithmetic arithmetic;
            solve(begin + b, begin + e);
        });
    };
    if (control.stop == nullptr) {
        round(0, n);
        return n;
    }
    std::size_t done = 0;
    detail::run_in_rounds(
        n, detail::first_round(per_thread_round, control.threads, n, min_per_thread),
        [&](std::size_t begin, std::size_t end) noexcept {
            round(begin, end);
            done = end;
        },
        [&]() noexcept { return control.stop(control.context); });
    return done;
}

template <class T, class Range>
std::size_t rotations(ConstMatrices A, Matrices R, std::size_t n, const BatchControl& control,
                      const Range& range) noexcept {
    const Stack<T> a = stack_of<T>(A), r = stack_of<T>(R);
    return in_rounds(n, control, detail::kMinExactMatricesPerThread, detail::kFirstRoundExactMatrices,
                     [&](std::size_t begin, std::size_t end) {
                         if (a.in_place() && r.in_place() && a.base != r.base) {
                             range(a.typed(begin), r.typed(begin), end - begin);  // the contiguous batch's own call
                             return;
                         }
                         constexpr std::size_t block = kBlock<T>;
                         alignas(64) T in[9 * block];
                         alignas(64) T out[9 * block];
                         for (std::size_t k = begin; k < end; k += block) {
                             const std::size_t count = std::min(block, end - k);
                             const T* x = input_block(a, k, count, in, r.base, nullptr);
                             T* y = output_block(r, k, out);
                             range(x, y, count);
                             finish_block<T>(y, r, k, count);
                         }
                     });
}

}  // namespace

std::size_t optimal_rotation_strided(ConstMatrices A, Matrices R, std::size_t n, const BatchControl& control) noexcept {
    return rotations<double>(A, R, n, control, [](const double* a, double* r, std::size_t count) {
        detail::optimal_rotation_range(a, r, count);
    });
}

std::size_t optimal_rotation_strided_f32(ConstMatrices A, Matrices R, std::size_t n,
                                         const BatchControl& control) noexcept {
    return rotations<float>(A, R, n, control, [](const float* a, float* r, std::size_t count) {
        detail::optimal_rotation_range_f32(a, r, count);
    });
}

std::size_t optimal_rotation_jvp_strided(ConstMatrices A, ConstMatrices dA, Matrices R, Matrices dR, std::size_t n,
                                         const BatchControl& control) noexcept {
    const Stack<double> a = stack_of<double>(A), d = stack_of<double>(dA);
    const Stack<double> r = stack_of<double>(R), dr = stack_of<double>(dR);
    return in_rounds(n, control, detail::kMinExactMatricesPerThread, detail::kFirstRoundDerivatives,
                     [&](std::size_t begin, std::size_t end) {
                         constexpr std::size_t block = kDerivativeBlock;
                         alignas(64) double in[9 * block], direction[9 * block];
                         alignas(64) double rotation[9 * block], tangent[9 * block];
                         for (std::size_t k = begin; k < end; k += block) {
                             const std::size_t count = std::min(block, end - k);
                             const double* x = input_block(a, k, count, in, r.base, dr.base);
                             const double* dx = input_block(d, k, count, direction, r.base, dr.base);
                             double* y = output_block(r, k, rotation);
                             double* dy = output_block(dr, k, tangent);
                             detail::optimal_rotation_jvp_range_on(x, dx, y, dy, count, detail::Target::automatic);
                             finish_block<double>(y, r, k, count);
                             finish_block<double>(dy, dr, k, count);
                         }
                     });
}

std::size_t optimal_rotation_vjp_strided(ConstMatrices A, ConstMatrices gR, Matrices gA, std::size_t n,
                                         const BatchControl& control) noexcept {
    const Stack<double> a = stack_of<double>(A), g = stack_of<double>(gR), ga = stack_of<double>(gA);
    return in_rounds(n, control, detail::kMinExactMatricesPerThread, detail::kFirstRoundDerivatives,
                     [&](std::size_t begin, std::size_t end) {
                         constexpr std::size_t block = kDerivativeBlock;
                         alignas(64) double in[9 * block], cotangent[9 * block], gradient[9 * block];
                         for (std::size_t k = begin; k < end; k += block) {
                             const std::size_t count = std::min(block, end - k);
                             const double* x = input_block(a, k, count, in, ga.base, nullptr);
                             const double* gx = input_block(g, k, count, cotangent, ga.base, nullptr);
                             double* y = output_block(ga, k, gradient);
                             detail::optimal_rotation_vjp_range_on(x, gx, y, count, detail::Target::automatic);
                             finish_block<double>(y, ga, k, count);
                         }
                     });
}

std::size_t optimal_rotation_hvp_strided(ConstMatrices A, ConstMatrices gR, ConstMatrices dA, Matrices H, std::size_t n,
                                         const BatchControl& control) noexcept {
    const Stack<double> a = stack_of<double>(A), g = stack_of<double>(gR), d = stack_of<double>(dA);
    const Stack<double> h = stack_of<double>(H);
    return in_rounds(n, control, detail::kMinExactMatricesPerThread, detail::kFirstRoundDerivatives,
                     [&](std::size_t begin, std::size_t end) {
                         constexpr std::size_t block = kDerivativeBlock;
                         alignas(64) double in[9 * block], cotangent[9 * block], direction[9 * block];
                         alignas(64) double product[9 * block];
                         for (std::size_t k = begin; k < end; k += block) {
                             const std::size_t count = std::min(block, end - k);
                             const double* x = input_block(a, k, count, in, h.base, nullptr);
                             const double* gx = input_block(g, k, count, cotangent, h.base, nullptr);
                             const double* dx = input_block(d, k, count, direction, h.base, nullptr);
                             double* y = output_block(h, k, product);
                             detail::optimal_rotation_hvp_range(x, gx, dx, y, count, detail::Target::automatic);
                             finish_block<double>(y, h, k, count);
                         }
                     });
}

namespace {

template <class T>
T value_at(ConstValues v, std::size_t k) {
    T x;
    std::memcpy(&x, static_cast<const char*>(v.data) + static_cast<std::ptrdiff_t>(k) * v.stride, sizeof(T));
    return x;
}

template <class T>
void put_value(Values v, std::size_t k, T x) {
    std::memcpy(static_cast<char*>(v.data) + static_cast<std::ptrdiff_t>(k) * v.stride, &x, sizeof(T));
}

}  // namespace

std::size_t maxtrace_strided(ConstMatrices A, ConstValues method, ConstValues maxit, Matrices R, Values info,
                             std::size_t n, const BatchControl& control) noexcept {
    const Stack<double> a = stack_of<double>(A), r = stack_of<double>(R);
    return in_rounds(n, control, detail::kMinSolvesPerThread, detail::kFirstRoundSolves, [&](std::size_t begin, std::size_t end) {
        // No exception leaves maxtrace() (a stop of the singular-value path
        // is replaced by the exact maximiser inside it).
        Mat3 in, out;
        for (std::size_t k = begin; k < end; ++k) {
            gather(a, k, 1, in.data());
            int status = 0;
            maxtrace(in, out, value_at<int>(method, k), value_at<int>(maxit, k), status);
            scatter(out.data(), k, 1, r);
            put_value(info, k, status);
        }
    });
}

std::size_t optimal_rotation_condition_strided(ConstMatrices A, Values kappa, std::size_t n,
                                               const BatchControl& control) noexcept {
    const Stack<double> a = stack_of<double>(A);
    return in_rounds(n, control, detail::kMinSolvesPerThread, detail::kFirstRoundSolves, [&](std::size_t begin, std::size_t end) {
        Mat3 in;
        for (std::size_t k = begin; k < end; ++k) {
            gather(a, k, 1, in.data());
            put_value(kappa, k, optimal_rotation_condition(in));
        }
    });
}

// --- Point-set alignment -----------------------------------------------------

namespace {

/// Coordinates of one set into 3 n contiguous doubles (point p at 3 p).
void gather_points(ConstPointSets X, std::size_t k, std::size_t n, double* to) {
    const char* set = static_cast<const char*>(X.data) + static_cast<std::ptrdiff_t>(k) * X.stack;
    if (X.coordinate == static_cast<std::ptrdiff_t>(sizeof(double)) &&
        X.point == static_cast<std::ptrdiff_t>(3 * sizeof(double))) {
        std::memcpy(to, set, 3 * n * sizeof(double));
        return;
    }
    for (std::size_t p = 0; p < n; ++p) {
        for (int c = 0; c < 3; ++c) {
            std::memcpy(to + 3 * p + c, set + static_cast<std::ptrdiff_t>(p) * X.point + c * X.coordinate,
                        sizeof(double));
        }
    }
}

/// The first fault of a call (lowest problem), whichever thread finds it.
class FirstFault {
public:
    void record(AlignFault::Kind kind, std::size_t problem, std::size_t weight) noexcept {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (first_.kind == AlignFault::none || problem < first_.problem) first_ = {kind, problem, weight};
    }
    AlignFault get() noexcept {
        const std::lock_guard<std::mutex> lock(mutex_);
        return first_;
    }

private:
    std::mutex mutex_;
    AlignFault first_;
};

/// Points per set whose copies a chunk keeps on its stack (beyond, on the heap).
constexpr std::size_t kPointsOnStack = 128;

}  // namespace

AlignOutcome align_strided(ConstPointSets P, ConstPointSets Q, const ConstWeightSets* w, std::size_t n, Matrices R,
                           Vectors t, Values rmsd, std::size_t count, const BatchControl& control) noexcept {
    AlignOutcome outcome;
    if (count == 0) return outcome;
    if (n == 0) {
        outcome.fault.kind = AlignFault::no_points;
        return outcome;
    }
    const detail::DefaultArithmetic arithmetic;
    const Stack<double> r = stack_of<double>(R);
    FirstFault first;
    const std::size_t min_problems = (detail::kMinAlignPointsPerThread + n - 1) / n;
    const std::size_t per_round = std::max<std::size_t>(1, detail::kFirstRoundAlignPoints / n);
    const auto nans = [&](std::size_t k) {
        constexpr double nan = std::numeric_limits<double>::quiet_NaN();
        const Mat3 all_nan{nan, nan, nan, nan, nan, nan, nan, nan, nan};
        scatter(all_nan.data(), k, 1, r);
        for (int i = 0; i < 3; ++i) {
            std::memcpy(static_cast<char*>(t.data) + static_cast<std::ptrdiff_t>(k) * t.stack + i * t.entry, &nan,
                        sizeof(double));
        }
        put_value(rmsd, k, nan);
    };
    outcome.solved = in_rounds(count, control, min_problems, per_round, [&](std::size_t begin, std::size_t end) {
        // Private copies of each problem's points and weights, reused across
        // the chunk's problems.
        double on_stack[7 * kPointsOnStack];
        std::vector<double> on_heap;
        if (n > kPointsOnStack) {
            try {
                on_heap.resize(7 * n);
            } catch (...) {  // std::bad_alloc, or std::length_error for an n beyond any memory
                for (std::size_t k = begin; k < end; ++k) nans(k);
                first.record(AlignFault::out_of_memory, begin, 0);
                return;
            }
        }
        double* p = n > kPointsOnStack ? on_heap.data() : on_stack;
        double* q = p + 3 * n;
        double* weights = q + 3 * n;
        for (std::size_t k = begin; k < end; ++k) {
            gather_points(P, k, n, p);
            gather_points(Q, k, n, q);
            if (w != nullptr) {
                const char* set = static_cast<const char*>(w->data) + static_cast<std::ptrdiff_t>(k) * w->stack;
                for (std::size_t i = 0; i < n; ++i) {
                    std::memcpy(weights + i, set + static_cast<std::ptrdiff_t>(i) * w->point, sizeof(double));
                }
                std::size_t index = 0;
                const detail::WeightsFault fault = detail::weights_fault(weights, n, index);
                if (fault != detail::WeightsFault::none) {
                    nans(k);
                    const AlignFault::Kind kind =
                        fault == detail::WeightsFault::all_zero ? AlignFault::zero_weights
                        : std::isfinite(weights[index])         ? AlignFault::negative_weight
                                                                : AlignFault::nonfinite_weight;
                    first.record(kind, k, index);
                    continue;
                }
            }
            // The copies are valid arguments (n >= 1, the weights checked);
            // align() could then throw only std::bad_alloc, for its message.
            Alignment fit;
            try {
                fit = align(p, q, n, w != nullptr ? weights : nullptr);
            } catch (...) {
                nans(k);
                first.record(AlignFault::out_of_memory, k, 0);
                continue;
            }
            scatter(fit.R.data(), k, 1, r);
            for (int i = 0; i < 3; ++i) {
                std::memcpy(static_cast<char*>(t.data) + static_cast<std::ptrdiff_t>(k) * t.stack + i * t.entry,
                            &fit.t[i], sizeof(double));
            }
            put_value(rmsd, k, fit.rmsd);
        }
    });
    outcome.fault = first.get();
    return outcome;
}

}  // namespace maxtrace

// The stack entry points that read operands where they lie must give, in
// every layout (C order, the library's order, Fortran order, reversed,
// broadcast, at an odd address) and for every thread count, the bits of the
// single calls; write nothing beyond their problems; stop where the stop
// check says; and report invalid weights as a fault, never an exception.
#include "maxtrace/align.hpp"
#include "maxtrace/batch.hpp"
#include "maxtrace/derivative.hpp"
#include "maxtrace/maxtrace.hpp"

#include <gtest/gtest.h>

#include "tests/support/matrices.hpp"
#include "tests/support/random.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

using maxtrace::Mat3;
using maxtrace_support::Random;

/// A byte buffer holding n matrices of T in one layout, starting `offset`
/// bytes into its storage (1 gives an address no T may be read at).
template <class T>
struct Laid {
    // Holds the matrices plus filler. laid_out sets each byte to 0xAB first, so a byte nobody has
    // written can be recognised later.
    std::vector<unsigned char> bytes;
    std::ptrdiff_t first = 0;  // byte offset of matrix 0, element (0, 0)
    // Strides in bytes: s0 from one matrix to the next, s1 from row to row, s2 from column to
    // column. They are signed because reversed_rows steps backwards, and s0 is zero for broadcast.
    std::ptrdiff_t s0 = 0, s1 = 0, s2 = 0;

    unsigned char* origin() { return bytes.data() + first; }
    const unsigned char* origin() const { return bytes.data() + first; }
    // Both views point into bytes, so this object must outlive the call that uses them and its
    // vector must not be resized meanwhile.
    maxtrace::ConstMatrices in() const { return {origin(), s0, s1, s2}; }
    maxtrace::Matrices out() { return {origin(), s0, s1, s2}; }
    // Copies with memcpy because the address may be unaligned for T, where a plain read through a
    // T pointer would be undefined. With c_order doubles at offset 0, element (1, 0) of matrix 2
    // is at byte 2 * 72 + 24 = 168.
    T get(std::size_t k, int i, int j) const {
        T x;
        std::memcpy(&x, origin() + static_cast<std::ptrdiff_t>(k) * s0 + i * s1 + j * s2, sizeof(T));
        return x;
    }
    // Uses the same address formula as get, so the two agree in every layout. With s0 zero, all k
    // write to the same nine entries.
    void put(std::size_t k, int i, int j, T x) {
        std::memcpy(origin() + static_cast<std::ptrdiff_t>(k) * s0 + i * s1 + j * s2, &x, sizeof(T));
    }
};

// Broadcast serves for inputs only: as an output, all problems would write over one matrix.
enum class Layout { c_order, columns, fortran, reversed_rows, broadcast, padded };

// These strings become parts of the parameterised test names, so they must stay distinct and use
// only letters, digits and underscores.
const char* name_of(Layout l) {
    switch (l) {
        case Layout::c_order: return "c_order";
        case Layout::columns: return "columns";
        case Layout::fortran: return "fortran";
        case Layout::reversed_rows: return "reversed_rows";
        case Layout::broadcast: return "broadcast";
        case Layout::padded: return "padded";
    }
    return "?";
}

/// An empty buffer for n matrices of T in `layout`, `offset` bytes off.
template <class T>
Laid<T> laid_out(Layout layout, std::size_t n, std::size_t offset) {
    // Signed copies of the sizes, since a product such as -9 * e in std::size_t would wrap to a
    // huge positive value.
    const std::ptrdiff_t e = sizeof(T), m = static_cast<std::ptrdiff_t>(n);
    Laid<T> a;
    std::size_t size = 9 * n * sizeof(T);
    switch (layout) {
        case Layout::c_order: a.s0 = 9 * e, a.s1 = 3 * e, a.s2 = e; break;
        // Element (i, j) is entry i + 3 * j, the order in which the std::array operands are
        // indexed here.
        case Layout::columns: a.s0 = 9 * e, a.s1 = e, a.s2 = 3 * e; break;
        // The matrix index runs fastest, so one matrix is scattered over the whole buffer: element
        // (i, j) of matrix k is entry k + n * (i + 3 * j). For 77 doubles the strides are 8, 616
        // and 1848 bytes.
        case Layout::fortran: a.s0 = e, a.s1 = m * e, a.s2 = 3 * m * e; break;
        case Layout::reversed_rows:  // rows in reverse, the stack from its end
            a.s0 = -9 * e, a.s1 = -3 * e, a.s2 = e;
            // Starts at the last row in the buffer, so that the negative strides end exactly at
            // byte 0. For two doubles matrices size is 144 and first is 120; row 2 of matrix 1 is
            // then at 120 - 72 - 48 = 0.
            a.first = static_cast<std::ptrdiff_t>(size) - 3 * e;
            break;
        // One matrix is stored whatever n is, so size shrinks to nine entries.
        case Layout::broadcast: a.s0 = 0, a.s1 = 3 * e, a.s2 = e, size = 9 * sizeof(T); break;
        case Layout::padded:  // every matrix 16 entries apart, each entry 2 apart
            // In entries the strides are 32, 2 and 6, so element (2, 2) is at entry 4 + 12 = 16 of
            // its matrix. The odd entries and those from 17 to 31 are gaps that no element uses.
            a.s0 = 32 * e, a.s1 = 2 * e, a.s2 = 6 * e, size = 32 * n * sizeof(T);
            break;
    }
    // Must come after the switch, which may change size. The 64 spare bytes leave room behind the
    // last matrix.
    a.bytes.assign(size + offset + 64, 0xAB);
    // Adds to first instead of setting it, because reversed_rows has already moved it to the end
    // of the data.
    a.first += static_cast<std::ptrdiff_t>(offset);
    return a;
}

/// Matrices of the kinds users hand in: dense, symmetric, rank one, zero,
/// non-finite, tiny and huge.
Mat3 mixed(Random& g, std::size_t k) {
    using namespace maxtrace_support;
    // Drawn before the switch, so the generator advances by this matrix even for the kinds that
    // return another one. Remainders 0 and 6 return it as drawn.
    Mat3 a = random_dense(g, 2.0);
    switch (k % 7) {
        case 1: return random_symmetric(g, 2.0);
        case 2: return scaled(random_low_rank(g, 1), 3.0);
        // Remainder 3 alternates between two kinds: k = 3 and 17 give the zero matrix, k = 10 and
        // 24 a dense one scaled to about 1e-300.
        case 3: return k % 14 == 3 ? Mat3{} : scaled(a, 1e-300);
        // A single NaN at a random place; the results for such input are why comparisons here go
        // by bits and not by value.
        case 4: a[static_cast<std::size_t>(g.below(9))] = qnan; return a;
        // Entries this large overflow to infinity as soon as they are squared in double.
        case 5: return scaled(a, 1e300);
        default: return a;
    }
}

template <class T>
std::vector<std::array<T, 9>> inputs(std::size_t n, std::uint64_t index) {
    Random g = maxtrace_support::test_random(index);
    std::vector<std::array<T, 9>> A(n);
    for (std::size_t k = 0; k < n; ++k) {
        const Mat3 a = mixed(g, k);
        for (int e = 0; e < 9; ++e) A[k][e] = static_cast<T>(a[e]);
    }
    return A;
}

// Stores A in the given layout while the caller keeps A itself, packed, as operands for the single
// calls.
template <class T>
Laid<T> holding(const std::vector<std::array<T, 9>>& A, Layout layout, std::size_t offset) {
    Laid<T> a = laid_out<T>(layout, A.size(), offset);
    for (std::size_t k = 0; k < A.size(); ++k) {
        for (int j = 0; j < 3; ++j) {
            // For broadcast each pass writes A[0] to the same bytes. Writing A[k] would leave the
            // last matrix there, and the tests' expected values, which use A[0], would not match.
            for (int i = 0; i < 3; ++i) a.put(k, i, j, A[layout == Layout::broadcast ? 0 : k][i + 3 * j]);
        }
    }
    return a;
}

// Compares the bytes of each entry, which is stricter than == in one way and looser in another: +0
// and -0 differ, while two NaNs with the same bits agree.
template <class T>
::testing::AssertionResult same_bits(const Laid<T>& got, std::size_t k, const std::array<T, 9>& want) {
    for (int j = 0; j < 3; ++j) {
        for (int i = 0; i < 3; ++i) {
            const T x = got.get(k, i, j);
            if (std::memcmp(&x, &want[i + 3 * j], sizeof(T)) != 0) {
                return ::testing::AssertionFailure() << "matrix " << k << ", entry (" << i << ", " << j << "): got "
                                                     << x << ", want " << want[i + 3 * j];
            }
        }
    }
    return ::testing::AssertionSuccess();
}

// The offsets are in bytes, not entries, and are passed on to laid_out for the input and output
// buffers.
struct Case {
    Layout in, out;
    std::size_t in_offset, out_offset;
    std::size_t n;
    unsigned threads;
};

// Six input layouts times five output layouts make 30 cases, and the second loop adds six more.
// With n = 77 each of the seven kinds in mixed occurs 11 times.
std::vector<Case> cases() {
    std::vector<Case> all;
    const Layout layouts[] = {Layout::c_order, Layout::columns, Layout::fortran, Layout::reversed_rows,
                              Layout::broadcast, Layout::padded};
    for (Layout in : layouts) {
        for (Layout out : layouts) {
            // Skipped because 77 results would land on one matrix, leaving nothing to compare for
            // the others.
            if (out == Layout::broadcast) continue;
            all.push_back({in, out, 0, 0, 77, 1});
        }
    }
    // Odd addresses, and stacks long enough to be split over threads.
    for (Layout l : {Layout::c_order, Layout::columns, Layout::fortran}) {
        all.push_back({l, l, 1, 3, 101, 1});
        // 70001 is not a multiple of 3, so the stack cannot be divided evenly among the threads.
        all.push_back({l, Layout::columns, 0, 0, 70001, 3});
    }
    return all;
}

// GoogleTest requires names that are unique within the suite, so every field of Case goes in, for
// example c_order_to_columns_offsets_0_0_n77_threads1.
std::string case_name(const ::testing::TestParamInfo<Case>& info) {
    const Case& c = info.param;
    return std::string(name_of(c.in)) + "_to_" + name_of(c.out) + "_offsets_" + std::to_string(c.in_offset) + "_" +
           std::to_string(c.out_offset) + "_n" + std::to_string(c.n) + "_threads" + std::to_string(c.threads);
}

class StridedStacks : public ::testing::TestWithParam<Case> {};

TEST_P(StridedStacks, GiveTheSingleCallsBits) {
    const Case c = GetParam();
    maxtrace::BatchControl control;
    control.threads = c.threads;
    const auto A = inputs<double>(c.n, 1);
    const Laid<double> a = holding(A, c.in, c.in_offset);
    // The operand that problem k really reads: with a broadcast input that is A[0] for all k, as
    // holding stored it.
    const auto one = [&](std::size_t k) { return A[c.in == Layout::broadcast ? 0 : k]; };

    Laid<double> R = laid_out<double>(c.out, c.n, c.out_offset);
    ASSERT_EQ(maxtrace::optimal_rotation_strided(a.in(), R.out(), c.n, control), c.n);
    for (std::size_t k = 0; k < c.n; ++k) ASSERT_TRUE(same_bits(R, k, maxtrace::optimal_rotation(one(k))));

    Laid<double> T = laid_out<double>(c.out, c.n, c.out_offset);
    // The same stack serves as matrix and as direction, and R is written again, so the rotation
    // from this entry point is checked separately from the one above.
    ASSERT_EQ(maxtrace::optimal_rotation_jvp_strided(a.in(), a.in(), R.out(), T.out(), c.n, control), c.n);
    for (std::size_t k = 0; k < c.n; ++k) {
        const maxtrace::Tangent want = maxtrace::optimal_rotation_jvp(one(k), one(k));
        ASSERT_TRUE(same_bits(R, k, want.R));
        ASSERT_TRUE(same_bits(T, k, want.dR));
    }
    ASSERT_EQ(maxtrace::optimal_rotation_vjp_strided(a.in(), a.in(), T.out(), c.n, control), c.n);
    for (std::size_t k = 0; k < c.n; ++k) ASSERT_TRUE(same_bits(T, k, maxtrace::optimal_rotation_vjp(one(k), one(k))));
    // The second derivative, with directions other than the cotangents.
    const auto X = inputs<double>(c.n, 5);
    const Laid<double> x = holding(X, c.in, c.in_offset);
    const auto other = [&](std::size_t k) { return X[c.in == Layout::broadcast ? 0 : k]; };
    ASSERT_EQ(maxtrace::optimal_rotation_hvp_strided(a.in(), a.in(), x.in(), T.out(), c.n, control), c.n);
    for (std::size_t k = 0; k < c.n; ++k) {
        ASSERT_TRUE(same_bits(T, k, maxtrace::optimal_rotation_hvp(one(k), one(k), other(k))));
    }

    // Leaves out the 70001 stacks, where a single solve and condition per matrix would be repeated
    // many times over.
    if (c.n < 1000) {  // the per-matrix routines, on the small stacks
        // Starting info at -99 keeps an entry the call never wrote from passing as an ordinary
        // zero.
        std::vector<int> method(c.n), maxit(c.n), info(c.n, -99);
        std::vector<double> kappa(c.n);
        // Gives neighbouring problems different settings, so a mix-up of indices shows: method
        // alternates 0 and 1, and maxit runs from 1 to 50, then starts again at k = 50.
        for (std::size_t k = 0; k < c.n; ++k) method[k] = static_cast<int>(k % 2), maxit[k] = 1 + static_cast<int>(k % 50);
        ASSERT_EQ(maxtrace::maxtrace_strided(a.in(), {method.data(), sizeof(int)}, {maxit.data(), sizeof(int)}, R.out(),
                                             {info.data(), sizeof(int)}, c.n, control),
                  c.n);
        ASSERT_EQ(maxtrace::optimal_rotation_condition_strided(a.in(), {kappa.data(), sizeof(double)}, c.n, control),
                  c.n);
        for (std::size_t k = 0; k < c.n; ++k) {
            const maxtrace::Result want = maxtrace::solve(one(k), method[k], maxit[k]);
            ASSERT_TRUE(same_bits(R, k, want.R));
            EXPECT_EQ(info[k], want.info) << k;
            const double condition = maxtrace::optimal_rotation_condition(one(k));
            // Compared by bytes so that a NaN condition number would still match itself.
            EXPECT_EQ(std::memcmp(&kappa[k], &condition, sizeof(double)), 0) << k;
        }
    }

    // The float path gets its own draws and is held to the single-precision overload, not to
    // rounded double results.
    const auto A32 = inputs<float>(c.n, 2);
    const Laid<float> a32 = holding(A32, c.in, c.in_offset);
    Laid<float> R32 = laid_out<float>(c.out, c.n, c.out_offset);
    ASSERT_EQ(maxtrace::optimal_rotation_strided_f32(a32.in(), R32.out(), c.n, control), c.n);
    for (std::size_t k = 0; k < c.n; ++k) {
        ASSERT_TRUE(same_bits(R32, k, maxtrace::optimal_rotation(A32[c.in == Layout::broadcast ? 0 : k])));
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, StridedStacks, ::testing::ValuesIn(cases()), case_name);

// A keeps the original operands, since the call overwrites the buffer. In the Fortran layout the
// results of one problem lie between the inputs of others, so writing outside its own entries
// would spoil those not yet read.
TEST(StridedStacksInPlace, AnOutputThatIsItsInputIsReadFirst) {
    for (Layout l : {Layout::c_order, Layout::columns, Layout::fortran}) {
        const std::size_t n = 1000;
        const auto A = inputs<double>(n, 3);
        Laid<double> a = holding(A, l, 0);
        ASSERT_EQ(maxtrace::optimal_rotation_strided(a.in(), a.out(), n), n);
        for (std::size_t k = 0; k < n; ++k) ASSERT_TRUE(same_bits(a, k, maxtrace::optimal_rotation(A[k]))) << name_of(l);
        // Two separate buffers with equal contents: b is replaced by the rotations and d by their
        // derivatives, so neither output overwrites the other.
        Laid<double> b = holding(A, l, 0), d = holding(A, l, 0);
        ASSERT_EQ(maxtrace::optimal_rotation_jvp_strided(b.in(), d.in(), b.out(), d.out(), n), n);
        for (std::size_t k = 0; k < n; ++k) {
            const maxtrace::Tangent want = maxtrace::optimal_rotation_jvp(A[k], A[k]);
            ASSERT_TRUE(same_bits(b, k, want.R)) << name_of(l);
            ASSERT_TRUE(same_bits(d, k, want.dR)) << name_of(l);
        }
        const auto X = inputs<double>(n, 6);
        Laid<double> g = holding(A, l, 0), h = holding(X, l, 0);
        // Only the direction h is overwritten; g is read as both of the first two operands and
        // stays intact.
        ASSERT_EQ(maxtrace::optimal_rotation_hvp_strided(g.in(), g.in(), h.in(), h.out(), n), n);
        for (std::size_t k = 0; k < n; ++k) {
            ASSERT_TRUE(same_bits(h, k, maxtrace::optimal_rotation_hvp(A[k], A[k], X[k]))) << name_of(l);
        }
    }
}

TEST(StridedStacksStop, EndsAfterTheRoundInWhichItIsAsked) {
    // One matrix broadcast over a stack of many rounds; the check asks to
    // stop at its second call. Problems after the returned count are untouched.
    const std::size_t n = std::size_t{1} << 21;
    const auto A = inputs<double>(1, 4);
    const Laid<double> a = holding(A, Layout::broadcast, 0);
    // Packed columns put matrix k at byte 72 * k, which the check of the untouched bytes below
    // relies on.
    Laid<double> R = laid_out<double>(Layout::columns, n, 0);
    int calls = 0;
    maxtrace::BatchControl control;
    control.threads = 1;
    control.context = &calls;
    // The lambda captures nothing, so the count reaches it through context. It answers true on the
    // second call alone.
    control.stop = [](void* context) { return ++*static_cast<int*>(context) == 2; };
    const std::size_t done = maxtrace::optimal_rotation_strided(a.in(), R.out(), n, control);
    EXPECT_EQ(calls, 2);
    // The round length is not fixed here; the test asks only that some problems, but not all, were
    // done.
    ASSERT_GT(done, 0u);
    ASSERT_LT(done, n);
    const Mat3 want = maxtrace::optimal_rotation(A[0]);
    EXPECT_TRUE(same_bits(R, done - 1, want));
    // Looks at the first byte of each of the nine entries of matrix done, the first one not
    // counted as solved. The assertion done < n above keeps this inside the buffer.
    for (int e = 0; e < 9; ++e) EXPECT_EQ(R.bytes[static_cast<std::size_t>(9 * 8 * done + 8 * e)], 0xAB);
    // Never asked for a stack of one round.
    calls = 0;
    EXPECT_EQ(maxtrace::optimal_rotation_strided(a.in(), R.out(), 1000, control), 1000u);
    EXPECT_EQ(calls, 0);
}

// --- Alignment ----------------------------------------------------------------

struct Sets {
    std::vector<double> P, Q, w;  // C order: (count, n, 3) and (count, n)
};

Sets point_sets(std::size_t count, std::size_t n, std::uint64_t index) {
    Random g = maxtrace_support::test_random(index);
    Sets s{std::vector<double>(3 * n * count), std::vector<double>(3 * n * count), std::vector<double>(n * count)};
    // Moves P by 1e6 along each axis, far from Q, so the translation has to make up for a large
    // distance between the sets.
    for (double& x : s.P) x = g.uniform() + 1e6;
    for (double& x : s.Q) x = g.uniform();
    for (double& x : s.w) x = 1.0 + g.uniform();
    return s;
}

TEST(StridedAlign, GivesTheSingleCallsBitsInEveryLayout) {
    const std::size_t count = 40, n = 150;  // beyond the points a chunk keeps on its stack
    const Sets s = point_sets(count, n, 5);
    // P as given; Q with coordinates reversed (negative stride) read from its
    // end; the weights with a stack stride of zero (one set for all).
    const maxtrace::ConstPointSets P{s.P.data(), static_cast<std::ptrdiff_t>(3 * n * 8), 24, 8};
    // Coordinate c of a point is read from 2 - c: the pointer starts at the third coordinate and
    // steps back 8 bytes at a time.
    const maxtrace::ConstPointSets Q{s.Q.data() + 2, static_cast<std::ptrdiff_t>(3 * n * 8), 24, -8};
    const maxtrace::ConstWeightSets w{s.w.data(), 0, 8};
    std::vector<double> R(9 * count), t(3 * count), rmsd(count);
    // R in C order, t and rmsd every other element.
    std::vector<double> t2(6 * count), rmsd2(2 * count);
    for (unsigned threads : {1u, 4u}) {
        maxtrace::BatchControl control;
        control.threads = threads;
        for (const bool weighted : {false, true}) {
            // Strides in bytes: 72, 24, 8 store R by rows, while 48 and 16 for t2 and 16 for rmsd2
            // skip every second double.
            const maxtrace::AlignOutcome outcome =
                maxtrace::align_strided(P, Q, weighted ? &w : nullptr, n, {R.data(), 72, 24, 8}, {t2.data(), 48, 16},
                                        {rmsd2.data(), 16}, count, control);
            ASSERT_EQ(outcome.solved, count);
            ASSERT_EQ(outcome.fault.kind, maxtrace::AlignFault::none);
            for (std::size_t k = 0; k < count; ++k) {
                std::vector<double> q(3 * n);
                for (std::size_t p = 0; p < n; ++p) {
                    // Builds in plain order the points that the negative stride makes the stack
                    // call see, since the single call takes packed coordinates.
                    for (int c = 0; c < 3; ++c) q[3 * p + c] = s.Q[3 * n * k + 3 * p + (2 - c)];
                }
                // The weights pointer does not move with k, matching the zero stack stride of w.
                const maxtrace::Alignment want =
                    maxtrace::align(s.P.data() + 3 * n * k, q.data(), n, weighted ? s.w.data() : nullptr);
                for (int i = 0; i < 3; ++i) {
                    // R was written by rows and want.R is stored by columns, hence the different
                    // index formulas.
                    for (int j = 0; j < 3; ++j) ASSERT_EQ(R[9 * k + 3 * i + j], want.R[i + 3 * j]) << k;
                    ASSERT_EQ(t2[6 * k + 2 * i], want.t[i]) << k;
                }
                ASSERT_EQ(rmsd2[2 * k], want.rmsd) << k;
            }
        }
    }
}

TEST(StridedAlign, InvalidWeightsAreAFaultOfTheFirstProblemWithThem) {
    const std::size_t count = 9, n = 4;
    Sets s = point_sets(count, n, 6);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Fault {
        std::size_t problem, weight;
        double value;
        maxtrace::AlignFault::Kind kind;
    };
    // Listed out of problem order on purpose of the check below: the fault reported must be that
    // of problem 3, the lowest index, even if another thread meets problem 5 or 6 first.
    const Fault faults[] = {{6, 2, -1.0, maxtrace::AlignFault::negative_weight},
                            {3, 1, nan, maxtrace::AlignFault::nonfinite_weight},
                            {5, 0, HUGE_VAL, maxtrace::AlignFault::nonfinite_weight}};
    for (const Fault& f : faults) s.w[n * f.problem + f.weight] = f.value;
    // Problem 7 has no single invalid weight, but its weights sum to zero. It fails too, yet is
    // not the one reported, as problem 3 comes before it.
    for (std::size_t i = 0; i < n; ++i) s.w[n * 7 + i] = 0.0;
    std::vector<double> R(9 * count), t(3 * count), rmsd(count);
    const maxtrace::ConstWeightSets w{s.w.data(), static_cast<std::ptrdiff_t>(8 * n), 8};
    for (unsigned threads : {1u, 3u}) {
        maxtrace::BatchControl control;
        control.threads = threads;
        const maxtrace::AlignOutcome outcome = maxtrace::align_strided(
            {s.P.data(), static_cast<std::ptrdiff_t>(24 * n), 24, 8}, {s.Q.data(), static_cast<std::ptrdiff_t>(24 * n), 24, 8},
            &w, n, {R.data(), 72, 8, 24}, {t.data(), 24, 8}, {rmsd.data(), 8}, count, control);
        // A fault does not end the batch: solved still counts all nine problems, including the
        // four that fail.
        EXPECT_EQ(outcome.solved, count);
        EXPECT_EQ(outcome.fault.kind, maxtrace::AlignFault::nonfinite_weight);
        EXPECT_EQ(outcome.fault.problem, 3u);
        EXPECT_EQ(outcome.fault.weight, 1u);
        for (std::size_t k = 0; k < count; ++k) {
            // The failing problems are marked by a NaN rmsd, and the rest must equal their single
            // calls, so a fault does not disturb its neighbours.
            const bool bad = k == 3 || k == 5 || k == 6 || k == 7;
            EXPECT_EQ(std::isnan(rmsd[k]), bad) << k;
            if (!bad) {
                const maxtrace::Alignment want = maxtrace::align(s.P.data() + 3 * n * k, s.Q.data() + 3 * n * k, n,
                                                                 s.w.data() + n * k);
                EXPECT_EQ(rmsd[k], want.rmsd) << k;
            }
        }
    }
    // Weights all zero, and no points.
    const maxtrace::ConstWeightSets zeros{s.w.data() + n * 7, 0, 8};
    const maxtrace::AlignOutcome zero = maxtrace::align_strided(
        {s.P.data(), 0, 24, 8}, {s.Q.data(), 0, 24, 8}, &zeros, n, {R.data(), 72, 8, 24}, {t.data(), 24, 8},
        {rmsd.data(), 8}, 2);
    EXPECT_EQ(zero.fault.kind, maxtrace::AlignFault::zero_weights);
    EXPECT_EQ(zero.fault.problem, 0u);
    // With n = 0 the fault is the missing points, even though no weights are passed.
    const maxtrace::AlignOutcome empty = maxtrace::align_strided(
        {s.P.data(), 0, 24, 8}, {s.Q.data(), 0, 24, 8}, nullptr, 0, {R.data(), 72, 8, 24}, {t.data(), 24, 8},
        {rmsd.data(), 8}, 2);
    EXPECT_EQ(empty.fault.kind, maxtrace::AlignFault::no_points);
}

}  // namespace

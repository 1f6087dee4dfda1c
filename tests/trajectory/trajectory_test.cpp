// The trajectory routines against a long double Kabsch solution
// (reference.hpp), against align() for the bits of superposition, and
// against themselves across threads, strides, selections and element types.
#include "maxtrace/trajectory.hpp"

#include "maxtrace/align.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/random.hpp"
#include "tests/trajectory/reference.hpp"

namespace {

using maxtrace::FitOptions;
using maxtrace::Frames;
using maxtrace::MutableFrames;
using maxtrace::SuperposeOptions;
using maxtrace_support::Random;
using maxtrace_support::test_random;
using trajectory_reference::kabsch;
using trajectory_reference::rmsd_accurate;

// Inside this namespace plain nan finds this constant before the C library's function of that
// name.
const double nan = std::numeric_limits<double>::quiet_NaN();

/// A trajectory: F frames of N atoms (rows, C order), each a random
/// rotation and translation of the reference plus noise of the given size
/// (relative to the reference's spread, 1), all moved by `offset`.
struct Trajectory {
    // Coordinate i of atom k in frame f is X[3 * N * f + 3 * k + i], the layout that
    // Frames::contiguous is used for in these tests.
    std::size_t F, N;
    std::vector<double> reference;
    std::vector<double> X;
};

// The offset is taken off before the rotation and comes back through t; rotating about the true
// origin would swing a cloud at 1e6 far from its reference. The noise is drawn even when its size
// is 0, so the size does not alter the sequence of random numbers.
Trajectory make_trajectory(Random& g, std::size_t F, std::size_t N, double offset, double noise) {
    Trajectory tr{F, N, std::vector<double>(3 * N), std::vector<double>(3 * N * F)};
    for (double& x : tr.reference) x = offset + g.uniform();
    for (std::size_t f = 0; f < F; ++f) {
        const maxtrace::Mat3 R = maxtrace_support::random_rotation(g);
        double t[3];
        for (double& c : t) c = offset + 0.5 * g.uniform();
        for (std::size_t k = 0; k < N; ++k) {
            for (std::size_t i = 0; i < 3; ++i) {
                double y = t[i];
                // R is column-major: row i, column j sits at i + 3 * j, so R[1 + 3 * 2] = R[7]
                // multiplies z in the sum for y.
                for (std::size_t j = 0; j < 3; ++j) y += R[i + 3 * j] * (tr.reference[3 * k + j] - offset);
                tr.X[3 * N * f + 3 * k + i] = y + noise * g.uniform();
            }
        }
    }
    return tr;
}

// Narrowing rounds and widening is exact, so widened(as_float(x)) holds in double precisely the
// numbers that the float frames carry. The tests use that pair to get a double input equal to a
// float one.
std::vector<float> as_float(const std::vector<double>& x) { return std::vector<float>(x.begin(), x.end()); }
std::vector<double> widened(const std::vector<float>& x) { return std::vector<double>(x.begin(), x.end()); }

// The 1 keeps the weights away from zero; the test of zero weights writes its zeros in afterwards.
std::vector<double> random_weights(Random& g, std::size_t n) {
    std::vector<double> w(n);
    for (double& x : w) x = 1.0 + 15.0 * g.unit();
    return w;
}

// Frame f starts 3 * N * f values in: with N = 100, frame 2 begins at X[600].
const double* frame(const std::vector<double>& X, std::size_t N, std::size_t f) { return X.data() + 3 * N * f; }

// With single set the frames are passed as float, while the reference stays double.
struct AccuracyCase {
    std::size_t F, N;
    double offset, noise;
    bool weighted, single;
};

// std::to_string prints six decimals, so the smallest noise in the table, 1e-6, still shows as
// 0.000001; anything below half of that would print as zero.
std::string describe(const AccuracyCase& c) {
    return std::to_string(c.F) + " frames of " + std::to_string(c.N) + " atoms, offset " +
           std::to_string(c.offset) + ", noise " + std::to_string(c.noise) + (c.weighted ? ", weighted" : "") +
           (c.single ? ", float" : "");
}

// Every rmsd of the series and of the matrix within the promised accuracy
// of the exact value for the numbers given, over sizes that cover the
// blocks' tails, offsets far from the origin, good fits where the short
// formula would cancel (noise 1e-6 to 1e-3 of the spread), and float frames.
TEST(Trajectory, SeriesAndMatrixAreAccurateForTheNumbersGiven) {
    const AccuracyCase cases[] = {
        {5, 1, 0.0, 0.3, false, false},    {5, 2, 0.0, 0.3, false, false},   {6, 3, 0.0, 0.3, true, false},
        {7, 7, 10.0, 0.3, false, true},    {9, 64, 0.0, 0.3, true, false},   {9, 65, 1e3, 0.3, false, false},
        {8, 1000, 1e6, 0.3, false, false}, {8, 1000, 1e3, 0.3, true, true},  {6, 1000, 0.0, 1e-3, false, false},
        {6, 1000, 0.0, 1e-4, false, false}, {6, 999, 1e3, 1e-6, true, false}, {6, 500, 100.0, 1e-3, false, true},
        {70, 100, 0.0, 0.05, false, false}, {20, 1000, 1e3, 0.07, false, false}, {20, 1000, 0.0, 0.09, true, true},
        {20, 3000, 1e5, 0.12, false, false}, {4, 10007, 1e2, 0.3, true, false}, {4, 20000, 1e4, 0.02, false, true},
    };
    std::size_t index = 0;
    for (const AccuracyCase& c : cases) {
        // Each case has its own seed, 310 for the first, 311 for the second and so on. A case
        // added at the end leaves the other clouds as they are, while one inserted earlier shifts
        // the seeds of those after it.
        Random g = test_random(310 + index++);
        Trajectory tr = make_trajectory(g, c.F, c.N, c.offset, c.noise);
        std::vector<float> Xf;
        if (c.single) {
            // The exact value is the one for the float numbers.
            Xf = as_float(tr.X);
            tr.X = widened(Xf);
        }
        FitOptions o;
        // Stays empty in the unweighted cases, which kabsch reads as weight 1 for each atom, in
        // step with the null o.weights. It is declared outside the if because o keeps a pointer
        // into it until the last call.
        std::vector<double> w;
        if (c.weighted) {
            w = random_weights(g, c.N);
            o.weights = w.data();
        }
        std::vector<double> rmsd(c.F), D(c.F * c.F);
        if (c.single) {
            maxtrace::rmsd_to_reference(Frames<float>::contiguous(Xf.data(), c.F, c.N), tr.reference.data(),
                                        rmsd.data(), o);
            maxtrace::rmsd_matrix(Frames<float>::contiguous(Xf.data(), c.F, c.N), D.data(), o);
        } else {
            maxtrace::rmsd_to_reference(Frames<double>::contiguous(tr.X.data(), c.F, c.N), tr.reference.data(),
                                        rmsd.data(), o);
            maxtrace::rmsd_matrix(Frames<double>::contiguous(tr.X.data(), c.F, c.N), D.data(), o);
        }
        for (std::size_t f = 0; f < c.F; ++f) {
            const auto exact = kabsch(frame(tr.X, c.N, f), tr.reference.data(), c.N, w);
            EXPECT_TRUE(rmsd_accurate(rmsd[f], exact))
                << describe(c) << ": frame " << f << " rmsd " << rmsd[f] << ", exact " << double(exact.rmsd);
            for (std::size_t h = 0; h < c.F; ++h) {
                // Symmetry is asked for to the bit, which is stricter than the accuracy check and
                // costs no reference fit.
                EXPECT_EQ(std::memcmp(&D[f * c.F + h], &D[h * c.F + f], sizeof(double)), 0) << describe(c);
                if (h == f) {
                    // The diagonal must be exactly 0, not merely small, so it is not left to
                    // rmsd_accurate.
                    EXPECT_EQ(D[f * c.F + f], 0.0);
                } else if (h < 3) {
                    // Long double fits are run for the first three columns alone, to bound the
                    // cost: with 70 frames that is 207 fits instead of 4830. The symmetry check
                    // carries their result over to the first three rows.
                    const auto pair = kabsch(frame(tr.X, c.N, f), frame(tr.X, c.N, h), c.N, w);
                    EXPECT_TRUE(rmsd_accurate(D[f * c.F + h], pair))
                        << describe(c) << ": pair " << f << ", " << h << " " << D[f * c.F + h] << ", exact "
                        << double(pair.rmsd);
                }
            }
        }
    }
}

// A frame that is the reference, bit for bit, measures exactly 0, wherever
// it lies and whatever the weights; so does every pair of equal frames.
TEST(Trajectory, AFrameIdenticalToTheReferenceIsAtZero) {
    for (double offset : {0.0, 1.0, 1e3, 1e6}) {
        for (std::size_t N : {1u, 2u, 3u, 100u, 1001u}) {
            // The seed depends on N and not on the offset, so the four offsets shift the same
            // random draws.
            Random g = test_random(320 + N);
            Trajectory tr = make_trajectory(g, 1, N, offset, 0.0);
            for (bool weighted : {false, true}) {
                std::vector<double> w = random_weights(g, N);
                FitOptions o;
                if (weighted) o.weights = w.data();
                const std::vector<float> Rf = as_float(tr.reference);
                std::vector<double> X = tr.reference;  // one frame, the reference
                // A second copy gives the matrix an off-diagonal pair of equal frames, D[1] and
                // D[2]; the diagonal alone would say nothing about pairs.
                X.insert(X.end(), tr.reference.begin(), tr.reference.end());
                const std::vector<float> Xf = as_float(X);
                // Starting from 1 shows that the zeros expected below were really written by the
                // routines.
                double r[2] = {1, 1}, rf[2] = {1, 1}, D[4] = {1, 1, 1, 1};
                maxtrace::rmsd_to_reference(Frames<double>::contiguous(X.data(), 2, N), tr.reference.data(), r, o);
                // The float frames hold rounded numbers, so their reference has to be the same
                // rounded numbers widened. Against tr.reference the rounding differences would
                // give a small rmsd that is not zero.
                const std::vector<double> reference_f = widened(Rf);
                maxtrace::rmsd_to_reference(Frames<float>::contiguous(Xf.data(), 2, N), reference_f.data(), rf, o);
                maxtrace::rmsd_matrix(Frames<double>::contiguous(X.data(), 2, N), D, o);
                EXPECT_EQ(r[0], 0.0) << offset << " " << N;
                EXPECT_EQ(r[1], 0.0) << offset << " " << N;
                EXPECT_EQ(rf[0], 0.0) << offset << " " << N;
                EXPECT_EQ(D[1], 0.0) << offset << " " << N;
                EXPECT_EQ(D[2], 0.0) << offset << " " << N;
            }
        }
    }
}

// superpose() aligns each frame as align() does, to the bit, and moves each
// atom by the R and t it returns; float frames are aligned as their exact
// double values are.
TEST(Trajectory, SuperposeGivesTheBitsOfAlign) {
    Random g = test_random(330);
    const std::size_t F = 6, N = 300;
    const Trajectory tr = make_trajectory(g, F, N, 50.0, 0.2);
    std::vector<std::size_t> fitted, matched;
    for (std::size_t k = 0; k < N; k += 3) fitted.push_back(k);
    // Pairs the fitted atoms with the reference in reverse: fitted is 0, 3, ..., 297, a hundred
    // atoms, so matched starts at 297 and ends at 0.
    for (std::size_t k = 0; k < fitted.size(); ++k) matched.push_back(fitted[fitted.size() - 1 - k]);
    // One weight per selected atom, not per atom of the frame. That is why weights are switched on
    // only in variants that also select.
    const std::vector<double> w = random_weights(g, fitted.size());
    for (int variant = 0; variant < 4; ++variant) {
        SuperposeOptions o;
        // The variants build on each other: 0 fits all atoms, 1 a selection, 2 adds weights, and 3
        // adds a separate index list for the reference.
        const bool select = variant >= 1, weighted = variant >= 2, reorder = variant == 3;
        if (select) {
            o.atom_indices = fitted.data();
            o.selected = fitted.size();
        }
        if (reorder) o.reference_indices = matched.data();
        if (weighted) o.weights = w.data();
        const std::size_t n = select ? fitted.size() : N;
        for (bool single : {false, true}) {
            const std::vector<float> Xf = as_float(tr.X);
            // Holds in double the numbers that superpose sees in either case, so that align()
            // below works on the same input.
            const std::vector<double> X = single ? widened(Xf) : tr.X;
            std::vector<double> R(9 * F), t(3 * F), rmsd(F), moved(3 * N * F);
            std::vector<float> moved_f(3 * N * F);
            if (single) {
                maxtrace::superpose(Frames<float>::contiguous(Xf.data(), F, N), tr.reference.data(), N,
                                    MutableFrames<float>::contiguous(moved_f.data(), F, N), R.data(), t.data(),
                                    rmsd.data(), o);
            } else {
                maxtrace::superpose(Frames<double>::contiguous(X.data(), F, N), tr.reference.data(), N,
                                    MutableFrames<double>::contiguous(moved.data(), F, N), R.data(), t.data(),
                                    rmsd.data(), o);
            }
            for (std::size_t f = 0; f < F; ++f) {
                std::vector<double> P(3 * n), Q(3 * n);
                for (std::size_t m = 0; m < n; ++m) {
                    // Gathers the pairs by hand, as the index lists define them. In variant 3 the
                    // pair m = 0 is frame atom 0 with reference atom 297; without a reference list
                    // b equals a, so one index serves both sides.
                    const std::size_t a = select ? fitted[m] : m, b = reorder ? matched[m] : a;
                    for (std::size_t i = 0; i < 3; ++i) {
                        P[3 * m + i] = X[3 * N * f + 3 * a + i];
                        Q[3 * m + i] = tr.reference[3 * b + i];
                    }
                }
                const maxtrace::Alignment a = maxtrace::align(P.data(), Q.data(), n, weighted ? w.data() : nullptr);
                // Compared as bytes, so that 0.0 and -0.0 count as different.
                EXPECT_EQ(std::memcmp(a.R.data(), &R[9 * f], sizeof a.R), 0) << variant << single;
                EXPECT_EQ(std::memcmp(a.t.data(), &t[3 * f], sizeof a.t), 0) << variant << single;
                EXPECT_EQ(std::memcmp(&a.rmsd, &rmsd[f], sizeof(double)), 0) << variant << single;
                // Runs over all N atoms, not just the fitted ones: the selection decides the fit,
                // but the whole frame is moved.
                for (std::size_t k = 0; k < N; ++k) {
                    for (std::size_t i = 0; i < 3; ++i) {
                        const double* x = &X[3 * N * f + 3 * k];
                        // The parentheses fix the order of the additions. Floating-point addition
                        // is not associative, so another grouping could change the last bit and
                        // fail the exact comparisons below.
                        const double y = ((a.R[i] * x[0] + a.R[i + 3] * x[1]) + a.R[i + 6] * x[2]) + a.t[i];
                        if (single) {
                            // The float output is the double result rounded once at the end;
                            // working in float throughout would round more often and give other
                            // bits.
                            EXPECT_EQ(moved_f[3 * N * f + 3 * k + i], static_cast<float>(y));
                        } else {
                            EXPECT_EQ(moved[3 * N * f + 3 * k + i], y);
                        }
                    }
                }
            }
        }
    }
}

// The moved coordinates are the exact superposition's to the rounding of
// the output type, with a million atoms far from the origin (the sums of
// squares far past where single-precision centring fails).
TEST(Trajectory, SuperposedCoordinatesAreTheExactOnesRounded) {
    Random g = test_random(340);
    const std::size_t N = 1000000;
    Trajectory tr = make_trajectory(g, 1, N, 0.0, 0.3);
    // A 10-by-10-by-10 box centred at (500, 500, 500).
    for (double& x : tr.reference) x = 500.0 + 5.0 * x;
    // Frame and reference get the same scaling and shift, which keeps them a matching pair; the
    // noise grows with them, from 0.3 to 1.5 times the draw.
    for (double& x : tr.X) x = 500.0 + 5.0 * x;
    const std::vector<float> Xf = as_float(tr.X);
    // Both calls get the same numbers, once as float and once as double, so a single exact
    // solution serves for both outputs.
    const std::vector<double> X = widened(Xf);
    std::vector<float> moved(3 * N);
    std::vector<double> moved_d(3 * N);
    maxtrace::superpose(Frames<float>::contiguous(Xf.data(), 1, N), tr.reference.data(), N,
                        MutableFrames<float>::contiguous(moved.data(), 1, N), nullptr, nullptr, nullptr);
    maxtrace::superpose(Frames<double>::contiguous(X.data(), 1, N), tr.reference.data(), N,
                        MutableFrames<double>::contiguous(moved_d.data(), 1, N), nullptr, nullptr, nullptr);
    const auto exact = kabsch(X.data(), tr.reference.data(), N);
    long double worst_f = 0, worst_d = 0;
    for (std::size_t k = 0; k < N; ++k) {
        trajectory_reference::Vec x(X[3 * k], X[3 * k + 1], X[3 * k + 2]);
        const trajectory_reference::Vec y = exact.R * x + exact.t;
        for (int i = 0; i < 3; ++i) {
            // The spacing of floats at the exact value, taken on absolute values so that the step
            // goes away from zero for negative coordinates too. Near 500 it is 2^-15, about 3e-5.
            const long double ulp_f = std::nextafter(std::fabs(static_cast<float>(y(i))), INFINITY) -
                                      std::fabs(static_cast<float>(y(i)));
            // The subtraction is done in long double because y is, so measuring the error adds
            // next to none of its own.
            worst_f = std::fmax(worst_f, std::fabs(moved[3 * k + i] - y(i)) / ulp_f);
            // Double output: a few roundings of the terms of R x + t.
            const long double scale = std::fabs(x(0)) + std::fabs(x(1)) + std::fabs(x(2)) + std::fabs(exact.t(i));
            // Measured against the sizes of the terms instead of the result, since the terms can
            // cancel. For an atom at (500, 500, 500) the scale is at least 1500, so the bound of
            // 1e-15 allows an error of 1.5e-12 or a little more.
            worst_d = std::fmax(worst_d, std::fabs(moved_d[3 * k + i] - y(i)) / scale);
        }
    }
    // Rounding to the nearest float is off by up to half a spacing, so 0.5 is the best possible
    // bound. The 1e-6 leaves room for the error of the double value before it is rounded.
    EXPECT_LE(double(worst_f), 0.5 + 1e-6);
    EXPECT_LE(double(worst_d), 1e-15);
}

// The same bits for every thread count, for strided views (reversed frames,
// coordinates a plane apart) and for a selection equal to its copy.
TEST(Trajectory, BitsDoNotDependOnThreadsLayoutOrSelection) {
    Random g = test_random(350);
    // Enough frames for the series to take several threads (32 frames of
    // 2000 atoms a thread at least).
    const std::size_t F = 160, N = 2000;
    const Trajectory tr = make_trajectory(g, F, N, 3.0, 0.1);
    // The results with default options are the yardstick for the thread counts and, in the case of
    // the series, for the strided view as well.
    std::vector<double> base(F), D0(F * F);
    maxtrace::rmsd_to_reference(Frames<double>::contiguous(tr.X.data(), F, N), tr.reference.data(), base.data());
    maxtrace::rmsd_matrix(Frames<double>::contiguous(tr.X.data(), F, N), D0.data());
    // Three threads do not divide 160 frames evenly, so unequal shares are covered too.
    for (unsigned threads : {1u, 2u, 3u, 8u}) {
        FitOptions o;
        o.threads = threads;
        std::vector<double> r(F), D(F * F);
        maxtrace::rmsd_to_reference(Frames<double>::contiguous(tr.X.data(), F, N), tr.reference.data(), r.data(), o);
        maxtrace::rmsd_matrix(Frames<double>::contiguous(tr.X.data(), F, N), D.data(), o);
        EXPECT_EQ(std::memcmp(r.data(), base.data(), F * sizeof(double)), 0) << threads;
        EXPECT_EQ(std::memcmp(D.data(), D0.data(), F * F * sizeof(double)), 0) << threads;
    }
    // Frames reversed, each stored as three planes x..., y..., z....
    std::vector<double> planes(3 * N * F);
    for (std::size_t f = 0; f < F; ++f) {
        for (std::size_t k = 0; k < N; ++k) {
            // Frame f goes to slot F - 1 - f, and within a slot atom k has x at k, y at N + k and
            // z at 2 * N + k. Frame 0 therefore lands in slot 159.
            for (std::size_t i = 0; i < 3; ++i) planes[3 * N * (F - 1 - f) + N * i + k] = tr.X[3 * N * f + 3 * k + i];
        }
    }
    Frames<double> view;
    // Points at the last slot, from which the negative frame stride walks back, so that frame 0 of
    // the view is frame 0 of tr again and the results can be compared in order.
    view.data = planes.data() + 3 * N * (F - 1);
    view.count = F;
    view.atoms = N;
    // The cast has to come before the minus: 3 * N is unsigned, and negating it directly would
    // wrap around.
    view.frame_stride = -static_cast<std::ptrdiff_t>(3 * N);
    view.atom_stride = 1;
    view.coordinate_stride = static_cast<std::ptrdiff_t>(N);
    std::vector<double> r(F);
    maxtrace::rmsd_to_reference(view, tr.reference.data(), r.data());
    EXPECT_EQ(std::memcmp(r.data(), base.data(), F * sizeof(double)), 0);
    // Every other atom, against the copy of those atoms.
    std::vector<std::size_t> idx;
    // Takes atoms 1, 3, ..., 1999, so the selection starts away from the frame's first atom and is
    // never contiguous.
    for (std::size_t k = 1; k < N; k += 2) idx.push_back(k);
    std::vector<double> sub(3 * idx.size() * F), sub_ref(3 * idx.size());
    for (std::size_t m = 0; m < idx.size(); ++m) {
        for (std::size_t i = 0; i < 3; ++i) {
            sub_ref[3 * m + i] = tr.reference[3 * idx[m] + i];
            // Packs the chosen atoms of each frame next to each other, keeping their order, so
            // that the sums of both runs meet the same numbers in the same sequence. Equal bits
            // can be expected only under that condition.
            for (std::size_t f = 0; f < F; ++f) sub[3 * idx.size() * f + 3 * m + i] = tr.X[3 * N * f + 3 * idx[m] + i];
        }
    }
    FitOptions o;
    o.atom_indices = idx.data();
    o.selected = idx.size();
    std::vector<double> selected(F), copied(F), Ds(F * F), Dc(F * F);
    maxtrace::rmsd_to_reference(Frames<double>::contiguous(tr.X.data(), F, N), tr.reference.data(), selected.data(),
                                o);
    // Runs with default options on the packed copy, so no index list is involved on this side.
    maxtrace::rmsd_to_reference(Frames<double>::contiguous(sub.data(), F, idx.size()), sub_ref.data(),
                                copied.data());
    maxtrace::rmsd_matrix(Frames<double>::contiguous(tr.X.data(), F, N), Ds.data(), o);
    maxtrace::rmsd_matrix(Frames<double>::contiguous(sub.data(), F, idx.size()), Dc.data());
    EXPECT_EQ(std::memcmp(selected.data(), copied.data(), F * sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(Ds.data(), Dc.data(), F * F * sizeof(double)), 0);
}

// X against another trajectory Y: entry (f, g) is accurate, and X against
// itself through the two-trajectory form has the one-trajectory accuracy.
TEST(Trajectory, MatrixOfTwoTrajectories) {
    Random g = test_random(360);
    const std::size_t F = 5, G = 7, N = 333;
    const Trajectory a = make_trajectory(g, F, N, 2.0, 0.3);
    // Drawn after a from the same generator, so b has a reference of its own and its frames are
    // not noisy copies of those in a.
    Trajectory b = make_trajectory(g, G, N, 2.0, 0.3);
    std::vector<double> D(F * G);
    maxtrace::rmsd_matrix(Frames<double>::contiguous(a.X.data(), F, N), Frames<double>::contiguous(b.X.data(), G, N),
                          D.data());
    for (std::size_t f = 0; f < F; ++f) {
        for (std::size_t h = 0; h < G; ++h) {
            const auto exact = kabsch(frame(a.X, N, f), frame(b.X, N, h), N);
            // Rows go with the first trajectory and columns with the second. Since 5 and 7 differ,
            // a result stored the other way round would land in the wrong places.
            EXPECT_TRUE(rmsd_accurate(D[f * G + h], exact)) << f << " " << h;
        }
    }
}

// Degenerate and faulty frames: one and two atoms, collinear frames, a NaN
// coordinate (NaN for that frame only, its moved coordinates NaN), zero
// weights (the atom counts for nothing), F = 0 (nothing read or written).
TEST(Trajectory, EdgeCases) {
    // The blocks below share this generator, so a change to the draws in one block alters the data
    // of those after it.
    Random g = test_random(370);
    // Collinear frames of 50 atoms on a line through the origin.
    {
        const std::size_t N = 50;
        std::vector<double> ref(3 * N), X(3 * N * 2);
        for (std::size_t k = 0; k < N; ++k) {
            const double s = g.uniform();
            for (std::size_t i = 0; i < 3; ++i) {
                ref[3 * k + i] = s * (1.0 + static_cast<double>(i));
                // The reference lies along (1, 2, 3). Frame 0 lies along (3, 2, 1) with a little
                // noise and a shift of 7, frame 1 exactly on the x axis.
                X[3 * k + i] = (s + 0.01 * g.uniform()) * (3.0 - static_cast<double>(i)) + 7.0;
                X[3 * N + 3 * k + i] = 2.0 * s * (i == 0 ? 1.0 : 0.0);
            }
        }
        double r[2];
        maxtrace::rmsd_to_reference(Frames<double>::contiguous(X.data(), 2, N), ref.data(), r);
        for (std::size_t f = 0; f < 2; ++f) {
            // Checks the rmsd and not the rotation: with a collinear reference a turn about its
            // line costs nothing, so the best R is not unique while the smallest rmsd is.
            EXPECT_TRUE(rmsd_accurate(r[f], kabsch(frame(X, N, f), ref.data(), N))) << f << " " << r[f];
        }
    }
    // One atom: at 0, and moved onto the reference's atom; two atoms.
    {
        const double ref[3] = {1, 2, 3}, X[6] = {5, 6, 7, -1, 0.5, 2};
        double r[2], moved[6], t[6];
        maxtrace::rmsd_to_reference(Frames<double>::contiguous(X, 2, 1), ref, r);
        EXPECT_EQ(r[0], 0.0);
        EXPECT_EQ(r[1], 0.0);
        maxtrace::superpose(Frames<double>::contiguous(X, 2, 1), ref, 1, MutableFrames<double>::contiguous(moved, 2, 1),
                            nullptr, t, nullptr);
        // Both frames have the single atom land on the same reference point, hence e % 3.
        for (int e = 0; e < 6; ++e) EXPECT_NEAR(moved[e], ref[e % 3], 1e-14);
        // The atoms are 1 apart in the reference and 2 apart in the frame. Centred and aligned
        // they sit at 0.5 and 1 from the middle, so each misses by 0.5 and the rmsd is 0.5.
        const double ref2[6] = {0, 0, 0, 1, 0, 0}, X2[6] = {3, 3, 3, 3, 5, 3};
        double r2;
        maxtrace::rmsd_to_reference(Frames<double>::contiguous(X2, 1, 2), ref2, &r2);
        EXPECT_TRUE(rmsd_accurate(r2, kabsch(X2, ref2, 2)));
    }
    // A NaN in frame 1 of 3, among the fitted atoms or not.
    {
        const std::size_t F = 3, N = 20;
        Trajectory tr = make_trajectory(g, F, N, 0.0, 0.1);
        // The y coordinate of atom 4 in frame 1, the second of the three frames, so that a clean
        // frame lies on either side of it.
        tr.X[3 * N + 3 * 4 + 1] = nan;
        std::vector<double> r(F), D(F * F), R(9 * F), t(3 * F), s(F), moved(3 * N * F);
        maxtrace::rmsd_to_reference(Frames<double>::contiguous(tr.X.data(), F, N), tr.reference.data(), r.data());
        EXPECT_TRUE(std::isnan(r[1]));
        EXPECT_FALSE(std::isnan(r[0]) || std::isnan(r[2]));
        maxtrace::rmsd_matrix(Frames<double>::contiguous(tr.X.data(), F, N), D.data());
        for (std::size_t f = 0; f < F; ++f) {
            // Row 1 and column 1 must be NaN, including the diagonal entry: a frame with a NaN is
            // not at distance 0 from itself. The other four entries must stay finite or at least
            // not NaN.
            for (std::size_t h = 0; h < F; ++h) EXPECT_EQ(std::isnan(D[f * F + h]), f == 1 || h == 1) << f << h;
        }
        maxtrace::superpose(Frames<double>::contiguous(tr.X.data(), F, N), tr.reference.data(), N,
                            MutableFrames<double>::contiguous(moved.data(), F, N), R.data(), t.data(), s.data());
        // Looks at the first value that belongs to frame 1 in each output. Atom 0 had finite
        // coordinates there, but it is moved by a NaN R and t and so becomes NaN as well.
        EXPECT_TRUE(std::isnan(s[1]) && std::isnan(R[9]) && std::isnan(t[3]) && std::isnan(moved[3 * N]));
        EXPECT_FALSE(std::isnan(s[0]) || std::isnan(moved[0]));
        // Not among the fitted atoms: the fit is finite, the NaN atom moves to NaN.
        std::vector<std::size_t> idx = {0, 1, 2, 3, 5, 6, 7};
        SuperposeOptions o;
        // The list leaves out atom 4, so the fit meets no NaN, though the atom is still moved with
        // the rest.
        o.atom_indices = idx.data();
        o.selected = idx.size();
        maxtrace::superpose(Frames<double>::contiguous(tr.X.data(), F, N), tr.reference.data(), N,
                            MutableFrames<double>::contiguous(moved.data(), F, N), R.data(), t.data(), s.data(), o);
        EXPECT_FALSE(std::isnan(s[1]));
        EXPECT_TRUE(std::isnan(moved[3 * N + 3 * 4 + 1]));
        EXPECT_FALSE(std::isnan(moved[3 * N]));
    }
    // Zero weights: the atom is as good as absent.
    {
        const std::size_t F = 4, N = 30;
        const Trajectory tr = make_trajectory(g, F, N, 1.0, 0.2);
        std::vector<double> w = random_weights(g, N);
        // Covers the first atom, one inside and the last, 29 = N - 1.
        w[0] = w[7] = w[29] = 0.0;
        std::vector<std::size_t> kept;
        std::vector<double> kept_w;
        for (std::size_t k = 0; k < N; ++k) {
            // Keeps both lists in step, because with a selection the weight at position m belongs
            // to the atom at position m.
            if (w[k] > 0) kept.push_back(k), kept_w.push_back(w[k]);
        }
        FitOptions o;
        o.weights = w.data();
        FitOptions ok;
        ok.weights = kept_w.data();
        ok.atom_indices = kept.data();
        ok.selected = kept.size();
        std::vector<double> r(F), rk(F);
        maxtrace::rmsd_to_reference(Frames<double>::contiguous(tr.X.data(), F, N), tr.reference.data(), r.data(), o);
        maxtrace::rmsd_to_reference(Frames<double>::contiguous(tr.X.data(), F, N), tr.reference.data(), rk.data(), ok);
        for (std::size_t f = 0; f < F; ++f) {
            EXPECT_TRUE(rmsd_accurate(r[f], kabsch(frame(tr.X, N, f), tr.reference.data(), N, w)));
            // Close but not bit-equal: leaving atoms out changes how the remaining terms are
            // grouped in the sums, and so possibly their rounding.
            EXPECT_NEAR(r[f], rk[f], 1e-14 * rk[f]);
        }
    }
    // F = 0: null pointers allowed, nothing written.
    EXPECT_NO_THROW(maxtrace::rmsd_to_reference(Frames<double>{}, nullptr, nullptr));
    EXPECT_NO_THROW(maxtrace::rmsd_matrix(Frames<float>{}, nullptr));
    EXPECT_NO_THROW(maxtrace::superpose(Frames<double>{}, nullptr, 0, MutableFrames<double>{}, nullptr, nullptr, nullptr));
}

// Argument errors throw std::invalid_argument before anything is written.
TEST(Trajectory, ArgumentErrorsWriteNothing) {
    const std::size_t F = 2, N = 4;
    // The 7.0 marks output that has not been touched; the inputs are set to small repeating values
    // just below.
    std::vector<double> X(3 * N * F, 1.0), ref(3 * N, 1.0), out(3 * N * F, 7.0);
    for (std::size_t e = 0; e < X.size(); ++e) X[e] = static_cast<double>(e % 5);
    for (std::size_t e = 0; e < ref.size(); ++e) ref[e] = static_cast<double>(e % 3);
    // Index 1 is valid and 4 = N is one past the end, so the second entry is what must be refused.
    const std::size_t bad_index[2] = {1, 4};
    // The weights 1, -1, 1, 1 still add up to 2, so checking the sum alone would miss the negative
    // one. All zeros leave nothing to divide by in the centroids, and a NaN fails ordinary
    // comparisons such as w < 0.
    const double negative[N] = {1, -1, 1, 1}, zeros[N] = {0, 0, 0, 0}, nan_w[N] = {1, nan, 1, 1};
    struct Case {
        const char* what;
        FitOptions o;
        std::size_t atoms;
        bool null_reference;
    };
    // A null index list with count 0 means all atoms, while a non-null list with count 0 is an
    // empty selection and an error. The two cases in the table that pass 0 differ in just this
    // pointer.
    auto with = [](const std::size_t* idx, std::size_t selected, const double* w) {
        FitOptions o;
        o.atom_indices = idx;
        o.selected = selected;
        o.weights = w;
        return o;
    };
    const Case cases[] = {
        {"an index out of range", with(bad_index, 2, nullptr), N, false},
        {"no atom selected", with(bad_index, 0, nullptr), N, false},
        {"a negative weight", with(nullptr, 0, negative), N, false},
        {"all weights zero", with(nullptr, 0, zeros), N, false},
        {"a NaN weight", with(nullptr, 0, nan_w), N, false},
        {"no atoms", with(nullptr, 0, nullptr), 0, false},
        {"a null reference", with(nullptr, 0, nullptr), N, true},
    };
    for (const Case& c : cases) {
        Frames<double> view = Frames<double>::contiguous(X.data(), F, c.atoms);
        std::vector<double> r(F, 7.0), D(F * F, 7.0);
        EXPECT_THROW(maxtrace::rmsd_to_reference(view, c.null_reference ? nullptr : ref.data(), r.data(), c.o),
                     std::invalid_argument)
            << c.what;
        // The matrix of a trajectory against itself takes no reference, so the case of a null
        // reference does not apply to it.
        if (!c.null_reference) {
            EXPECT_THROW(maxtrace::rmsd_matrix(view, D.data(), c.o), std::invalid_argument) << c.what;
        }
        SuperposeOptions so;
        // Copies the shared fit options into the base part, so the same faulty selection or
        // weights reach superpose.
        static_cast<FitOptions&>(so) = c.o;
        EXPECT_THROW(maxtrace::superpose(view, c.null_reference ? nullptr : ref.data(), N,
                                         MutableFrames<double>::contiguous(out.data(), F, c.atoms), nullptr, nullptr,
                                         r.data(), so),
                     std::invalid_argument)
            << c.what;
        // Checked after the calls have thrown. The series and superpose both got r as their rmsd
        // output, so it has to survive both.
        for (double x : r) EXPECT_EQ(x, 7.0) << c.what;
        for (double x : D) EXPECT_EQ(x, 7.0) << c.what;
        for (double x : out) EXPECT_EQ(x, 7.0) << c.what;
    }
    // Shapes that disagree.
    std::vector<double> D(F * F, 7.0);
    // The trajectories have 4 and 3 atoms per frame, so their atoms cannot be paired.
    EXPECT_THROW(maxtrace::rmsd_matrix(Frames<double>::contiguous(X.data(), F, N),
                                       Frames<double>::contiguous(X.data(), 1, N - 1), D.data()),
                 std::invalid_argument);
    EXPECT_THROW(maxtrace::superpose(Frames<double>::contiguous(X.data(), F, N), ref.data(), N - 1,
                                     MutableFrames<double>::contiguous(out.data(), F, N), nullptr, nullptr, nullptr),
                 std::invalid_argument);
    // The output view has room for one frame while the input has two.
    EXPECT_THROW(maxtrace::superpose(Frames<double>::contiguous(X.data(), F, N), ref.data(), N,
                                     MutableFrames<double>::contiguous(out.data(), 1, N), nullptr, nullptr, nullptr),
                 std::invalid_argument);
    for (double x : out) EXPECT_EQ(x, 7.0);
}

// In place: the frames' own memory as the output gives the bits of a
// separate output.
TEST(Trajectory, SuperposeInPlace) {
    Random g = test_random(380);
    const std::size_t F = 5, N = 77;
    const Trajectory tr = make_trajectory(g, F, N, 9.0, 0.2);
    std::vector<float> Xf = as_float(tr.X), apart(3 * N * F);
    std::vector<double> R1(9 * F), R2(9 * F);
    // Must run before the in-place call, which overwrites Xf, the input of both.
    maxtrace::superpose(Frames<float>::contiguous(Xf.data(), F, N), tr.reference.data(), N,
                        MutableFrames<float>::contiguous(apart.data(), F, N), R1.data(), nullptr, nullptr);
    maxtrace::superpose(Frames<float>::contiguous(Xf.data(), F, N), tr.reference.data(), N,
                        MutableFrames<float>::contiguous(Xf.data(), F, N), R2.data(), nullptr, nullptr);
    // After the second call Xf holds the moved coordinates. Equal bits mean that no frame was
    // fitted or moved from values already overwritten; comparing R1 with R2 checks the fit on its
    // own.
    EXPECT_EQ(std::memcmp(apart.data(), Xf.data(), apart.size() * sizeof(float)), 0);
    EXPECT_EQ(std::memcmp(R1.data(), R2.data(), R1.size() * sizeof(double)), 0);
}

}  // namespace

namespace {

// With a scale: the bits of align_similarity() on each frame, the frame
// moved by s R and t, and the scale recovered from a frame scaled by 2.
TEST(Trajectory, SuperposeWithScalingGivesTheBitsOfAlignSimilarity) {
    Random g = test_random(430);
    const std::size_t F = 4, N = 90;
    Trajectory tr = make_trajectory(g, F, N, 20.0, 0.05);
    // The loop stops at 3 * N, so the other frames stay as made. Taking off 20 first puts frame 0
    // near the origin instead of near 40.
    for (std::size_t e = 0; e < 3 * N; ++e) tr.X[e] = 2.0 * (tr.X[e] - 20.0);  // frame 0 twice as large
    std::vector<double> R(9 * F), t(3 * F), rmsd(F), scale(F), moved(3 * N * F);
    SuperposeOptions o;
    o.with_scaling = true;
    o.scale = scale.data();
    maxtrace::superpose(Frames<double>::contiguous(tr.X.data(), F, N), tr.reference.data(), N,
                        MutableFrames<double>::contiguous(moved.data(), F, N), R.data(), t.data(), rmsd.data(), o);
    for (std::size_t f = 0; f < F; ++f) {
        const maxtrace::Similarity a = maxtrace::align_similarity(frame(tr.X, N, f), tr.reference.data(), N);
        EXPECT_EQ(std::memcmp(a.R.data(), &R[9 * f], sizeof a.R), 0);
        EXPECT_EQ(std::memcmp(a.t.data(), &t[3 * f], sizeof a.t), 0);
        // Compared by value, so the scale and rmsd must be exactly equal, without a tolerance.
        EXPECT_EQ(a.scale, scale[f]);
        EXPECT_EQ(a.rmsd, rmsd[f]);
        for (std::size_t k = 0; k < N; ++k) {
            const double* x = &tr.X[3 * N * f + 3 * k];
            for (std::size_t i = 0; i < 3; ++i) {
                // The scale multiplies the entry of R before the coordinate does, and the sums run
                // left to right. Computing s * (R x) instead could round differently and break the
                // exact comparison.
                const double y = ((a.scale * a.R[i] * x[0] + a.scale * a.R[i + 3] * x[1]) + a.scale * a.R[i + 6] * x[2]) +
                                 a.t[i];
                EXPECT_EQ(moved[3 * N * f + 3 * k + i], y);
            }
        }
    }
    // Frame 0 is twice the size of the reference, so bringing it back takes a scale near 0.5. The
    // tolerance of 0.01 is there for the noise in the frame, which shifts the best scale slightly,
    // and not for rounding.
    EXPECT_NEAR(scale[0], 0.5, 0.01);
}

}  // namespace

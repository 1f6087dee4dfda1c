// The C interface of the trajectory routines: the bits of the C++ calls,
// and its return codes.
#include "maxtrace/trajectory.h"

#include "maxtrace/trajectory.hpp"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <Eigen/Geometry>
#include <cmath>
#include <cstring>
#include <vector>

#include "tests/support/random.hpp"

namespace {

// Each routine runs through both interfaces on the same arrays, and the outputs are compared as
// bytes: r, D, R, t from C++ against rc, Dc, Rc, tc from C. The buffers r and rc are reused, so
// each comparison must come before the next pair of calls.
TEST(TrajectoryC, GivesTheBitsOfTheCxxCallsAndItsCodes) {
    maxtrace_support::Random g = maxtrace_support::test_random(390);
    const std::size_t F = 6, N = 40;
    std::vector<double> X(3 * N * F), ref(3 * N), w(N);
    for (double& x : X) x = g.uniform();
    for (double& x : ref) x = g.uniform();
    for (double& x : w) x = 1.0 + g.unit();
    const std::vector<float> Xf(X.begin(), X.end());
    // Five atoms, the last being 39 = N - 1, the highest valid index. Weights go by position in
    // the selection, so w[m] belongs to atom idx[m] and the first five entries of w are the ones
    // that count.
    const size_t idx[5] = {0, 3, 9, 17, 39};
    maxtrace::FitOptions o;
    o.atom_indices = idx;
    o.selected = 5;
    o.weights = w.data();

    std::vector<double> r(F), rc(F), D(F * F), Dc(F * F);
    maxtrace::rmsd_to_reference(maxtrace::Frames<float>::contiguous(Xf.data(), F, N), ref.data(), r.data(), o);
    ASSERT_EQ(maxtrace_rmsd_to_reference_f(Xf.data(), F, N, ref.data(), w.data(), idx, 5, rc.data(), 2), MAXTRACE_OK);
    EXPECT_EQ(std::memcmp(r.data(), rc.data(), F * sizeof(double)), 0);
    maxtrace::rmsd_to_reference(maxtrace::Frames<double>::contiguous(X.data(), F, N), ref.data(), r.data());
    // Null weights and null indices with a count of 0 must equal the C++ call with default
    // options: all atoms, equal weights.
    ASSERT_EQ(maxtrace_rmsd_to_reference(X.data(), F, N, ref.data(), nullptr, nullptr, 0, rc.data(), 0), MAXTRACE_OK);
    EXPECT_EQ(std::memcmp(r.data(), rc.data(), F * sizeof(double)), 0);

    maxtrace::rmsd_matrix(maxtrace::Frames<double>::contiguous(X.data(), F, N), D.data(), o);
    // A null second trajectory with count 0 selects the matrix of X against itself, the
    // counterpart of the C++ overload with one Frames argument.
    ASSERT_EQ(maxtrace_rmsd_matrix(X.data(), F, nullptr, 0, N, w.data(), idx, 5, Dc.data(), 0), MAXTRACE_OK);
    EXPECT_EQ(std::memcmp(D.data(), Dc.data(), D.size() * sizeof(double)), 0);
    std::vector<double> D2(F * 2), D2c(F * 2);
    // The second trajectory is the first two frames of the same array, so the result is F by 2 and
    // goes through the overload for two trajectories.
    maxtrace::rmsd_matrix(maxtrace::Frames<float>::contiguous(Xf.data(), F, N),
                          maxtrace::Frames<float>::contiguous(Xf.data(), 2, N), D2.data());
    ASSERT_EQ(maxtrace_rmsd_matrix_f(Xf.data(), F, Xf.data(), 2, N, nullptr, nullptr, 0, D2c.data(), 1), MAXTRACE_OK);
    EXPECT_EQ(std::memcmp(D2.data(), D2c.data(), D2.size() * sizeof(double)), 0);

    std::vector<double> moved(3 * N * F), movedc(3 * N * F), R(9 * F), Rc(9 * F), t(3 * F), tc(3 * F);
    maxtrace::SuperposeOptions so;
    // Assigning through the base reference copies the selection and weights and leaves the members
    // that SuperposeOptions adds at their defaults.
    static_cast<maxtrace::FitOptions&>(so) = o;
    maxtrace::superpose(maxtrace::Frames<double>::contiguous(X.data(), F, N), ref.data(), N,
                        maxtrace::MutableFrames<double>::contiguous(moved.data(), F, N), R.data(), t.data(), r.data(),
                        so);
    // The null after idx is the reference's own index list. Without it idx serves both sides, as
    // in the C++ call, where reference_indices is not set.
    ASSERT_EQ(maxtrace_superpose(X.data(), F, N, ref.data(), N, w.data(), idx, nullptr, 5, movedc.data(), Rc.data(),
                                 tc.data(), rc.data(), 0),
              MAXTRACE_OK);
    EXPECT_EQ(std::memcmp(moved.data(), movedc.data(), moved.size() * sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(R.data(), Rc.data(), R.size() * sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(t.data(), tc.data(), t.size() * sizeof(double)), 0);
    std::vector<float> movedf(3 * N * F);
    ASSERT_EQ(maxtrace_superpose_f(Xf.data(), F, N, ref.data(), N, nullptr, nullptr, nullptr, 0, movedf.data(),
                                   nullptr, nullptr, nullptr, 0),
              MAXTRACE_OK);

    // Errors: nothing written.
    const size_t bad[1] = {N};
    // The first weight is -1 and the remaining ones are zero, since a short initializer list
    // zero-fills the array.
    const double negative_w[N] = {-1.0};
    std::vector<double> untouched(F, 5.0);
    EXPECT_EQ(maxtrace_rmsd_to_reference(X.data(), F, N, ref.data(), nullptr, bad, 1, untouched.data(), 0),
              MAXTRACE_ERROR_ARGUMENT);
    EXPECT_EQ(maxtrace_rmsd_to_reference(X.data(), F, N, ref.data(), negative_w, nullptr, 0, untouched.data(), 0),
              MAXTRACE_ERROR_ARGUMENT);
    EXPECT_EQ(maxtrace_rmsd_to_reference(nullptr, F, N, ref.data(), nullptr, nullptr, 0, untouched.data(), 0),
              MAXTRACE_ERROR_ARGUMENT);
    EXPECT_EQ(maxtrace_rmsd_to_reference(X.data(), F, 0, ref.data(), nullptr, nullptr, 0, untouched.data(), 0),
              MAXTRACE_ERROR_ARGUMENT);
    // Multiplying SIZE_MAX / 2 frames by 3 * 40 coordinates overflows size_t, so the count has to
    // be refused before X is read.
    EXPECT_EQ(maxtrace_rmsd_to_reference(X.data(), SIZE_MAX / 2, N, ref.data(), nullptr, nullptr, 0, untouched.data(),
                                         0),
              MAXTRACE_ERROR_ARGUMENT);
    EXPECT_EQ(maxtrace_rmsd_matrix(X.data(), F, nullptr, 0, N, nullptr, bad, 1, untouched.data(), 0),
              MAXTRACE_ERROR_ARGUMENT);
    EXPECT_EQ(maxtrace_superpose(X.data(), F, N, ref.data(), N - 1, nullptr, nullptr, nullptr, 0, movedc.data(),
                                 nullptr, nullptr, untouched.data(), 0),
              MAXTRACE_ERROR_ARGUMENT);
    // The refused calls above share this one buffer, so a write by any of them would show here.
    for (double x : untouched) EXPECT_EQ(x, 5.0);
    // With zero frames null pointers are accepted, whereas the null frames with F = 6 above are an
    // error.
    EXPECT_EQ(maxtrace_rmsd_to_reference(nullptr, 0, N, nullptr, nullptr, nullptr, 0, nullptr, 0), MAXTRACE_OK);
}

// The similarity: the bits of the C++ call with the scale, and each frame's
// R, s, t against Eigen's umeyama(P, Q, true), over frames scaled from 1e-3
// to 1e3 of the reference.
TEST(TrajectoryC, SimilarityGivesTheCxxBitsAndEigensUmeyama) {
    maxtrace_support::Random g = maxtrace_support::test_random(391);
    const std::size_t F = 7, N = 30;
    std::vector<double> X(3 * N * F), ref(3 * N);
    for (double& x : ref) x = g.uniform();
    const double scales[F] = {1e-3, 0.1, 0.5, 1.0, 2.0, 30.0, 1e3};
    for (std::size_t f = 0; f < F; ++f) {
        // Noise is scaled along with the frame, so the relative misfit is alike at each scale. The
        // fit maps the frame back onto the reference: frame 0, shrunk by 1e-3, should get a scale
        // near 1000.
        for (std::size_t k = 0; k < 3 * N; ++k) X[3 * N * f + k] = (ref[k] + 0.05 * g.uniform()) * scales[f] + 4.0;
    }
    const std::vector<float> Xf(X.begin(), X.end());
    std::vector<double> moved(X.size()), movedc(X.size()), R(9 * F), Rc(9 * F), t(3 * F), tc(3 * F), e(F), ec(F),
        s(F), sc(F);
    maxtrace::SuperposeOptions so;
    so.with_scaling = true;
    // In C++ the scales come back through a pointer in the options; the C function takes sc as an
    // argument of its own.
    so.scale = s.data();
    maxtrace::superpose(maxtrace::Frames<double>::contiguous(X.data(), F, N), ref.data(), N,
                        maxtrace::MutableFrames<double>::contiguous(moved.data(), F, N), R.data(), t.data(), e.data(),
                        so);
    ASSERT_EQ(maxtrace_superpose_similarity(X.data(), F, N, ref.data(), N, nullptr, nullptr, nullptr, 0, movedc.data(),
                                            Rc.data(), tc.data(), sc.data(), ec.data(), 2),
              MAXTRACE_OK);
    for (const auto& pair : {std::make_pair(&moved, &movedc), std::make_pair(&R, &Rc), std::make_pair(&t, &tc),
                             std::make_pair(&e, &ec), std::make_pair(&s, &sc)}) {
        EXPECT_EQ(std::memcmp(pair.first->data(), pair.second->data(), pair.first->size() * sizeof(double)), 0);
    }
    using Rows = Eigen::Matrix<double, Eigen::Dynamic, 3, Eigen::RowMajor>;
    const Eigen::Index n = static_cast<Eigen::Index>(N);
    for (std::size_t f = 0; f < F; ++f) {
        SCOPED_TRACE("frame " + std::to_string(f));
        // umeyama expects one point per column, hence the transposes of the row-wise maps.
        const Eigen::Matrix4d T = Eigen::umeyama(Eigen::Map<const Rows>(X.data() + 3 * N * f, n, 3).transpose().eval(),
                                                 Eigen::Map<const Rows>(ref.data(), n, 3).transpose().eval(), true);
        // The upper left block of T is s R, and a column of a rotation has length 1, so the length
        // of column 0 is s.
        const double scale = T.block<3, 3>(0, 0).col(0).norm();
        EXPECT_NEAR(sc[f], scale, 1e-11 * scale);
        for (int i = 0; i < 3; ++i) {
            // The 1 in the tolerance keeps it from vanishing when a component of the translation
            // is near zero.
            EXPECT_NEAR(tc[3 * f + i], T(i, 3), 1e-11 * (1 + std::fabs(T(i, 3))));
            // R and s are returned apart, with R column-major, so they are multiplied before the
            // comparison with T.
            for (int j = 0; j < 3; ++j) EXPECT_NEAR(Rc[9 * f + i + 3 * j] * sc[f], T(i, j), 1e-11 * scale);
        }
    }
    // float32 frames: the C++ bits too; the outputs may be left out; errors write nothing.
    std::vector<float> movedf(X.size()), movedfc(X.size());
    so.scale = s.data();
    // This call overwrites the scales of the double frames in s, and the C call below does the
    // same to sc, so the last comparison is between two float runs.
    maxtrace::superpose(maxtrace::Frames<float>::contiguous(Xf.data(), F, N), ref.data(), N,
                        maxtrace::MutableFrames<float>::contiguous(movedf.data(), F, N), nullptr, nullptr, nullptr,
                        so);
    ASSERT_EQ(maxtrace_superpose_similarity_f(Xf.data(), F, N, ref.data(), N, nullptr, nullptr, nullptr, 0,
                                              movedfc.data(), nullptr, nullptr, sc.data(), nullptr, 0),
              MAXTRACE_OK);
    EXPECT_EQ(std::memcmp(movedf.data(), movedfc.data(), movedf.size() * sizeof(float)), 0);
    EXPECT_EQ(std::memcmp(s.data(), sc.data(), F * sizeof(double)), 0);
    std::vector<double> untouched(F, 5.0);
    EXPECT_EQ(maxtrace_superpose_similarity(X.data(), F, N, ref.data(), N - 1, nullptr, nullptr, nullptr, 0,
                                            movedc.data(), nullptr, nullptr, untouched.data(), nullptr, 0),
              MAXTRACE_ERROR_ARGUMENT);
    EXPECT_EQ(untouched, std::vector<double>(F, 5.0));
}

}  // namespace

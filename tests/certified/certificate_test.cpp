// The certificate's rotation test (certified/certificate.cpp).
#include "certified/certificate.hpp"
#include "tests/support/checks.hpp"
#include "tests/support/compare.hpp"
#include "tests/support/random.hpp"

namespace {

using namespace maxtrace_support;

TEST(Certificate, AcceptsRotationsAndRejectsTheRest) {
    Random g = test_random(20);
    const Mat3 G = random_uniform_rotation(g);
    EXPECT_TRUE(maxtrace::detail::is_certified_rotation(G));
    EXPECT_TRUE(maxtrace::detail::is_certified_rotation(plus_noise(g, G, 1e-8)));
    EXPECT_FALSE(maxtrace::detail::is_certified_rotation(plus_noise(g, G, 1e-4)));
    EXPECT_FALSE(maxtrace::detail::is_certified_rotation(rows(1, 0, 0, 0, 1, 0, 0, 0, -1)));  // det -1
    EXPECT_FALSE(maxtrace::detail::is_certified_rotation(rows(1, 0, 0, 0, 1, 0, 0, 0, qnan)));
}

}  // namespace

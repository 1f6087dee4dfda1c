// The one pass over a frame that the trajectory routines make, written once
// for any four-lane type. Included by src/align/passes_portable.cpp and
// src/align/passes_avx2.cpp after the alignment passes (passes-inl.hpp),
// whose lane primitives and two-sum it uses, so that its portable and AVX2
// builds give the same bits.
//
// For points p_k, an origin o, points q_k and optional weights w_k, with
// d_k = p_k - o, it forms the thirteen sums
//
//     S[0..2]  = sum_k w_k d_k,
//     S[3..11] = sum_k w_k d_k(i) q_k(j) at 3 + i + 3j (column-major),
//     S[12]    = sum_k w_k ||d_k||^2.
//
// Point k goes to lane k mod 8 (two quads of consecutive points); each lane
// adds the terms of eight of its points plainly and enters that block's sum
// with a two-sum, whose error is kept apart; the lanes are combined in lane
// order at the end. The error of a sum is then about eps times the sum
// plus 8 eps times the sum of the terms' magnitudes, whatever n.
//
// (No include guard: included once per lane type.)

namespace moments {

constexpr std::size_t kSums = 13;
constexpr std::size_t kBlock = 8;  // groups of eight points added plainly per lane

/// Eight points: lanes 0..3 in lo, 4..7 in hi.
struct Oct {
    Quad lo, hi;
};
inline Oct operator+(const Oct& a, const Oct& b) { return Oct{a.lo + b.lo, a.hi + b.hi}; }
inline Oct operator-(const Oct& a, const Oct& b) { return Oct{a.lo - b.lo, a.hi - b.hi}; }
inline Oct operator*(const Oct& a, const Oct& b) { return Oct{a.lo * b.lo, a.hi * b.hi}; }
inline Oct& operator+=(Oct& a, const Oct& b) { return a = a + b; }
inline Oct splat8(double x) { return Oct{splat(x), splat(x)}; }

/// The terms of points k .. k + 7 of P and Q (all present) into x.
inline void group_terms(const double* P, const double* Q, const double* w, std::size_t k, const Oct o[3],
                        Oct x[kSums]) {
    Quad p_lo[3], p_hi[3], q_lo[3], q_hi[3];
    load_points(P, k, p_lo);
    load_points(P, k + 4, p_hi);
    load_points(Q, k, q_lo);
    load_points(Q, k + 4, q_hi);
    Oct d[3], q[3];
    for (int i = 0; i < 3; ++i) {
        d[i] = Oct{p_lo[i], p_hi[i]} - o[i];
        q[i] = Oct{q_lo[i], q_hi[i]};
    }
    Oct wd[3];
    if (w != nullptr) {
        const Oct wk{load4(w + k), load4(w + k + 4)};
        for (int i = 0; i < 3; ++i) wd[i] = wk * d[i];
    } else {
        for (int i = 0; i < 3; ++i) wd[i] = d[i];
    }
    for (int i = 0; i < 3; ++i) x[i] = wd[i];
    for (int j = 0; j < 3; ++j) {
        for (int i = 0; i < 3; ++i) x[3 + i + 3 * j] = wd[i] * q[j];
    }
    x[12] = (wd[0] * d[0] + wd[1] * d[1]) + wd[2] * d[2];
}

/// The thirteen sums of n points (see above) into S.
inline void frame_moments(const double* P, const double origin[3], const double* Q, const double* w,
                          std::size_t n, double S[kSums]) {
    Oct sum[kSums], carry[kSums];
    for (std::size_t e = 0; e < kSums; ++e) sum[e] = carry[e] = splat8(0.0);
    const Oct o[3] = {splat8(origin[0]), splat8(origin[1]), splat8(origin[2])};

    // One block: `groups` groups of eight points from P, Q, w at point k.
    auto add_block = [&](const double* Pb, const double* Qb, const double* wb, std::size_t k, std::size_t groups) {
        Oct block[kSums];
        group_terms(Pb, Qb, wb, k, o, block);
        for (std::size_t g = 1; g < groups; ++g) {
            Oct x[kSums];
            group_terms(Pb, Qb, wb, k + 8 * g, o, x);
            for (std::size_t e = 0; e < kSums; ++e) block[e] += x[e];
        }
        for (std::size_t e = 0; e < kSums; ++e) {
            two_sum_into(sum[e].lo, carry[e].lo, block[e].lo);
            two_sum_into(sum[e].hi, carry[e].hi, block[e].hi);
        }
    };

    constexpr std::size_t per_block = 8 * kBlock;
    std::size_t k = 0;
    for (; k + per_block <= n; k += per_block) add_block(P, Q, w, k, kBlock);
    if (k < n) {
        // The last points, copied into a block whose missing points lie on
        // the origin with zero weight and zero partner: their terms are
        // exactly zero.
        double Pt[3 * per_block], Qt[3 * per_block], wt[per_block];
        const std::size_t left = n - k;
        for (std::size_t m = 0; m < per_block; ++m) {
            for (std::size_t i = 0; i < 3; ++i) {
                Pt[3 * m + i] = m < left ? P[3 * (k + m) + i] : origin[i];
                Qt[3 * m + i] = m < left ? Q[3 * (k + m) + i] : 0.0;
            }
            wt[m] = w == nullptr ? 1.0 : (m < left ? w[k + m] : 0.0);
        }
        add_block(Pt, Qt, w == nullptr ? nullptr : wt, 0, (left + 7) / 8);
    }

    for (std::size_t e = 0; e < kSums; ++e) {
        double s = lane(sum[e].lo, 0);
        double c = lane(carry[e].lo, 0);
        for (int l = 1; l < 8; ++l) {
            two_sum_into(s, c, l < 4 ? lane(sum[e].lo, l) : lane(sum[e].hi, l - 4));
            c += l < 4 ? lane(carry[e].lo, l) : lane(carry[e].hi, l - 4);
        }
        S[e] = s + c;
    }
}

}  // namespace moments

// The passes of point-set alignment over the points, written once for any
// four-lane type. Included by passes_portable.cpp and simd/align_passes_avx2.cpp inside
// namespace maxtrace::detail::align_passes::MAXTRACE_ALIGN_LANES, after the
// definition there of
//
//   Quad                     four doubles, with +, -, * and += lane by lane
//   Quad splat(double)       the same value in every lane
//   Quad quad(a, b, c, d)    four values
//   double lane(Quad, int)   one lane
//   Quad load4(const double*)                 four consecutive doubles
//   void load_points(const double* X, k, Quad xyz[3])
//                            coordinates 0, 1, 2 of points k .. k + 3
//   Quad in_band(Quad x, Quad floor, Quad ceiling)
//                            each lane of x, or 0 where it lies outside
//                            [floor, ceiling)
//
// Every operation is the separately rounded operation of each lane, so
// every build gives the same bits.
//
// (No include guard: included once per lane type.)

/// Knuth's two-sum: s + x = t + e exactly with t = fl(s + x); e is added to
/// carry. No branch, so every lane takes the same path.
template <class T>
inline void two_sum_into(T& s, T& carry, T x) {
    const T t = s + x;
    const T x_part = t - s;
    // The brackets fix the order (no reassociation is allowed, see the flags).
    carry += (s - (t - x_part)) + (x - x_part);
    s = t;
}

/// `count` compensated sums of four lanes each.
template <std::size_t count>
struct CompensatedQuads {
    Quad sum[count];
    Quad carry[count];

    CompensatedQuads() {
        for (std::size_t e = 0; e < count; ++e) sum[e] = carry[e] = splat(0.0);
    }
    /// Sum e: the lanes added in lane order, each addition's error kept with
    /// the carries.
    double value(std::size_t e) const {
        double s = lane(sum[e], 0);
        double c = lane(carry[e], 0);
        for (int l = 1; l < 4; ++l) {
            two_sum_into(s, c, lane(sum[e], l));
            c += lane(carry[e], l);
        }
        return s + c;
    }
};

/// A block: quads_per_block quads of four points.
constexpr std::size_t quads_per_block = 4;
constexpr std::size_t points_per_block = 4 * quads_per_block;

/// The number of points present in a quad: Full (the constant 4) for the
/// quads of a full block, so that every test of it folds away, or an int.
using Full = std::integral_constant<int, 4>;

/// The coordinates of points k .. k + 3 of X, of which the first `present`
/// exist: the missing ones read as 0, and nothing past the array is read.
template <class Present>
inline void raw_points(const double* X, std::size_t k, Present present, Quad xyz[3]) {
    if (present == 4) {
        load_points(X, k, xyz);
        return;
    }
    for (int i = 0; i < 3; ++i) {
        double c[4] = {0.0, 0.0, 0.0, 0.0};
        for (int l = 0; l < present; ++l) c[l] = X[3 * (k + static_cast<std::size_t>(l)) + static_cast<std::size_t>(i)];
        xyz[i] = quad(c[0], c[1], c[2], c[3]);
    }
}

/// x with the lanes of missing points set to zero.
template <class Present>
inline Quad only_present(const Quad& x, Present present) {
    if (present == 4) return x;
    double c[4] = {0.0, 0.0, 0.0, 0.0};
    for (int l = 0; l < present; ++l) c[l] = lane(x, l);
    return quad(c[0], c[1], c[2], c[3]);
}

/// The scaled weights of points k .. k + 3 (zero for a missing one, and for
/// one outside the band).
template <class Present>
inline Quad weights_of(const Weights& w, std::size_t k, Present present) {
    const Quad raw = present == 4 ? load4(w.w + k) : [&] {
        double c[4] = {0.0, 0.0, 0.0, 0.0};
        for (int l = 0; l < present; ++l) c[l] = w.w[k + static_cast<std::size_t>(l)];
        return quad(c[0], c[1], c[2], c[3]);
    }();
    if (w.plain) return splat(w.scale) * raw;
    return in_band((splat(w.scale) * raw) * splat(w.further), splat(w.floor), splat(w.ceiling));
}

/// The shifted coordinates of a quad of points of a cloud.
template <bool scaled>
inline void shift(const Cloud& c, const Quad raw[3], Quad out[3]) {
    for (int i = 0; i < 3; ++i) out[i] = (scaled ? splat(c.scale) * raw[i] : raw[i]) - splat(c.first[i]);
}

/// sums[e] += the terms of every point, for `count` sums. terms(k, present,
/// p, q, x) writes into x[0..count) the terms of points k .. k + 3, whose raw
/// coordinates are p and q and of which only the first `present` exist; the
/// others' terms must be zero.
///
/// In each lane the four terms of a block are added plainly, in order, and
/// the block's sum enters the compensated sum: the error of a sum is then at
/// most about 4 eps times the sum of the terms' magnitudes (the rounding
/// every term already carries from its own products) plus eps times the
/// sum, independent of n, at a quarter of the cost of compensating every
/// addition.
template <bool full, std::size_t count, class Terms>
inline void add_block(const Points& pts, std::size_t k, int present_in_block, CompensatedQuads<count>& sums,
                      const Terms& terms) {
    // The terms of quad b of the block into out.
    auto quad_terms = [&](std::size_t b, Quad* out) {
        Quad p[3], q[3];
        const std::size_t kb = k + 4 * b;
        if (full) {
            raw_points(pts.P.X, kb, Full{}, p);
            raw_points(pts.Q.X, kb, Full{}, q);
            terms(kb, Full{}, p, q, out);
        } else {
            const int left = present_in_block - 4 * static_cast<int>(b);
            const int present = left >= 4 ? 4 : (left > 0 ? left : 0);
            raw_points(pts.P.X, kb, present, p);
            raw_points(pts.Q.X, kb, present, q);
            terms(kb, present, p, q, out);
        }
    };
    Quad block[count];
    quad_terms(0, block);
    for (std::size_t b = 1; b < quads_per_block; ++b) {
        Quad x[count];
        quad_terms(b, x);
        for (std::size_t e = 0; e < count; ++e) block[e] += x[e];
    }
    for (std::size_t e = 0; e < count; ++e) two_sum_into(sums.sum[e], sums.carry[e], block[e]);
}

template <std::size_t count, class Terms>
void sum_in_blocks(const Points& pts, CompensatedQuads<count>& sums, const Terms& terms) {
    std::size_t k = 0;
    for (; k + points_per_block <= pts.n; k += points_per_block) {
        add_block<true>(pts, k, static_cast<int>(points_per_block), sums, terms);
    }
    if (k < pts.n) add_block<false>(pts, k, static_cast<int>(pts.n - k), sums, terms);
}

/// The means of the shifted points and the weight total (weighted or not).
template <bool scaled, bool weighted>
void means(const Points& pts, Sums& s) {
    constexpr std::size_t count = weighted ? 7 : 6;
    CompensatedQuads<count> m;
    sum_in_blocks(pts, m, [&](std::size_t k, auto present, const Quad* p, const Quad* q, Quad* x) {
        Quad ps[3], qs[3];
        shift<scaled>(pts.P, p, ps);
        shift<scaled>(pts.Q, q, qs);
        if (weighted) {
            const Quad w = weights_of(pts.w, k, present);
            for (int i = 0; i < 3; ++i) {
                x[i] = w * only_present(ps[i], present);
                x[3 + i] = w * only_present(qs[i], present);
            }
            x[count - 1] = w;
        } else {
            for (int i = 0; i < 3; ++i) {
                x[i] = only_present(ps[i], present);
                x[3 + i] = only_present(qs[i], present);
            }
        }
    });
    s.total = weighted ? m.value(count - 1) : static_cast<double>(pts.n);
    for (std::size_t i = 0; i < 3; ++i) {
        s.mp[i] = m.value(i) / s.total;
        s.mq[i] = m.value(3 + i) / s.total;
    }
}

/// The centred coordinates of a quad of points (zero for missing points).
template <bool scaled, class Present>
inline void centre(const Cloud& c, const Vec3& m, const Quad raw[3], Present present, Quad out[3]) {
    shift<scaled>(c, raw, out);
    for (int i = 0; i < 3; ++i) out[i] = only_present(out[i] - splat(m[static_cast<std::size_t>(i)]), present);
}

/// H(i,j) = sum_k (w_k p'_k(i)) q'_k(j), column-major.
template <bool scaled, bool weighted>
void correlation(const Points& pts, Sums& s) {
    CompensatedQuads<9> h;
    sum_in_blocks(pts, h, [&](std::size_t k, auto present, const Quad* p, const Quad* q, Quad* x) {
        Quad pc[3], qc[3];
        centre<scaled>(pts.P, s.mp, p, present, pc);
        centre<scaled>(pts.Q, s.mq, q, present, qc);
        if (weighted) {
            const Quad w = weights_of(pts.w, k, present);
            for (int i = 0; i < 3; ++i) pc[i] = w * pc[i];
        }
        for (int j = 0; j < 3; ++j) {
            for (int i = 0; i < 3; ++i) x[i + 3 * j] = pc[i] * qc[j];
        }
    });
    for (std::size_t e = 0; e < 9; ++e) s.H[e] = h.value(e);
}

template <bool scaled, bool weighted>
double residuals(const Points& pts, const Sums& s, const Mat3& R, double to_common_p, double to_common_q) {
    CompensatedQuads<1> squares;
    sum_in_blocks(pts, squares, [&](std::size_t k, auto present, const Quad* p, const Quad* q, Quad* x) {
        Quad pc[3], qc[3];
        centre<scaled>(pts.P, s.mp, p, present, pc);
        centre<scaled>(pts.Q, s.mq, q, present, qc);
        if (scaled) {
            for (int i = 0; i < 3; ++i) {
                pc[i] = pc[i] * splat(to_common_p);
                qc[i] = qc[i] * splat(to_common_q);
            }
        }
        Quad r2 = splat(0.0);
        for (int i = 0; i < 3; ++i) {
            const Quad r = ((splat(R[static_cast<std::size_t>(i)]) * pc[0] + splat(R[static_cast<std::size_t>(i + 3)]) * pc[1]) +
                            splat(R[static_cast<std::size_t>(i + 6)]) * pc[2]) -
                           qc[i];
            r2 += r * r;
        }
        x[0] = weighted ? weights_of(pts.w, k, present) * r2 : r2;
    });
    return squares.value(0);
}

inline void centroids_and_correlation(const Points& pts, Sums& s) {
    if (pts.w.w != nullptr) {
        means<true, true>(pts, s);
        correlation<true, true>(pts, s);
    } else if (pts.scaled) {
        means<true, false>(pts, s);
        correlation<true, false>(pts, s);
    } else {
        means<false, false>(pts, s);
        correlation<false, false>(pts, s);
    }
}

inline void correlation_about_means(const Points& pts, Sums& s) { correlation<true, true>(pts, s); }

inline double residual_sum(const Points& pts, const Sums& s, const Mat3& R, double to_common_p,
                           double to_common_q) {
    if (pts.w.w != nullptr) return residuals<true, true>(pts, s, R, to_common_p, to_common_q);
    if (pts.scaled) return residuals<true, false>(pts, s, R, to_common_p, to_common_q);
    return residuals<false, false>(pts, s, R, to_common_p, to_common_q);
}

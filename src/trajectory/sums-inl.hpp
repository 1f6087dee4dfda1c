// The pass of src/trajectory/sums.hpp, written once; included inside a
// namespace of its own by each build (portable, AVX2, AVX-512), after
// <cstring>, <cstddef> and sums.hpp.
//
// (No include guard: included once per build.)

// Eight doubles are passed between these inline functions of one file by
// value; that the base target would pass them otherwise than AVX-512 does
// concerns no call across files.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wunknown-warning-option"
#pragma clang diagnostic ignored "-Wpsabi"
#elif defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

/// Eight lanes of doubles, and eight floats (GCC's vector extensions: each
/// operation is that of every lane, separately rounded).
typedef double Lanes __attribute__((vector_size(64)));
typedef float FloatLanes __attribute__((vector_size(32)));

inline Lanes load(const double* p) {
    Lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline Lanes load(const float* p) {
    FloatLanes v;
    std::memcpy(&v, p, sizeof v);
    return __builtin_convertvector(v, Lanes);
}

/// Knuth's two-sum: s + x = t + e exactly with t = fl(s + x); e goes to carry.
template <class T>
inline void two_sum_into(T& s, T& carry, const T& x) {
    const T t = s + x;
    const T x_part = t - s;
    carry += (s - (t - x_part)) + (x - x_part);
    s = t;
}

// A row: eight points, 24 elements, three vectors. The five sums of a
// vector r of a row: d q0, d q1, d q2, d, d d (weighted), at 5r + m.
constexpr std::size_t kRowsPerBlock = 16;

template <bool weighted, class T>
inline void add_row(const T* P, const Partner& q, std::size_t e, const Lanes o[3], Lanes x[15], bool first) {
    for (std::size_t r = 0; r < 3; ++r) {
        const std::size_t at = e + 8 * r;
        const Lanes d = load(P + at) - o[r];
        const Lanes wd = weighted ? load(q.w3 + at) * d : d;
        const Lanes t[5] = {wd * load(q.q0 + at), wd * load(q.q1 + at), wd * load(q.q2 + at), wd, wd * d};
        for (std::size_t m = 0; m < 5; ++m) {
            if (first) {
                x[5 * r + m] = t[m];
            } else {
                x[5 * r + m] += t[m];
            }
        }
    }
}

template <bool weighted, class T>
inline void sums_of(const T* P, const double origin[3], const Partner& q, std::size_t n, Sums& out) {
    Lanes o[3];
    for (std::size_t r = 0; r < 3; ++r) {
        for (std::size_t l = 0; l < 8; ++l) o[r][l] = origin[(8 * r + l) % 3];
    }
    Lanes sum[15], carry[15];
    for (std::size_t s = 0; s < 15; ++s) sum[s] = carry[s] = Lanes{} ;

    auto block = [&](const T* Pb, const Partner& qb, std::size_t e0, std::size_t rows) {
        Lanes x[15];
        add_row<weighted>(Pb, qb, e0, o, x, true);
        for (std::size_t row = 1; row < rows; ++row) add_row<weighted>(Pb, qb, e0 + 24 * row, o, x, false);
        for (std::size_t s = 0; s < 15; ++s) two_sum_into(sum[s], carry[s], x[s]);
    };

    const std::size_t rows = n / 8;
    std::size_t row = 0;
    for (; row + kRowsPerBlock <= rows; row += kRowsPerBlock) block(P, q, 24 * row, kRowsPerBlock);
    if (row < rows) block(P, q, 24 * row, rows - row);
    if (n % 8 != 0) {
        // The last points, in a row whose missing points lie on the origin
        // (a float origin is a float coordinate, exact) with zero partner
        // and weight: their terms are exactly zero.
        const std::size_t e0 = 24 * rows, left = 3 * n - e0;
        T Pt[24];
        double q0[24], q1[24], q2[24], w3[24];
        for (std::size_t e = 0; e < 24; ++e) {
            const bool present = e < left;
            Pt[e] = present ? P[e0 + e] : static_cast<T>(origin[e % 3]);
            q0[e] = present ? q.q0[e0 + e] : 0.0;
            q1[e] = present ? q.q1[e0 + e] : 0.0;
            q2[e] = present ? q.q2[e0 + e] : 0.0;
            w3[e] = present && weighted ? q.w3[e0 + e] : 0.0;
        }
        const Partner qt{q0, q1, q2, w3};
        block(Pt, qt, 0, 1);
    }

    // Lane e of vector r holds element 8r + e, coordinate (8r + e) mod 3;
    // the lanes of each coordinate are combined in increasing order.
    double total[5][3];
    for (std::size_t m = 0; m < 5; ++m) {
        for (std::size_t c = 0; c < 3; ++c) {
            double s = 0.0, k = 0.0;
            bool first = true;
            for (std::size_t e = c; e < 24; e += 3) {
                const std::size_t r = e / 8, l = e % 8;
                if (first) {
                    s = sum[5 * r + m][l];
                    k = carry[5 * r + m][l];
                    first = false;
                } else {
                    two_sum_into(s, k, sum[5 * r + m][l]);
                    k += carry[5 * r + m][l];
                }
            }
            total[m][c] = s + k;
        }
    }
    for (std::size_t c = 0; c < 3; ++c) {
        out.d[c] = total[3][c];
        for (std::size_t m = 0; m < 3; ++m) out.dq[c + 3 * ((c + m) % 3)] = total[m][c];
    }
    out.dd = (total[4][0] + total[4][1]) + total[4][2];
}

template <class T>
inline void frame_sums_here(const T* P, const double origin[3], const Partner& q, std::size_t n, Sums& out) {
    if (q.w3 != nullptr) {
        sums_of<true>(P, origin, q, n, out);
    } else {
        sums_of<false>(P, origin, q, n, out);
    }
}

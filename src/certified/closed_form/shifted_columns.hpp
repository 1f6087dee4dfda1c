// Internal: the cross-product procedure that eigvec and eigves share.
//
// For a symmetric M and an eigenvalue lambda, the columns b1, b2, b3 of
// B = M - lambda*I are orthogonal to every eigenvector of lambda:
//  - rank 2 (simple eigenvalue): the cross product of two independent columns
//    lies along the eigenvector; the longest candidate is the best conditioned;
//  - rank 1 (double eigenvalue): every column is a multiple of one vector u and
//    the eigenspace is the plane orthogonal to u;
//  - rank 0 (triple eigenvalue): every vector is an eigenvector.
// The procedure works on the columns of B (not its rows): for matrices that are
// symmetric only within the tolerance, that choice is part of the result.
#ifndef MAXTRACE_SPECIFIED_CLOSED_FORM_SHIFTED_COLUMNS_HPP
#define MAXTRACE_SPECIFIED_CLOSED_FORM_SHIFTED_COLUMNS_HPP

#include <array>

#include "certified/closed_form/vec3.hpp"

namespace maxtrace {
namespace detail {

/// The columns of B = M - lambda*I, which of them count (have an entry that
/// passes the trigger test) and how many do.
struct ShiftedColumns {
    std::array<Vec3, 3> b;
    std::array<bool, 3> counts;
    int n;
};

inline ShiftedColumns shift_columns(const Mat3& M, double lambda, double tol, double ntol) {
    ShiftedColumns s{};
    for (int j = 0; j < 3; ++j) {
        for (int i = 0; i < 3; ++i) s.b[j][i] = M[i + 3 * j];
        s.b[j][j] = M[j + 3 * j] - lambda;
    }
    s.n = 0;
    for (int j = 0; j < 3; ++j) {
        const Vec3& c = s.b[j];
        s.counts[j] = significant(c[0], tol, ntol) || significant(c[1], tol, ntol) ||
                      significant(c[2], tol, ntol);
        if (s.counts[j]) ++s.n;
    }
    return s;
}

/// Index of the largest of three lengths: the search starts below any length
/// (-10) and replaces its best unless best >= length, so the lowest index wins
/// ties and a not-a-number is taken and then displaced by any later length.
inline int longest_of(const std::array<double, 3>& len, double& best) {
    best = -10.0;
    int m = 0;
    for (int k = 0; k < 3; ++k) {
        if (!(best >= len[k])) {
            best = len[k];
            m = k;
        }
    }
    return m;
}

/// Unit vector along a cross product of columns, for two or three counting
/// columns. Returns false when no cross product is usable (the caller then
/// takes its rank-one fallback).
inline bool cross_product_vector(const ShiftedColumns& s, Vec3& v, double tol, double ntol) {
    const std::array<Vec3, 3>& b = s.b;
    if (s.n == 2) {
        // The one column that does not count selects the pair.
        const Vec3 x = !s.counts[2] ? cross(b[0], b[1]) : !s.counts[0] ? cross(b[1], b[2]) : cross(b[2], b[0]);
        if (negligible(x, tol, ntol)) return false;
        const double len = length(x);
        if (len < tol) return false;
        v = divided(x, len);
        return true;
    }
    // Three counting columns: the candidates in cyclic order.
    const std::array<Vec3, 3> x{cross(b[0], b[1]), cross(b[1], b[2]), cross(b[2], b[0])};
    std::array<double, 3> len{0.0, 0.0, 0.0};
    bool any_kept = false;
    bool any_long = false;
    for (int k = 0; k < 3; ++k) {
        if (negligible(x[k], tol, ntol)) continue;
        any_kept = true;
        len[k] = length(x[k]);
        if (len[k] >= tol) any_long = true;
    }
    if (!any_kept || !any_long) return false;
    double best;
    const int m = longest_of(len, best);
    v = divided(x[m], len[m]);
    return true;
}

/// The longest counting column of B, normalised. Columns that do not count
/// take part with length 0. Returns false when the longest is shorter than tol.
inline bool longest_column_direction(const ShiftedColumns& s, Vec3& u, double tol) {
    std::array<double, 3> len{0.0, 0.0, 0.0};
    for (int j = 0; j < 3; ++j)
        if (s.counts[j]) len[j] = length(s.b[j]);
    double best;
    const int m = longest_of(len, best);
    if (best < tol) return false;
    u = divided(s.b[m], best);
    return true;
}

/// Unit vector orthogonal to u: (u x h)/|u x h| with h the auxiliary vector.
/// Returns false when u x h is shorter than tol (only for a u far from unit).
inline bool orthogonal_direction(const Vec3& u, Vec3& w, double tol) {
    const Vec3 x = cross(u, auxiliary(u));
    const double len = length(x);
    if (len < tol) return false;
    w = divided(x, len);
    return true;
}

}  // namespace detail
}  // namespace maxtrace

#endif  // MAXTRACE_SPECIFIED_CLOSED_FORM_SHIFTED_COLUMNS_HPP

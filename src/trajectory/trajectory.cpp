// Trajectory routines over the alignment machinery.
//
// The series and the matrix take the short way where it is accurate. With
// the reference centred once (q'_k, weighted sum s_q, which is zero but for
// rounding) and the frame taken relative to its first fitted atom,
// d_k = p_k - p_0 (exact for a frame far from the origin: p_k and p_0 lie
// within a factor two of each other), one pass gives
//
//     S_d = sum w d,   S_dq = sum w d q'^T,   S_dd = sum w ||d||^2,
//
// and with m = S_d / W the centred quantities follow exactly in arithmetic:
//
//     H   = sum w (d - m)(q' - s_q/W)^T = S_dq - m s_q^T,
//     G_p = sum w ||d - m||^2           = S_dd - m . S_d,
//     G_q = sum w ||q' - s_q/W||^2      = sum w ||q'||^2 - s_q . s_q / W.
//
// The least sum of squares is G_p + G_q - 2 max_R trace(R H), with the
// maximiser R = optimal_rotation(H) (the rotations of a block of frames
// found together by the batch routine). That difference cancels when the fit
// is good: its rounding is some tens of eps times G_p + G_q. Where it falls
// below 2^-9 (G_p + G_q), an rmsd below about a sixteenth of the clouds'
// radius of gyration, or where anything is not finite or outside the range
// where no term can overflow or underflow, the frame is aligned by align()
// itself and its residuals are summed instead, so that every rmsd is
// accurate to about 1e-13 relative or 1e-15 times the radius of gyration,
// and a frame identical to the reference gives 0.
//
// superpose() uses align() for every frame (gathered into double
// precision), so its R, t and rmsd are align's bits.
#include "common/arithmetic_guard.hpp"

#include "maxtrace/trajectory.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "align/passes.hpp"
#include "common/fp_environment.hpp"
#include "frontend/thread_pool.hpp"
#include "common/power_of_two_scaling.hpp"
#include "exact/optimal_rotation.hpp"
#include "maxtrace/align.hpp"
#include "maxtrace/batch.hpp"
#include "trajectory/sums.hpp"

namespace maxtrace {
namespace {

namespace ts = detail::trajectory_sums;

constexpr double quiet_nan = std::numeric_limits<double>::quiet_NaN();

/// The short formula is trusted where the least sum of squares is at least
/// this fraction of G_p + G_q.
constexpr double kCancellationLimit = 0x1p-9;
/// ... and where G_p + G_q lies in this range, far from overflow and from
/// the underflow of any term that matters.
constexpr double kLowestSquares = 0x1p-800;
constexpr double kHighestSquares = 0x1p800;
/// Rotations found together, one batch call per block of frames or pairs.
constexpr std::size_t kRotationBlock = 64;
/// Points of work worth a thread: the short way costs a few nanoseconds a point.
constexpr std::size_t kMinPointsPerThread = 4 * detail::kMinAlignPointsPerThread;


/// A partner cloud of n points prepared for the pass: its coordinate
/// planes, padded with zeros to a multiple of eight points.
struct PartnerCloud {
    std::vector<double> planes;
    std::size_t stride = 0;

    void assign(const double* Q, std::size_t n) {
        stride = ts::padded(n);
        planes.assign(3 * stride, 0.0);
        write_planes(Q, n, planes.data());
    }
    /// The planes of Q (n rows) into out (3 * padded(n) doubles).
    static void write_planes(const double* Q, std::size_t n, double* out) {
        const std::size_t m = ts::padded(n);
        for (std::size_t k = 0; k < m; ++k) {
            for (std::size_t i = 0; i < 3; ++i) out[i * m + k] = k < n ? Q[3 * k + i] : 0.0;
        }
    }
    ts::Partner partner(const double* w) const {
        return {planes.data(), planes.data() + stride, planes.data() + 2 * stride, w};
    }
};

/// The fitted atoms: indices into the frame, or all of them.
struct Selection {
    const std::size_t* indices;
    std::size_t n;
    std::size_t at(std::size_t m) const { return indices ? indices[m] : m; }
};

/// Fitted atoms of frame f of X into buffer (3n doubles, rows), widened.
/// Returns the rows to read: the frame itself when it is already so laid out.
template <class T>
const double* gather(const Frames<T>& X, std::size_t f, const Selection& sel, double* buffer) {
    const T* base = X.data + static_cast<std::ptrdiff_t>(f) * X.frame_stride;
    if (sel.indices == nullptr && X.atom_stride == 3 && X.coordinate_stride == 1) {
        if (std::is_same<T, double>::value) return reinterpret_cast<const double*>(base);
        for (std::size_t e = 0; e < 3 * sel.n; ++e) buffer[e] = static_cast<double>(base[e]);
        return buffer;
    }
    for (std::size_t m = 0; m < sel.n; ++m) {
        const T* atom = base + static_cast<std::ptrdiff_t>(sel.at(m)) * X.atom_stride;
        for (std::size_t i = 0; i < 3; ++i) {
            buffer[3 * m + i] = static_cast<double>(atom[static_cast<std::ptrdiff_t>(i) * X.coordinate_stride]);
        }
    }
    return buffer;
}

/// The weights the short way uses: the caller's times the power of two that
/// brings the largest into [1, 2) (exact; only ratios matter), and their
/// compensated total. `usable` is false where a positive weight lies below
/// 2^-200 of the largest (products with it could underflow): every frame is
/// then aligned.
struct ScaledWeights {
    std::vector<double> w;   // empty: equal weights
    std::vector<double> padded;  // the weights with zeros to a multiple of eight, for the pass
    double total = 0.0;
    bool usable = true;

    const double* for_pass() const { return padded.empty() ? nullptr : padded.data(); }
};

ScaledWeights scale_weights(const double* w, std::size_t n) {
    ScaledWeights s;
    if (w == nullptr) {
        s.total = static_cast<double>(n);
        return s;
    }
    const double largest = *std::max_element(w, w + n);
    const double scale = detail::power_of_two(std::min(detail::exponent_into_binade(largest, 0), 1023));
    s.w.resize(n);
    double sum = 0.0, carry = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
        s.w[k] = w[k] * scale;
        if (s.w[k] > 0.0 && s.w[k] < 0x1p-200) s.usable = false;
        const double t = sum + s.w[k];
        const double part = t - sum;
        carry += (sum - (t - part)) + (s.w[k] - part);
        sum = t;
    }
    s.total = sum + carry;
    s.padded.assign(ts::padded(n), 0.0);
    std::copy(s.w.begin(), s.w.end(), s.padded.begin());
    return s;
}

/// Throws std::invalid_argument (message starting with `where`) unless the
/// weights are what align() accepts for n points: align() itself judges
/// them, on the reference's fitted atoms against themselves.
void check_weights(const char* where, const double* fitted_reference, const double* w, std::size_t n) {
    if (w == nullptr) return;
    try {
        (void)align(fitted_reference, fitted_reference, n, w);
    } catch (const std::invalid_argument& e) {
        throw std::invalid_argument(std::string(where) + e.what());
    }
}

template <class T>
void check_frames(const char* where, const Frames<T>& X, const char* name) {
    if (X.atoms == 0) throw std::invalid_argument(std::string(where) + name + " has no atoms");
    if (X.count > 0 && X.data == nullptr) throw std::invalid_argument(std::string(where) + name + " is null");
}

Selection selection_of(const char* where, const std::size_t* indices, std::size_t selected, std::size_t atoms,
                       const char* name) {
    if (indices == nullptr) return {nullptr, atoms};
    if (selected == 0) throw std::invalid_argument(std::string(where) + "no atoms selected");
    for (std::size_t m = 0; m < selected; ++m) {
        if (indices[m] >= atoms) {
            throw std::invalid_argument(std::string(where) + name + " index " + std::to_string(m) + " is " +
                                        std::to_string(indices[m]) + ", not below " + std::to_string(atoms));
        }
    }
    return {indices, selected};
}

/// The sums of squares about the centroids, and the test of the short way.
/// `H` (column-major) and `R` its optimal rotation; returns the rmsd, or
/// NaN where the frame must be aligned instead.
double short_rmsd(const Mat3& H, const double* R, double G_p, double G_q, double total) {
    double lambda = 0.0;
    for (std::size_t j = 0; j < 3; ++j) {
        for (std::size_t i = 0; i < 3; ++i) lambda += R[i + 3 * j] * H[j + 3 * i];
    }
    const double G = G_p + G_q;
    const double squares = G - 2.0 * lambda;
    if (!(G >= kLowestSquares && G <= kHighestSquares && squares >= kCancellationLimit * G)) return quiet_nan;
    return std::sqrt(squares / total);
}

/// Whether two clouds of n points are the same numbers (then the least
/// rmsd is exactly 0, which align() with weights, whose H is not symmetric
/// to the bit, would miss by a rounding).
bool same_points(const double* P, const double* Q, std::size_t n) {
    for (std::size_t e = 0; e < 3 * n; ++e) {
        if (!(P[e] == Q[e])) return false;
    }
    return true;
}

/// The rmsd of one frame by align(), or 0 for the reference itself.
double aligned_rmsd(const double* P, const double* Q, const double* w, std::size_t n, detail::Target target) {
    if (same_points(P, Q, n)) return 0.0;
    double R[9], t[3], r;
    detail::align_one_on(P, Q, w, n, R, t, &r, target);
    return r;
}

/// A cloud centred once: q'_k = (q_k - q_0) - m (rows), its weighted sum s
/// and its sum of squares about its centroid.
struct Centred {
    double s[3];
    double G;
};

Centred centre_into(detail::Target path, const double* Q, const ScaledWeights& sw, std::size_t n, double* out,
                    PartnerCloud& turned) {
    // The mean first (the partner is any cloud; its sums go unused).
    turned.assign(Q, n);
    ts::Sums S;
    const double origin[3] = {Q[0], Q[1], Q[2]};
    ts::frame_sums(path, Q, origin, turned.partner(sw.for_pass()), n, S);
    const double m[3] = {S.d[0] / sw.total, S.d[1] / sw.total, S.d[2] / sw.total};
    for (std::size_t k = 0; k < n; ++k) {
        for (std::size_t i = 0; i < 3; ++i) out[3 * k + i] = (Q[3 * k + i] - origin[i]) - m[i];
    }
    turned.assign(out, n);
    const double zero[3] = {0.0, 0.0, 0.0};
    ts::frame_sums(path, out, zero, turned.partner(sw.for_pass()), n, S);
    Centred c;
    for (std::size_t i = 0; i < 3; ++i) c.s[i] = S.d[i];
    c.G = S.dd - ((c.s[0] * c.s[0] + c.s[1] * c.s[1]) + c.s[2] * c.s[2]) / sw.total;
    return c;
}

/// Runs body(begin, end) over [0, n) on threads; an allocation failure
/// inside a range is thrown here afterwards.
template <class Body>
void run(std::size_t n, unsigned threads, std::size_t min_per_thread, const Body& body) {
    std::atomic<bool> out_of_memory{false};
    detail::parallel_for(n, threads, min_per_thread, [&](std::size_t begin, std::size_t end) noexcept {
        const detail::DefaultArithmetic range_arithmetic;
        try {
            body(begin, end);
        } catch (...) {
            out_of_memory = true;
        }
    });
    if (out_of_memory) throw std::bad_alloc();
}

std::size_t min_items(std::size_t points_each) {
    return std::max<std::size_t>(1, kMinPointsPerThread / std::max<std::size_t>(points_each, 1));
}

template <class T>
void rmsd_series(const Frames<T>& X, const double* reference, double* rmsd, const FitOptions& o) {
    constexpr const char* where = "maxtrace::rmsd_to_reference: ";
    if (X.count == 0) return;
    const detail::DefaultArithmetic default_arithmetic;
    check_frames(where, X, "X");
    if (reference == nullptr || rmsd == nullptr) throw std::invalid_argument(std::string(where) + "a null pointer");
    const Selection sel = selection_of(where, o.atom_indices, o.selected, X.atoms, "atom");
    const std::size_t n = sel.n;
    std::vector<double> fitted_reference(3 * n);
    for (std::size_t m = 0; m < n; ++m) {
        for (std::size_t i = 0; i < 3; ++i) fitted_reference[3 * m + i] = reference[3 * sel.at(m) + i];
    }
    check_weights(where, fitted_reference.data(), o.weights, n);

    const detail::Target target = detail::Target::automatic;
    const detail::Target path = ts::best_path();
    const ScaledWeights sw = scale_weights(o.weights, n);
    std::vector<double> qc(3 * n);
    PartnerCloud turned;
    const Centred ref = centre_into(path, fitted_reference.data(), sw, n, qc.data(), turned);
    const ts::Partner partner = turned.partner(sw.for_pass());
    const bool short_way = sw.usable && std::isfinite(ref.G);
    // Frames laid out as rows, all atoms fitted, are read as they are.
    const bool direct = sel.indices == nullptr && X.atom_stride == 3 && X.coordinate_stride == 1;

    run(X.count, o.threads, min_items(n), [&](std::size_t begin, std::size_t end) {
        // Scratch, left uninitialised (every entry is written before it is
        // read): a frame gathered into rows, and the pass's running sums of a
        // block of frames, 64-byte aligned.
        const std::unique_ptr<double[]> buffer(new double[3 * n]);
        const std::size_t block = std::min(kRotationBlock, end - begin);
        const std::unique_ptr<unsigned char[]> space(new unsigned char[block * ts::kStateBytes + 64]);
        void* workspace = space.get() + (64 - reinterpret_cast<std::uintptr_t>(space.get()) % 64) % 64;
        Mat3 H[kRotationBlock];
        Mat3 R[kRotationBlock];
        double G_p[kRotationBlock];
        for (std::size_t f0 = begin; f0 < end; f0 += kRotationBlock) {
            const std::size_t count = std::min(kRotationBlock, end - f0);
            if (short_way) {
                ts::Sums sums[kRotationBlock];
                if (direct) {
                    // The block's frames together, the reference read from the cache.
                    const T* frames[kRotationBlock];
                    double origins[3 * kRotationBlock];
                    for (std::size_t b = 0; b < count; ++b) {
                        frames[b] = X.data + static_cast<std::ptrdiff_t>(f0 + b) * X.frame_stride;
                        for (std::size_t i = 0; i < 3; ++i) origins[3 * b + i] = static_cast<double>(frames[b][i]);
                    }
                    ts::block_sums(path, frames, origins, count, partner, n, sums, workspace);
                } else {
                    for (std::size_t b = 0; b < count; ++b) {
                        const double* P = gather(X, f0 + b, sel, buffer.get());
                        ts::frame_sums(path, P, P, partner, n, sums[b]);
                    }
                }
                for (std::size_t b = 0; b < count; ++b) {
                    const ts::Sums& S = sums[b];
                    const double m[3] = {S.d[0] / sw.total, S.d[1] / sw.total, S.d[2] / sw.total};
                    for (std::size_t j = 0; j < 3; ++j) {
                        for (std::size_t i = 0; i < 3; ++i) H[b][i + 3 * j] = S.dq[i + 3 * j] - m[i] * ref.s[j];
                    }
                    G_p[b] = S.dd - ((m[0] * S.d[0] + m[1] * S.d[1]) + m[2] * S.d[2]);
                }
                optimal_rotation_batch(H[0].data(), R[0].data(), count, 1);
            }
            for (std::size_t b = 0; b < count; ++b) {
                double r = short_way ? short_rmsd(H[b], R[b].data(), G_p[b], ref.G, sw.total) : quiet_nan;
                if (!(r == r)) {
                    const double* P = gather(X, f0 + b, sel, buffer.get());
                    r = aligned_rmsd(P, fitted_reference.data(), o.weights, n, target);
                }
                rmsd[f0 + b] = r;
            }
        }
    });
}

/// Frames centred once for the matrix: each frame's centred fitted atoms as
/// rows (3n doubles) and as padded planes (3 padded(n)), and its centred sums.
template <class T>
void centre_frames(detail::Target path, const Frames<T>& X, const Selection& sel, const ScaledWeights& sw,
                   unsigned threads, std::vector<double>& C, std::vector<Centred>& c) {
    const std::size_t n = sel.n;
    const std::size_t each = 3 * n + 3 * ts::padded(n);
    C.resize(each * X.count);
    c.resize(X.count);
    run(X.count, threads, min_items(2 * n), [&](std::size_t begin, std::size_t end) {
        std::vector<double> buffer(3 * n);
        PartnerCloud turned;
        for (std::size_t f = begin; f < end; ++f) {
            const double* P = gather(X, f, sel, buffer.data());
            double* out = C.data() + each * f;
            c[f] = centre_into(path, P, sw, n, out, turned);
            std::copy(turned.planes.begin(), turned.planes.end(), out + 3 * n);
        }
    });
}

/// The matrix of X against Y (Y == nullptr: against itself, each pair once).
template <class T>
void matrix(const Frames<T>& X, const Frames<T>* Y, double* D, const FitOptions& o) {
    constexpr const char* where = "maxtrace::rmsd_matrix: ";
    const Frames<T>& Z = Y ? *Y : X;
    if (X.count == 0 || Z.count == 0) return;
    const detail::DefaultArithmetic default_arithmetic;
    check_frames(where, X, "X");
    if (Y) {
        check_frames(where, *Y, "Y");
        if (Y->atoms != X.atoms) {
            throw std::invalid_argument(std::string(where) + "X has " + std::to_string(X.atoms) + " atoms, Y " +
                                        std::to_string(Y->atoms));
        }
    }
    if (D == nullptr) throw std::invalid_argument(std::string(where) + "a null pointer");
    const Selection sel = selection_of(where, o.atom_indices, o.selected, X.atoms, "atom");
    const std::size_t n = sel.n;
    {
        std::vector<double> first(3 * n);
        check_weights(where, gather(Z, 0, sel, first.data()), o.weights, n);
    }
    const detail::Target target = detail::Target::automatic;
    const detail::Target path = ts::best_path();
    const ScaledWeights sw = scale_weights(o.weights, n);
    std::vector<double> CX, CY;
    std::vector<Centred> cX, cY;
    if (sw.usable) {
        centre_frames(path, X, sel, sw, o.threads, CX, cX);
        if (Y) centre_frames(path, *Y, sel, sw, o.threads, CY, cY);
    }
    const std::vector<double>& CZ = Y ? CY : CX;
    const std::vector<Centred>& cZ = Y ? cY : cX;

    // Pairs: all (f, g) with Y, else f < g, numbered row by row.
    const std::size_t F = X.count, G = Z.count;
    const std::size_t pairs = Y ? F * G : F * (F - 1) / 2;
    auto pair_at = [&](std::size_t p, std::size_t& f, std::size_t& g) {
        if (Y) {
            f = p / G;
            g = p % G;
            return;
        }
        f = 0;
        while (p >= F - 1 - f) {
            p -= F - 1 - f;
            ++f;
        }
        g = f + 1 + p;
    };
    if (!Y) {
        for (std::size_t f = 0; f < F; ++f) {
            const bool finite = sw.usable ? std::isfinite(cX[f].G) : true;
            D[f * F + f] = finite ? 0.0 : quiet_nan;
        }
    }
    run(pairs, o.threads, min_items(n), [&](std::size_t begin, std::size_t end) {
        std::vector<double> bp(3 * n), bq(3 * n);
        Mat3 H[kRotationBlock];
        Mat3 R[kRotationBlock];
        std::size_t fs[kRotationBlock], gs[kRotationBlock];
        std::size_t f, g;
        pair_at(begin, f, g);
        for (std::size_t p0 = begin; p0 < end; p0 += kRotationBlock) {
            const std::size_t count = std::min(kRotationBlock, end - p0);
            for (std::size_t b = 0; b < count; ++b) {
                fs[b] = f;
                gs[b] = g;
                if (Y) {
                    if (++g == G) g = 0, ++f;
                } else if (++g == F) {
                    ++f;
                    g = f + 1;
                }
            }
            if (sw.usable) {
                const double zero[3] = {0.0, 0.0, 0.0};
                for (std::size_t b = 0; b < count; ++b) {
                    ts::Sums S;
                    const std::size_t each = 3 * n + 3 * ts::padded(n), m = ts::padded(n);
                    const double* q = CZ.data() + each * gs[b] + 3 * n;
                    const ts::Partner partner{q, q + m, q + 2 * m, sw.for_pass()};
                    ts::frame_sums(path, CX.data() + each * fs[b], zero, partner, n, S);
                    const double* sp = cX[fs[b]].s;
                    const double* sq = cZ[gs[b]].s;
                    for (std::size_t j = 0; j < 3; ++j) {
                        for (std::size_t i = 0; i < 3; ++i) {
                            H[b][i + 3 * j] = S.dq[i + 3 * j] - (sp[i] * sq[j]) / sw.total;
                        }
                    }
                }
                optimal_rotation_batch(H[0].data(), R[0].data(), count, 1);
            }
            for (std::size_t b = 0; b < count; ++b) {
                double r = sw.usable ? short_rmsd(H[b], R[b].data(), cX[fs[b]].G, cZ[gs[b]].G, sw.total) : quiet_nan;
                if (!(r == r)) {
                    const double* P = gather(X, fs[b], sel, bp.data());
                    const double* Q = gather(Z, gs[b], sel, bq.data());
                    r = aligned_rmsd(P, Q, o.weights, n, target);
                }
                D[fs[b] * G + gs[b]] = r;
                if (!Y) D[gs[b] * F + fs[b]] = r;
            }
        }
    });
}

template <class T>
void superpose_frames(const Frames<T>& X, const double* reference, std::size_t reference_atoms,
                      const MutableFrames<T>& out, double* R, double* t, double* rmsd, const SuperposeOptions& o) {
    constexpr const char* where = "maxtrace::superpose: ";
    if (X.count == 0) return;
    const detail::DefaultArithmetic default_arithmetic;
    check_frames(where, X, "X");
    if (reference_atoms == 0) throw std::invalid_argument(std::string(where) + "the reference has no atoms");
    if (reference == nullptr || out.data == nullptr) throw std::invalid_argument(std::string(where) + "a null pointer");
    if (out.count != X.count || out.atoms != X.atoms) {
        throw std::invalid_argument(std::string(where) + "out must have the frames and atoms of X");
    }
    const std::size_t* fitted = o.atom_indices;
    const std::size_t* matched = o.reference_indices ? o.reference_indices : o.atom_indices;
    const std::size_t selected =
        (fitted || matched) ? o.selected : X.atoms;
    if (!fitted && selected != X.atoms) {
        throw std::invalid_argument(std::string(where) + std::to_string(selected) +
                                    " reference atoms selected for " + std::to_string(X.atoms) + " atoms");
    }
    if (!matched && selected != reference_atoms) {
        throw std::invalid_argument(std::string(where) + "frames of " + std::to_string(selected) +
                                    " fitted atoms and a reference of " + std::to_string(reference_atoms));
    }
    const Selection sel = selection_of(where, fitted, selected, X.atoms, "atom");
    const Selection ref_sel = selection_of(where, matched, selected, reference_atoms, "reference");
    const std::size_t n = sel.n;
    std::vector<double> fitted_reference(3 * n);
    for (std::size_t m = 0; m < n; ++m) {
        for (std::size_t i = 0; i < 3; ++i) fitted_reference[3 * m + i] = reference[3 * ref_sel.at(m) + i];
    }
    check_weights(where, fitted_reference.data(), o.weights, n);
    const detail::Target target = detail::Target::automatic;

    run(X.count, o.threads, min_items(n + X.atoms), [&](std::size_t begin, std::size_t end) {
        std::vector<double> buffer(3 * n);
        for (std::size_t f = begin; f < end; ++f) {
            const double* P = gather(X, f, sel, buffer.data());
            double Rf[9], tf[3], r, s = 1.0;
            detail::align_one_on(P, fitted_reference.data(), o.weights, n, Rf, tf, &r, target,
                                 o.with_scaling ? &s : nullptr);
            // The map applied: R, or s R entry by entry.
            double M[9];
            for (std::size_t e = 0; e < 9; ++e) M[e] = o.with_scaling ? s * Rf[e] : Rf[e];
            const T* from = X.data + static_cast<std::ptrdiff_t>(f) * X.frame_stride;
            T* to = out.data + static_cast<std::ptrdiff_t>(f) * out.frame_stride;
            for (std::size_t k = 0; k < X.atoms; ++k) {
                const T* a = from + static_cast<std::ptrdiff_t>(k) * X.atom_stride;
                const double x[3] = {static_cast<double>(a[0]), static_cast<double>(a[X.coordinate_stride]),
                                     static_cast<double>(a[2 * X.coordinate_stride])};
                T* b = to + static_cast<std::ptrdiff_t>(k) * out.atom_stride;
                for (std::size_t i = 0; i < 3; ++i) {
                    const double y = ((M[i] * x[0] + M[i + 3] * x[1]) + M[i + 6] * x[2]) + tf[i];
                    b[static_cast<std::ptrdiff_t>(i) * out.coordinate_stride] = static_cast<T>(y);
                }
            }
            if (R) std::copy(Rf, Rf + 9, R + 9 * f);
            if (t) std::copy(tf, tf + 3, t + 3 * f);
            if (rmsd) rmsd[f] = r;
            if (o.with_scaling && o.scale) o.scale[f] = s;
        }
    });
}

}  // namespace

void rmsd_to_reference(const Frames<float>& X, const double* reference, double* rmsd, const FitOptions& options) {
    rmsd_series(X, reference, rmsd, options);
}
void rmsd_to_reference(const Frames<double>& X, const double* reference, double* rmsd, const FitOptions& options) {
    rmsd_series(X, reference, rmsd, options);
}
void rmsd_matrix(const Frames<float>& X, double* D, const FitOptions& options) {
    matrix<float>(X, nullptr, D, options);
}
void rmsd_matrix(const Frames<double>& X, double* D, const FitOptions& options) {
    matrix<double>(X, nullptr, D, options);
}
void rmsd_matrix(const Frames<float>& X, const Frames<float>& Y, double* D, const FitOptions& options) {
    matrix(X, &Y, D, options);
}
void rmsd_matrix(const Frames<double>& X, const Frames<double>& Y, double* D, const FitOptions& options) {
    matrix(X, &Y, D, options);
}
void superpose(const Frames<float>& X, const double* reference, std::size_t reference_atoms,
               const MutableFrames<float>& out, double* R, double* t, double* rmsd, const SuperposeOptions& options) {
    superpose_frames(X, reference, reference_atoms, out, R, t, rmsd, options);
}
void superpose(const Frames<double>& X, const double* reference, std::size_t reference_atoms,
               const MutableFrames<double>& out, double* R, double* t, double* rmsd,
               const SuperposeOptions& options) {
    superpose_frames(X, reference, reference_atoms, out, R, t, rmsd, options);
}

}  // namespace maxtrace

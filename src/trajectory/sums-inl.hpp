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

/// Eight lanes of doubles (GCC's vector extensions: each operation is that
/// of every lane, separately rounded), for the lanes' final combination.
typedef double Lanes __attribute__((vector_size(64)));

/// The lanes a build works on at a time: MAXTRACE_TRAJECTORY_WIDTH (8, 4 or
/// 2), set by the including file. Lane l of a sum takes the points k with
/// k mod 8 = l whatever the width; a narrower build takes the lanes of a row
/// in groups (l in [w g, w g + w)), which changes no lane's operations.
constexpr std::size_t kWidth = MAXTRACE_TRAJECTORY_WIDTH;
typedef double Vec __attribute__((vector_size(8 * kWidth)));
typedef float FloatVec __attribute__((vector_size(4 * kWidth)));

template <class V, class T>
inline V load_as(const T* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

/// Knuth's two-sum: s + x = t + e exactly with t = fl(s + x); e goes to carry.
template <class T>
inline void two_sum_into(T& s, T& carry, const T& x) {
    const T t = s + x;
    const T x_part = t - s;
    carry += (s - (t - x_part)) + (x - x_part);
    s = t;
}

/// x, y and z of kWidth points stored as rows (x0 y0 z0 x1 ...), from three
/// vectors of kWidth elements by shuffles.
template <class V>
inline void split_points(const V& a, const V& b, const V& c, V& x, V& y, V& z) {
#if MAXTRACE_TRAJECTORY_WIDTH == 8
    const V tx = __builtin_shufflevector(a, b, 0, 3, 6, 9, 12, 15, 0, 0);
    const V ty = __builtin_shufflevector(a, b, 1, 4, 7, 10, 13, 0, 0, 0);
    const V tz = __builtin_shufflevector(a, b, 2, 5, 8, 11, 14, 0, 0, 0);
    x = __builtin_shufflevector(tx, c, 0, 1, 2, 3, 4, 5, 10, 13);
    y = __builtin_shufflevector(ty, c, 0, 1, 2, 3, 4, 8, 11, 14);
    z = __builtin_shufflevector(tz, c, 0, 1, 2, 3, 4, 9, 12, 15);
#elif MAXTRACE_TRAJECTORY_WIDTH == 4
    // a = x0 y0 z0 x1, b = y1 z1 x2 y2, c = z2 x3 y3 z3.
    const V tx = __builtin_shufflevector(a, b, 0, 3, 6, 0);
    const V ty = __builtin_shufflevector(a, b, 1, 4, 7, 0);
    const V tz = __builtin_shufflevector(a, b, 2, 5, 0, 0);
    x = __builtin_shufflevector(tx, c, 0, 1, 2, 5);
    y = __builtin_shufflevector(ty, c, 0, 1, 2, 6);
    z = __builtin_shufflevector(tz, c, 0, 1, 4, 7);
#else
    // a = x0 y0, b = z0 x1, c = y1 z1.
    x = __builtin_shufflevector(a, b, 0, 3);
    y = __builtin_shufflevector(a, c, 1, 2);
    z = __builtin_shufflevector(b, c, 0, 3);
#endif
}

inline void load_points(const double* P, Vec& x, Vec& y, Vec& z) {
    split_points(load_as<Vec>(P), load_as<Vec>(P + kWidth), load_as<Vec>(P + 2 * kWidth), x, y, z);
}
inline void load_points(const float* P, Vec& x, Vec& y, Vec& z) {
    FloatVec fx, fy, fz;
    split_points(load_as<FloatVec>(P), load_as<FloatVec>(P + kWidth), load_as<FloatVec>(P + 2 * kWidth), fx, fy,
                 fz);
    x = __builtin_convertvector(fx, Vec);
    y = __builtin_convertvector(fy, Vec);
    z = __builtin_convertvector(fz, Vec);
}

/// The 13 sums' terms: w d (3), w d(i) q(j) at 3 + i + 3j (9), w ||d||^2.
constexpr std::size_t kCount = 13;
constexpr std::size_t kRowsPerBlock = 16;
/// How far ahead (in elements) the frame is prefetched: a row is 24.
constexpr std::size_t kPrefetch = 1024;

/// The terms of points k .. k + kWidth - 1 into x (first: assigned, else added).
template <bool weighted, class T>
inline void add_points(const T* P, const Partner& q, std::size_t k, const Vec o[3], Vec x[kCount], bool first) {
    Vec d[3];
    // The frame streams from memory: ask for the lines some rows ahead (an
    // address only: nothing is read there, past the end or not).
    const std::uintptr_t ahead = reinterpret_cast<std::uintptr_t>(P + 3 * k) + kPrefetch * sizeof(T);
    for (std::uintptr_t line = 0; line < 3 * kWidth * sizeof(T); line += 64) {
        __builtin_prefetch(reinterpret_cast<const void*>(ahead + line), 0, 0);
    }
    load_points(P + 3 * k, d[0], d[1], d[2]);
    for (std::size_t i = 0; i < 3; ++i) d[i] = d[i] - o[i];
    Vec wd[3];
    if (weighted) {
        const Vec w = load_as<Vec>(q.w + k);
        for (std::size_t i = 0; i < 3; ++i) wd[i] = w * d[i];
    } else {
        for (std::size_t i = 0; i < 3; ++i) wd[i] = d[i];
    }
    const Vec qq[3] = {load_as<Vec>(q.x + k), load_as<Vec>(q.y + k), load_as<Vec>(q.z + k)};
    Vec t[kCount];
    for (std::size_t i = 0; i < 3; ++i) t[i] = wd[i];
    for (std::size_t j = 0; j < 3; ++j) {
        for (std::size_t i = 0; i < 3; ++i) t[3 + i + 3 * j] = wd[i] * qq[j];
    }
    t[12] = (wd[0] * d[0] + wd[1] * d[1]) + wd[2] * d[2];
    for (std::size_t m = 0; m < kCount; ++m) {
        if (first) {
            x[m] = t[m];
        } else {
            x[m] += t[m];
        }
    }
}

/// v[l][k] := v[k][l] for eight vectors of eight.
inline void transpose(Lanes v[8]) {
    Lanes t[8], u[8];
    for (int p = 0; p < 8; p += 2) {
        t[p] = __builtin_shufflevector(v[p], v[p + 1], 0, 8, 2, 10, 4, 12, 6, 14);
        t[p + 1] = __builtin_shufflevector(v[p], v[p + 1], 1, 9, 3, 11, 5, 13, 7, 15);
    }
    for (int p = 0; p < 8; p += 4) {
        for (int h = 0; h < 2; ++h) {
            u[p + h] = __builtin_shufflevector(t[p + h], t[p + h + 2], 0, 1, 8, 9, 4, 5, 12, 13);
            u[p + h + 2] = __builtin_shufflevector(t[p + h], t[p + h + 2], 2, 3, 10, 11, 6, 7, 14, 15);
        }
    }
    for (int h = 0; h < 4; ++h) {
        v[h] = __builtin_shufflevector(u[h], u[h + 4], 0, 1, 2, 3, 8, 9, 10, 11);
        v[h + 4] = __builtin_shufflevector(u[h], u[h + 4], 4, 5, 6, 7, 12, 13, 14, 15);
    }
}

/// The running sums of one frame: a sum and a carry per lane (eight lanes,
/// in memory), and the origin.
struct alignas(64) State {
    double sum[kCount][8];
    double carry[kCount][8];
    double origin[3];
};
static_assert(sizeof(State) == kStateBytes, "the workspace of a block of frames");

inline void start(State& st, const double origin[3]) {
    for (std::size_t i = 0; i < 3; ++i) st.origin[i] = origin[i];
    for (std::size_t m = 0; m < kCount; ++m) {
        for (std::size_t l = 0; l < 8; ++l) st.sum[m][l] = st.carry[m][l] = 0.0;
    }
}

/// One block of `rows` rows from point k into the running sums, a group of
/// kWidth lanes at a time.
template <bool weighted, class T>
inline void add_block(State& st, const T* P, const Partner& q, std::size_t k, std::size_t rows) {
    const Vec o[3] = {Vec{} + st.origin[0], Vec{} + st.origin[1], Vec{} + st.origin[2]};
    for (std::size_t g = 0; g < 8; g += kWidth) {
        Vec x[kCount];
        add_points<weighted>(P, q, k + g, o, x, true);
        for (std::size_t row = 1; row < rows; ++row) add_points<weighted>(P, q, k + 8 * row + g, o, x, false);
        for (std::size_t m = 0; m < kCount; ++m) {
            Vec s = load_as<Vec>(&st.sum[m][g]);
            Vec c = load_as<Vec>(&st.carry[m][g]);
            two_sum_into(s, c, x[m]);
            std::memcpy(&st.sum[m][g], &s, sizeof s);
            std::memcpy(&st.carry[m][g], &c, sizeof c);
        }
    }
}

/// Rows [begin, end) of the n / 8 full rows, begin a multiple of the block:
/// whole blocks, then (only where end is the last row) the shorter last one.
template <bool weighted, class T>
inline void add_rows(State& st, const T* P, const Partner& q, std::size_t begin, std::size_t end) {
    std::size_t row = begin;
    for (; row + kRowsPerBlock <= end; row += kRowsPerBlock) add_block<weighted>(st, P, q, 8 * row, kRowsPerBlock);
    if (row < end) add_block<weighted>(st, P, q, 8 * row, end - row);
}

/// The points after the full rows, and the sums.
template <bool weighted, class T>
inline void finish(State& st, const T* P, const Partner& q, std::size_t n, Sums& out) {
    const std::size_t rows = n / 8;
    if (n % 8 != 0) {
        // The last points, in a row whose missing points lie on the origin
        // (a float origin is a float coordinate, exact); the partner and the
        // weights are padded with zeros: their terms are exactly zero.
        const std::size_t k = 8 * rows, left = 3 * (n - k);
        T Pt[24];
        for (std::size_t e = 0; e < 24; ++e) Pt[e] = e < left ? P[3 * k + e] : static_cast<T>(st.origin[e % 3]);
        const Partner qt{q.x + k, q.y + k, q.z + k, weighted ? q.w + k : nullptr};
        add_block<weighted>(st, Pt, qt, 0, 1);
    }
    // The lanes of each sum in lane order, eight sums a vector: the sums
    // and the carries transposed, so that lane l of every sum is one vector.
    double total[16];
    for (std::size_t g = 0; g < 2; ++g) {
        Lanes s8[8], c8[8];
        for (std::size_t m = 0; m < 8; ++m) {
            const std::size_t at = 8 * g + m;
            s8[m] = Lanes{};
            c8[m] = Lanes{};
            if (at < kCount) {
                std::memcpy(&s8[m], st.sum[at], sizeof(Lanes));
                std::memcpy(&c8[m], st.carry[at], sizeof(Lanes));
            }
        }
        transpose(s8);
        transpose(c8);
        Lanes s = s8[0], c = c8[0];
        for (std::size_t l = 1; l < 8; ++l) {
            two_sum_into(s, c, s8[l]);
            c += c8[l];
        }
        const Lanes t = s + c;
        for (std::size_t m = 0; m < 8; ++m) total[8 * g + m] = t[m];
    }
    for (std::size_t i = 0; i < 3; ++i) out.d[i] = total[i];
    for (std::size_t e = 0; e < 9; ++e) out.dq[e] = total[3 + e];
    out.dd = total[12];
}

template <bool weighted, class T>
inline void sums_of(const T* P, const double origin[3], const Partner& q, std::size_t n, Sums& out) {
    State st;
    start(st, origin);
    add_rows<weighted>(st, P, q, 0, n / 8);
    finish<weighted>(st, P, q, n, out);
}

/// The sums of `count` frames against one partner, the same bits as one
/// frame at a time: the rows are taken a chunk at a time for every frame,
/// so that the partner's chunk is read from the cache.
template <bool weighted, class T>
inline void block_sums_of(const T* const* P, const double* origins, std::size_t count, const Partner& q,
                          std::size_t n, Sums* out, State* states) {
    constexpr std::size_t chunk = 16 * kRowsPerBlock;  // 2048 points: the partner's 48 KB, from L2
    const std::size_t rows = n / 8;
    for (std::size_t b = 0; b < count; ++b) start(states[b], origins + 3 * b);
    for (std::size_t begin = 0; begin < rows; begin += chunk) {
        const std::size_t end = begin + chunk < rows ? begin + chunk : rows;
        for (std::size_t b = 0; b < count; ++b) add_rows<weighted>(states[b], P[b], q, begin, end);
    }
    for (std::size_t b = 0; b < count; ++b) finish<weighted>(states[b], P[b], q, n, out[b]);
}

template <class T>
inline void frame_sums_here(const T* P, const double origin[3], const Partner& q, std::size_t n, Sums& out) {
    if (q.w != nullptr) {
        sums_of<true>(P, origin, q, n, out);
    } else {
        sums_of<false>(P, origin, q, n, out);
    }
}

template <class T>
inline void block_sums_here(const T* const* P, const double* origins, std::size_t count, const Partner& q,
                            std::size_t n, Sums* out, void* workspace) {
    State* states = static_cast<State*>(workspace);
    if (q.w != nullptr) {
        block_sums_of<true>(P, origins, count, q, n, out, states);
    } else {
        block_sums_of<false>(P, origins, count, q, n, out, states);
    }
}

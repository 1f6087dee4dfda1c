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

/// The 24-element shuffles of a row: x, y and z of eight points stored as
/// rows (x0 y0 z0 x1 ...), taken from three vectors by two shuffles each.
template <class V>
inline void split_row(const V& a, const V& b, const V& c, V& x, V& y, V& z) {
    const V tx = __builtin_shufflevector(a, b, 0, 3, 6, 9, 12, 15, 0, 0);
    const V ty = __builtin_shufflevector(a, b, 1, 4, 7, 10, 13, 0, 0, 0);
    const V tz = __builtin_shufflevector(a, b, 2, 5, 8, 11, 14, 0, 0, 0);
    x = __builtin_shufflevector(tx, c, 0, 1, 2, 3, 4, 5, 10, 13);
    y = __builtin_shufflevector(ty, c, 0, 1, 2, 3, 4, 8, 11, 14);
    z = __builtin_shufflevector(tz, c, 0, 1, 2, 3, 4, 9, 12, 15);
}

inline void load_row(const double* P, Lanes& x, Lanes& y, Lanes& z) {
    split_row(load(P), load(P + 8), load(P + 16), x, y, z);
}
inline void load_row(const float* P, Lanes& x, Lanes& y, Lanes& z) {
    FloatLanes a, b, c, fx, fy, fz;
    std::memcpy(&a, P, sizeof a);
    std::memcpy(&b, P + 8, sizeof b);
    std::memcpy(&c, P + 16, sizeof c);
    split_row(a, b, c, fx, fy, fz);
    x = __builtin_convertvector(fx, Lanes);
    y = __builtin_convertvector(fy, Lanes);
    z = __builtin_convertvector(fz, Lanes);
}

/// The 13 sums' terms: w d (3), w d(i) q(j) at 3 + i + 3j (9), w ||d||^2.
constexpr std::size_t kCount = 13;
/// How far ahead (in elements) the frame is prefetched: a row is 24.
constexpr std::size_t kPrefetch = 1024;
constexpr std::size_t kRowsPerBlock = 16;

/// The terms of the row of points k .. k + 7 into x (first: assigned, else added).
template <bool weighted, class T>
inline void add_row(const T* P, const Partner& q, std::size_t k, const Lanes o[3], Lanes x[kCount], bool first) {
    Lanes d[3];
    // The frame streams from memory: ask for the lines of a row some rows
    // ahead (an address only: nothing is read there, past the end or not).
    const std::uintptr_t ahead = reinterpret_cast<std::uintptr_t>(P + 3 * k) + kPrefetch * sizeof(T);
    for (std::uintptr_t line = 0; line < 24 * sizeof(T); line += 64) {
        __builtin_prefetch(reinterpret_cast<const void*>(ahead + line), 0, 0);
    }
    load_row(P + 3 * k, d[0], d[1], d[2]);
    for (std::size_t i = 0; i < 3; ++i) d[i] = d[i] - o[i];
    Lanes wd[3];
    if (weighted) {
        const Lanes w = load(q.w + k);
        for (std::size_t i = 0; i < 3; ++i) wd[i] = w * d[i];
    } else {
        for (std::size_t i = 0; i < 3; ++i) wd[i] = d[i];
    }
    const Lanes qq[3] = {load(q.x + k), load(q.y + k), load(q.z + k)};
    Lanes t[kCount];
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

/// The running sums of one frame: a sum and a carry per lane, and the
/// origin laid out as the rows are.
struct State {
    Lanes sum[kCount], carry[kCount];
    Lanes o[3];
};
static_assert(sizeof(State) == kStateBytes, "the workspace of a block of frames");

inline void start(State& st, const double origin[3]) {
    for (std::size_t i = 0; i < 3; ++i) st.o[i] = Lanes{} + origin[i];
    for (std::size_t m = 0; m < kCount; ++m) st.sum[m] = st.carry[m] = Lanes{};
}

/// One block of `rows` rows from element e0 into the running sums.
template <bool weighted, class T>
inline void add_block(State& st, const T* P, const Partner& q, std::size_t k, std::size_t rows) {
    Lanes x[kCount];
    add_row<weighted>(P, q, k, st.o, x, true);
    for (std::size_t row = 1; row < rows; ++row) add_row<weighted>(P, q, k + 8 * row, st.o, x, false);
    for (std::size_t m = 0; m < kCount; ++m) two_sum_into(st.sum[m], st.carry[m], x[m]);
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
        for (std::size_t e = 0; e < 24; ++e) Pt[e] = e < left ? P[3 * k + e] : static_cast<T>(st.o[e % 3][0]);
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
            s8[m] = at < kCount ? st.sum[at] : Lanes{};
            c8[m] = at < kCount ? st.carry[at] : Lanes{};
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

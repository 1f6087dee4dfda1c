// The compiled part of the Python package: the library's routines as NumPy
// generalised ufuncs.
//
// Each ufunc's inner loop receives the operands as NumPy hands them (a base
// pointer and byte strides for the stack and for each core dimension, in any
// layout, at any address) and passes them on unchanged to the library's
// stack entry points (maxtrace/batch.hpp, maxtrace/align.hpp), which read
// and write them where they lie, over the library's threads. Broadcasting,
// out=, axes=, dtype casting, copies of inputs that overlap outputs and
// __array_ufunc__ dispatch are NumPy's own.
//
// Interrupts: a long stack is solved in rounds, and between rounds the
// library asks stop_requested() whether to go on. On the interpreter's main
// thread that takes the GIL and runs the signal handlers; when one raises
// (KeyboardInterrupt on Ctrl-C), the loop returns with the exception set and
// NumPy raises it in place of a result. A call on any other thread is never
// stopped this way and never takes the GIL inside the library: a daemon
// thread that takes the GIL while the interpreter finalizes is ended by the
// interpreter, and nothing of the library may be on its stack then.
//
// Threads: set_threads() sets the bound the calling thread's next calls give
// the library (0: its default), which the package's functions use for their
// threads= argument.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#define NPY_NO_DEPRECATED_API NPY_1_7_API_VERSION
#include <numpy/arrayobject.h>
#include <numpy/ufuncobject.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "maxtrace/align.hpp"
#include "maxtrace/batch.hpp"
#include "maxtrace/maxtrace.hpp"
#include "maxtrace/trajectory.hpp"

namespace {

/// The thread bound of the calling thread's calls (0: the library's default).
thread_local unsigned requested_threads = 0;

/// The interpreter's main thread, where signal handlers run (set at import).
unsigned long main_thread = 0;

/// Whether the interpreter is shutting down (then no thread may take the GIL
/// from inside a loop).
bool finalizing() {
#if PY_VERSION_HEX >= 0x030D0000
    return Py_IsFinalizing() != 0;
#else
    return _Py_IsFinalizing() != 0;
#endif
}

/// The stop check of the library's rounds: on the main thread, runs the
/// signal handlers; true when one raised (its exception is then set), or
/// when an exception is already pending (an earlier loop of the same call
/// was stopped).
bool stop_requested(void*) {
    if (PyThread_get_thread_ident() != main_thread || finalizing()) return false;
    const PyGILState_STATE state = PyGILState_Ensure();
    const bool stop = PyErr_Occurred() != nullptr || PyErr_CheckSignals() != 0;
    PyGILState_Release(state);
    return stop;
}

maxtrace::BatchControl control() {
    maxtrace::BatchControl c;
    c.threads = requested_threads;
    c.stop = stop_requested;
    return c;
}

/// Sets an exception of `type` with `message` unless one is pending, from a
/// loop that may run without the GIL (not while the interpreter finalizes:
/// the process is ending, and taking the GIL would end this thread).
void raise_from_loop(PyObject* type, const std::string& message) {
    if (finalizing()) return;
    const PyGILState_STATE state = PyGILState_Ensure();
    if (PyErr_Occurred() == nullptr) PyErr_SetString(type, message.c_str());
    PyGILState_Release(state);
}

std::size_t count_of(const npy_intp* dimensions) { return static_cast<std::size_t>(dimensions[0]); }

/// Operand `arg` (its data at args[arg], stack stride steps[arg]) as matrices
/// whose row and column strides are steps[core] and steps[core + 1]
/// (swapped for the transpose).
maxtrace::ConstMatrices in_matrices(char** args, const npy_intp* steps, int arg, int core, bool transposed = false) {
    const npy_intp row = steps[core], column = steps[core + 1];
    return {args[arg], steps[arg], transposed ? column : row, transposed ? row : column};
}

maxtrace::Matrices out_matrices(char** args, const npy_intp* steps, int arg, int core) {
    return {args[arg], steps[arg], steps[core], steps[core + 1]};
}

// --- The inner loops ----------------------------------------------------------
//
// (3,3)->(3,3): args A, R; steps: A, R, then A's two core strides, R's two.

template <bool transposed>
void rotation_loop_f64(char** args, const npy_intp* dimensions, const npy_intp* steps, void*) {
    maxtrace::optimal_rotation_strided(in_matrices(args, steps, 0, 2, transposed), out_matrices(args, steps, 1, 4),
                                       count_of(dimensions), control());
}

template <bool transposed>
void rotation_loop_f32(char** args, const npy_intp* dimensions, const npy_intp* steps, void*) {
    maxtrace::optimal_rotation_strided_f32(in_matrices(args, steps, 0, 2, transposed),
                                           out_matrices(args, steps, 1, 4), count_of(dimensions), control());
}

// (3,3),(3,3)->(3,3),(3,3): A, dA, R, dR; core strides from steps[4].
void jvp_loop(char** args, const npy_intp* dimensions, const npy_intp* steps, void*) {
    maxtrace::optimal_rotation_jvp_strided(in_matrices(args, steps, 0, 4), in_matrices(args, steps, 1, 6),
                                           out_matrices(args, steps, 2, 8), out_matrices(args, steps, 3, 10),
                                           count_of(dimensions), control());
}

// (3,3),(3,3)->(3,3): A, gR, gA; core strides from steps[3].
void vjp_loop(char** args, const npy_intp* dimensions, const npy_intp* steps, void*) {
    maxtrace::optimal_rotation_vjp_strided(in_matrices(args, steps, 0, 3), in_matrices(args, steps, 1, 5),
                                           out_matrices(args, steps, 2, 7), count_of(dimensions), control());
}

// (3,3),(3,3),(3,3)->(3,3): A, gR, dA, H; core strides from steps[4].
void hvp_loop(char** args, const npy_intp* dimensions, const npy_intp* steps, void*) {
    maxtrace::optimal_rotation_hvp_strided(in_matrices(args, steps, 0, 4), in_matrices(args, steps, 1, 6),
                                           in_matrices(args, steps, 2, 8), out_matrices(args, steps, 3, 10),
                                           count_of(dimensions), control());
}

// (3,3)->(): A, kappa; A's core strides at steps[2].
void condition_loop(char** args, const npy_intp* dimensions, const npy_intp* steps, void*) {
    maxtrace::optimal_rotation_condition_strided(in_matrices(args, steps, 0, 2), {args[1], steps[1]},
                                                 count_of(dimensions), control());
}

// (3,3),(),()->(3,3),(): A, method, maxit, R, info; core strides from steps[5].
void solve_loop(char** args, const npy_intp* dimensions, const npy_intp* steps, void*) {
    maxtrace::maxtrace_strided(in_matrices(args, steps, 0, 5), {args[1], steps[1]}, {args[2], steps[2]},
                               out_matrices(args, steps, 3, 7), {args[4], steps[4]}, count_of(dimensions), control());
}

/// The message of an alignment's fault, as the package words it.
std::string fault_message(const maxtrace::AlignFault& fault) {
    const std::string where = " (problem " + std::to_string(fault.problem) + " of the stack)";
    switch (fault.kind) {
        case maxtrace::AlignFault::no_points:
            return "P and Q must have at least one point; got n = 0";
        case maxtrace::AlignFault::nonfinite_weight:
            return "weights must be finite; got a NaN or infinite weight: weight " + std::to_string(fault.weight) +
                   where;
        case maxtrace::AlignFault::negative_weight:
            return "weights must be nonnegative; got a negative weight: weight " + std::to_string(fault.weight) +
                   where;
        case maxtrace::AlignFault::zero_weights:
            return "weights must not be all zero (for a set of points)" + where;
        case maxtrace::AlignFault::out_of_memory:
        case maxtrace::AlignFault::none:
            break;
    }
    return "no memory for the copies of a point set" + where;
}

void report(const maxtrace::AlignOutcome& outcome) {
    if (outcome.fault.kind == maxtrace::AlignFault::none) return;
    PyObject* type = outcome.fault.kind == maxtrace::AlignFault::out_of_memory ? PyExc_MemoryError : PyExc_ValueError;
    raise_from_loop(type, fault_message(outcome.fault));
}

// (n,3),(n,3),(n)->(3,3),(3),(): P, Q, w, R, t, rmsd; dimensions[1] is n;
// core strides from steps[6]: P's two, Q's two, w's, R's two, t's.
void align_loop(char** args, const npy_intp* dimensions, const npy_intp* steps, void*) {
    const maxtrace::ConstWeightSets w{args[2], steps[2], steps[10]};
    report(maxtrace::align_strided({args[0], steps[0], steps[6], steps[7]}, {args[1], steps[1], steps[8], steps[9]},
                                   &w, static_cast<std::size_t>(dimensions[1]), out_matrices(args, steps, 3, 11),
                                   {args[4], steps[4], steps[13]}, {args[5], steps[5]}, count_of(dimensions),
                                   control()));
}

// (n,3),(n,3)->(3,3),(3),(): P, Q, R, t, rmsd; core strides from steps[5].
void align_unweighted_loop(char** args, const npy_intp* dimensions, const npy_intp* steps, void*) {
    report(maxtrace::align_strided({args[0], steps[0], steps[5], steps[6]}, {args[1], steps[1], steps[7], steps[8]},
                                   nullptr, static_cast<std::size_t>(dimensions[1]), out_matrices(args, steps, 2, 9),
                                   {args[3], steps[3], steps[11]}, {args[4], steps[4]}, count_of(dimensions),
                                   control()));
}

// --- Trajectories ---------------------------------------------------------------
//
// rmsd      (n,3),(n,3)->()                   X, reference -> rmsd
// superpose (n,3),(n,3)->(n,3),(3,3),(3),()   X, reference -> moved, R, t, rmsd
//
// The trajectory routines (maxtrace/trajectory.hpp) read frames through
// element strides: a loop whose operands' byte strides are whole elements
// hands its outer dimension to them as one strided view of frames (a
// reference shared by the loop, stride 0, is read once), so a loop over F
// frames costs one call of maxtrace.rmsd and gives its bits; a dask array
// chunked along the frames gives, chunk by chunk, the single-machine bits.
// Other strides (unaligned memory) are copied a frame at a time.

/// Byte strides as element strides, when they are whole elements.
bool whole(npy_intp bytes, std::size_t size, std::ptrdiff_t& elements) {
    if (bytes % static_cast<npy_intp>(size) != 0) return false;
    elements = static_cast<std::ptrdiff_t>(bytes / static_cast<npy_intp>(size));
    return true;
}

template <class T>
bool frames_at(const char* data, std::size_t count, std::size_t n, npy_intp outer, npy_intp atom,
               npy_intp coordinate, maxtrace::Frames<T>& f) {
    f.data = reinterpret_cast<const T*>(data);
    f.count = count;
    f.atoms = n;
    return reinterpret_cast<std::uintptr_t>(data) % alignof(T) == 0 && whole(outer, sizeof(T), f.frame_stride) &&
           whole(atom, sizeof(T), f.atom_stride) && whole(coordinate, sizeof(T), f.coordinate_stride);
}

/// Points of `n` rows at data (byte strides) into C-order doubles.
template <class T>
void rows_of(const char* data, std::size_t n, npy_intp atom, npy_intp coordinate, double* rows) {
    for (std::size_t k = 0; k < n; ++k) {
        for (std::size_t i = 0; i < 3; ++i) {
            T x;
            std::memcpy(&x, data + static_cast<npy_intp>(k) * atom + static_cast<npy_intp>(i) * coordinate, sizeof x);
            rows[3 * k + i] = static_cast<double>(x);
        }
    }
}

/// Frames per round of a loop: about 2^22 points, between two stop checks.
std::size_t frames_a_round(std::size_t n) { return std::max<std::size_t>(1, (std::size_t{1} << 22) / std::max<std::size_t>(n, 1)); }

/// A C++ exception of the trajectory routines as the loop's Python error.
void raise_current(const char* where) {
    try {
        throw;
    } catch (const std::invalid_argument& e) {
        raise_from_loop(PyExc_ValueError, std::string(where) + e.what());
    } catch (const std::bad_alloc&) {
        raise_from_loop(PyExc_MemoryError, std::string(where) + "out of memory");
    } catch (const std::exception& e) {
        raise_from_loop(PyExc_RuntimeError, std::string(where) + e.what());
    }
}

// (n,3),(n,3)->(): X, reference, rmsd; dimensions[1] is n; core strides
// from steps[3]: X's two, the reference's two.
template <class T>
void rmsd_loop(char** args, const npy_intp* dimensions, const npy_intp* steps, void*) {
    const std::size_t count = count_of(dimensions), n = static_cast<std::size_t>(dimensions[1]);
    if (count == 0) return;
    if (n == 0) return raise_from_loop(PyExc_ValueError, "maxtrace.ufunc.rmsd: no atoms (n = 0)");
    try {
        maxtrace::FitOptions o;
        o.threads = requested_threads;
        std::vector<double> reference(3 * n), frame, out;
        // A shared reference: the loop in rounds of frames; else a frame at a time.
        const bool shared = steps[1] == 0;
        const std::size_t round = shared ? frames_a_round(n) : 1;
        for (std::size_t begin = 0; begin < count; begin += round) {
            const std::size_t each = std::min(round, count - begin);
            const npy_intp b = static_cast<npy_intp>(begin);
            if (begin == 0 || !shared) rows_of<T>(args[1] + b * steps[1], n, steps[5], steps[6], reference.data());
            maxtrace::Frames<T> f;
            out.resize(each);
            if (frames_at(args[0] + b * steps[0], each, n, steps[0], steps[3], steps[4], f)) {
                maxtrace::rmsd_to_reference(f, reference.data(), out.data(), o);
            } else {
                frame.resize(3 * n);
                for (std::size_t k = 0; k < each; ++k) {
                    rows_of<T>(args[0] + (b + static_cast<npy_intp>(k)) * steps[0], n, steps[3], steps[4], frame.data());
                    maxtrace::rmsd_to_reference(maxtrace::Frames<double>::contiguous(frame.data(), 1, n),
                                                reference.data(), &out[k], o);
                }
            }
            for (std::size_t k = 0; k < each; ++k) {
                std::memcpy(args[2] + (b + static_cast<npy_intp>(k)) * steps[2], &out[k], sizeof(double));
            }
            if (begin + each < count && stop_requested(nullptr)) return;
        }
    } catch (...) {
        raise_current("maxtrace.ufunc.rmsd: ");
    }
}

// (n,3),(n,3)->(n,3),(3,3),(3),(): X, reference, moved, R, t, rmsd; core
// strides from steps[6]: X's two, the reference's two, moved's two, R's two, t's.
template <class T>
void superpose_loop(char** args, const npy_intp* dimensions, const npy_intp* steps, void*) {
    const std::size_t count = count_of(dimensions), n = static_cast<std::size_t>(dimensions[1]);
    if (count == 0) return;
    if (n == 0) return raise_from_loop(PyExc_ValueError, "maxtrace.ufunc.superpose: no atoms (n = 0)");
    const npy_intp* core = steps + 6;
    try {
        maxtrace::SuperposeOptions o;
        o.threads = requested_threads;
        std::vector<double> reference(3 * n), frame(3 * n), moved_rows(3 * n);
        std::vector<T> moved_frame(3 * n);
        for (std::size_t k = 0; k < count; ++k) {
            const npy_intp kk = static_cast<npy_intp>(k);
            if (k == 0 || steps[1] != 0) rows_of<T>(args[1] + kk * steps[1], n, core[2], core[3], reference.data());
            // The frame and its moved copy in the library's layout; the moved
            // frame is written back element by element (any strides, and an
            // output that NumPy has made apart from the inputs).
            rows_of<T>(args[0] + kk * steps[0], n, core[0], core[1], frame.data());
            double R[9], t[3], rmsd;
            if (std::is_same<T, double>::value) {
                maxtrace::superpose(maxtrace::Frames<double>::contiguous(frame.data(), 1, n), reference.data(), n,
                                    maxtrace::MutableFrames<double>::contiguous(moved_rows.data(), 1, n), R, t, &rmsd,
                                    o);
                for (std::size_t e = 0; e < 3 * n; ++e) moved_frame[e] = static_cast<T>(moved_rows[e]);
            } else {
                // float frames: widened exactly, moved in double, rounded once.
                std::vector<float> narrow(3 * n);
                for (std::size_t e = 0; e < 3 * n; ++e) narrow[e] = static_cast<float>(frame[e]);
                std::vector<float> moved_narrow(3 * n);
                maxtrace::superpose(maxtrace::Frames<float>::contiguous(narrow.data(), 1, n), reference.data(), n,
                                    maxtrace::MutableFrames<float>::contiguous(moved_narrow.data(), 1, n), R, t, &rmsd,
                                    o);
                for (std::size_t e = 0; e < 3 * n; ++e) moved_frame[e] = static_cast<T>(moved_narrow[e]);
            }
            char* moved = args[2] + kk * steps[2];
            for (std::size_t a = 0; a < n; ++a) {
                for (std::size_t i = 0; i < 3; ++i) {
                    std::memcpy(moved + static_cast<npy_intp>(a) * core[4] + static_cast<npy_intp>(i) * core[5],
                                &moved_frame[3 * a + i], sizeof(T));
                }
            }
            char* Rk = args[3] + kk * steps[3];
            char* tk = args[4] + kk * steps[4];
            for (npy_intp i = 0; i < 3; ++i) {
                for (npy_intp j = 0; j < 3; ++j) {
                    std::memcpy(Rk + i * core[6] + j * core[7], &R[i + 3 * j], sizeof(double));
                }
                std::memcpy(tk + i * core[8], &t[i], sizeof(double));
            }
            std::memcpy(args[5] + kk * steps[5], &rmsd, sizeof(double));
            if (k + 1 < count && (k + 1) % frames_a_round(n) == 0 && stop_requested(nullptr)) return;
        }
    } catch (...) {
        raise_current("maxtrace.ufunc.superpose: ");
    }
}

// --- The ufuncs ---------------------------------------------------------------

// Tables NumPy keeps pointers to for the life of the process.
PyUFuncGenericFunction rotation_loops[] = {rotation_loop_f64<false>, rotation_loop_f32<false>};
PyUFuncGenericFunction nearest_loops[] = {rotation_loop_f64<true>, rotation_loop_f32<true>};
char rotation_types[] = {NPY_DOUBLE, NPY_DOUBLE, NPY_FLOAT, NPY_FLOAT};
PyUFuncGenericFunction jvp_loops[] = {jvp_loop};
char four_doubles[] = {NPY_DOUBLE, NPY_DOUBLE, NPY_DOUBLE, NPY_DOUBLE};
PyUFuncGenericFunction vjp_loops[] = {vjp_loop};
PyUFuncGenericFunction hvp_loops[] = {hvp_loop};
PyUFuncGenericFunction condition_loops[] = {condition_loop};
PyUFuncGenericFunction solve_loops[] = {solve_loop};
char solve_types[] = {NPY_DOUBLE, NPY_INT, NPY_INT, NPY_DOUBLE, NPY_INT};
PyUFuncGenericFunction align_loops[] = {align_loop};
char six_doubles[] = {NPY_DOUBLE, NPY_DOUBLE, NPY_DOUBLE, NPY_DOUBLE, NPY_DOUBLE, NPY_DOUBLE};
PyUFuncGenericFunction align_unweighted_loops[] = {align_unweighted_loop};
PyUFuncGenericFunction rmsd_loops[] = {rmsd_loop<double>, rmsd_loop<float>};
char rmsd_types[] = {NPY_DOUBLE, NPY_DOUBLE, NPY_DOUBLE, NPY_FLOAT, NPY_FLOAT, NPY_DOUBLE};
PyUFuncGenericFunction superpose_loops[] = {superpose_loop<double>, superpose_loop<float>};
char superpose_types[] = {NPY_DOUBLE, NPY_DOUBLE, NPY_DOUBLE, NPY_DOUBLE, NPY_DOUBLE, NPY_DOUBLE,
                          NPY_FLOAT,  NPY_FLOAT,  NPY_FLOAT,  NPY_DOUBLE, NPY_DOUBLE, NPY_DOUBLE};
void* no_data[] = {nullptr, nullptr};

struct UfuncSpec {
    const char* name;
    PyUFuncGenericFunction* loops;
    char* types;
    int loop_count, inputs, outputs;
    const char* signature;
    const char* doc;
};

const UfuncSpec ufuncs[] = {
    {"optimal_rotation", rotation_loops, rotation_types, 2, 1, 1, "(3,3)->(3,3)",
     "The rotation R maximising trace(R @ A) of each matrix A (the exact route).\n\n"
     "float64 and float32 loops (the single-precision route); other real dtypes are cast by NumPy."},
    {"nearest_rotation", nearest_loops, rotation_types, 2, 1, 1, "(3,3)->(3,3)",
     "The rotation nearest to each matrix M: optimal_rotation of M.T, read in place.\n\n"
     "float64 and float32 loops; other real dtypes are cast by NumPy."},
    {"optimal_rotation_jvp", jvp_loops, four_doubles, 1, 2, 2, "(3,3),(3,3)->(3,3),(3,3)",
     "R = optimal_rotation(A) and its derivative dR in the direction dA.\n\n"
     "A float64 loop (other real dtypes, float32 among them, are cast by NumPy)."},
    {"optimal_rotation_vjp", vjp_loops, four_doubles, 1, 2, 1, "(3,3),(3,3)->(3,3)",
     "The gradient gA of sum(gR * optimal_rotation(A)) with respect to A.\n\n"
     "A float64 loop (other real dtypes are cast by NumPy)."},
    {"optimal_rotation_hvp", hvp_loops, four_doubles, 1, 3, 1, "(3,3),(3,3),(3,3)->(3,3)",
     "H, the derivative along dA of optimal_rotation_vjp(A, gR): the Hessian of sum(gR * optimal_rotation(A)) "
     "applied to dA.\n\nA float64 loop (other real dtypes are cast by NumPy)."},
    {"optimal_rotation_condition", condition_loops, four_doubles, 1, 1, 1, "(3,3)->()",
     "kappa = s1 / (s2 + d s3), the condition of the maximiser of trace(R @ A).\n\n"
     "A float64 loop (other real dtypes are cast by NumPy)."},
    {"solve", solve_loops, solve_types, 1, 3, 2, "(3,3),(),()->(3,3),()",
     "The library's solver: R and the status info of each matrix A, with the given method and maxit.\n\n"
     "One loop: A float64, method and maxit C int (numpy.intc; Python ints are taken as they are, an "
     "array of another integer type is refused: cast it with astype(numpy.intc)), R float64, info C int."},
    {"align", align_loops, six_doubles, 1, 3, 3, "(n,3),(n,3),(n)->(3,3),(3),()",
     "R, t and rmsd carrying the points P onto Q with the weights w (Kabsch with weights).\n\n"
     "A float64 loop. Invalid weights (negative, NaN, infinite or all zero in a set) raise ValueError."},
    {"align_unweighted", align_unweighted_loops, six_doubles, 1, 2, 3, "(n,3),(n,3)->(3,3),(3),()",
     "R, t and rmsd carrying the points P onto Q with equal weights (Kabsch).\n\nA float64 loop."},
    {"rmsd", rmsd_loops, rmsd_types, 2, 2, 1, "(n,3),(n,3)->()",
     "The least rmsd of each frame X to its reference after the optimal rotation and translation "
     "(maxtrace.rmsd, the same bits).\n\nfloat64 and float32 loops (float32 widened exactly)."},
    {"superpose", superpose_loops, superpose_types, 2, 2, 4, "(n,3),(n,3)->(n,3),(3,3),(3),()",
     "Each frame X fitted on all its atoms onto the reference and moved, with R, t and rmsd "
     "(maxtrace.superpose, the same bits).\n\nfloat64 and float32 loops (moved float32 for float32 frames)."},
};

// --- Short paths of one matrix --------------------------------------------------

/// Whether A is a plain ndarray (not a subclass) of one float64 3x3 matrix,
/// and then its entries in the library's layout.
bool one_matrix(PyObject* A, maxtrace::Mat3& columns) {
    if (!PyArray_CheckExact(A)) return false;
    PyArrayObject* a = reinterpret_cast<PyArrayObject*>(A);
    if (PyArray_TYPE(a) != NPY_DOUBLE || PyArray_NDIM(a) != 2 || PyArray_DIM(a, 0) != 3 || PyArray_DIM(a, 1) != 3 ||
        !PyArray_ISNOTSWAPPED(a)) {
        return false;
    }
    const char* base = static_cast<const char*>(PyArray_DATA(a));
    const npy_intp s0 = PyArray_STRIDE(a, 0), s1 = PyArray_STRIDE(a, 1);
    for (int j = 0; j < 3; ++j) {
        for (int i = 0; i < 3; ++i) std::memcpy(&columns[i + 3 * j], base + i * s0 + j * s1, sizeof(double));
    }
    return true;
}

/// A new C-order 3x3 float64 array of a column-major matrix.
PyObject* c_order_matrix(const maxtrace::Mat3& columns) {
    npy_intp shape[2] = {3, 3};
    PyObject* R = PyArray_SimpleNew(2, shape, NPY_DOUBLE);
    if (R == nullptr) return nullptr;
    double* to = static_cast<double*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(R)));
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) to[3 * i + j] = columns[i + 3 * j];
    }
    return R;
}

PyObject* optimal_rotation_of_one(PyObject*, PyObject* A) {
    maxtrace::Mat3 columns;
    if (!one_matrix(A, columns)) Py_RETURN_NONE;
    return c_order_matrix(maxtrace::optimal_rotation(columns));
}

PyObject* solve_of_one(PyObject*, PyObject* const* args, Py_ssize_t count) {
    if (count != 3) {
        PyErr_SetString(PyExc_TypeError, "solve_of_one(A, method, maxit)");
        return nullptr;
    }
    maxtrace::Mat3 columns;
    if (!one_matrix(args[0], columns)) Py_RETURN_NONE;
    const long method = PyLong_AsLong(args[1]), maxit = PyLong_AsLong(args[2]);
    if (PyErr_Occurred()) return nullptr;
    maxtrace::Mat3 rotation;
    int info = 0;
    maxtrace::maxtrace(columns, rotation, static_cast<int>(method), static_cast<int>(maxit), info);
    PyObject* R = c_order_matrix(rotation);
    if (R == nullptr) return nullptr;
    return Py_BuildValue("(Ni)", R, info);
}

PyObject* set_threads(PyObject*, PyObject* count) {
    const unsigned long value = PyLong_AsUnsignedLong(count);
    if (PyErr_Occurred()) return nullptr;
    const unsigned previous = requested_threads;
    requested_threads = static_cast<unsigned>(value);
    return PyLong_FromUnsignedLong(previous);
}

// --- The trajectory functions' calls ------------------------------------------------
//
// maxtrace/trajectory.py checks the arguments and allocates the results;
// here its arrays (frames of float32 or float64 with whole-element strides,
// C-order float64 references, weights and results, uintp indices) become
// the library's views, and the call runs without the GIL, in rounds of
// frames between which the main thread runs the signal handlers.

/// An ndarray argument's data and strides (None: null).
struct Operand {
    PyArrayObject* array = nullptr;
    char* data() const { return array ? static_cast<char*>(PyArray_DATA(array)) : nullptr; }
};

bool operand(PyObject* object, Operand& out, bool optional) {
    if (optional && object == Py_None) return true;
    if (!PyArray_Check(object)) {
        PyErr_SetString(PyExc_TypeError, "maxtrace._core: expected an ndarray");
        return false;
    }
    out.array = reinterpret_cast<PyArrayObject*>(object);
    return true;
}

template <class T>
maxtrace::Frames<T> frames_of(const Operand& X) {
    maxtrace::Frames<T> f;
    f.data = reinterpret_cast<const T*>(X.data());
    f.count = static_cast<std::size_t>(PyArray_DIM(X.array, 0));
    f.atoms = static_cast<std::size_t>(PyArray_DIM(X.array, 1));
    f.frame_stride = PyArray_STRIDE(X.array, 0) / static_cast<npy_intp>(sizeof(T));
    f.atom_stride = PyArray_STRIDE(X.array, 1) / static_cast<npy_intp>(sizeof(T));
    f.coordinate_stride = PyArray_STRIDE(X.array, 2) / static_cast<npy_intp>(sizeof(T));
    return f;
}

template <class View>
View slice(View v, std::size_t begin, std::size_t end) {
    v.data += static_cast<std::ptrdiff_t>(begin) * v.frame_stride;
    v.count = end - begin;
    return v;
}

/// call(begin, end) over [0, count) frames in rounds without the GIL; the
/// library's errors as Python's. False with an exception set on failure.
template <class Call>
bool in_rounds(std::size_t count, std::size_t points_per_frame, const Call& call) {
    const bool main = PyThread_get_thread_ident() == main_thread;
    const std::size_t round = main ? frames_a_round(points_per_frame) : std::max<std::size_t>(count, 1);
    for (std::size_t begin = 0; begin < count; begin += round) {
        const std::size_t end = std::min(count, begin + round);
        std::exception_ptr failure;
        Py_BEGIN_ALLOW_THREADS
        try {
            call(begin, end);
        } catch (...) {
            failure = std::current_exception();
        }
        Py_END_ALLOW_THREADS
        if (failure) {
            try {
                std::rethrow_exception(failure);
            } catch (const std::invalid_argument& e) {
                PyErr_SetString(PyExc_ValueError, e.what());
            } catch (const std::bad_alloc&) {
                PyErr_NoMemory();
            } catch (const std::exception& e) {
                PyErr_SetString(PyExc_RuntimeError, e.what());
            }
            return false;
        }
        if (end < count && PyErr_CheckSignals() != 0) return false;
    }
    return true;
}

bool is_float32(const Operand& X) { return PyArray_TYPE(X.array) == NPY_FLOAT; }
double* doubles(const Operand& a) { return reinterpret_cast<double*>(a.data()); }
const std::size_t* indices(const Operand& a, std::size_t& count) {
    if (!a.array) return nullptr;
    count = static_cast<std::size_t>(PyArray_SIZE(a.array));
    return reinterpret_cast<const std::size_t*>(a.data());
}

template <class T>
bool rmsd_call(const Operand& X, const Operand& reference, const Operand& w, const Operand& idx, const Operand& out,
               unsigned threads) {
    const maxtrace::Frames<T> x = frames_of<T>(X);
    maxtrace::FitOptions o;
    o.weights = doubles(w);
    o.atom_indices = indices(idx, o.selected);
    o.threads = threads;
    const double* ref = doubles(reference);
    double* r = doubles(out);
    return in_rounds(x.count, o.atom_indices ? o.selected : x.atoms, [&](std::size_t begin, std::size_t end) {
        maxtrace::rmsd_to_reference(slice(x, begin, end), ref, r + begin, o);
    });
}

PyObject* trajectory_rmsd(PyObject*, PyObject* const* args, Py_ssize_t count) {
    Operand X, reference, w, idx, out;
    if (count != 6) {
        PyErr_SetString(PyExc_TypeError, "trajectory_rmsd(X, reference, weights, indices, out, threads)");
        return nullptr;
    }
    if (!operand(args[0], X, false) || !operand(args[1], reference, false) || !operand(args[2], w, true) ||
        !operand(args[3], idx, true) || !operand(args[4], out, false)) {
        return nullptr;
    }
    const unsigned long threads = PyLong_AsUnsignedLong(args[5]);
    if (PyErr_Occurred()) return nullptr;
    const bool ok = is_float32(X) ? rmsd_call<float>(X, reference, w, idx, out, static_cast<unsigned>(threads))
                                  : rmsd_call<double>(X, reference, w, idx, out, static_cast<unsigned>(threads));
    if (!ok) return nullptr;
    Py_RETURN_NONE;
}

template <class T>
bool matrix_call(const Operand& X, const Operand& Y, const Operand& w, const Operand& idx, const Operand& out,
                 unsigned threads) {
    const maxtrace::Frames<T> x = frames_of<T>(X);
    maxtrace::FitOptions o;
    o.weights = doubles(w);
    o.atom_indices = indices(idx, o.selected);
    o.threads = threads;
    double* D = doubles(out);
    // One round: each pair is computed once over the whole matrix.
    return in_rounds(1, 0, [&](std::size_t, std::size_t) {
        if (Y.array) {
            maxtrace::rmsd_matrix(x, frames_of<T>(Y), D, o);
        } else {
            maxtrace::rmsd_matrix(x, D, o);
        }
    });
}

PyObject* trajectory_rmsd_matrix(PyObject*, PyObject* const* args, Py_ssize_t count) {
    Operand X, Y, w, idx, out;
    if (count != 6) {
        PyErr_SetString(PyExc_TypeError, "trajectory_rmsd_matrix(X, Y, weights, indices, out, threads)");
        return nullptr;
    }
    if (!operand(args[0], X, false) || !operand(args[1], Y, true) || !operand(args[2], w, true) ||
        !operand(args[3], idx, true) || !operand(args[4], out, false)) {
        return nullptr;
    }
    const unsigned long threads = PyLong_AsUnsignedLong(args[5]);
    if (PyErr_Occurred()) return nullptr;
    const bool ok = is_float32(X) ? matrix_call<float>(X, Y, w, idx, out, static_cast<unsigned>(threads))
                                  : matrix_call<double>(X, Y, w, idx, out, static_cast<unsigned>(threads));
    if (!ok) return nullptr;
    Py_RETURN_NONE;
}

template <class T>
bool superpose_call(const Operand& X, const Operand& reference, const Operand& w,
                    const Operand& idx, const Operand& ref_idx, const Operand& out, const Operand& R,
                    const Operand& t, const Operand& rmsd, const Operand& scale, unsigned threads) {
    const maxtrace::Frames<T> x = frames_of<T>(X);
    const maxtrace::Frames<T> m = frames_of<T>(out);
    maxtrace::MutableFrames<T> moved;
    moved.data = const_cast<T*>(m.data);
    moved.count = m.count;
    moved.atoms = m.atoms;
    moved.frame_stride = m.frame_stride;
    moved.atom_stride = m.atom_stride;
    moved.coordinate_stride = m.coordinate_stride;
    maxtrace::SuperposeOptions o;
    o.weights = doubles(w);
    std::size_t fitted = 0, matched = 0;
    o.atom_indices = indices(idx, fitted);
    o.reference_indices = indices(ref_idx, matched);
    o.selected = o.atom_indices ? fitted : matched;
    o.threads = threads;
    o.with_scaling = scale.array != nullptr;
    const double* ref = doubles(reference);
    const std::size_t reference_atoms = static_cast<std::size_t>(PyArray_DIM(reference.array, 0));
    double *Rp = doubles(R), *tp = doubles(t), *ep = doubles(rmsd), *sp = doubles(scale);
    const std::size_t n = o.selected ? o.selected : x.atoms;
    return in_rounds(x.count, x.atoms + n, [&](std::size_t begin, std::size_t end) {
        maxtrace::SuperposeOptions round = o;
        if (sp) round.scale = sp + begin;
        maxtrace::superpose(slice(x, begin, end), ref, reference_atoms, slice(moved, begin, end), Rp + 9 * begin,
                            tp + 3 * begin, ep + begin, round);
    });
}

PyObject* trajectory_superpose(PyObject*, PyObject* const* args, Py_ssize_t count) {
    Operand X, reference, w, idx, ref_idx, out, R, t, rmsd, scale;
    if (count != 11) {
        PyErr_SetString(PyExc_TypeError,
                        "trajectory_superpose(X, reference, weights, indices, reference_indices, out, R, t, rmsd, "
                        "scale, threads)");
        return nullptr;
    }
    if (!operand(args[0], X, false) || !operand(args[1], reference, false) || !operand(args[2], w, true) ||
        !operand(args[3], idx, true) || !operand(args[4], ref_idx, true) || !operand(args[5], out, false) ||
        !operand(args[6], R, false) || !operand(args[7], t, false) || !operand(args[8], rmsd, false) ||
        !operand(args[9], scale, true)) {
        return nullptr;
    }
    const unsigned long threads = PyLong_AsUnsignedLong(args[10]);
    if (PyErr_Occurred()) return nullptr;
    const unsigned th = static_cast<unsigned>(threads);
    const bool ok = is_float32(X) ? superpose_call<float>(X, reference, w, idx, ref_idx, out, R, t, rmsd, scale, th)
                                  : superpose_call<double>(X, reference, w, idx, ref_idx, out, R, t, rmsd, scale, th);
    if (!ok) return nullptr;
    Py_RETURN_NONE;
}

PyMethodDef methods[] = {
    {"optimal_rotation_of_one", optimal_rotation_of_one, METH_O,
     "optimal_rotation of one float64 3x3 ndarray as a new C-order array, or None for anything else."},
    {"solve_of_one", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(solve_of_one)), METH_FASTCALL,
     "maxtrace() of one float64 3x3 ndarray as (R, info), or None for anything else."},
    {"trajectory_rmsd", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(trajectory_rmsd)), METH_FASTCALL,
     "rmsd_to_reference of X (F, N, 3) float32 or float64 (whole-element strides) onto a C-order float64 "
     "reference (N, 3), weights and indices (uintp) C-order or None, into out (F,) float64."},
    {"trajectory_rmsd_matrix", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(trajectory_rmsd_matrix)),
     METH_FASTCALL, "rmsd_matrix of X (and Y, of X's dtype, or None) into a C-order float64 out (F, G)."},
    {"trajectory_superpose", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(trajectory_superpose)),
     METH_FASTCALL,
     "superpose X onto the reference (M, 3) into out (X's shape and dtype; X itself in place) and C-order "
     "float64 R (F, 3, 3) column-major, t (F, 3), rmsd (F,); with scale (F,) instead of None, a similarity."},
    {"set_threads", set_threads, METH_O,
     "Sets the thread bound of this thread's next calls (0: the library's default); returns the previous one."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT, "_core",
    "maxtrace's compiled routines: the generalised ufuncs (public as maxtrace.ufunc) and the short paths of "
    "the package's functions.",
    -1, methods, nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__core() {
    import_array();
    import_umath();
    PyObject* module = PyModule_Create(&module_definition);
    if (module == nullptr) return nullptr;
    PyObject* threading = PyImport_ImportModule("threading");
    PyObject* main = threading ? PyObject_CallMethod(threading, "main_thread", nullptr) : nullptr;
    PyObject* ident = main ? PyObject_GetAttrString(main, "ident") : nullptr;
    Py_XDECREF(threading);
    Py_XDECREF(main);
    if (ident == nullptr) {
        Py_DECREF(module);
        return nullptr;
    }
    main_thread = PyLong_AsUnsignedLong(ident);
    Py_DECREF(ident);
    for (const UfuncSpec& spec : ufuncs) {
        PyObject* ufunc = PyUFunc_FromFuncAndDataAndSignature(spec.loops, no_data, spec.types, spec.loop_count,
                                                              spec.inputs, spec.outputs, PyUFunc_None, spec.name,
                                                              spec.doc, 0, spec.signature);
        if (ufunc == nullptr || PyModule_AddObject(module, spec.name, ufunc) < 0) {
            Py_XDECREF(ufunc);
            Py_DECREF(module);
            return nullptr;
        }
    }
    return module;
}

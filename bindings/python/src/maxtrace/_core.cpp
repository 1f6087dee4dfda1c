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

#include <cstddef>
#include <cstring>
#include <string>

#include "maxtrace/align.hpp"
#include "maxtrace/batch.hpp"
#include "maxtrace/maxtrace.hpp"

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

PyMethodDef methods[] = {
    {"optimal_rotation_of_one", optimal_rotation_of_one, METH_O,
     "optimal_rotation of one float64 3x3 ndarray as a new C-order array, or None for anything else."},
    {"solve_of_one", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(solve_of_one)), METH_FASTCALL,
     "maxtrace() of one float64 3x3 ndarray as (R, info), or None for anything else."},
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

// The compiled part of maxtrace.trajectory: the library's trajectory
// routines over NumPy arrays of float32 or float64 frames as they are (any
// strides that are whole elements), registered into the _core module; and
// the generalised ufuncs of maxtrace.ufunc over the same routines.
//
// maxtrace/trajectory.py checks the arguments and allocates the results;
// here the arrays become the library's strided views, and the call runs
// with the GIL released, in rounds of frames of a few milliseconds each, so
// that a long call is interruptible: between rounds the main thread runs
// the interpreter's signal handlers, and an exception they raise (Ctrl-C)
// ends the call there.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

// NumPy's own C API, for the generalised ufuncs of maxtrace.ufunc (this is
// the one file of the module that uses it).
#define PY_ARRAY_UNIQUE_SYMBOL maxtrace_trajectory_ARRAY_API
#define PY_UFUNC_UNIQUE_SYMBOL maxtrace_trajectory_UFUNC_API
#define NPY_NO_DEPRECATED_API NPY_1_7_API_VERSION
#include <numpy/arrayobject.h>
#include <numpy/ufuncobject.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <exception>
#include <vector>
#include <stdexcept>
#include <string>

#include "maxtrace/trajectory.hpp"

namespace py = pybind11;

namespace {

/// Points of work in one round (a few milliseconds).
constexpr std::size_t kRoundPoints = std::size_t{1} << 22;

std::ptrdiff_t elements(py::ssize_t bytes, py::ssize_t size, const char* name) {
    if (bytes % size != 0) throw std::invalid_argument(std::string(name) + ": strides are not whole elements");
    return static_cast<std::ptrdiff_t>(bytes / size);
}

template <class T>
maxtrace::Frames<T> frames_of(const py::array& X, const char* name) {
    if (X.ndim() != 3 || X.shape(2) != 3 || !X.dtype().is(py::dtype::of<T>())) {
        throw std::invalid_argument(std::string(name) + ": expected (F, N, 3) of float32 or float64");
    }
    maxtrace::Frames<T> f;
    f.data = static_cast<const T*>(X.data());
    f.count = static_cast<std::size_t>(X.shape(0));
    f.atoms = static_cast<std::size_t>(X.shape(1));
    const py::ssize_t size = static_cast<py::ssize_t>(sizeof(T));
    f.frame_stride = elements(X.strides(0), size, name);
    f.atom_stride = elements(X.strides(1), size, name);
    f.coordinate_stride = elements(X.strides(2), size, name);
    return f;
}

template <class T>
maxtrace::MutableFrames<T> mutable_frames_of(const py::array& X, const char* name) {
    const maxtrace::Frames<T> f = frames_of<T>(X, name);
    if (!X.writeable()) throw std::invalid_argument(std::string(name) + ": not writeable");
    maxtrace::MutableFrames<T> m;
    m.data = static_cast<T*>(const_cast<void*>(X.data()));
    m.count = f.count;
    m.atoms = f.atoms;
    m.frame_stride = f.frame_stride;
    m.atom_stride = f.atom_stride;
    m.coordinate_stride = f.coordinate_stride;
    return m;
}

/// Frames [begin, end) of a view.
template <class View>
View slice(View v, std::size_t begin, std::size_t end) {
    v.data += static_cast<std::ptrdiff_t>(begin) * v.frame_stride;
    v.count = end - begin;
    return v;
}

/// call(begin, end) over the frames [0, count) in rounds, GIL released.
template <class Call>
void in_rounds(std::size_t count, std::size_t points_per_frame, const Call& call) {
    const bool main_thread = PyThread_get_thread_ident() ==
                                 py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>();
    const std::size_t round =
        main_thread ? std::max<std::size_t>(1, kRoundPoints / std::max<std::size_t>(1, points_per_frame)) : count;
    py::gil_scoped_release unlocked;
    for (std::size_t begin = 0; begin < count; begin += round) {
        const std::size_t end = std::min(count, begin + round);
        call(begin, end);
        if (end < count) {
            py::gil_scoped_acquire locked;
            if (PyErr_CheckSignals() != 0) throw py::error_already_set();
        }
    }
}

const double* optional_doubles(const py::object& a) {
    return a.is_none() ? nullptr : static_cast<const double*>(a.cast<py::array>().data());
}
const std::size_t* optional_indices(const py::object& a, std::size_t& count) {
    if (a.is_none()) return nullptr;
    const py::array array = a.cast<py::array>();
    count = static_cast<std::size_t>(array.size());
    return static_cast<const std::size_t*>(array.data());
}

/// The float64 elements of a result array (allocated by trajectory.py).
double* doubles_of(const py::array& a) {
    if (!a.dtype().is(py::dtype::of<double>()) || !a.writeable()) {
        throw std::invalid_argument("results: expected writeable float64 arrays");
    }
    return static_cast<double*>(const_cast<void*>(a.data()));
}

bool is_float32(const py::array& X) { return X.dtype().is(py::dtype::of<float>()); }

template <class T>
void rmsd_of(const py::array& X, const py::array& reference, const py::object& weights, const py::object& indices,
             const py::array& out, unsigned threads) {
    const maxtrace::Frames<T> x = frames_of<T>(X, "X");
    maxtrace::FitOptions o;
    o.weights = optional_doubles(weights);
    o.atom_indices = optional_indices(indices, o.selected);
    o.threads = threads;
    const double* ref = static_cast<const double*>(reference.data());
    double* r = doubles_of(out);
    const std::size_t n = o.atom_indices ? o.selected : x.atoms;
    in_rounds(x.count, n, [&](std::size_t begin, std::size_t end) {
        maxtrace::rmsd_to_reference(slice(x, begin, end), ref, r + begin, o);
    });
}

void rmsd(const py::array& X, const py::array& reference, const py::object& weights, const py::object& indices,
          const py::array& out, unsigned threads) {
    if (is_float32(X)) {
        rmsd_of<float>(X, reference, weights, indices, out, threads);
    } else {
        rmsd_of<double>(X, reference, weights, indices, out, threads);
    }
}

template <class T>
void rmsd_matrix_of(const py::array& X, const py::object& Y, const py::object& weights, const py::object& indices,
                    const py::array& out, unsigned threads) {
    const maxtrace::Frames<T> x = frames_of<T>(X, "X");
    maxtrace::FitOptions o;
    o.weights = optional_doubles(weights);
    o.atom_indices = optional_indices(indices, o.selected);
    o.threads = threads;
    double* D = doubles_of(out);
    const bool two = !Y.is_none();
    const maxtrace::Frames<T> y = two ? frames_of<T>(Y.cast<py::array>(), "Y") : x;
    py::gil_scoped_release unlocked;
    if (two) {
        maxtrace::rmsd_matrix(x, y, D, o);
    } else {
        maxtrace::rmsd_matrix(x, D, o);
    }
}

void rmsd_matrix(const py::array& X, const py::object& Y, const py::object& weights, const py::object& indices,
                 const py::array& out, unsigned threads) {
    if (is_float32(X)) {
        rmsd_matrix_of<float>(X, Y, weights, indices, out, threads);
    } else {
        rmsd_matrix_of<double>(X, Y, weights, indices, out, threads);
    }
}

template <class T>
void superpose_of(const py::array& X, const py::array& reference, const py::object& weights,
                  const py::object& indices, const py::object& reference_indices, const py::array& out,
                  const py::array& R, const py::array& t, const py::array& rmsd, const py::object& scale,
                  unsigned threads) {
    const maxtrace::Frames<T> x = frames_of<T>(X, "X");
    const maxtrace::MutableFrames<T> moved = mutable_frames_of<T>(out, "out");
    maxtrace::SuperposeOptions o;
    o.weights = optional_doubles(weights);
    std::size_t fitted = 0, matched = 0;
    o.atom_indices = optional_indices(indices, fitted);
    o.reference_indices = optional_indices(reference_indices, matched);
    o.selected = o.atom_indices ? fitted : matched;
    o.threads = threads;
    o.with_scaling = !scale.is_none();
    double* sp = o.with_scaling ? doubles_of(scale.cast<py::array>()) : nullptr;
    const double* ref = static_cast<const double*>(reference.data());
    const std::size_t reference_atoms = static_cast<std::size_t>(reference.shape(0));
    double* Rp = doubles_of(R);
    double* tp = doubles_of(t);
    double* rp = doubles_of(rmsd);
    in_rounds(x.count, x.atoms + (o.selected ? o.selected : x.atoms), [&](std::size_t begin, std::size_t end) {
        maxtrace::SuperposeOptions round = o;
        if (sp) round.scale = sp + begin;
        maxtrace::superpose(slice(x, begin, end), ref, reference_atoms, slice(moved, begin, end), Rp + 9 * begin,
                            tp + 3 * begin, rp + begin, round);
    });
}

void superpose(const py::array& X, const py::array& reference, const py::object& weights, const py::object& indices,
               const py::object& reference_indices, const py::array& out, const py::array& R, const py::array& t,
               const py::array& rmsd, const py::object& scale, unsigned threads) {
    if (is_float32(X)) {
        superpose_of<float>(X, reference, weights, indices, reference_indices, out, R, t, rmsd, scale, threads);
    } else {
        superpose_of<double>(X, reference, weights, indices, reference_indices, out, R, t, rmsd, scale, threads);
    }
}


// --- Generalised ufuncs ---------------------------------------------------------
//
// rmsd      (n,3),(n,3)->()               the least rmsd of a frame to a reference
// superpose (n,3),(n,3)->(n,3),(3,3),(3),()  the frame moved onto the reference, R, t, rmsd
//
// Each loop hands its outer dimension to the library as one strided view of
// frames (a reference shared by the whole loop, stride 0, is prepared once),
// so a loop over F frames costs what one call of maxtrace.rmsd costs, and
// gives its bits: a dask array chunked along the frames gives the bits of the
// single-machine call, chunk by chunk.

/// Byte strides as element strides, when they are whole elements.
bool whole(npy_intp bytes, std::size_t size, std::ptrdiff_t& elements) {
    if (bytes % static_cast<npy_intp>(size) != 0) return false;
    elements = static_cast<std::ptrdiff_t>(bytes / static_cast<npy_intp>(size));
    return true;
}

/// The error of a loop, raised once the loop returns (the GIL taken to set it).
void raise_in_loop(PyObject* type, const char* message) {
    const PyGILState_STATE state = PyGILState_Ensure();
    if (!PyErr_Occurred()) PyErr_SetString(type, message);
    PyGILState_Release(state);
}

/// The frames of a loop: count = the outer dimension, n atoms.
template <class T>
bool loop_frames(char* data, npy_intp count, npy_intp n, npy_intp outer, npy_intp atom, npy_intp coordinate,
                 maxtrace::Frames<T>& f) {
    f.data = reinterpret_cast<const T*>(data);
    f.count = static_cast<std::size_t>(count);
    f.atoms = static_cast<std::size_t>(n);
    return whole(outer, sizeof(T), f.frame_stride) && whole(atom, sizeof(T), f.atom_stride) &&
           whole(coordinate, sizeof(T), f.coordinate_stride);
}

/// Reference k of a loop as C-order doubles.
template <class T>
void reference_rows(const char* data, npy_intp n, npy_intp atom, npy_intp coordinate, double* rows) {
    for (npy_intp k = 0; k < n; ++k) {
        for (npy_intp i = 0; i < 3; ++i) {
            T x;
            std::memcpy(&x, data + k * atom + i * coordinate, sizeof x);
            rows[3 * k + i] = static_cast<double>(x);
        }
    }
}

template <class T>
void rmsd_loop(char** args, const npy_intp* dimensions, const npy_intp* steps, void*) {
    const npy_intp count = dimensions[0], n = dimensions[1];
    if (count == 0) return;
    if (n == 0) return raise_in_loop(PyExc_ValueError, "maxtrace.ufunc.rmsd: no atoms (n = 0)");
    try {
        std::vector<double> reference(3 * static_cast<std::size_t>(n));
        // One call for a shared reference, else one call a frame.
        const npy_intp runs = steps[1] == 0 ? 1 : count;
        const npy_intp each = steps[1] == 0 ? count : 1;
        for (npy_intp r = 0; r < runs; ++r) {
            maxtrace::Frames<T> f;
            if (!loop_frames(args[0] + r * steps[0], each, n, steps[0], steps[3], steps[4], f)) {
                return raise_in_loop(PyExc_ValueError, "maxtrace.ufunc.rmsd: strides that are not whole elements");
            }
            reference_rows<T>(args[1] + r * steps[1], n, steps[5], steps[6], reference.data());
            if (steps[2] == static_cast<npy_intp>(sizeof(double)) || each == 1) {
                maxtrace::rmsd_to_reference(f, reference.data(), reinterpret_cast<double*>(args[2] + r * steps[2]));
            } else {
                std::vector<double> out(static_cast<std::size_t>(each));
                maxtrace::rmsd_to_reference(f, reference.data(), out.data());
                for (npy_intp k = 0; k < each; ++k) std::memcpy(args[2] + k * steps[2], &out[k], sizeof(double));
            }
        }
    } catch (const std::exception& e) {
        raise_in_loop(PyExc_ValueError, e.what());
    }
}

template <class T>
void superpose_loop(char** args, const npy_intp* dimensions, const npy_intp* steps, void*) {
    const npy_intp count = dimensions[0], n = dimensions[1];
    if (count == 0) return;
    if (n == 0) return raise_in_loop(PyExc_ValueError, "maxtrace.ufunc.superpose: no atoms (n = 0)");
    // Outer steps 0..5 (X, reference, moved, R, t, rmsd), then the core
    // steps: X (n, 3), reference (n, 3), moved (n, 3), R (3, 3), t (3).
    const npy_intp* core = steps + 6;
    try {
        std::vector<double> reference(3 * static_cast<std::size_t>(n));
        for (npy_intp k = 0; k < count; ++k) {
            maxtrace::Frames<T> f;
            maxtrace::Frames<T> m;
            if (!loop_frames(args[0] + k * steps[0], 1, n, steps[0], core[0], core[1], f) ||
                !loop_frames(args[2] + k * steps[2], 1, n, steps[2], core[4], core[5], m)) {
                return raise_in_loop(PyExc_ValueError,
                                     "maxtrace.ufunc.superpose: strides that are not whole elements");
            }
            if (k == 0 || steps[1] != 0) reference_rows<T>(args[1] + k * steps[1], n, core[2], core[3], reference.data());
            maxtrace::MutableFrames<T> moved;
            moved.data = const_cast<T*>(m.data);
            moved.count = 1;
            moved.atoms = m.atoms;
            moved.frame_stride = m.frame_stride;
            moved.atom_stride = m.atom_stride;
            moved.coordinate_stride = m.coordinate_stride;
            double R[9], t[3], rmsd;
            maxtrace::superpose(f, reference.data(), static_cast<std::size_t>(n), moved, R, t, &rmsd);
            char* Rk = args[3] + k * steps[3];
            char* tk = args[4] + k * steps[4];
            for (npy_intp i = 0; i < 3; ++i) {
                for (npy_intp j = 0; j < 3; ++j) std::memcpy(Rk + i * core[6] + j * core[7], &R[i + 3 * j], sizeof(double));
                std::memcpy(tk + i * core[8], &t[i], sizeof(double));
            }
            std::memcpy(args[5] + k * steps[5], &rmsd, sizeof(double));
        }
    } catch (const std::exception& e) {
        raise_in_loop(PyExc_ValueError, e.what());
    }
}

PyUFuncGenericFunction rmsd_loops[] = {&rmsd_loop<float>, &rmsd_loop<double>};
char rmsd_types[] = {NPY_FLOAT, NPY_FLOAT, NPY_DOUBLE, NPY_DOUBLE, NPY_DOUBLE, NPY_DOUBLE};
PyUFuncGenericFunction superpose_loops[] = {&superpose_loop<float>, &superpose_loop<double>};
char superpose_types[] = {NPY_FLOAT,  NPY_FLOAT,  NPY_FLOAT,  NPY_DOUBLE, NPY_DOUBLE, NPY_DOUBLE,
                          NPY_DOUBLE, NPY_DOUBLE, NPY_DOUBLE, NPY_DOUBLE, NPY_DOUBLE, NPY_DOUBLE};
void* no_data[] = {nullptr, nullptr};

py::object gufunc(PyUFuncGenericFunction* loops, char* types, int inputs, int outputs, const char* name,
                  const char* doc, const char* signature) {
    PyObject* u = PyUFunc_FromFuncAndDataAndSignature(loops, no_data, types, 2, inputs, outputs, PyUFunc_None,
                                                      name, doc, 0, signature);
    if (u == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(u);
}

}  // namespace

void register_trajectory(py::module_& module) {
    if (_import_array() < 0 || _import_umath() < 0) throw py::error_already_set();
    module.attr("ufunc_rmsd") = gufunc(
        rmsd_loops, rmsd_types, 2, 1, "rmsd",
        "rmsd(X, reference) over (n,3),(n,3)->(): the least rmsd of each frame to its reference after the optimal "
        "rotation and translation (maxtrace.rmsd, the same bits).",
        "(n,3),(n,3)->()");
    module.attr("ufunc_superpose") = gufunc(
        superpose_loops, superpose_types, 2, 4, "superpose",
        "superpose(X, reference) over (n,3),(n,3)->(n,3),(3,3),(3),(): each frame fitted on all its atoms and "
        "moved, with R, t and rmsd (maxtrace.superpose, the same bits).",
        "(n,3),(n,3)->(n,3),(3,3),(3),()");
    module.def("trajectory_rmsd", &rmsd, py::arg("X"), py::arg("reference"), py::arg("weights"), py::arg("indices"),
               py::arg("out"), py::arg("threads"),
               "rmsd_to_reference of X (F, N, 3) float32 or float64, any whole-element strides, onto a C-order "
               "float64 reference (N, 3), weights and indices (uintp) C-order or None, into out (F,) float64.");
    module.def("trajectory_rmsd_matrix", &rmsd_matrix, py::arg("X"), py::arg("Y"), py::arg("weights"),
               py::arg("indices"), py::arg("out"), py::arg("threads"),
               "rmsd_matrix of X (and Y, of X's dtype, or None) into a C-order float64 out (F, G).");
    module.def("trajectory_superpose", &superpose, py::arg("X"), py::arg("reference"), py::arg("weights"),
               py::arg("indices"), py::arg("reference_indices"), py::arg("out"), py::arg("R"), py::arg("t"),
               py::arg("rmsd"), py::arg("scale"), py::arg("threads"),
               "superpose X onto the reference (M, 3) into out (X's shape and dtype; X itself in place) and "
               "C-order float64 R (F, 3, 3) column-major, t (F, 3), rmsd (F,); with scale (F,) float64 instead of "
               "None, a similarity with its scales there.");
}

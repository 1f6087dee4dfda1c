// The compiled part of maxtrace.trajectory: the library's trajectory
// routines over NumPy arrays of float32 or float64 frames as they are (any
// strides that are whole elements), registered into the _core module.
//
// maxtrace/trajectory.py checks the arguments and allocates the results;
// here the arrays become the library's strided views, and the call runs
// with the GIL released, in rounds of frames of a few milliseconds each, so
// that a long call is interruptible: between rounds the main thread runs
// the interpreter's signal handlers, and an exception they raise (Ctrl-C)
// ends the call there.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstddef>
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
                  const py::array& R, const py::array& t, const py::array& rmsd, unsigned threads) {
    const maxtrace::Frames<T> x = frames_of<T>(X, "X");
    const maxtrace::MutableFrames<T> moved = mutable_frames_of<T>(out, "out");
    maxtrace::SuperposeOptions o;
    o.weights = optional_doubles(weights);
    std::size_t fitted = 0, matched = 0;
    o.atom_indices = optional_indices(indices, fitted);
    o.reference_indices = optional_indices(reference_indices, matched);
    o.selected = o.atom_indices ? fitted : matched;
    o.threads = threads;
    const double* ref = static_cast<const double*>(reference.data());
    const std::size_t reference_atoms = static_cast<std::size_t>(reference.shape(0));
    double* Rp = doubles_of(R);
    double* tp = doubles_of(t);
    double* rp = doubles_of(rmsd);
    in_rounds(x.count, x.atoms + (o.selected ? o.selected : x.atoms), [&](std::size_t begin, std::size_t end) {
        maxtrace::superpose(slice(x, begin, end), ref, reference_atoms, slice(moved, begin, end), Rp + 9 * begin,
                            tp + 3 * begin, rp + begin, o);
    });
}

void superpose(const py::array& X, const py::array& reference, const py::object& weights, const py::object& indices,
               const py::object& reference_indices, const py::array& out, const py::array& R, const py::array& t,
               const py::array& rmsd, unsigned threads) {
    if (is_float32(X)) {
        superpose_of<float>(X, reference, weights, indices, reference_indices, out, R, t, rmsd, threads);
    } else {
        superpose_of<double>(X, reference, weights, indices, reference_indices, out, R, t, rmsd, threads);
    }
}

}  // namespace

void register_trajectory(py::module_& module) {
    module.def("trajectory_rmsd", &rmsd, py::arg("X"), py::arg("reference"), py::arg("weights"), py::arg("indices"),
               py::arg("out"), py::arg("threads"),
               "rmsd_to_reference of X (F, N, 3) float32 or float64, any whole-element strides, onto a C-order "
               "float64 reference (N, 3), weights and indices (uintp) C-order or None, into out (F,) float64.");
    module.def("trajectory_rmsd_matrix", &rmsd_matrix, py::arg("X"), py::arg("Y"), py::arg("weights"),
               py::arg("indices"), py::arg("out"), py::arg("threads"),
               "rmsd_matrix of X (and Y, of X's dtype, or None) into a C-order float64 out (F, G).");
    module.def("trajectory_superpose", &superpose, py::arg("X"), py::arg("reference"), py::arg("weights"),
               py::arg("indices"), py::arg("reference_indices"), py::arg("out"), py::arg("R"), py::arg("t"),
               py::arg("rmsd"), py::arg("threads"),
               "superpose X onto the reference (M, 3) into out (X's shape and dtype; X itself in place) and "
               "C-order float64 R (F, 3, 3) column-major, t (F, 3), rmsd (F,).");
}

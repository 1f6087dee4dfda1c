// TEMPORARY STUB: replaced by the real solver shortly.
#include "maxtrace/maxtrace.hpp"
#include "solver/driver.hpp"
#include <string>
namespace maxtrace {
stop_error::stop_error(int code) : std::runtime_error("maxtrace: stop " + std::to_string(code)), code_(code) {}
namespace detail {
void solve_unscaled(Mat3& A, Mat3& R, const int&, const int&, int& info) { (void)A; R = {1,0,0,0,1,0,0,0,1}; info = 0; }
}
void maxtrace(Mat3& A, Mat3& R, const int& method, const int& maxit, int& info) { detail::solve_unscaled(A, R, method, maxit, info); }
}

#include "maxtrace/kernels.hpp"

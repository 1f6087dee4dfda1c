// Opens a region compiled for the AVX2 target: every function defined until
// simd/avx2_region_end.hpp may use AVX2 instructions, while the rest of the
// file (and of the library) stays on the base target, so that the dispatcher
// can choose at run time. Include only where the build has AVX2 paths
// enabled, once per region, at file scope, after the file's other headers;
// no include guard, since each region opens it afresh.
//
// Headers of inline functions included inside the region are compiled for
// AVX2 too: they must be used only from such regions (a copy compiled for the
// base target elsewhere would be merged with this one by the linker).
//
// Types are laid out for the target in force where they are completed. A
// class template holding a vector register, completed first while a
// function template is instantiated (at the end of the file, after the
// region's end), is laid out for the base target, and GCC 12 then clears
// the upper part of a one-register value returned by a call: instantiate
// such specialisations explicitly inside the region.
#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

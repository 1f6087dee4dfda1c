// Opens a region compiled for the AVX-512 target (F and DQ): every function
// defined until simd/avx512_region_end.hpp may use AVX-512 instructions,
// while the rest of the file (and of the library) stays on the base target,
// so that the dispatcher can choose at run time. Include only where the
// build has AVX-512 paths enabled, once per region, at file scope; no include
// guard, since each region opens it afresh.
//
// Headers of inline functions included inside the region are compiled for
// AVX-512 too: they must be used only from such regions (a copy compiled for
// the base target elsewhere would be merged with this one by the linker).
//
// Types are laid out for the target in force where they are completed. A
// class template holding a vector register, completed first while a
// function template is instantiated (at the end of the file, after the
// region's end), is laid out for the base target, and GCC 12 then clears
// the upper part of a one-register value returned by a call: instantiate
// such specialisations explicitly inside the region.

// GCC 12 warns of the undefined pass-through operand inside its own masked
// AVX-512 intrinsics (unpacklo, shuffle_f64x2) once inlined (GCC bug
// 105593); the operand is never read (the mask selects every lane). The
// warning's location is the intrinsics header, so it is switched off before
// that header is read, for the rest of the file.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512dq"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512dq")
#endif

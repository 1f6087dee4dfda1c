// Opens a region compiled for one vector target: every function defined
// until simd/region_end.hpp may use the target's instructions, while the rest
// of the file (and of the library) stays on the base target, so that
// simd/target.cpp can choose at run time. The file names the target first:
//
//     #define MAXTRACE_REGION_AVX2      (or MAXTRACE_REGION_AVX512: F and DQ)
//     #include "simd/region_begin.hpp"
//     ...
//     #include "simd/region_end.hpp"    (which forgets the name again)
//
// Include only where MAXTRACE_SIMD_X86 is set, once per region, at file
// scope, after the file's other headers; no include guard, since each region
// opens it afresh.
//
// Headers of inline functions included inside the region are compiled for
// the target too: they must be used only from such regions (a copy compiled
// for the base target elsewhere would be merged with this one by the
// linker), and each target's copy of the per-lane steps lives in a namespace
// of its own.
//
// The register-layout rule. GCC lays a class template specialisation out for
// the target in force where it is first completed. A lane type holding one
// vector register (G<1> of the float AVX2 lanes, one __m256; F<1> and Z<1> of
// the AVX-512 lanes, one __m512), completed first while a function template
// is instantiated (at the end of the file, after the region has closed), is
// then laid out for the base target as a wide integer rather than a vector,
// and GCC 12's vzeroupper insertion does not count such a value returned in
// ymm0/zmm0 as live in its upper part: every operator left out of line (as at
// -O2 with the sanitizers' instrumentation) returned the upper lanes as
// zeros, the steps found no gap there, and those lanes took the fallback
// unlike the single call. So every file that names such a lane type only
// inside templates instantiates it explicitly inside its region
// (template struct G<1>;).
#if defined(MAXTRACE_REGION_AVX2) == defined(MAXTRACE_REGION_AVX512)
#error "define exactly one of MAXTRACE_REGION_AVX2 and MAXTRACE_REGION_AVX512 before simd/region_begin.hpp"
#endif

#if defined(MAXTRACE_REGION_AVX512) && defined(__GNUC__) && !defined(__clang__)
// GCC 12 warns of the undefined pass-through operand inside its own masked
// AVX-512 intrinsics (unpacklo, shuffle_f64x2) once inlined (GCC bug
// 105593); the operand is never read (the mask selects every lane). The
// warning's location is the intrinsics header, so it is switched off before
// that header is read, for the rest of the file.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <immintrin.h>

#if defined(MAXTRACE_REGION_AVX2)
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
#else
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512dq"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512dq")
#endif
#endif

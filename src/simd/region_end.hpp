// Closes the region that simd/region_begin.hpp opened, and forgets its target.
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#undef MAXTRACE_REGION_AVX2
#undef MAXTRACE_REGION_AVX512

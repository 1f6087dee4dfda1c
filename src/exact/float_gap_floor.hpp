// The float lanes' gap floor, shared by the float single call and every
// target's float range, so that they trust the same lanes.
#ifndef MAXTRACE_EXACT_FLOAT_GAP_FLOOR_HPP
#define MAXTRACE_EXACT_FLOAT_GAP_FLOOR_HPP

/// The float lanes are trusted where p'(l1) >= this times F^3 (see
/// optimal_rotation_f32.cpp).
#define MAXTRACE_F32_GAP_FLOOR 0x1p-5

#endif  // MAXTRACE_EXACT_FLOAT_GAP_FLOOR_HPP

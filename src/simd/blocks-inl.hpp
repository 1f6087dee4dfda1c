// The plumbing every vector range shares, written once and compiled once per
// target (hence -inl): how n matrices are cut into groups, blocks and a rest,
// and what becomes of a lane the vector steps do not take. The policy is the
// same for every range (the rotation in double and float, the derivative):
//
//  - groups of `Group` matrices (several blocks in flight as independent
//    chains) while n allows, then blocks of `Block` (one register's lanes),
//    then the rest, fewer than a block, to the single call;
//  - a group with a block outside the lanes' scaling range is run block by
//    block, and such a block goes to the single call;
//  - every lane of a block is stored, then the lanes the steps do not trust
//    are solved again by the single call over what was stored (the output
//    never overlaps the input, so the single call still reads its matrix).
//
// Every lane thus ends with the single call's bits, whatever n and however
// the matrices fall into groups.
//
// No include guard: the includer includes this file inside its target's
// region, in namespace maxtrace::detail with MAXTRACE_LANE_NAMESPACE naming
// the target's lane namespace, so that each target has its own copy.
namespace MAXTRACE_LANE_NAMESPACE {

/// Runs `group(i)` on matrices [i, i + Group), `block(i)` on [i, i + Block)
/// and `rest(i, count)` on the last count < Block matrices, over [0, n).
template <std::size_t Group, std::size_t Block, class RunGroup, class RunBlock, class RunRest>
inline void run_range(std::size_t n, RunGroup group, RunBlock block, RunRest rest) {
    static_assert(Group % Block == 0, "a group is a whole number of blocks");
    std::size_t i = 0;
    for (; i + Group <= n; i += Group) group(i);
    for (; i + Block <= n; i += Block) block(i);
    if (i < n) rest(i, n - i);
}

/// Calls `again(l)` for every lane l of a block of `Lanes` that `trusted`
/// (bit l: lane l) does not mark.
template <int Lanes, class Again>
inline void solve_again(unsigned trusted, Again again) {
    constexpr unsigned all = Lanes == 32 ? ~0u : (1u << Lanes) - 1u;
    if ((trusted & all) == all) return;
    for (int l = 0; l < Lanes; ++l)
        if (!(trusted & (1u << l))) again(l);
}

}  // namespace MAXTRACE_LANE_NAMESPACE

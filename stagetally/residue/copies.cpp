/*
 * Runs the residue loops in the widest instruction-set copy available. The processor is asked
 * once, the choice is kept, and a forced copy overrides it on each call. The transfer, scaling and
 * reduction size their output first, because the loops write through spans that cannot grow. The
 * septet call also carries state: it leaves two triple sums in the group, and a later call uses
 * them instead of its own when the group is marked ready.
 */
#include "stagetally/residue/copies.hpp"

#include "stagetally/residue/loops.hpp"

#include <algorithm>

namespace stagetally {

CpuFeatures cpu_features() {
    static const CpuFeatures found{__builtin_cpu_supports("avx2") != 0,
                                   __builtin_cpu_supports("avx512f") != 0};
    return found;
}

LaneCode choose_lane_code(CpuFeatures features) {
    // Both flags are needed here: AVX-512F reported without AVX2 falls through both tests to the
    // plain copy.
    if (features.avx512f && features.avx2)
        return LaneCode::avx512;
    if (features.avx2)
        return LaneCode::avx2;
    return LaneCode::plain;
}

namespace {

// Empty means the processor's choice holds; lane_code reads this on every call, so a change takes
// effect at the next dispatch.
std::optional<LaneCode> forced_code;

} // namespace

LaneCode lane_code() {
    static const LaneCode chosen = choose_lane_code(cpu_features());
    return forced_code ? *forced_code : chosen;
}

bool force_lane_code(std::optional<LaneCode> code) {
    // An empty code skips the check, since going back to the processor's choice can always run.
    if (code) {
        const CpuFeatures f = cpu_features();
        const bool runs = *code == LaneCode::plain || (*code == LaneCode::avx2 && f.avx2) ||
                          (*code == LaneCode::avx512 && f.avx2 && f.avx512f);
        if (!runs)
            return false;
    }
    forced_code = code;
    return true;
}

SeptetResidues septet_view(const ResidueGroup& group) {
    SeptetResidues in;
    for (int j = 0; j < 5; ++j)
        in.primitive[j] = group.primitive[j];
    // Slots run downward from S4: content[4] lands in slot 0 and content[2] in slot 2, the order
    // in which septet_loop pairs them with S4, S3, S2.
    for (int j = 2; j < 5; ++j)
        in.contents[4 - j] = group.content[j];
    in.r = group.r;
    in.Br = group.Br;
    in.B2r = group.B2r;
    in.B2ones = group.B2ones;
    in.own_triples = !group.triples.ready;
    return in;
}

void transfer_residues(const ResidueLanes& ring, const ResidueVector& v, std::uint64_t q,
                       ResidueVector& w) {
    w.resize(v.size());
    if (lane_code() == LaneCode::avx512)
        transfer_avx512(ring, v, q, w);
    else if (lane_code() == LaneCode::avx2)
        transfer_avx2(ring, v, q, w);
    else
        transfer_loop(ring, Residues(v), q, std::span<PackedResidues>(w));
}

void reduce_residues(const ResidueLanes& ring, const Vector& v, ResidueVector& out) {
    out.resize(v.size());
    // The longest entry sets the table size; reduce_loop indexes by the limb count of each group
    // of four, which can be anything from 0 to this maximum.
    std::size_t limbs = 0;
    for (const mpz_class& x : v)
        limbs = std::max(limbs, mpz_size(x.get_mpz_t()));
    // factors[s] = R^(2s+2) mod p: R^2 for no limb, then R^2 more a limb,
    // as Montgomery products with R^3 = redc(R^2 R^2).
    ResidueVector factors(limbs + 1), negative(limbs + 1);
    LaneValues f, r_squared, r_cubed;
    for (std::size_t l = 0; l < residue_lanes; ++l)
        r_squared.lane[l] = ring.r_squared[l];
    ring.mul(r_cubed, r_squared, r_squared);
    f = r_squared;
    // For one limb, two digits leave |x| R^-2; multiplying by factors[1] = R^4 with one more
    // division by R gives |x| R, the Montgomery form.
    for (std::size_t s = 0; s <= limbs; ++s) {
        factors[s] = ResidueLanes::pack(f);
        // A power of R is never zero modulo the prime, so p - f stays below p.
        for (std::size_t l = 0; l < residue_lanes; ++l)
            negative[s].lane[l] = static_cast<std::uint32_t>(ring.prime[l] - f.lane[l]);
        ring.mul(f, f, r_cubed);
    }
    const std::span<const mpz_class> entries(v);
    if (lane_code() == LaneCode::avx512)
        reduce_avx512(ring, entries, factors, negative, out);
    else if (lane_code() == LaneCode::avx2)
        reduce_avx2(ring, entries, factors, negative, out);
    else
        reduce_loop(ring, entries, Residues(factors), Residues(negative), std::span<PackedResidues>(out));
}

void scale_residues(const ResidueLanes& ring, const ResidueVector& v, const LaneValues& factor,
                    ResidueVector& out) {
    out.resize(v.size());
    const PackedResidues packed = ResidueLanes::pack(factor);
    if (lane_code() == LaneCode::avx512)
        scale_avx512(ring, v, packed, out);
    else if (lane_code() == LaneCode::avx2)
        scale_avx2(ring, v, packed, out);
    else
        scale_loop(ring, Residues(v), packed, std::span<PackedResidues>(out));
}

std::array<std::array<std::uint64_t, residue_lanes>, 7> septet_residues(ResidueGroup& group) {
    const SeptetResidues in = septet_view(group);
    SeptetLanes values;
    if (lane_code() == LaneCode::avx512) {
        values = septet_avx512(group.ring, in);
    } else if (lane_code() == LaneCode::avx2) {
        values = septet_avx2(group.ring, in);
    } else {
        // Only this branch converts out of Montgomery form; the AVX entries already return plain
        // residues.
        const auto montgomery = septet_loop(group.ring, in);
        for (int i = 0; i < septet_values; ++i)
            for (std::size_t l = 0; l < residue_lanes; ++l)
                values[i][l] = group.ring.plain(montgomery[i], l);
    }
    std::array<std::array<std::uint64_t, residue_lanes>, 7> N;
    std::copy_n(values.begin(), 7, N.begin());
    // With carried sums the loop left offsets 2 and 3 zero, so they are filled from the group,
    // before the lines below overwrite those values.
    if (!in.own_triples) {
        N[2] = group.triples.values[0];
        N[3] = group.triples.values[1];
    }
    group.triples.values = {values[7], values[8]};
    group.triples.pending = true;
    group.triples.ready = false;
    return N;
}

} // namespace stagetally

// Rotamer coupling maps: for every rotamer of the considered conformers of
// quib_rotamer, which coupling slot of the reference labelling plays the role
// of each slot in that rotamer.
//
// A map sends every pair of distinct nuclei to a slot (lin numbering); pairs
// with an inactive nucleus are sent to themselves and diagonal slots to 0.
// Only the active pairs can differ from the identity, so only they are stored,
// and only for the maps actually built (a conformer with one rotamer gives an
// identity map that needs no storage at all).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/one_based.h"

namespace quib {

inline constexpr int max_rotamer_maps = 1000;

struct RotamerMaps {
    int atom_count = 0;
    int map_count = 0;                   // number of maps built, 0..max_rotamer_maps
    std::vector<int> active;             // atom numbers of the active nuclei, increasing (0-based list)
    OneBased<int> active_pos;            // per atom: position in `active` plus 1, 0 when inactive
    std::vector<std::size_t> pair_slot;  // per active pair q: its slot lin(j, i)
    std::vector<std::int64_t> start;     // per map t (index t - 1): offset into `images`, -1 for identity
    std::vector<std::int32_t> images;    // stored maps: the image pair index of every active pair

    // Active pairs are numbered q = y(y-1)/2 + x for active positions x < y
    // (0-based): all pairs with the later nucleus y come together.
    static std::size_t pair_index(std::size_t x, std::size_t y) { return y * (y - 1) / 2 + x; }
    std::size_t npairs() const { return pair_slot.size(); }

    bool is_identity(int t) const { return start[static_cast<std::size_t>(t - 1)] < 0; }

    // The active pair that map t (1..map_count) sends active pair q to.
    std::size_t image(std::size_t q, int t) const {
        const std::int64_t s = start[static_cast<std::size_t>(t - 1)];
        return s < 0 ? q : static_cast<std::size_t>(images[static_cast<std::size_t>(s) + q]);
    }

    // map(p, t): the slot that slot p (1..npair(atom_count)) is sent to by map t;
    // 0 for diagonal slots and for t outside 1..map_count (maps not built).
    std::size_t map(std::size_t p, int t) const;
};

// How the couplings of a rotamer are matched to the reference rotamer. Both
// give the same maps; `literal` examines every active pair as a candidate for
// every active pair (O(active_count^4) per rotamer) and is kept as the reference the
// fast method is measured and tested against.
enum class MatchMethod { admissible, literal };

// Builds the coupling maps from the rotamer file at `rotamer_path`.
//
// `atom_count`, `active_flags` (1-based, non-zero = active) choose the active nuclei; the
// chemical equivalence comes from `nucinfo_path` (read_equivalence). The considered
// conformers are all conformers of the rotamer file, or, when `pelk_path`
// exists, rotamer_entry[1..conformer_count] (their numbers in the rotamer file). One map per
// rotamer of a considered conformer, at most max_rotamer_maps in file order.
//
// Writes the progress lines of the rotamer file to the log. Stops with a
// message naming the file and the record when the rotamer file is missing,
// short, or framed wrongly (negative or overlong record lengths, counts the
// file cannot hold, a coupling record that is not npair(atom_count) reals), and when
// no map was built at all (nothing to average couplings over).
RotamerMaps build_rotamer_maps(const std::string& rotamer_path, const std::string& nucinfo_path,
                               const std::string& pelk_path, int conformer_count, const OneBased<int>& rotamer_entry,
                               int atom_count, const OneBased<int>& active_flags,
                               MatchMethod method = MatchMethod::admissible);

}  // namespace quib

/*
 * Builds maps that tell which pair coupling of a rotamer corresponds to each active pair of its
 * conformer's first rotamer, and looks them up. The builder walks the rotamer file once from front
 * to back, keeps the couplings of the active pairs and hands reference and current rotamer to a
 * matcher. The matcher writes one image index per active pair; the result is appended to images
 * with its offset in start, or noted as -1 when nothing moves. Matching works on pair_index
 * numbers over active positions, and pair_slot leads back to the slots over all atoms.
 */
#include "spins/rotamer_maps.h"

#include <algorithm>
#include <cmath>

#include "core/spin_system.h"
#include "core/stop.h"
#include "spins/equivalence.h"
#include "spins/rotamer_file.h"
#include "textio/fortran_format.h"
#include "textio/log.h"
#include "textio/text_file.h"

namespace quib {

// A result of 0 means there is no such coupling: t or p is out of range, or p is a diagonal slot.
// A pair with an inactive nucleus has no entry in the maps and keeps its slot.
std::size_t RotamerMaps::map(std::size_t p, int t) const {
    if (t < 1 || t > map_count || p < 1 || p > static_cast<std::size_t>(npair(atom_count))) return 0;
    // Back from the slot to the pair (m, k), k <= m.
    auto m = static_cast<std::size_t>((std::sqrt(8.0 * static_cast<double>(p)) - 1.0) / 2.0);
    while (m * (m + 1) / 2 < p) ++m;
    while (m > 1 && (m - 1) * m / 2 >= p) --m;
    // Row m ends at slot m * (m + 1) / 2, and the two loops move the estimate from the square root
    // to the row that holds p. For p = 5 the estimate is 2, the first loop raises m to 3 because 3
    // < 5, and k becomes 5 - 3 = 2: the pair (3, 2).
    const std::size_t k = p - m * (m - 1) / 2;
    if (k == m) return 0;
    const int x = active_pos[k], y = active_pos[m];
    if (x == 0 || y == 0) return p;
    return pair_slot[image(pair_index(static_cast<std::size_t>(x - 1), static_cast<std::size_t>(y - 1)), t)];
}

namespace {

// The matching of one rotamer's couplings against the reference rotamer.
// Pairs of active nuclei are visited in order (i ascending, j after i); for
// each, the candidate pairs (a, b) that touch the chemical-equivalence lists
// of both i and j are examined in the same order, and the first one with the
// strictly smallest coupling difference whose slot is still free is taken.
struct Matcher {
    int active_count = 0;
    std::vector<std::vector<int>> group;  // per active position: active positions of its chemical_groups list, sorted
    std::vector<std::vector<int>> list;   // per active position: its chemical_groups list as atom numbers (literal)
    std::vector<int> active;              // atom numbers
    std::vector<char> used;
    // A position belongs to the current list when its mark equals the current stamp. Raising the
    // stamp empties the set without clearing the vector, which would otherwise be needed for every
    // pair.
    std::vector<unsigned> mark_a, mark_b;
    unsigned stamp_a = 0, stamp_b = 0;
    std::vector<int> common, either;
};

Matcher make_matcher(const RotamerMaps& maps, const EquivalenceTables& eq) {
    Matcher m;
    m.active_count = static_cast<int>(maps.active.size());
    m.active = maps.active;
    m.group.resize(maps.active.size());
    m.list.resize(maps.active.size());
    for (std::size_t x = 0; x < maps.active.size(); ++x) {
        m.list[x] = eq.chemical_groups[maps.active[x]];
        // Inactive atoms are dropped, since only active pairs are matched. The literal list keeps
        // them, but match_literal looks up active atoms only, so both matchers see the same
        // members.
        for (int atom : m.list[x])
            if (maps.active_pos[atom] > 0) m.group[x].push_back(maps.active_pos[atom] - 1);
        // match_admissible needs ascending lists without repeats for its searches, intersection
        // and merge, and to meet the candidates in a fixed order.
        std::sort(m.group[x].begin(), m.group[x].end());
        m.group[x].erase(std::unique(m.group[x].begin(), m.group[x].end()), m.group[x].end());
    }
    m.used.assign(maps.npairs(), 0);
    m.mark_a.assign(maps.active.size(), 0);
    m.mark_b.assign(maps.active.size(), 0);
    return m;
}

void match_admissible(Matcher& m, const std::vector<double>& ref, const std::vector<double>& rot, std::int32_t* out) {
    std::fill(m.used.begin(), m.used.end(), 0);
    const int active_count = m.active_count;
    for (int x = 0; x < active_count; ++x) {
        const std::vector<int>& A = m.group[static_cast<std::size_t>(x)];
        ++m.stamp_a;
        for (int a : A) m.mark_a[static_cast<std::size_t>(a)] = m.stamp_a;
        for (int y = x + 1; y < active_count; ++y) {
            const std::vector<int>& B = m.group[static_cast<std::size_t>(y)];
            ++m.stamp_b;
            for (int b : B) m.mark_b[static_cast<std::size_t>(b)] = m.stamp_b;
            const auto in_a = [&](int v) { return m.mark_a[static_cast<std::size_t>(v)] == m.stamp_a; };
            const auto in_b = [&](int v) { return m.mark_b[static_cast<std::size_t>(v)] == m.stamp_b; };

            const std::size_t q = RotamerMaps::pair_index(static_cast<std::size_t>(x), static_cast<std::size_t>(y));
            const double r = ref[q];
            double best = 1e42;
            // A pair that finds no free candidate with a difference below 1e42 stays with its own
            // index.
            std::size_t chosen = q;
            const auto consider = [&](int a, int b) {
                const std::size_t c = RotamerMaps::pair_index(static_cast<std::size_t>(a), static_cast<std::size_t>(b));
                const double d = std::fabs(r - rot[c]);
                if (d < best && !m.used[c]) {
                    best = d;
                    chosen = c;
                }
            };
            // The partners b > a of a, taken from a sorted list.
            const auto after = [&](int a, const std::vector<int>& partners) {
                for (auto it = std::upper_bound(partners.begin(), partners.end(), a); it != partners.end(); ++it)
                    consider(a, *it);
            };

            m.common.clear();
            std::set_intersection(A.begin(), A.end(), B.begin(), B.end(), std::back_inserter(m.common));
            if (m.common.empty()) {
                // Every admissible pair holds one member of A and one of B.
                m.either.clear();
                // The lists are disjoint here, so the merge holds no position twice. With A = {0,
                // 2} and B = {1, 3} the pairs come as (0,1), (0,3), (1,2), (2,3); (0,2) is left
                // out because it holds nothing from B.
                std::merge(A.begin(), A.end(), B.begin(), B.end(), std::back_inserter(m.either));
                for (int a : m.either) after(a, in_a(a) ? B : A);
            } else {
                // A nucleus in both lists makes any pair holding it admissible.
                for (int a = 0; a < active_count; ++a) {
                    // The membership of a decides what b must supply: nothing if a is in both
                    // lists, the missing list if it is in one, both lists if it is in neither.
                    // With A = {0, 1}, B = {1, 2} and four positions, 0 pairs with 1 and 2, 1
                    // pairs with 2 and 3, and the others find no later partner.
                    const bool ia = in_a(a), ib = in_b(a);
                    if (ia && ib) {
                        for (int b = a + 1; b < active_count; ++b) consider(a, b);
                    } else if (ia) {
                        after(a, B);
                    } else if (ib) {
                        after(a, A);
                    } else {
                        after(a, m.common);
                    }
                }
            }
            m.used[chosen] = 1;
            out[q] = static_cast<std::int32_t>(chosen);
        }
    }
}

bool listed(const std::vector<int>& list, int atom) {
    return std::find(list.begin(), list.end(), atom) != list.end();
}

// The plain form tests every pair (a, b) against both atom lists, so the work grows with the
// fourth power of the number of active nuclei. It walks the candidates in the same order and
// replaces one only on a strict improvement, so ties fall as in match_admissible. A change to the
// rule in one matcher must be made in the other too.
void match_literal(Matcher& m, const std::vector<double>& ref, const std::vector<double>& rot, std::int32_t* out) {
    std::fill(m.used.begin(), m.used.end(), 0);
    const int active_count = m.active_count;
    for (int x = 0; x < active_count; ++x) {
        for (int y = x + 1; y < active_count; ++y) {
            const std::vector<int>& li = m.list[static_cast<std::size_t>(x)];
            const std::vector<int>& lj = m.list[static_cast<std::size_t>(y)];
            const std::size_t q = RotamerMaps::pair_index(static_cast<std::size_t>(x), static_cast<std::size_t>(y));
            double best = 1e42;
            std::size_t chosen = q;
            for (int a = 0; a < active_count; ++a) {
                for (int b = a + 1; b < active_count; ++b) {
                    const int atom_a = m.active[static_cast<std::size_t>(a)];
                    const int atom_b = m.active[static_cast<std::size_t>(b)];
                    const bool admissible =
                        (listed(li, atom_a) || listed(li, atom_b)) && (listed(lj, atom_a) || listed(lj, atom_b));
                    if (!admissible) continue;
                    const std::size_t c =
                        RotamerMaps::pair_index(static_cast<std::size_t>(a), static_cast<std::size_t>(b));
                    const double d = std::fabs(ref[q] - rot[c]);
                    if (d < best && !m.used[c]) {
                        best = d;
                        chosen = c;
                    }
                }
            }
            m.used[chosen] = 1;
            out[q] = static_cast<std::int32_t>(chosen);
        }
    }
}

// Starts the coupling record of rotamer k of conformer m; it must hold at
// least the npair(atom_count) reals of the atoms of the coordinates (a surplus
// is skipped when the record ends).
void begin_couplings(RecordReader& in, std::size_t npair_all, int m, int k) {
    const std::string what = "couplings of conformer " + std::to_string(m) + ", rotamer " + std::to_string(k);
    const std::uint32_t len = in.begin(what);
    // With 6 pairs at least 48 bytes are needed. The hint at the end of the message is added for
    // records of at most 8 bytes, which are more likely counts than short tables.
    if (static_cast<std::uint64_t>(len) < static_cast<std::uint64_t>(npair_all) * 8)
        in.fail("the record (" + what + ") holds " + std::to_string(len) + " bytes; " + std::to_string(npair_all) +
                " pair couplings of 8 bytes are expected for the atoms of the coordinates" +
                (len <= 8 ? " (a count where a table was expected: conformer " + std::to_string(m) +
                                " announces more rotamers than the file holds tables)"
                          : ""));
}

// A count record (at least 4 bytes, surplus skipped). A record that could
// hold a coupling table is a table where a count was expected: the count
// before it announced fewer tables than follow, and reading the table's
// first bytes as a count would pair later tables with wrong conformers.
std::int32_t read_count(RecordReader& in, const std::string& what, std::size_t npair_all) {
    const std::uint32_t len = in.begin(what);
    // The test against 8 lets a count record of 4 or 8 bytes through even when there are so few
    // atoms that a table is no longer than that.
    if (len > 8 && static_cast<std::uint64_t>(len) >= static_cast<std::uint64_t>(npair_all) * 8)
        in.fail("the record (" + what + ") holds " + std::to_string(len) +
                " bytes, a coupling table of the atoms of the coordinates where a count was expected: the counts of "
                "the file disagree with its tables");
    if (len < 4) in.fail("the record (" + what + ") holds " + std::to_string(len) + " bytes, an integer needs 4");
    unsigned char b[4];
    in.read(b, 4);
    in.end();
    return le_int32(b);
}

// Reads one coupling record, keeping the values of the active pairs only.
// `order` lists the active pairs by increasing slot.
void read_couplings(RecordReader& in, std::size_t npair_all,
                    const std::vector<std::pair<std::size_t, std::size_t>>& order, std::vector<double>& values, int m,
                    int k) {
    begin_couplings(in, npair_all, m, k);
    constexpr std::size_t chunk_values = 1 << 16;
    std::vector<unsigned char> buf;
    std::size_t first = 0;  // slot index (0-based) of the first value in `buf`
    std::size_t count = 0;  // values in `buf`
    // The slots must increase because the reader only moves forward; before a refill the payload
    // is consumed up to index first + count. With active slots 2 and 5 of 6, the first turn skips
    // 8 bytes and reads the 5 values from index 1 on, and slot 5 (s = 4) is then found at byte (4
    // - 1) * 8 = 24 of the buffer.
    for (const auto& [slot, q] : order) {
        const std::size_t s = slot - 1;
        if (s >= first + count) {
            // Read on from slot s, skipping the slots in between.
            in.skip(static_cast<std::uint64_t>(s - (first + count)) * 8);
            first = s;
            count = std::min(chunk_values, npair_all - s);
            buf.resize(count * 8);
            in.read(buf.data(), count * 8);
        }
        values[q] = le_double(buf.data() + (s - first) * 8);
    }
    in.end();
}

// Applies the same length and marker checks as a table that is read, so a badly framed record is
// reported even in a conformer that is left out.
void skip_record(RecordReader& in, std::size_t npair_all, int m, int k) {
    begin_couplings(in, npair_all, m, k);
    in.end();
}

}  // namespace

// Every record is passed, including those of conformers left out and of rotamers beyond
// max_rotamer_maps, so framing and counts are checked to the end of the file. The reader stays in
// step only while each branch of the loop consumes exactly one record per rotamer.
RotamerMaps build_rotamer_maps(const std::string& rotamer_path, const std::string& nucinfo_path,
                               const std::string& pelk_path, int conformer_count, const OneBased<int>& rotamer_entry,
                               int atom_count, const OneBased<int>& active_flags, MatchMethod method) {
    if (atom_count < 0 || active_flags.size() < atom_count)
        stop_error("build_rotamer_maps: the active flags must hold atom_count entries");
    RotamerMaps maps;
    maps.atom_count = atom_count;
    maps.active_pos.assign(atom_count, 0);
    for (int i = 1; i <= atom_count; ++i)
        if (active_flags[i] != 0) {
            maps.active.push_back(i);
            // Taken after the push, the size is the 1-based position, which leaves 0 to mean an
            // inactive atom.
            maps.active_pos[i] = static_cast<int>(maps.active.size());
        }
    const std::size_t active_count = maps.active.size();
    maps.pair_slot.resize(active_count < 2 ? 0 : active_count * (active_count - 1) / 2);
    std::vector<std::pair<std::size_t, std::size_t>> order;  // (slot, q) by increasing slot
    order.reserve(maps.pair_slot.size());
    for (std::size_t y = 1; y < active_count; ++y)
        for (std::size_t x = 0; x < y; ++x) {
            const std::size_t q = RotamerMaps::pair_index(x, y);
            // The higher atom number comes first, matching the pair (m, k) with k <= m that map
            // recovers from a slot.
            maps.pair_slot[q] = lin(maps.active[y], maps.active[x]);
            order.emplace_back(maps.pair_slot[q], q);
        }
    std::sort(order.begin(), order.end());
    const std::size_t npair_all = npair(atom_count);

    log::free("reading rotamer data from  <" + rotamer_path + ">");
    RecordReader in;
    if (!in.open(rotamer_path)) stop_error("read error: file <" + rotamer_path + "> not found");
    const int conformer_count_in_file = read_count(in, "the number of conformers", npair_all);
    if (conformer_count_in_file < 0)
        in.fail("negative number of conformers " + std::to_string(conformer_count_in_file));
    // Each conformer takes at least its rotamer-count record (12 bytes).
    if (static_cast<std::uint64_t>(conformer_count_in_file) * 12 > in.remaining())
        in.fail("the file announces " + std::to_string(conformer_count_in_file) + " conformers but holds only " +
                std::to_string(in.remaining()) + " more bytes");
    log::line();
    log::line("number of unique conformers from TORVA   " + ff::i(conformer_count_in_file));

    const EquivalenceTables eq = read_equivalence(atom_count, nucinfo_path);

    // Only the existence of this file is tested here; the conformers in use come from
    // rotamer_entry. Without the file every conformer is considered.
    const bool from_pelk = file_exists(pelk_path);
    std::vector<int> considered;
    if (from_pelk) {
        if (conformer_count < 0 || rotamer_entry.size() < conformer_count)
            stop_error("build_rotamer_maps: the rotamer entries must hold conformer_count entries");
        for (int e = 1; e <= conformer_count; ++e) {
            // A used conformer without rotamer data would silently lose its rotamer averaging.
            if (rotamer_entry[e] < 1 || rotamer_entry[e] > conformer_count_in_file)
                stop_error("ERROR: the conformer used in line " + std::to_string(e) + " of the used conformers of " +
                           pelk_path + " has rotamer entry " + std::to_string(rotamer_entry[e]) + ", but " +
                           rotamer_path + " holds conformers 1 to " + std::to_string(conformer_count_in_file));
            considered.push_back(rotamer_entry[e]);
        }
        // The binary search below needs this order. An entry listed twice does no harm, since the
        // loop over the file meets each conformer once.
        std::sort(considered.begin(), considered.end());
        log::line();
        log::line("number of unique conformers from pelk         " + ff::i(conformer_count, 6));
    }
    const auto is_considered = [&](int m) {
        return !from_pelk || std::binary_search(considered.begin(), considered.end(), m);
    };

    Matcher matcher = make_matcher(maps, eq);
    std::vector<double> ref(maps.npairs()), rot(maps.npairs());
    std::vector<std::int32_t> result(maps.npairs());
    // This is 8 bytes per coupling plus the two 4-byte markers, the least a table record can take:
    // 56 bytes for 6 pairs.
    const std::uint64_t record_bytes = static_cast<std::uint64_t>(npair_all) * 8 + 8;

    for (int m = 1; m <= conformer_count_in_file; ++m) {
        const int rotamer_count = read_count(in, "the number of rotamers of conformer " + std::to_string(m), npair_all);
        if (rotamer_count < 0)
            in.fail("negative number of rotamers " + std::to_string(rotamer_count) + " for conformer " +
                    std::to_string(m));
        if (static_cast<std::uint64_t>(rotamer_count) * record_bytes > in.remaining())
            in.fail("conformer " + std::to_string(m) + " announces " + std::to_string(rotamer_count) + " rotamers of " +
                    std::to_string(record_bytes) + " bytes each, the file holds only " +
                    std::to_string(in.remaining()) + " more bytes");
        std::string head = " conformer ";
        ff::append_i(head, m, 6);
        head += " averaging over ";
        ff::append_i(head, rotamer_count, 4);
        head += " rotamers";
        log::line(head);

        if (!is_considered(m)) {
            for (int k = 1; k <= rotamer_count; ++k) skip_record(in, npair_all, m, k);
            std::string skip = " conformer ";
            ff::append_i(skip, m, 6);
            skip += " not in quib_pelk, skipping ";
            log::line(skip);
            continue;
        }
        for (int k = 1; k <= rotamer_count; ++k) {
            // The reference couplings (rotamer 1) are needed only to match
            // further rotamers; a single rotamer maps to the identity.
            const bool need_values = rotamer_count > 1 && maps.map_count < max_rotamer_maps;
            if (need_values)
                read_couplings(in, npair_all, order, k == 1 ? ref : rot, m, k);
            else
                skip_record(in, npair_all, m, k);
            if (k % 20 == 0) log::free("rotamer ", k);
            if (maps.map_count >= max_rotamer_maps) continue;
            ++maps.map_count;
            // Each counted map adds exactly one entry to start, here or after the matching, so
            // start and map_count grow together.
            if (rotamer_count == 1 || maps.npairs() == 0) {
                maps.start.push_back(-1);
                continue;
            }
            const std::vector<double>& current = k == 1 ? ref : rot;
            if (method == MatchMethod::literal)
                match_literal(matcher, ref, current, result.data());
            else
                match_admissible(matcher, ref, current, result.data());
            bool identity = true;
            for (std::size_t q = 0; q < result.size() && identity; ++q)
                identity = result[q] == static_cast<std::int32_t>(q);
            if (identity) {
                maps.start.push_back(-1);
            } else {
                // The offset is taken before the insert, so it points at the first of the entries
                // being added. With 3 active pairs the stored maps begin at 0, 3, 6 and so on;
                // identity maps take no room in images.
                maps.start.push_back(static_cast<std::int64_t>(maps.images.size()));
                maps.images.insert(maps.images.end(), result.begin(), result.end());
            }
        }
    }
    // Bytes after the last announced conformer: tables the counts do not announce.
    if (in.remaining() > 0)
        in.fail("the file holds " + std::to_string(in.remaining()) + " more bytes after the " +
                std::to_string(conformer_count_in_file) +
                " conformers it announces: the counts of the file disagree with its tables");
    in.close();
    std::string tail = " average over ";
    ff::append_i(tail, maps.map_count, 4);
    tail += " in TOR ";
    log::line(tail);
    if (maps.map_count == 0)
        stop_error("no rotamer coupling map was built from <" + rotamer_path +
                   ">: none of its conformers is considered or none has a rotamer, so couplings cannot be averaged");
    return maps;
}

}  // namespace quib

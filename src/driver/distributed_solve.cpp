#include "driver/distributed_solve.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <new>
#include <numeric>
#include <set>
#include <string>

#include "core/stop.h"

#if QUIB_WITH_MPI
#include <mpi.h>

#include "driver/run_sequence.h"
#include "solver/solve.h"
#include "solver/solve_parts.h"
#include "textio/log.h"
#endif

namespace quib {

std::vector<int> deal_units(const std::vector<double>& costs, int processes) {
    std::vector<std::size_t> order(costs.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return costs[a] > costs[b]; });
    std::vector<double> load(static_cast<std::size_t>(std::max(processes, 1)), 0.0);
    std::vector<int> owner(costs.size(), 0);
    for (std::size_t u : order) {
        const auto least = std::min_element(load.begin(), load.end());  // the first of equal loads
        owner[u] = static_cast<int>(least - load.begin());
        *least += costs[u];
    }
    return owner;
}

#if !QUIB_WITH_MPI

bool distributed_run() {
    return false;
}

void distributed_solve(const OneBased<SpinSystem>&, double, LineList&, std::vector<std::size_t>&) {
    stop_error("internal error: this quib was built without MPI");
}

void distributed_broadening(std::span<const PlacedLine>, std::span<const float>, std::span<float>) {
    stop_error("internal error: this quib was built without MPI");
}

#else

namespace {

int process_rank = 0;
int process_count = 1;

// What process 0 broadcasts before anything else: the work to do or the end.
enum Header : long long { end_of_run = 0, solve_systems = 1, broaden_spectrum = 2 };

constexpr int tag_sizes = 1;
constexpr int tag_lines = 2;
constexpr int tag_log = 3;
// The eigenvectors and eigenvalues of Mt block b of a shared combination.
int tag_vectors(std::size_t b) {
    return 16 + 2 * static_cast<int>(b);
}
int tag_values(std::size_t b) {
    return 17 + 2 * static_cast<int>(b);
}

// One piece of work: combination `combination` of system `system`, whole or
// (block > 0) only its Mt block `block` (1-based) with the lines of the pair
// it forms with the block before it.
struct Unit {
    int system = 0;
    std::size_t combination = 0;
    int owner = 0;
    std::size_t block = 0;
};

// Everything the processes need: frequency, capacity, the systems and the plan.
struct Work {
    double frequency_mhz = 0.0;
    std::size_t capacity = 0;
    OneBased<SpinSystem> systems;
    std::vector<Unit> units;  // in the order of a single-process run
};

// Ends every process: the message first (standard output, where the log
// goes, and standard error, which mpirun always shows), then MPI_Abort.
[[noreturn]] void abort_run(const std::string& message) {
    log::capture = nullptr;
    log::put(message + "\n");  // never a stop of its own: the run ends here
    log::flush();
    std::fprintf(stderr, "quib (MPI process %d of %d): %s\n", process_rank, process_count, message.c_str());
    std::fflush(stderr);
    MPI_Abort(MPI_COMM_WORLD, 1);
    std::abort();  // MPI_Abort does not return
}

// Integers up to 2^53 travel exactly as doubles; a line capacity at or beyond
// that (by default: no ceiling) travels as 2^53 and is read back as no ceiling.
constexpr double exact_integers = 9007199254740992.0;

// The work as doubles.
std::vector<double> pack(const Work& work) {
    std::vector<double> d{work.frequency_mhz, std::min(static_cast<double>(work.capacity), exact_integers),
                          static_cast<double>(work.systems.size())};
    for (const SpinSystem& s : work.systems) {
        d.push_back(s.n);
        for (int j = 1; j <= s.n; ++j) d.push_back(s.shifts[j]);
        for (std::int64_t p = 1; p <= npair(s.n); ++p) d.push_back(s.couplings[p]);
        for (int j = 1; j <= s.n; ++j) d.push_back(s.nuclei[j]);
        for (int j = 1; j <= s.n; ++j) d.push_back(s.nuclear_spin[j]);
        for (int j = 1; j <= s.n; ++j) d.push_back(s.dummy[j]);
    }
    d.push_back(static_cast<double>(work.units.size()));
    for (const Unit& u : work.units) {
        d.push_back(u.system);
        d.push_back(static_cast<double>(u.combination));
        d.push_back(u.owner);
        d.push_back(static_cast<double>(u.block));
    }
    return d;
}

Work unpack(const std::vector<double>& d) {
    std::size_t at = 0;
    auto next = [&] { return d.at(at++); };
    Work work;
    work.frequency_mhz = next();
    const double capacity = next();
    work.capacity = capacity >= exact_integers ? LineList::default_capacity : static_cast<std::size_t>(capacity);
    const auto count = static_cast<int>(next());
    work.systems.resize(count);
    for (SpinSystem& s : work.systems) {
        s = SpinSystem::make(static_cast<int>(next()));
        for (int j = 1; j <= s.n; ++j) s.shifts[j] = next();
        for (std::int64_t p = 1; p <= npair(s.n); ++p) s.couplings[p] = next();
        for (int j = 1; j <= s.n; ++j) s.nuclei[j] = static_cast<int>(next());
        for (int j = 1; j <= s.n; ++j) s.nuclear_spin[j] = next();
        for (int j = 1; j <= s.n; ++j) s.dummy[j] = static_cast<int>(next());
    }
    work.units.resize(static_cast<std::size_t>(next()));
    for (Unit& u : work.units) {
        u.system = static_cast<int>(next());
        u.combination = static_cast<std::size_t>(next());
        u.owner = static_cast<int>(next());
        u.block = static_cast<std::size_t>(next());
    }
    return work;
}

// Process 0's plan: every combination of every system of two or more spins,
// dealt by cost (a system with passive spins is solved whole by process 0).
// A combination that costs more than a process's fair share of the whole run
// is dealt as its Mt blocks instead, where it is solved as plain blocks.
// Stops (before any process starts work) on a system the solver refuses
// and when the line lists of all systems, which process 0 gathers, do not
// fit (whether or not it owns any of a shared combination's blocks). The
// rest of a system with a shared combination is checked by each process
// for its share.
std::vector<Unit> plan_units(const OneBased<SpinSystem>& systems, double frequency_mhz,
                             std::map<int, SystemCombinations>& prepared) {
    std::vector<Unit> whole;
    std::vector<double> whole_costs;
    double total = 0.0;
    for (int k = 1; k <= systems.size(); ++k) {
        if (has_passive_spins(systems[k])) continue;  // solved whole by process 0
        const SystemCombinations& system =
            prepared.emplace(k, system_combinations(systems[k], frequency_mhz, false)).first->second;
        const std::vector<double> cost = combination_costs(system);
        for (std::size_t c = 1; c <= system.combos.count; ++c) {
            whole.push_back({k, c, 0, 0});
            whole_costs.push_back(cost[c]);
            total += cost[c];
        }
    }
    const double fair_share = total / process_count;
    std::vector<Unit> units;
    std::vector<double> costs;
    std::set<int> shared;
    for (std::size_t w = 0; w < whole.size(); ++w) {
        const SystemCombinations& system = prepared.at(whole[w].system);
        if (process_count > 1 && whole_costs[w] > fair_share && can_split(system, whole[w].combination)) {
            const int n = system.sys.n;
            OneBased<double> f(n, 0.0);
            for (int j = 1; j <= n; ++j) f[j] = system.combos.value(j, whole[w].combination);
            const std::vector<double> block_cost = block_costs(mt_block_sizes(n, f));
            for (std::size_t b = 1; b <= block_cost.size(); ++b) {
                units.push_back({whole[w].system, whole[w].combination, 0, b});
                costs.push_back(block_cost[b - 1]);
            }
            shared.insert(whole[w].system);
        } else {
            units.push_back(whole[w]);
            costs.push_back(whole_costs[w]);
        }
    }
    // Process 0 holds the lines of all systems before it puts them in order.
    std::vector<const SystemCombinations*> gathered;
    for (const auto& [k, system] : prepared) {
        if (!shared.contains(k)) check_system_memory(system);
        gathered.push_back(&system);
    }
    check_line_list_memory(gathered);
    const std::vector<int> owner = deal_units(costs, process_count);
    for (std::size_t u = 0; u < units.size(); ++u) units[u].owner = owner[u];
    return units;
}

// The lines (Hz, before scaling) and the log of one combination, or of the
// pair that ends at one block of a shared combination with the count of
// eigenvector elements of the process's blocks (in its first block's unit).
struct UnitResult {
    std::vector<Line> lines;
    std::string log;
    std::size_t elements = 0;
};

// This process's share of the combination whose blocks are units first ..
// first + blocks - 1: it fills and diagonalises its blocks, sends each to
// the owner of the next block where that is another process, receives the
// block before each of its own from its owner where needed, and forms the
// lines of the pairs that end at its blocks. It holds only its blocks and
// the ones it receives.
void solve_share(const Work& work, const SystemCombinations& system, std::size_t first,
                 std::map<std::size_t, UnitResult>& results, TransitionWork& scratch) {
    const SplitCombination split = split_combination(system, work.units[first].combination);
    const std::size_t nb = split.basis.blocks.size();
    std::vector<int> owner(nb);
    std::vector<bool> own(nb, false);
    std::vector<std::size_t> mine;
    for (std::size_t b = 0; b < nb; ++b) {
        const Unit& unit = work.units.at(first + b);
        if (unit.block != b + 1 || unit.combination != split.combination)
            stop_error("internal error: the plan's Mt blocks differ from the combination's");
        owner[b] = unit.owner;
        own[b] = owner[b] == process_rank;
        if (own[b]) mine.push_back(b);
    }
    if (mine.empty()) return;
    check_share_memory(system, split, own, process_rank == 0 ? system_line_bytes(system) : 0.0);

    std::vector<BlockMatrix> mats = solved_blocks(system, split, work.frequency_mhz, mine);
    std::vector<BlockMatrix*> block(nb, nullptr);
    for (std::size_t i = 0; i < mine.size(); ++i) block[mine[i]] = &mats[i];
    results[first + mine.front()].elements = eigenvector_count(mats);

    // Each own block as it left the eigensolver (never thinned here: the
    // pair that thins it is formed by the receiver) to the next block's owner.
    std::vector<MPI_Request> sending;
    for (std::size_t b : mine) {
        if (b + 1 >= nb || own[b + 1]) continue;
        sending.resize(sending.size() + 2);
        MPI_Isend(block[b]->a.data(), static_cast<int>(block[b]->a.size()), MPI_FLOAT, owner[b + 1], tag_vectors(b),
                  MPI_COMM_WORLD, &sending[sending.size() - 2]);
        MPI_Isend(block[b]->eigenvalues.data(), static_cast<int>(block[b]->size), MPI_FLOAT, owner[b + 1],
                  tag_values(b), MPI_COMM_WORLD, &sending[sending.size() - 1]);
    }

    // The pairs in block order: a block's own pair (as the lower block) uses
    // its eigenvectors before the next pair thins them. The block before an
    // own one that another process owns is received when its pair comes
    // (the sender's transfer waits till then), one at a time.
    for (std::size_t b : mine) {
        if (b == 0) continue;
        BlockMatrix received;
        BlockMatrix* upper = block[b - 1];
        if (!upper) {
            received.first = split.basis.blocks[b - 1].first;
            received.size = split.basis.blocks[b - 1].size();
            received.a = Buffer<float>(received.size * received.size, false);
            received.eigenvalues.assign(received.size, 0.0f);
            MPI_Request receiving[2];
            MPI_Irecv(received.a.data(), static_cast<int>(received.a.size()), MPI_FLOAT, owner[b - 1],
                      tag_vectors(b - 1), MPI_COMM_WORLD, &receiving[0]);
            MPI_Irecv(received.eigenvalues.data(), static_cast<int>(received.size), MPI_FLOAT, owner[b - 1],
                      tag_values(b - 1), MPI_COMM_WORLD, &receiving[1]);
            MPI_Waitall(2, receiving, MPI_STATUSES_IGNORE);
            upper = &received;
        }
        split_pair_lines(system, split, b, *upper, *block[b], scratch, results[first + b].lines, work.capacity);
        upper->a.reset();  // its last use (an own block was sent, if at all, to the owner of block b)
        if (!sending.empty()) {
            int done = 0;  // lets the transfers move on while this process computes
            MPI_Testall(static_cast<int>(sending.size()), sending.data(), &done, MPI_STATUSES_IGNORE);
        }
    }
    MPI_Waitall(static_cast<int>(sending.size()), sending.data(), MPI_STATUSES_IGNORE);
}

// Solves this process's units in plan order (a shared combination at its
// first block). Any stop ends the run.
std::map<std::size_t, UnitResult> solve_own_units(const Work& work) {
    std::map<std::size_t, UnitResult> results;
    std::map<int, SystemCombinations> prepared;
    TransitionWork scratch;
    int spins = 0;
    try {
        for (std::size_t u = 0; u < work.units.size(); ++u) {
            const Unit& unit = work.units[u];
            if (unit.block > 1 || (unit.block == 0 && unit.owner != process_rank)) continue;
            spins = work.systems[unit.system].n;
            auto it = prepared.find(unit.system);
            if (it == prepared.end())
                it =
                    prepared
                        .emplace(unit.system, system_combinations(work.systems[unit.system], work.frequency_mhz, false))
                        .first;
            if (unit.block == 1) {
                solve_share(work, it->second, u, results, scratch);
                continue;
            }
            UnitResult& r = results[u];
            log::capture = &r.log;
            solve_combination(it->second, unit.combination, work.frequency_mhz, scratch, r.lines, work.capacity);
            log::capture = nullptr;
        }
    } catch (const Stop& s) {
        abort_run(s.what());
    } catch (const std::bad_alloc&) {
        abort_run("solve: out of memory while solving a spin system of " + std::to_string(spins) + " spins");
    } catch (const std::exception& e) {
        abort_run(std::string("internal error: ") + e.what());
    }
    return results;
}

void send_results(const std::map<std::size_t, UnitResult>& results) {
    for (const auto& [u, r] : results) {
        const long long sizes[3] = {static_cast<long long>(r.lines.size()), static_cast<long long>(r.log.size()),
                                    static_cast<long long>(r.elements)};
        MPI_Send(sizes, 3, MPI_LONG_LONG, 0, tag_sizes, MPI_COMM_WORLD);
        MPI_Send(r.lines.data(), static_cast<int>(r.lines.size() * 2), MPI_DOUBLE, 0, tag_lines, MPI_COMM_WORLD);
        MPI_Send(r.log.data(), static_cast<int>(r.log.size()), MPI_CHAR, 0, tag_log, MPI_COMM_WORLD);
    }
}

UnitResult receive_result(int from) {
    long long sizes[3] = {0, 0, 0};
    MPI_Recv(sizes, 3, MPI_LONG_LONG, from, tag_sizes, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    UnitResult r;
    r.elements = static_cast<std::size_t>(sizes[2]);
    r.lines.resize(static_cast<std::size_t>(sizes[0]));
    r.log.resize(static_cast<std::size_t>(sizes[1]));
    MPI_Recv(r.lines.data(), static_cast<int>(sizes[0] * 2), MPI_DOUBLE, from, tag_lines, MPI_COMM_WORLD,
             MPI_STATUS_IGNORE);
    MPI_Recv(r.log.data(), static_cast<int>(sizes[1]), MPI_CHAR, from, tag_log, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    return r;
}

Work receive_work() {
    long long size = 0;
    MPI_Bcast(&size, 1, MPI_LONG_LONG, 0, MPI_COMM_WORLD);
    std::vector<double> data(static_cast<std::size_t>(size));
    MPI_Bcast(data.data(), static_cast<int>(size), MPI_DOUBLE, 0, MPI_COMM_WORLD);
    return unpack(data);
}

void broadcast_work(const Work& work) {
    long long header = solve_systems;
    MPI_Bcast(&header, 1, MPI_LONG_LONG, 0, MPI_COMM_WORLD);
    std::vector<double> data = pack(work);
    long long size = static_cast<long long>(data.size());
    MPI_Bcast(&size, 1, MPI_LONG_LONG, 0, MPI_COMM_WORLD);
    MPI_Bcast(data.data(), static_cast<int>(size), MPI_DOUBLE, 0, MPI_COMM_WORLD);
}

// Broadcasts count values from process 0 in pieces that an int counts.
template <typename T>
void broadcast_values(T* data, std::size_t count, MPI_Datatype type) {
    constexpr std::size_t most = std::size_t{1} << 30;
    for (std::size_t at = 0; at < count; at += most)
        MPI_Bcast(data + at, static_cast<int>(std::min(most, count - at)), type, 0, MPI_COMM_WORLD);
}

// The broadening data every process holds: the placed lines (grid start and
// intensity), the profile table and the split of the grid.
struct BroadeningWork {
    std::vector<PlacedLine> placed;
    std::vector<float> profile;
    std::vector<long long> bounds;  // process k computes points bounds[k] .. bounds[k+1] - 1
};

// Everyone's share of the broadening, after process 0 has broadcast it: the
// values of this process's range of the grid into `part` (process 0: into
// its spectrum), then gathered at process 0.
void broaden_own_range(std::span<const PlacedLine> placed, std::span<const float> profile,
                       std::span<const long long> bounds, std::span<float> part, float* spec) {
    const long long first = bounds[static_cast<std::size_t>(process_rank)];
    add_placed_lines(placed, profile, first, part);
    std::vector<int> counts, starts;
    if (process_rank == 0) {
        for (std::size_t k = 0; k + 1 < bounds.size(); ++k) {
            starts.push_back(static_cast<int>(bounds[k]));
            counts.push_back(static_cast<int>(bounds[k + 1] - bounds[k]));
        }
    }
    // Process 0's own range is already in place.
    MPI_Gatherv(process_rank == 0 ? MPI_IN_PLACE : part.data(), static_cast<int>(part.size()), MPI_FLOAT, spec,
                counts.data(), starts.data(), MPI_FLOAT, 0, MPI_COMM_WORLD);
}

// What a process other than 0 receives of the broadening.
BroadeningWork receive_broadening() {
    long long sizes[2] = {0, 0};
    MPI_Bcast(sizes, 2, MPI_LONG_LONG, 0, MPI_COMM_WORLD);
    BroadeningWork work;
    work.placed.resize(static_cast<std::size_t>(sizes[0]));
    work.profile.resize(static_cast<std::size_t>(sizes[1]));
    work.bounds.resize(static_cast<std::size_t>(process_count) + 1);
    static_assert(sizeof(PlacedLine) == 2 * sizeof(double));
    broadcast_values(reinterpret_cast<char*>(work.placed.data()), work.placed.size() * sizeof(PlacedLine), MPI_BYTE);
    broadcast_values(work.profile.data(), work.profile.size(), MPI_FLOAT);
    broadcast_values(work.bounds.data(), work.bounds.size(), MPI_LONG_LONG);
    return work;
}

// Processes other than 0: solve and broaden what process 0 hands out until
// it ends the run.
int work_loop() {
    for (;;) {
        long long header = end_of_run;
        MPI_Bcast(&header, 1, MPI_LONG_LONG, 0, MPI_COMM_WORLD);
        if (header == end_of_run) return 0;
        if (header == broaden_spectrum) {
            try {
                const BroadeningWork work = receive_broadening();
                const auto rank = static_cast<std::size_t>(process_rank);
                std::vector<float> part(static_cast<std::size_t>(work.bounds[rank + 1] - work.bounds[rank]));
                broaden_own_range(work.placed, work.profile, work.bounds, part, nullptr);
            } catch (const std::bad_alloc&) {
                abort_run("out of memory while broadening the spectrum");
            } catch (const std::exception& e) {
                abort_run(std::string("internal error: ") + e.what());
            }
            continue;
        }
        const Work work = receive_work();
        send_results(solve_own_units(work));
    }
}

}  // namespace

bool distributed_run() {
    return process_count > 1 && process_rank == 0;
}

void distributed_solve(const OneBased<SpinSystem>& systems, double frequency_mhz, LineList& lines,
                       std::vector<std::size_t>& system_ends) {
    Work work;
    work.frequency_mhz = frequency_mhz;
    work.capacity = lines.capacity;
    work.systems = systems;
    std::map<int, SystemCombinations> prepared;
    work.units = plan_units(systems, frequency_mhz, prepared);
    broadcast_work(work);

    std::map<std::size_t, UnitResult> results = solve_own_units(work);
    // A failure here would leave the others waiting to send: it ends them all.
    try {
        for (int from = 1; from < process_count; ++from)
            for (std::size_t u = 0; u < work.units.size(); ++u)
                if (work.units[u].owner == from) results[u] = receive_result(from);
    } catch (const std::bad_alloc&) {
        abort_run("out of memory while gathering the lines of the spin systems");
    } catch (const std::exception& e) {
        abort_run(std::string("internal error: ") + e.what());
    }

    // The systems in order, each with its combinations' log and lines in
    // combination order: what one process writes and computes.
    std::size_t u = 0;
    std::vector<Line> buf;
    for (int k = 1; k <= systems.size(); ++k) {
        const int n = systems[k].n;
        log::free("         spinsystem ", k, " with ", n, " spins");
        if (n <= 1 || has_passive_spins(systems[k])) {
            solve(systems[k], frequency_mhz, lines);
        } else {
            buf.clear();
            while (u < work.units.size() && work.units[u].system == k) {
                const Unit& unit = work.units[u];
                // A shared combination: its log from the processes' counts,
                // then its blocks' lines in block order.
                std::size_t end = u + 1;
                if (unit.block > 0) {
                    std::size_t elements = 0;
                    for (end = u; end < work.units.size() && work.units[end].system == k &&
                                  work.units[end].combination == unit.combination;
                         ++end)
                        elements += results[end].elements;
                    const SystemCombinations& system = prepared.at(k);
                    split_combination_log(system, split_combination(system, unit.combination), elements);
                }
                for (; u < end; ++u) {
                    UnitResult& r = results[u];
                    log::put(r.log);
                    buf.insert(buf.end(), r.lines.begin(), r.lines.end());
                    std::vector<Line>().swap(r.lines);
                }
            }
            if (buf.size() > lines.capacity - std::min(lines.capacity, lines.lines.size()))
                stop_error("too many transitions");
            append_scaled_lines(systems[k], buf, lines);
        }
        system_ends.push_back(lines.lines.size());
    }
    log::flush();
}

void distributed_broadening(std::span<const PlacedLine> placed, std::span<const float> profile, std::span<float> spec) {
    long long header = broaden_spectrum;
    MPI_Bcast(&header, 1, MPI_LONG_LONG, 0, MPI_COMM_WORLD);
    // The others now wait in this exchange: a failure here ends them all.
    try {
        const int h = static_cast<int>((profile.size() - 1) / 2);
        const std::vector<std::int64_t> split = balanced_grid_split(placed, h, process_count);
        std::vector<long long> bounds(split.begin(), split.end());
        long long sizes[2] = {static_cast<long long>(placed.size()), static_cast<long long>(profile.size())};
        MPI_Bcast(sizes, 2, MPI_LONG_LONG, 0, MPI_COMM_WORLD);
        // The root's buffers are only read by a broadcast.
        broadcast_values(reinterpret_cast<char*>(const_cast<PlacedLine*>(placed.data())),
                         placed.size() * sizeof(PlacedLine), MPI_BYTE);
        broadcast_values(const_cast<float*>(profile.data()), profile.size(), MPI_FLOAT);
        broadcast_values(bounds.data(), bounds.size(), MPI_LONG_LONG);
        broaden_own_range(placed, profile, bounds, spec.subspan(0, static_cast<std::size_t>(bounds[1])), spec.data());
    } catch (const std::bad_alloc&) {
        abort_run("out of memory while broadening the spectrum");
    } catch (const std::exception& e) {
        abort_run(std::string("internal error: ") + e.what());
    }
}

int distributed_main(int argc, char** argv) {
    int provided = 0;
    MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &provided);
    MPI_Comm_rank(MPI_COMM_WORLD, &process_rank);
    MPI_Comm_size(MPI_COMM_WORLD, &process_count);
    int status = 0;
    if (process_rank == 0) {
        status = run_main(argc, argv);
        if (process_count > 1) {
            long long header = end_of_run;
            MPI_Bcast(&header, 1, MPI_LONG_LONG, 0, MPI_COMM_WORLD);
        }
    } else {
        status = work_loop();
    }
    MPI_Finalize();
    return status;
}

#endif

}  // namespace quib

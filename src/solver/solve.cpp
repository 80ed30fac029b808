#include "solver/solve.h"

#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "core/stop.h"
#include "solver/cancel.h"
#include "solver/eigen_helper.h"
#include "solver/hamiltonian.h"
#include "solver/memory_room.h"
#include "solver/passive_spins.h"
#include "solver/product_basis.h"
#include "solver/solve_parts.h"
#include "solver/solve_progress.h"
#include "solver/symmetry.h"
#include "solver/thread_scope.h"
#include "solver/transitions.h"
#include "textio/fortran_format.h"
#include "textio/log.h"

namespace quib {

namespace {

constexpr int max_spins = 16;

// Combinations with fewer product functions run on one thread: there the
// start-up of parallel regions costs more than the work they would share.
constexpr std::size_t threaded_basis = 2048;

// Mt blocks below this size gain nothing from the library's threads (its
// measured speed-up is 1.0 at 500 functions).
constexpr std::size_t least_threaded_block = 500;

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

std::string number(double v) {
    std::string s;
    ff::append_general(s, v);
    return s;
}

// The solver trusts its caller for the data, but refuses input that would
// make it allocate absurd memory or compute nonsense.
void validate(const SpinSystem& sys, double frequency_mhz) {
    const int n = sys.n;
    // Checked first because n bounds every index below. Zero spins pass, and the loops then do
    // nothing.
    if (n < 0 || n > max_spins)
        stop_error("solve: a spin system of " + std::to_string(n) + " spins; at most " + std::to_string(max_spins) +
                   " spins can be solved");
    if (sys.shifts.size() < n || sys.nuclei.size() < n || sys.nuclear_spin.size() < n || sys.dummy.size() < n ||
        sys.couplings.size() < npair(n))
        stop_error("solve: the tables of a spin system hold fewer entries than its " + std::to_string(n) + " spins");
    if (!std::isfinite(frequency_mhz)) stop_error("solve: the spectrometer frequency is not a finite number");
    for (int k = 1; k <= n; ++k) {
        const std::string spin = "solve: spin " + std::to_string(k);
        if (sys.nuclei[k] <= 0)
            stop_error(spin + " has NCP = " + std::to_string(sys.nuclei[k]) +
                       "; the number of equivalent nuclei must be positive");
        // The first test is written as a negation so that NaN fails it. Infinity needs its own
        // test, since inf - inf is NaN and would slip past the rounding comparison. A spin of 0.25
        // gives 0.5, which passes the first test but lies 0.5 away from a whole number and is
        // refused.
        const double twice = 2.0 * sys.nuclear_spin[k];
        if (!(twice >= 0.5) || !std::isfinite(twice) || std::fabs(twice - std::round(twice)) > 1.0e-8)
            stop_error(spin + " has ISPIN = " + number(sys.nuclear_spin[k]) +
                       "; the nuclear spin must be a positive multiple of 1/2");
        // Far beyond any basis that can be built; keeps the F level counts in range.
        if (static_cast<double>(sys.nuclei[k]) * sys.nuclear_spin[k] > 1.0e6)
            stop_error(spin + " has NCP = " + std::to_string(sys.nuclei[k]) + " and ISPIN = " +
                       number(sys.nuclear_spin[k]) + "; its total spin is far too large to be solved");
        if (!std::isfinite(sys.shifts[k])) stop_error(spin + " has a shift that is not a finite number");
    }
    for (std::int64_t p = 1; p <= npair(n); ++p)
        if (!std::isfinite(sys.couplings[p])) stop_error("solve: a coupling of the spin system is not a finite number");
}

// The number is formatted 12 wide with one decimal, then its leading blanks are dropped:
// 1610612736 bytes become "1.5 GiB".
std::string gib(double bytes) {
    std::string s = ff::f(bytes / (1024.0 * 1024.0 * 1024.0), 12, 1);
    s.erase(0, s.find_first_not_of(' '));
    return s + " GiB";
}

// Stops with `need` (what needs how much memory, ending in "; ") and the
// room that does not hold it.
[[noreturn]] void stop_for_memory(const std::string& need, const MemoryRoom& room) {
    if (room.machine_is_the_limit) stop_error(need + "this machine has " + gib(room.bytes));
    stop_error(need + room.limit + " leaves about " + gib(room.bytes));
}

// Rough peak memory (bytes) of one F combination: its basis tables, every
// block's matrix, and the larger of the eigensolver workspaces (two blocks at
// a time, or one per team where helper processes take blocks) and the
// transition buffers (one block pair, one transposed block and a chunk of T).
double combination_bytes(int n, const std::vector<std::size_t>& sizes) {
    double total = 0.0, squares = 0.0, pair = 0.0;
    std::vector<double> largest;
    for (std::size_t b = 0; b < sizes.size(); ++b) {
        const auto s = static_cast<double>(sizes[b]);
        total += s;
        squares += s * s;
        largest.push_back(s);
        if (b + 1 < sizes.size()) pair = std::max(pair, s * static_cast<double>(sizes[b + 1]));
    }
    std::sort(largest.begin(), largest.end(), std::greater<>());
    const double l1 = largest.empty() ? 0.0 : largest[0];
    const int teams = block_schedule(sizes, omp_get_max_threads(), eigen_helpers_available()).teams;
    double workspace = 0.0;
    for (std::size_t i = 0; i < largest.size() && i < static_cast<std::size_t>(std::max(teams, 2)); ++i)
        workspace += 2.0 * largest[i] * largest[i];
    const double transitions = pair + l1 * l1 + 33554432.0;
    return total * (8.0 * (n + 1) + 64.0) + 4.0 * (squares + std::max(workspace, transitions));
}

// Rough peak memory (bytes) of the line list of all F combinations: of the
// pairs of states of adjacent Mt blocks a combination keeps about one in
// thirty as lines (the others fall below intensity_threshold), 16 bytes a
// line, and the list takes about three times its size while it grows and is
// scaled into the run's list.
double line_list_bytes(int n, const ComboTable& combos) {
    constexpr double bytes_per_pair = 16.0 * 3.0 / 30.0;
    double pairs = 0.0;
    OneBased<double> f(n, 0.0);
    for (std::size_t c = 1; c <= combos.count; ++c) {
        for (int k = 1; k <= n; ++k) f[k] = combos.value(k, c);
        const std::vector<std::size_t> sizes = mt_block_sizes(n, f);
        for (std::size_t b = 0; b + 1 < sizes.size(); ++b)
            pairs += static_cast<double>(sizes[b]) * static_cast<double>(sizes[b + 1]);
    }
    return pairs * bytes_per_pair;
}

// Stops before tables are built when a combination cannot be solved here:
// more than 99 Mt blocks, a block beyond LAPACK's 32-bit indexing, or more
// memory than the machine has or the process's limits leave. With
// `line_bytes` (the line list of all `combinations`) the need covers the
// lines as well.
// Without `memory` only the first two are checked.
void check_combination(int n, const OneBased<double>& f, double line_bytes = 0.0, std::size_t combinations = 0,
                       bool memory = true) {
    double sum = 0.0;
    for (int k = 1; k <= n; ++k) sum += f[k];
    if (2.0 * sum + 1.0 > static_cast<double>(max_mt_blocks) + 1.0e-8)
        stop_error("solve: spin system too large: its spins add up to a total spin of " + number(sum) + ", " +
                   std::to_string(std::llround(2.0 * sum + 1.0)) + " Mt blocks; at most " +
                   std::to_string(max_mt_blocks) +
                   " can be solved (fewer equivalent nuclei NCP or a smaller spin ISPIN)");
    const std::vector<std::size_t> sizes = mt_block_sizes(n, f);
    std::size_t largest = 0, total = 0;
    for (std::size_t s : sizes) {
        largest = std::max(largest, s);
        total += s;
    }
    const double tables = combination_bytes(n, sizes), bytes = tables + line_bytes;
    const auto l = static_cast<double>(largest);
    const MemoryRoom room = memory_room(current_memory_limits());
    if (2.0 * l * l + 6.0 * l + 1.0 > 2147483647.0 || (memory && bytes > room.bytes)) {
        std::string need = "solve: spin system too large: " + std::to_string(total) +
                           " product functions with an Mt block of " + std::to_string(largest) + " need about " +
                           gib(bytes) + " of memory";
        if (line_bytes > 0.0)
            need += " (" + gib(tables) + " for the largest F combination, " + gib(line_bytes) +
                    " for the line list of the " + std::to_string(combinations) + " F combinations)";
        need += "; ";
        stop_for_memory(need, room);
    }
}

void basis_line(const ProductBasis& basis) {
    std::size_t largest = 0;
    for (const Block& b : basis.blocks) largest = std::max(largest, b.size());
    std::string s;
    ff::append_x(s, 8);
    ff::append_i(s, static_cast<long long>(basis.size()), 6);
    s += " product functions";
    ff::append_i(s, static_cast<long long>(basis.blocks.size()), 6);
    s += " Mt blocks, largest is ";
    ff::append_i(s, static_cast<long long>(largest), 6);
    log::line(s);
}

// The total spin F of each spin in combination c.
OneBased<double> combination_spins(const SystemCombinations& system, std::size_t c) {
    const int n = system.sys.n;
    OneBased<double> f(n, 0.0);
    for (int k = 1; k <= n; ++k) f[k] = system.combos.value(k, c);
    return f;
}

}  // namespace

void solve(SpinSystem sys, double frequency_mhz, LineList& lines) {
    solve(std::move(sys), frequency_mhz, lines, nullptr);
}

SystemCombinations system_combinations(SpinSystem sys, double frequency_mhz, bool check_memory) {
    validate(sys, frequency_mhz);
    SystemCombinations r;
    if (sys.n > 1) {
        // Terms beyond the plain Hamiltonian and intensities are not looked
        // at by the symmetry search: such systems are solved without it.
        if (sys.raise_weight.empty() && sys.quadratic.empty() && sys.flip_flop.empty())
            r.symmetry = find_spin_symmetry(sys, frequency_mhz);
        for (std::int64_t p = 1; p <= npair(sys.n); ++p) sys.couplings[p] /= 2.0;
        for (double& j : sys.flip_flop) j /= 2.0;
        const TotalSpinLevels lv = total_spin_levels(sys);
        check_combination(sys.n, lv.highest, 0.0, 0, check_memory);  // the all-Fmax combination is the largest
        r.combos = product_functions(sys.n, lv.highest, lv.lowest, lv.level_count);
        check_combination(sys.n, lv.highest, line_list_bytes(sys.n, r.combos), r.combos.count, check_memory);
        if (!r.symmetry.empty())
            r.by_combination = combination_symmetries(r.symmetry, r.combos, lv.highest, lv.level_count);
    }
    r.sys = std::move(sys);
    return r;
}

std::vector<double> block_costs(const std::vector<std::size_t>& sizes) {
    std::vector<double> costs;
    for (std::size_t b = 0; b < sizes.size(); ++b) {
        const auto s = static_cast<double>(sizes[b]);
        double cost = s * s * s;
        if (b > 0) {
            const auto up = static_cast<double>(sizes[b - 1]);
            cost += 0.3 * up * s * std::min(up, s);
        }
        costs.push_back(cost);
    }
    return costs;
}

std::vector<double> combination_costs(const SystemCombinations& system) {
    std::vector<double> costs(system.combos.count + 1, 0.0);
    for (std::size_t c = 1; c <= system.combos.count; ++c) {
        for (double b : block_costs(mt_block_sizes(system.sys.n, combination_spins(system, c)))) costs[c] += b;
        // Under a symmetry: nothing for a combination another one stands for,
        // about 1/g^2 of the work for g symmetry classes.
        if (!system.by_combination.empty()) {
            const CombinationSymmetry& cs = system.by_combination[c];
            const auto classes = static_cast<double>(std::max<std::size_t>(1, cs.stabiliser.size()));
            costs[c] = cs.orbit == 0 ? 0.0 : costs[c] / (classes * classes);
        }
    }
    return costs;
}

void check_system_memory(const SystemCombinations& system) {
    const int n = system.sys.n;
    if (n <= 1) return;
    const TotalSpinLevels lv = total_spin_levels(system.sys);
    check_combination(n, lv.highest);
    check_combination(n, lv.highest, line_list_bytes(n, system.combos), system.combos.count);
}

double system_line_bytes(const SystemCombinations& system) {
    return system.sys.n > 1 ? line_list_bytes(system.sys.n, system.combos) : 0.0;
}

namespace {

void symmetry_line(const SystemCombinations& system) {
    log::line("        spin symmetry " + describe_symmetry(system.symmetry) + ": " +
              std::to_string(system.symmetry.elements.size()) + " symmetry classes");
}

// The basis of combination c.
ProductBasis combination_basis(const SystemCombinations& system, std::size_t c) {
    return product_basis(system.sys.n, combination_spins(system, c));
}

// OpenMP and BLAS threads of a combination whose Mt blocks have these sizes:
// one for a small basis, or where every block is below least_threaded_block
// (the library's threads gain nothing there, and the combination is done
// sooner on one thread beside others than spread over all threads in turn).
// Such a combination runs on one thread also where it is solved alone, so
// that its lines do not depend on which.
int combination_threads(const std::vector<std::size_t>& sizes) {
    std::size_t functions = 0;
    bool small_blocks = true;
    for (std::size_t s : sizes) {
        functions += s;
        small_blocks = small_blocks && s < least_threaded_block;
    }
    return functions >= threaded_basis && !small_blocks ? omp_get_max_threads() : 1;
}

// The sizes of a basis's Mt blocks.
std::vector<std::size_t> block_sizes(const ProductBasis& basis) {
    std::vector<std::size_t> sizes;
    for (const Block& b : basis.blocks) sizes.push_back(b.size());
    return sizes;
}

// Solves F combination c of the system; `progress`, when given, is told where
// the work stands.
void solve_combination_timed(const SystemCombinations& system, std::size_t c, double frequency_mhz,
                             TransitionWork& work, std::vector<Line>& buf, std::size_t room, SolverTimes& local,
                             SolveProgress* progress = nullptr) {
    const SpinSystem& sys = system.sys;
    const int n = sys.n;
    auto t0 = std::chrono::steady_clock::now();
    if (progress) progress->begin_combination(c);
    const CombinationSymmetry* symmetry = system.by_combination.empty() ? nullptr : &system.by_combination[c];
    if (c == 1 && symmetry) symmetry_line(system);
    if (symmetry && symmetry->orbit == 0) {
        log::line("        lines of this F combination: those of its symmetry image");
        return;
    }
    const OneBased<double> f = combination_spins(system, c);
    check_combination(n, f);
    const ProductBasis basis = product_basis(n, f);
    basis_line(basis);
    local.basis += seconds_since(t0);
    const int threads = combination_threads(block_sizes(basis));
    ThreadScope scope(threads, threads);
    if (symmetry && !symmetry->stabiliser.empty()) {
        const double w = combination_weight(sys, system.combos, c) * static_cast<double>(symmetry->orbit);
        solve_adapted(basis, sys, frequency_mhz, symmetry->stabiliser, w, work, buf, room, local);
        return;
    }

    t0 = std::chrono::steady_clock::now();
    std::vector<BlockMatrix> blocks = fill_blocks(basis, sys, frequency_mhz);
    log::line();
    local.fill += seconds_since(t0);

    t0 = std::chrono::steady_clock::now();
    if (progress) {
        progress->begin_diagonalisation();
        diagonalise_blocks(blocks, [&](std::size_t size) { progress->block_done(size); });
        progress->end_diagonalisation();
    } else {
        diagonalise_blocks(blocks);
    }
    local.eigen += seconds_since(t0);

    t0 = std::chrono::steady_clock::now();
    double w = combination_weight(sys, system.combos, c);
    if (symmetry) w *= static_cast<double>(symmetry->orbit);
    collect_transitions(basis, blocks, sys, w, work, buf, room);
    local.transitions += seconds_since(t0);
}

// The combinations solved side by side before the others, each on one
// thread: their logs and lines, entry index[c] for combination c.
struct SmallCombinations {
    std::map<std::size_t, std::size_t> index;
    std::vector<std::string> logs;
    std::vector<std::vector<Line>> lines;
};

// With more than one thread, solves the combinations that run on one thread
// (combination_threads) side by side, each with its own log and lines (the
// same as when it is solved in turn). The stage times are scaled
// to the wall time they took together.
SmallCombinations solve_small_combinations(const SystemCombinations& system, double frequency_mhz, std::size_t room,
                                           SolverTimes& local) {
    SmallCombinations small;
    const int threads = omp_get_max_threads();
    if (threads <= 1) return small;
    std::vector<std::size_t> which;
    for (std::size_t c = 1; c <= system.combos.count; ++c)
        if (combination_threads(mt_block_sizes(system.sys.n, combination_spins(system, c))) == 1) which.push_back(c);
    if (which.size() < 2) return small;
    const auto start = std::chrono::steady_clock::now();
    small.logs.resize(which.size());
    small.lines.resize(which.size());
    std::vector<SolverTimes> times(which.size());
    std::exception_ptr failure;
    const auto count = static_cast<long>(which.size());
#pragma omp parallel
    {
        TransitionWork work;
#pragma omp for schedule(dynamic, 1)
        for (long i = 0; i < count; ++i) {
            const auto at = static_cast<std::size_t>(i);
            if (solve_cancel_requested()) continue;
            std::string* const outer = log::thread_capture;
            log::thread_capture = &small.logs[at];
            const ThreadScope one(1, 1);
            try {
                solve_combination_timed(system, which[at], frequency_mhz, work, small.lines[at], room, times[at]);
            } catch (...) {
#pragma omp critical(quib_small_combination_failure)
                if (!failure) failure = std::current_exception();
            }
            log::thread_capture = outer;
        }
    }
    if (failure) std::rethrow_exception(failure);
    check_solve_cancel();
    SolverTimes sum;
    for (const SolverTimes& t : times) {
        sum.basis += t.basis;
        sum.fill += t.fill;
        sum.eigen += t.eigen;
        sum.transitions += t.transitions;
    }
    const double busy = sum.basis + sum.fill + sum.eigen + sum.transitions;
    const double scale = busy > 0.0 ? seconds_since(start) / busy : 0.0;
    local.basis += sum.basis * scale;
    local.fill += sum.fill * scale;
    local.eigen += sum.eigen * scale;
    local.transitions += sum.transitions * scale;
    for (std::size_t i = 0; i < which.size(); ++i) small.index[which[i]] = i;
    return small;
}

void solve_system(SpinSystem& original, double frequency_mhz, LineList& lines, SolverTimes* times) {
    const auto start = std::chrono::steady_clock::now();
    SolverTimes local;
    const std::size_t room = lines.capacity > lines.lines.size() ? lines.capacity - lines.lines.size() : 0;
    if (original.n == 0) {
        validate(original, frequency_mhz);
        return;
    }

    // A lone spin: one line at its Larmor offset carrying its nuclei; a lone
    // dummy spin has none.
    if (original.n == 1) {
        validate(original, frequency_mhz);
        if (original.dummy[1] != 0) return;
        if (room < 1) stop_error("too many transitions");
        lines.lines.push_back({frequency_mhz * original.shifts[1], static_cast<double>(original.nuclei[1])});
        return;
    }

    auto t0 = std::chrono::steady_clock::now();
    const SystemCombinations system = system_combinations(std::move(original), frequency_mhz);
    local.basis += seconds_since(t0);
    SolveProgress progress(system.sys.n, system.combos);  // on a terminal's standard error only

    std::vector<Line> buf;
    TransitionWork work;
    SmallCombinations small = solve_small_combinations(system, frequency_mhz, room, local);
    for (std::size_t c = 1; c <= system.combos.count; ++c) {
        check_solve_cancel();
        if (const auto at = small.index.find(c); at != small.index.end()) {
            // Solved beside the others already: its log and lines in their turn.
            log::put_kept(small.logs[at->second]);
            const std::vector<Line>& lines_of_c = small.lines[at->second];
            if (buf.size() + lines_of_c.size() > room) stop_error("too many transitions");
            buf.insert(buf.end(), lines_of_c.begin(), lines_of_c.end());
            small.lines[at->second] = {};
            continue;
        }
        solve_combination_timed(system, c, frequency_mhz, work, buf, room, local, &progress);
    }

    // Scale the system's intensities to the number of nuclei of its own spins.
    t0 = std::chrono::steady_clock::now();
    append_scaled_lines(system.sys, buf, lines);
    local.transitions += seconds_since(t0);
    local.total = seconds_since(start);
    if (times) {
        times->basis += local.basis;
        times->fill += local.fill;
        times->eigen += local.eigen;
        times->transitions += local.transitions;
        times->total += local.total;
    }
}

}  // namespace

// Appends unscaled lines to buf. Their intensities become nuclei counts after append_scaled_lines
// has seen the lines of all combinations together; scaling combinations separately would lose
// their relative weights.
void solve_combination(const SystemCombinations& system, std::size_t c, double frequency_mhz, TransitionWork& work,
                       std::vector<Line>& buf, std::size_t room) {
    SolverTimes unused;
    solve_combination_timed(system, c, frequency_mhz, work, buf, room, unused);
}

void append_scaled_lines(const SpinSystem& sys, const std::vector<Line>& buf, LineList& lines) {
    // Without lines the total would be 0 and the scale undefined.
    if (buf.empty()) return;
    double total = 0.0;
    for (const Line& l : buf) total += l.intensity;
    double own = 0.0;
    for (int k = 1; k <= sys.n; ++k)
        if (sys.dummy[k] == 0) own += sys.nuclei[k];
    // Dummy spins add nothing to own, so the scaled lines sum to the remaining nuclei. With 5 such
    // nuclei and a raw total of 40, every intensity is multiplied by 0.125. The number of lines is
    // not checked here; it relies on the room given while buf was filled.
    const double scale = own / total;
    for (const Line& l : buf) lines.lines.push_back({l.position, l.intensity * scale});
}

bool solves_on_one_thread(const SpinSystem& sys) {
    const int n = sys.n;
    if (n < 0 || n > max_spins || sys.nuclei.size() < n || sys.nuclear_spin.size() < n || sys.dummy.size() < n ||
        has_passive_spins(sys))
        return false;
    // The largest combination has every group at its largest total spin.
    double functions = 1.0;
    for (int k = 1; k <= n; ++k) functions *= 2.0 * sys.nuclear_spin[k] * static_cast<double>(sys.nuclei[k]) + 1.0;
    return functions < static_cast<double>(threaded_basis);
}

void solve(SpinSystem sys, double frequency_mhz, LineList& lines, SolverTimes* times) {
    check_solve_cancel();
    if (has_passive_spins(sys)) {
        solve_with_passive_spins(sys, frequency_mhz, lines, times);
        return;
    }
    try {
        solve_system(sys, frequency_mhz, lines, times);
    } catch (const std::bad_alloc&) {
        stop_error("solve: out of memory while solving a spin system of " + std::to_string(sys.n) + " spins");
    }
}

bool can_split(const SystemCombinations& system, std::size_t c) {
    if (!system.by_combination.empty()) {
        const CombinationSymmetry& cs = system.by_combination[c];
        if (cs.orbit == 0 || !cs.stabiliser.empty()) return false;
    }
    return mt_block_sizes(system.sys.n, combination_spins(system, c)).size() >= 2;
}

SplitCombination split_combination(const SystemCombinations& system, std::size_t c) {
    SplitCombination split;
    split.combination = c;
    split.basis = combination_basis(system, c);
    split.weight = combination_weight(system.sys, system.combos, c);
    if (!system.by_combination.empty()) split.weight *= static_cast<double>(system.by_combination[c].orbit);
    const std::vector<std::size_t> sizes = block_sizes(split.basis);
    split.threads = combination_threads(sizes);
    split.lapack_threads = block_schedule(sizes, split.threads, eigen_helpers_available()).lapack_threads;
    return split;
}

void check_share_memory(const SystemCombinations& system, const SplitCombination& split, const std::vector<bool>& own,
                        double extra_bytes) {
    const std::vector<Block>& blocks = split.basis.blocks;
    double own_squares = 0.0, received_square = 0.0, pair = 0.0, largest = 0.0, pairs = 0.0;
    std::vector<double> own_sizes;
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        if (!own[b]) continue;
        const auto s = static_cast<double>(blocks[b].size());
        own_squares += s * s;
        own_sizes.push_back(s);
        largest = std::max(largest, s);
        if (b == 0) continue;
        const auto up = static_cast<double>(blocks[b - 1].size());
        if (!own[b - 1]) received_square = std::max(received_square, up * up);
        largest = std::max(largest, up);
        pair = std::max(pair, up * s);
        pairs += up * s;
    }
    // The eigensolver's workspace of the blocks side by side (one per
    // thread, the largest), then one received block with one pair's
    // transition buffers.
    std::sort(own_sizes.begin(), own_sizes.end(), std::greater<>());
    double workspace = 0.0;
    for (std::size_t i = 0; i < own_sizes.size() && i < static_cast<std::size_t>(std::max(split.threads, 1)); ++i)
        workspace += 2.0 * own_sizes[i] * own_sizes[i];
    const double transitions = received_square + pair + largest * largest + 33554432.0;
    const double tables = static_cast<double>(split.basis.size()) * (8.0 * (system.sys.n + 1) + 64.0);
    const double bytes =
        tables + 4.0 * (own_squares + std::max(workspace, transitions)) + pairs * 16.0 * 3.0 / 30.0 + extra_bytes;
    const MemoryRoom room = memory_room(current_memory_limits());
    if (bytes <= room.bytes) return;
    const std::string need = "solve: spin system too large: this process's share of an F combination of " +
                             std::to_string(split.basis.size()) + " product functions (" +
                             std::to_string(own_sizes.size()) + " Mt blocks, the largest of " +
                             std::to_string(std::llround(own_sizes.front())) + ") needs about " + gib(bytes) +
                             " of memory; ";
    stop_for_memory(need, room);
}

void check_line_list_memory(const std::vector<const SystemCombinations*>& systems) {
    double bytes = 0.0;
    std::size_t combinations = 0;
    for (const SystemCombinations* system : systems) {
        bytes += system_line_bytes(*system);
        if (system->sys.n > 1) combinations += system->combos.count;
    }
    if (bytes <= 0.0) return;
    const MemoryRoom room = memory_room(current_memory_limits());
    if (bytes <= room.bytes) return;
    const std::string counts = std::to_string(combinations) + " F combinations (";
    if (systems.size() == 1)
        stop_for_memory("solve: spin system too large: the line list of its " + counts +
                            std::to_string(systems.front()->sys.n) + " spins) needs about " + gib(bytes) +
                            " of memory; ",
                        room);
    stop_for_memory("solve: spin systems too large: the line lists of their " + counts +
                        std::to_string(systems.size()) + " spin systems) need about " + gib(bytes) + " of memory; ",
                    room);
}

std::vector<BlockMatrix> solved_blocks(const SystemCombinations& system, const SplitCombination& split,
                                       double frequency_mhz, const std::vector<std::size_t>& which) {
    ThreadScope scope(split.threads, split.threads);
    std::vector<BlockMatrix> mats(which.size());
    const auto count = static_cast<long>(which.size());
    std::exception_ptr failure;
#pragma omp parallel for schedule(dynamic, 1)
    for (long i = 0; i < count; ++i) {
        try {
            mats[static_cast<std::size_t>(i)] =
                filled_block(split.basis, system.sys, frequency_mhz, which[static_cast<std::size_t>(i)]);
        } catch (...) {
#pragma omp critical(quib_share_fill_failure)
            failure = std::current_exception();
        }
    }
    if (failure) std::rethrow_exception(failure);
    std::vector<int> threads;
    for (std::size_t b : which) threads.push_back(split.lapack_threads[b]);
    diagonalise_blocks(mats, threads);
    return mats;
}

void split_pair_lines(const SystemCombinations& system, const SplitCombination& split, std::size_t b,
                      BlockMatrix& upper, const BlockMatrix& lower, TransitionWork& work, std::vector<Line>& buf,
                      std::size_t room) {
    ThreadScope scope(split.threads, split.threads);
    adjacent_pair_lines(split.basis, system.sys, b - 1, upper, lower, static_cast<float>(split.weight), work, buf,
                        room);
}

void split_combination_log(const SystemCombinations& system, const SplitCombination& split,
                           std::size_t eigenvector_elements) {
    if (split.combination == 1 && !system.by_combination.empty()) symmetry_line(system);
    basis_line(split.basis);
    std::string items;
    for (std::size_t b = 0; b < split.basis.blocks.size(); ++b) items += fill_item(b, split.basis.blocks[b].size());
    log::put(items);
    log::line();
    transition_sparsity_lines(split.basis, system.sys, eigenvector_elements);
}

}  // namespace quib

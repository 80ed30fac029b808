#include "driver/solving_stage.h"

#include <omp.h>

#include <cmath>
#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/stop.h"
#include "driver/command_line.h"
#include "driver/distributed_solve.h"
#include "input/elements.h"
#include "output/outputs.h"
#include "solver/solve.h"
#include "solver/thread_scope.h"
#include "solver/weak_coupling.h"
#include "spectrum/plot.h"
#include "spins/spin_file.h"
#include "textio/log.h"
#include "textio/text_file.h"

namespace quib {

namespace {

// Lines to draw when no system gave a transition: the averaged shifts with
// intensity 1, or with a prepared file the own spins' shifts with their
// multiplicity.
void stand_in_lines(const OneBased<SpinSystem>& systems, std::optional<std::span<const double>> averaged_shifts,
                    const std::string& spinfile, std::vector<Line>& lines) {
    if (averaged_shifts) {
        for (double shift : *averaged_shifts) lines.push_back({shift, 1.0});
        return;
    }
    log::free("no transition: the spectrum shows the shifts of the own spins of <" + spinfile +
              ">, each with its multiplicity as intensity");
    for (const SpinSystem& s : systems) {
        for (int j = 1; j <= s.n; ++j)
            if (s.dummy[j] == 0) lines.push_back({s.shifts[j], static_cast<double>(s.nuclei[j])});
    }
}

// The run as the further files and the run record see it. The peak table
// describes the groups of the averaged system on the computed path (the
// whole coupling network, before the fragmentation cut it into sub-systems),
// read back from the file beside the solved one into `averaged`, and those of
// the prepared file otherwise.
SolvedRun solved_run(const RunSettings& settings, bool need_groups, const std::vector<Line>& lines,
                     const std::vector<std::size_t>& system_ends, const OneBased<SpinSystem>& systems,
                     const std::string& spinfile, std::optional<std::span<const double>> averaged_shifts,
                     OneBased<SpinSystem>& averaged) {
    // The observed nucleus: the one active element; with none active (a
    // prepared spin-system file run without a resource file, whose layout
    // names no element) protons, as -mf gives the 1H frequency; several
    // active elements name none.
    int active = 0, nactive = 0;
    for (int z = 1; z <= n_ref_elements; ++z)
        if (settings.active_element[static_cast<std::size_t>(z)] == 1) active = z, ++nactive;
    const int observed = nactive == 0 ? 1 : nactive == 1 ? active : 0;
    SolvedRun run{lines, system_ends, systems.items(), systems.items(), spinfile, observed, {}};
    // What was simulated: the conformer ensemble of the working directory, or
    // the prepared file's spin systems; the solvent the outputs name.
    if (averaged_shifts) {
        const std::string dir = std::filesystem::absolute(spinfile).parent_path().filename().string();
        run.sample.subject = dir.empty() ? "a conformer ensemble" : "the conformer ensemble in " + dir;
    } else {
        run.sample.subject = "the spin systems of " + std::filesystem::path(spinfile).filename().string();
    }
    run.sample.solvent = settings.solvent;
    if (need_groups && averaged_shifts) {
        run.groups_source = (std::filesystem::path(spinfile).parent_path() / "tmpquib_full.av").string();
        TextFile file;
        if (!file.open(run.groups_source))
            stop_error("the averaged spin system <" + run.groups_source + "> is missing");
        read_spin_block_fixed(file, 1, static_cast<int>(averaged_shifts->size()), averaged[1]);
        run.groups = averaged.items();
    }
    return run;
}

// Scales the lines of system k (the lines before system_ends[k-1], after
// those of system k-1) by weights[k-1].
void weigh_systems(std::span<const double> weights, const std::vector<std::size_t>& system_ends,
                   std::vector<Line>& lines) {
    std::size_t from = 0;
    for (std::size_t k = 0; k < system_ends.size() && k < weights.size(); ++k) {
        for (std::size_t l = from; l < system_ends[k]; ++l) lines[l].intensity *= weights[k];
        from = system_ends[k];
    }
}

// Hands the run's results to the caller's record.
void keep_run(RunRecord& record, BroadenedSpectrum&& spectrum, const SolvedRun& run, double intensity_offset) {
    record.peak_table = peak_table_of_run(spectrum, run);
    record.spectrum = std::move(spectrum);
    record.intensity_offset = intensity_offset;
    record.lines.assign(run.lines.begin(), run.lines.end());
    record.system_ends.assign(run.system_ends.begin(), run.system_ends.end());
    record.systems.assign(run.solved.begin(), run.solved.end());
    record.groups.assign(run.groups.begin(), run.groups.end());
    record.groups_source = run.groups_source;
    record.active_element = run.active_element;
    record.sample = run.sample;
    record.filled = true;
}

// Says on which frequency's scale the lines are placed when that is not
// plainly the observed nucleus' own.
void report_scale(const RunSettings& settings, double frequency_mhz) {
    std::string others;
    int observed = 0;
    for (int z = 1; z <= n_ref_elements; ++z) {
        if (settings.active_element[z] != 1) continue;
        ++observed;
        if (z == 1) continue;
        if (!others.empty()) others += ", ";
        const std::string symbol = element_symbol(z);
        others += symbol.substr(0, symbol.find(' '));
    }
    if (observed > 1 && !others.empty())
        log::free("several elements are observed: the lines of " + others + " are placed on the 1H scale (" +
                  ff::general(frequency_mhz) + " MHz)");
    else if (frequency_mhz != settings.frequency_mhz)
        log::free("lines, line width and ppm on the scale of the observed nucleus: " + ff::general(frequency_mhz) +
                  " MHz (1H: " + ff::general(settings.frequency_mhz) + " MHz)");
}

// A system solved beside the others: its log and lines, or how it stopped.
struct SolvedAside {
    std::string log;
    LineList lines;
    std::exception_ptr failure;
};

// With more than one thread, solves the systems that are solved on one thread
// anyway (solves_on_one_thread) side by side, each keeping its log, lines
// and stop to be handed on in the systems' order: the log and lines are
// those of solving them in turn. Entry k for system k.
std::map<int, SolvedAside> solve_small_systems_aside(const OneBased<SpinSystem>& systems, double frequency_mhz) {
    std::map<int, SolvedAside> aside;
    if (omp_get_max_threads() <= 1) return aside;
    std::vector<int> which;
    for (int k = 1; k <= systems.size(); ++k)
        if (systems[k].n > 1 && solves_on_one_thread(systems[k])) which.push_back(k);
    if (which.size() < 2) return aside;
    for (int k : which) aside[k];
    const auto count = static_cast<long>(which.size());
#pragma omp parallel for schedule(dynamic, 1)
    for (long i = 0; i < count; ++i) {
        SolvedAside& mine = aside.at(which[static_cast<std::size_t>(i)]);
        const ThreadScope one(1, 1);  // the system's own work stays on this thread
        log::thread_capture = &mine.log;
        try {
            solve(systems[which[static_cast<std::size_t>(i)]], frequency_mhz, mine.lines);
        } catch (...) {
            mine.failure = std::current_exception();
        }
        log::thread_capture = nullptr;
    }
    return aside;
}

}  // namespace

void solving_stage(const RunSettings& settings, const std::string& spinfile, int system_count,
                   std::optional<std::span<const double>> averaged_shifts, const std::string& spectrum_path,
                   SolveFunction solver, RunRecord* record, std::span<const double> system_weights) {
    if (!(settings.frequency_mhz > 0.0) || !std::isfinite(settings.frequency_mhz))
        stop_error("the 1H resonance frequency must be positive (-mf <real>), not " +
                   ff::general(settings.frequency_mhz));
    // Positions in Hz, the line width and Hz <-> ppm on the observed nucleus' scale.
    const double frequency_mhz = observed_frequency(settings);
    report_scale(settings, frequency_mhz);

    const OneBased<SpinSystem> systems =
        read_spin_systems(spinfile, system_count, settings.weak_ratio > 0.0 ? max_weak_system_spins : max_system_spins);
    if (settings.check_only) stop_done("input check done.");

    log::free(std::string(52, '='));
    log::free("     solving (J/sigma) averaged spin Hamiltonian");
    log::free(std::string(52, '='));
    LineList lines;                        // grows as the systems add their lines (memory is the limit)
    std::vector<std::size_t> system_ends;  // lines of systems 1..k: the first system_ends[k-1]
    // Over several MPI processes when there are; the same lines either way.
    // (The weak-coupling clusters are solved by process 0 with its threads.)
    const bool distributed = !solver && distributed_run();
    const bool weak = !solver && settings.weak_ratio > 0.0;
    if (distributed && !weak) distributed_solve(systems, frequency_mhz, lines, system_ends);
    std::map<int, SolvedAside> aside;
    if (!solver && !weak && !distributed) aside = solve_small_systems_aside(systems, frequency_mhz);
    for (int k = 1; k <= system_count && (!distributed || weak); ++k) {
        const int n = systems[k].n;
        log::free("         spinsystem ", k, " with ", n, " spins");
        log::flush();
        if (const auto at = aside.find(k); at != aside.end()) {
            // Solved beside the others already: its log and lines in their turn.
            log::put_kept(at->second.log);
            if (at->second.failure) std::rethrow_exception(at->second.failure);
            lines.lines.insert(lines.lines.end(), at->second.lines.lines.begin(), at->second.lines.lines.end());
            at->second.lines = {};
        } else if (solver) {
            solver(systems[k], frequency_mhz, lines);
        } else if (weak) {
            solve_weak(systems[k], frequency_mhz, settings.weak_ratio, lines);
        } else {
            solve(systems[k], frequency_mhz, lines);
        }
        system_ends.push_back(lines.lines.size());
    }
    log::free("done.");
    log::free(lines.lines.size(), " non-zero transitions.");
    if (!system_weights.empty()) weigh_systems(system_weights, system_ends, lines.lines);

    for (Line& l : lines.lines) l.position /= frequency_mhz;  // Hz to ppm
    if (lines.lines.empty()) stand_in_lines(systems, averaged_shifts, spinfile, lines.lines);
    if (lines.lines.empty())
        stop_error("no transition and no shift to draw from <" + spinfile + ">: the spectrum <" + spectrum_path +
                   "> is not written");

    log::free("spectrum on <" + spectrum_path + ">");
    log::flush();
    const OutputRequest wanted{settings.write_jcamp, settings.write_svg, settings.write_line_list,
                               settings.write_peak_table};
    const bool keep = wanted.need_full_shape() || record;
    BroadenedSpectrum kept;  // filled only when files drawn from the full line shape or a record are asked for
    plot(settings.range_min, settings.range_max, lines.lines, frequency_mhz, settings.line_width, spectrum_path, 1.0,
         settings.intensity_offset, settings.profile_points, keep ? &kept : nullptr, settings.full_shape,
         distributed ? SpreadBroadening(distributed_broadening) : SpreadBroadening());
    if (keep || wanted.any()) {
        OneBased<SpinSystem> averaged(1);
        const SolvedRun run = solved_run(settings, wanted.peak_table || wanted.svg || record, lines.lines, system_ends,
                                         systems, spinfile, averaged_shifts, averaged);
        if (keep && wanted.any()) write_outputs(wanted, kept, run, spectrum_path);
        if (!keep && wanted.line_list) write_line_list_output(run, frequency_mhz, spectrum_path);
        if (record) keep_run(*record, std::move(kept), run, settings.intensity_offset);
    }
    log::line("All done.");  // the same line as every other end of a run
    log::flush();
}

}  // namespace quib

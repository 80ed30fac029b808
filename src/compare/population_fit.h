// Conformer populations fitted to a measured spectrum: the conformers' spin
// systems (tmpquib.<n> of a quib run) averaged with trial populations, as
// quib averages them under fast exchange, solved again and compared.
#pragma once

#include <string>
#include <vector>

#include "compare/comparison.h"
#include "core/spin_system.h"

namespace quib {

struct ConformerSystems {
    std::vector<int> conformer;       // n of CONF<n> and tmpquib.<n>
    std::vector<double> reference;    // the populations the run used
    std::vector<SpinSystem> systems;  // one per conformer, the same spins in each
};

// Reads quib_pelk of `dir` (with the temperature of its .quibrc, 298.15 K
// without one) for the populations the run used, and the conformer spin
// files tmpquib.<n> of the conformers it used. Stops when a used conformer
// has no spin file, the files hold different numbers of spins, or there are
// more than max_fitted_conformers conformers.
inline constexpr int max_fitted_conformers = 20;
ConformerSystems read_conformer_systems(const std::string& dir);

// The line list (ppm, intensity) of the conformers averaged with
// `populations` (any non-negative weights; they are normalised), with every
// line's shift corrected to a*delta + b. Systems of more than 14 spins are
// divided as quib divides them (the coupling-graph partition, once, from
// the first averaged system) and each part solved.
class AveragedSpectrum {
  public:
    AveragedSpectrum(const ConformerSystems& conformers, double frequency_mhz);
    ComputedLines lines(const std::vector<double>& populations, const Correction& correction) const;

  private:
    SpinSystem average(const std::vector<double>& populations) const;
    const ConformerSystems& conformers_;
    double frequency_mhz_;
    std::vector<std::vector<int>> parts_;  // per sub-system: own spins, then dummies (1-based)
    std::vector<int> own_count_;
};

struct PopulationFit {
    std::vector<int> conformer;
    std::vector<double> reference;
    std::vector<double> fitted;
    std::vector<double> spread;  // per conformer: how far the fits from two starting points differ
    Correction correction;       // fitted with the populations
    Scores reference_scores;     // with the populations used and the correction fitted to them
    Scores fitted_scores;
    std::vector<double> computed;  // the spectrum with the fitted populations, on the grid
};

// Fits the populations (non-negative, summing to 1) together with the shift
// correction of `settings` (starting from `correction`) by Nelder-Mead: the
// shift-tolerant score first, its tolerance halved stage by stage down to
// the line width, then the Pearson correlation; from the populations the run
// used and from equal populations, keeping the better.
PopulationFit fit_populations(const ConformerSystems& conformers, const ComparisonGrid& grid, double frequency_mhz,
                              const Correction& correction, const CompareSettings& settings);

// Copies quib_pelk to `out_path` with the fitted populations in the
// population column of the used conformers' lines, so that quib uses them
// when run with it as its quib_pelk.
void write_fitted_ensemble(const std::string& pelk_path, const std::string& out_path, const PopulationFit& fit);

}  // namespace quib

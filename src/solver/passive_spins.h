// Passive spins: nuclei of another element coupled to a spin system but not
// observed (SpinSystem::dummy == passive_spin). Their Larmor frequency lies
// megahertz away from the observed nuclei's, so the flip-flop terms of their
// couplings do nothing and the z components of their spins are good quantum
// numbers. Each state of the passive spins then moves every observed spin by
// sum_p J(i,p)*M_p Hz, and the spectrum is the sum of the observed system's
// spectra over these states, each weighted by its share of the states. A spin
// of several equivalent passive nuclei (the three F of a CF3 group) acts
// through their total projection M, whose share is the number of product
// states with that M over all of them (1:3:3:1 for three nuclei of spin 1/2).
#pragma once

#include <vector>

#include "core/spin_system.h"
#include "solver/solve.h"

namespace quib {

// One value of the total z projection of equivalent nuclei and its share of
// their states.
struct ProjectionShare {
    double m;      // total projection M
    double share;  // states with this M / all states ((2I+1)^nuclei)
};

// The total projections of `nuclei` equivalent nuclei of spin `spin`, from
// -nuclei*spin up in steps of 1, with their shares (summing to 1).
std::vector<ProjectionShare> projection_shares(int nuclei, double spin);

// The observed system of one state of the passive spins and its weight.
struct PassiveState {
    SpinSystem observed;  // the system without its passive spins, shifts moved by the state
    double weight;        // share of the passive spins' states that give this system
};

// The distinct observed systems over the states of the passive spins of
// `sys`, at frequency frequency_mhz (MHz; shifts move by J*M/frequency_mhz
// ppm). States that move every observed spin alike give one system with
// their weights summed. Stops on a passive spin the solver could not take
// (no nuclei, a spin that is not a positive multiple of 1/2) and on more than
// a million states.
std::vector<PassiveState> passive_states(const SpinSystem& sys, double frequency_mhz);

// Solves a system with passive spins: the observed system of every state,
// its lines weighted by the state's weight (so that the system's lines still
// add up to the nuclei of its own spins).
void solve_with_passive_spins(const SpinSystem& sys, double frequency_mhz, LineList& lines, SolverTimes* times);

}  // namespace quib

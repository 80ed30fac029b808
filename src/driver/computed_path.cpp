#include "driver/computed_path.h"

#include <cmath>
#include <string>
#include <vector>

#include "core/stop.h"
#include "driver/solving_stage.h"
#include "input/coord.h"
#include "input/ensemble.h"
#include "readers/readers.h"
#include "spins/conformer_average.h"
#include "spins/conformer_spins.h"
#include "spins/fragmentation.h"
#include "spins/rotamer_maps.h"
#include "spins/spin_system.h"
#include "textio/log.h"
#include "textio/number_scan.h"
#include "textio/text_file.h"

namespace quib {

std::string conformer_file_path(int n, std::string_view file) {
    while (!file.empty() && file.back() == ' ') file.remove_suffix(1);
    std::string path = "CONF" + std::to_string(n) + "/NMR/";
    path.append(file);
    return path;
}

namespace {

const std::string rule52(52, '=');

void banner(const char* title) {
    log::free(rule52);
    log::free(title);
    log::free(rule52);
}

// Step 9: the coordinate file must exist and hold lines.
int count_atoms(const char* path) {
    TextFile file;
    if (!file.open(path))
        stop_error(
            "ERROR: File <coord> is missing! Need this information for nat, neighborlist, atomtype, nmr "
            "activenuclei, obonded nuclei!");
    std::string line;
    if (getline(file, line) != 0) stop_error("ERROR: File <coord> is empty!");
    const int nat = rd0(path);
    if (nat < 1) stop_error("ERROR: no atom lines found in file <coord>");
    return nat;
}

// Shielding and coupling readers of the selected program, and their files.
struct Source {
    void (*shieldings)(int, std::vector<double>&, const std::string&);
    const char* shielding_file;
    void (*couplings)(int, std::vector<double>&, const std::string&);
    const char* coupling_file;
};

Source source_of(int qcsource) {
    switch (qcsource) {
        case 1:
            return {read_shieldings_turbomole, "control", read_couplings_turbomole, "escf.out"};
        case 2:
            return {read_shieldings_orca, "orcaS.out", read_couplings_orca, "orcaJ.out"};
        case 3:
            return {read_shieldings_turbomole, "control", read_couplings_adf, "adf.out"};
        case 4:
            return {read_shieldings_gaussian, "g.out", read_couplings_gaussian, "g.out"};
        case 5:
            return {read_shieldings_plain, "nmrprop.dat", read_couplings_plain, "nmrprop.dat"};
        default:
            stop_error("unknown source program " + std::to_string(qcsource));
    }
}

}  // namespace

void computed_path(const RunSettings& settings, Ensemble& ens) {
    // Step 9: coordinates.
    const int nat = count_atoms("coord");
    std::vector<double> SIG(static_cast<std::size_t>(nat) + 1, 0.0);
    std::vector<double> JAB(npair(static_cast<std::size_t>(nat)) + 1, 0.0);
    std::vector<int> NMRACT(static_cast<std::size_t>(nat) + 1, 0);
    std::vector<int> MAPPING(static_cast<std::size_t>(nat) + 1, 0);
    AtomXYZ XYZ;
    std::vector<int> IAT;
    rdcoord("coord", nat, XYZ, IAT);

    // Step 10: ensemble and populations (POP indexed by conformer number afterwards).
    read_ensemble("quib_pelk", settings.temperature, ens);

    // Step 11: active nuclei, without acidic X-H hydrogens.
    for (int i = 1; i <= nat; ++i) {
        const int z = IAT[static_cast<std::size_t>(i)];
        NMRACT[static_cast<std::size_t>(i)] =
            z >= 1 && z <= n_ref_elements && settings.ACTIVE[static_cast<std::size_t>(z)] == 1;
        if (settings.remove_acidic && ohbonded(nat, i, XYZ, IAT, settings.acid_flag)) {
            NMRACT[static_cast<std::size_t>(i)] = 0;
            log::free("removing acidic XH ", i);
        }
    }

    // Step 12: rotamer coupling maps.
    const RotamerMaps maps = javerage("quib_rotamer", "quib_nucinfo", "quib_pelk", ens.nconf, ens.CONFN, nat, NMRACT);

    // Step 13: every conformer's shieldings and couplings become its spin file.
    const Source src = source_of(settings.qcsource);
    if (settings.cscal_given && !settings.onlyshifts)
        log::free("all couplings are scaled by", settings.cscal, " (-cscal)");
    for (int i = 1; i <= ens.nconf; ++i) {
        const int n = ens.NMRCONF[static_cast<std::size_t>(i)];
        if (ens.POP[static_cast<std::size_t>(n)] < settings.pthr) log::free("Population below pthr");
        log::free(rule52);
        log::free("        reading J/sigma data for conformer ", n);
        log::free(rule52);
        src.shieldings(nat, SIG, conformer_file_path(n, src.shielding_file));
        if (settings.onlyshifts) {
            std::fill(JAB.begin(), JAB.end(), 0.0);
        } else {
            src.couplings(nat, JAB, conformer_file_path(n, src.coupling_file));
            if (settings.cscal_given)
                for (double& j : JAB) j *= settings.cscal;
        }
        genspin_full(n, nat, IAT, NMRACT, settings.ascal, settings.bscal, settings.REF, SIG, JAB, maps, MAPPING,
                     settings.sig2del);
    }

    // Step 14: the population-weighted average.
    const int nspins =
        wravspin(nat, ens.nconf, ens.POP, SIG, JAB, "tmpquib_full.av", ens.NMRCONF, settings.pthr, MAPPING);
    ens.CONFN.clear();
    ens.CONFN.shrink_to_fit();

    // Step 15.
    if (settings.onlyshifts) {
        log::free("Stopped after shift averaging, requested by user.");
        stop_done("All done.");
    }

    // Step 16: sub-systems.
    banner("              building sub-systems");
    std::string file = "tmpquib_full.av";
    int nsys = 1;
    if (settings.fragtype == 0 && nspins > settings.mss)
        stop_error("the averaged system has " + std::to_string(nspins) + " spins and the limit is " +
                   std::to_string(settings.mss) + ": fragment it (-mfrag or -afrag) or raise -mss (at most 16)");
    const int nfrag =
        fragspin(nspins, settings.mss, settings.fragtype, "tmpquib_full.av", "tmpquib_frag.av", settings.fragss);
    if (nspins > settings.mss || settings.fragtype > 0) {
        file = "tmpquib_frag.av";
        nsys = nfrag;
        log::free("           === FRAGMENTED SYSTEM ===");
    } else {
        log::free("           === DOING FULL SYSTEM ===");
    }

    // Step 17.
    solving_stage(settings, file, nsys, std::span<const double>(SIG.data(), static_cast<std::size_t>(nspins) + 1));
}

}  // namespace quib

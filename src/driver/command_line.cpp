#include "driver/command_line.h"

#include <omp.h>
#include <unistd.h>

#include <climits>
#include <cmath>

#include "core/stop.h"
#include "input/elements.h"
#include "textio/fortran_format.h"
#include "textio/log.h"
#include "textio/number_scan.h"

namespace quib {

namespace {

std::string pad_field(const std::string& arg) {
    std::string f = arg.substr(0, arg_field_length);
    f.resize(arg_field_length, ' ');
    return f;
}

// Integer settings take the value truncated toward zero (clamped to int).
int truncated(double v) {
    if (!(v == v)) return 0;
    if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (v <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(std::trunc(v));
}

void box(const char* text) {
    std::string s = "       ";
    s += text;
    log::line(s);
}

}  // namespace

void print_banner() {
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
    log::line(host);
    box("+--------------------------------------+");
    box("|              Q U I B                 |");
    box("|                                      |");
    box("|   spin-coupled NMR spectra from      |");
    box("|   conformer ensembles                |");
    box("|   (c) 2026 the quib developers       |");
    std::string version = "|   version 0.1.0, built " __DATE__;
    version.resize(39, ' ');
    version += '|';
    box(version.c_str());
    box("+--------------------------------------+");
    box("Exact spin Hamiltonians of up to 16 spins,");
    box("Boltzmann-averaged over the conformers and");
    box("broadened into a high-resolution spectrum.");
    box("Please cite work employing this code as:");
    box("  quib: exact NMR spectra of conformer");
    box("  ensembles from quantum-chemical");
    box("  shieldings and couplings,");
    box("  the quib developers,");
    box("  quib version 0.1.0,");
    box("  2026,");
    box("  program, unpublished.");
    log::line();
    log::line();
}

void report_threads() {
    const std::string rule(29, '=');
#pragma omp parallel
    {
        if (omp_get_thread_num() == 0) {
            log::free(rule);
            log::free("   # OMP threads =", omp_get_num_threads());
            log::free(rule);
        }
    }
}

double argument_value(const std::string& field) {
    std::string f = pad_field(field);
    // A lower-case exponent letter means what it says on the command line.
    for (char& c : f) {
        if (c == 'e') c = 'E';
        if (c == 'd') c = 'D';
    }
    int first = 0, next = 0;
    const double v = scan_number(f, arg_field_length, 1, first, next);
    return first > 0 ? v : 0.0;
}

void parse_command_line(const std::vector<std::string>& args, RunSettings& s) {
    const int nargs = std::min<int>(static_cast<int>(args.size()), n_arg_fields);
    std::vector<std::string> fields(n_arg_fields + 3, std::string(arg_field_length, ' '));
    for (int c = 0; c < nargs; ++c)
        fields[static_cast<std::size_t>(c + 1)] = pad_field(args[static_cast<std::size_t>(c)]);
    // A value option in the last position reads the blank field after it.
    auto value = [&](int c) { return argument_value(fields[static_cast<std::size_t>(c)]); };

    for (int c = 1; c <= n_arg_fields; ++c) {
        const std::string& f = fields[static_cast<std::size_t>(c)];
        if (f.find_first_not_of(' ') == std::string::npos) continue;
        auto has = [&](const char* option) { return f.find(option) != std::string::npos; };
        if (has("-tm ")) s.program = 1, s.program_given = true;
        if (has("-orca ")) s.program = 2, s.program_given = true;
        if (has("-adf ")) s.program = 3, s.program_given = true;
        if (has("-gauss ")) s.program = 4, s.program_given = true;
        if (has("-plain ")) s.program = 5, s.program_given = true;
        if (has("-chk")) s.check_only = true;
        if (has("-acid ")) s.remove_acidic = false;
        if (has("-nofrag ")) s.fragmentation = 0;
        if (has("-mfrag ")) s.fragmentation = 2;
        if (has("-afrag ")) s.fragmentation = 1;
        if (has("-f ")) {
            // The file name is taken whole: a path is not cut to the field length.
            const std::size_t a = static_cast<std::size_t>(c);
            s.prepared_file = a < static_cast<std::size_t>(nargs) ? args[a] : std::string();
            while (!s.prepared_file.empty() && s.prepared_file.back() == ' ') s.prepared_file.pop_back();
            s.system_count = truncated(value(c + 2));
            s.program = 0;
        }
        if (has("-mss")) {
            s.max_system_size = truncated(value(c + 1));
            if (s.max_system_size > 16) stop_error("this is too much");
            if (s.max_system_size < 2) stop_error("stupid input");
        }
        if (has("-fragss")) s.scheme_choice = truncated(value(c + 1));
        if (has("-mf ")) s.frequency_mhz = value(c + 1), s.frequency_given = true;
        if (has("-lw")) s.line_width = value(c + 1), s.line_width_given = true;
        if (has("-ascal")) s.shift_scale = value(c + 1);
        if (has("-bscal")) s.shift_offset = value(c + 1);
        if (has("-cscal")) s.coupling_scale = value(c + 1), s.coupling_scale_given = true;
        if (has("-poff")) s.intensity_offset = value(c + 1);
        if (has("-r")) s.range_min = value(c + 1), s.range_max = value(c + 2);
        if (has("-pthr")) s.population_threshold = value(c + 1);
        if (has("-nl")) s.profile_points = truncated(value(c + 1));
        if (has("-h")) print_help();
        if (has("-onlyshifts")) {
            s.shifts_only = true;
            log::free("Going to stop after shift averaging!");
        }
        if (has("-nosig2del")) s.convert_shieldings = false;
        if (has("-jdx")) s.write_jcamp = true;
        if (has("-svg")) s.write_svg = true;
        if (has("-lines")) s.write_line_list = true;
        if (has("-peaks")) s.write_peak_table = true;
    }
}

void print_help() {
    static const char* const options[] = {
        "-tm         : use TURBOMOLE J/sigma",
        "-orca       : use ORCA      J/sigma",
        "-adf        : use ADF       J/sigma",
        "-gauss      : use GAUSSIAN  J/sigma",
        "-plain      : use plain input for J/sigma",
        "-chk        : perform input check ",
        "-acid       : remove acidic XH protons ",
        "-nofrag     : no fragmentation ",
        "-mfrag      : fragmentation type mol ",
        "-afrag      : fragmentation type at ",
        "-f          : ??? ",
        "-mss        : maxsspin ",
        "-fragss     : fragmentation scheme ",
        "-mf         : magnetic frequency of exp. ",
        "-lw         : line width of generated spectrum",
        "-ascal      : chemical shift scaling a",
        "-bscal      : chemical shift scaling b",
        "-cscal      : spin-spin coupling scal factor",
        "-nc         : number of conformers",
        "-poff       : plot offset",
        "-r          : range min max [-r <real1> <real2]",
        "-pthr       : min population for which NMR data are read",
        "-nl         : points for lorentzian for plotting",
        "-onlyshifts : stop after shift averaging",
        "-nosig2del  : no conversion from shieldings to shifts",
        "-h          : print help",
        "-jdx        : also write the spectrum as JCAMP-DX (quib.jdx)",
        "-svg        : also draw the spectrum (quib.svg)",
        "-lines      : also write the line list (quib.lines)",
        "-peaks      : also write maxima, integrals, multiplets (quib.peaks)",
    };
    log::line(" usage        :");
    log::line(" quib [options]");
    log::line(" General options:");
    log::line();
    for (const char* o : options) log::line(std::string("     ") + o);
    log::line();
    stop_done("    [-h] displayed. exit.");
}

void echo_settings(const RunSettings& s, int conformer_count) {
    auto row = [](const char* label, const std::string& value) { log::line(std::string(label) + value); };
    row("1H resonance frequency (-mf <real>)    :", ff::f(s.frequency_mhz, 8, 2));
    row("line width             (-lw <real>)    :", ff::f(s.line_width, 8, 2));
    row("number of all conformers               :", ff::i(conformer_count));
    row("temperature in K                       :", ff::f(s.temperature, 8, 2));
    row("remove J couplings to OH groups        :", ff::l(s.remove_acidic));
    row("maximum spin system size in a fragment :", ff::i(s.max_system_size));
    row("fragmentation type (0=none,1=at,2=mol) :", ff::i(s.fragmentation, 2));
    row("chemical shift scalings a,b            :", ff::f(s.shift_scale, 8, 2) + ff::f(s.shift_offset, 8, 2));
    row("spin-spin coupling scal factor         :", ff::f(s.coupling_scale, 8, 2));
    if (std::fabs(s.range_max - s.range_min) > 1.0e-6)
        row("plot range min-max (-r <real1> <real2>):", ff::f(s.range_min, 8, 2) + ff::f(s.range_max, 8, 2));
    row("plot offset                            :", ff::f(s.intensity_offset, 8, 2));
    for (int z = 1; z <= n_ref_elements; ++z)
        if (s.active_element[z] == 1) row("Active nuclei                          :", element_symbol(z));
    log::line();
}

void apply_carbon_nl_rule(RunSettings& s) {
    int active = 0;
    for (int z = 1; z <= n_ref_elements; ++z) active += s.active_element[z] == 1;
    if (active == 1 && s.active_element[6] == 1) s.profile_points = 10000;
}

}  // namespace quib

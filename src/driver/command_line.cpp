#include "driver/command_line.h"

#include <omp.h>
#include <sched.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "core/stop.h"
#include "driver/version.h"
#include "input/elements.h"
#include "output/nucleus.h"
#include "solver/linear_algebra.h"
#include "solver/weak_coupling.h"
#include "textio/fortran_format.h"
#include "textio/log.h"
#include "textio/number_scan.h"

namespace quib {

namespace {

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
    std::string version = std::string("|   version ") + quib_version() + ", built " __DATE__;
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
    box((std::string("  quib version ") + quib_version() + ",").c_str());
    box("  2026,");
    box("  program, unpublished.");
    box(("linear algebra: " + linear_algebra_library()).c_str());
    log::line();
    log::line();
}

namespace {

// The processors this process may run on (its affinity mask), at least 1.
int usable_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 && online < INT_MAX ? static_cast<int>(online) : 1;
}

}  // namespace

void report_threads() {
    const std::string rule(29, '=');
    // More threads than processors only wait for each other; tens of
    // thousands (OMP_NUM_THREADS=100000) cannot even be started.
    const int asked = omp_get_max_threads(), processors = usable_processors();
    if (asked > processors) {
        omp_set_num_threads(processors);
        log::free("OMP_NUM_THREADS asks for " + std::to_string(asked) + " threads; this process may use " +
                  std::to_string(processors) + " processors: " + std::to_string(processors) + " threads are used");
    }
    int threads = 1;
#pragma omp parallel
    {
        if (omp_get_thread_num() == 0) threads = omp_get_num_threads();
    }
    // Written outside the parallel region: a log that cannot be written stops the run.
    log::free(rule);
    log::free("   # OMP threads =", threads);
    log::free(rule);
}

namespace {

// The options: their exact text and how many value arguments follow them.
// Value arguments belong to their option and are never read as options.
struct OptionSpec {
    std::string_view text;
    int values;
};

// "--version" is answered before the scan (driver/version.h); here it only
// counts as an option.
constexpr OptionSpec option_table[] = {
    {"-tm", 0},        {"-orca", 0},       {"-adf", 0},
    {"-gauss", 0},     {"-plain", 0},      {"-chk", 0},
    {"-acid", 0},      {"-nofrag", 0},     {"-mfrag", 0},
    {"-afrag", 0},     {"-f", 2},          {"-mss", 1},
    {"-fragss", 1},    {"-mf", 1},         {"-lw", 1},
    {"-ascal", 1},     {"-bscal", 1},      {"-cscal", 1},
    {"-poff", 1},      {"-r", 2},          {"-pthr", 1},
    {"-nl", 1},        {"-h", 0},          {"-onlyshifts", 0},
    {"-nosig2del", 0}, {"-jdx", 0},        {"-svg", 0},
    {"-lines", 0},     {"-peaks", 0},      {"--version", 0},
    {"--help", 0},     {"-help", 0},       {"-acceptunfinished", 0},
    {"-fullshape", 0}, {"-satellites", 0}, {"-weak", 0},
};

const OptionSpec* find_option(std::string_view arg) {
    for (const OptionSpec& o : option_table)
        if (o.text == arg) return &o;
    return nullptr;
}

[[noreturn]] void unknown_option(const std::string& arg) {
    stop_error("unknown option " + arg + "; quib -h lists the options");
}

// A numeric value: the whole argument must be one decimal number (exponent
// letter E or D in either case); a number beyond the range of a double is no
// value either.
double number_after(const std::string& option, const std::string& text, const char* form) {
    const std::optional<double> v = argument_number(text);
    if (!v) stop_error(option + " needs a number, not \"" + text + "\" (" + form + ")");
    return *v;
}

int integer_after(const std::string& option, const std::string& text, const char* form) {
    const double v = number_after(option, text, form);
    if (v >= static_cast<double>(INT_MAX) || v <= static_cast<double>(INT_MIN))
        stop_error(option + " needs an integer, not \"" + text + "\" (" + form + ")");
    return static_cast<int>(std::trunc(v));
}

}  // namespace

std::vector<std::string> single_dash_arguments(const std::vector<std::string>& args) {
    std::vector<std::string> out;
    for (std::size_t c = 0; c < args.size(); ++c) {
        const std::string& arg = args[c];
        if (arg == "--") {
            if (c + 1 < args.size())
                stop_error("quib takes no arguments after --, not \"" + args[c + 1] + "\"; quib -h lists the options");
            break;
        }
        std::string name = arg;
        std::optional<std::string> attached;  // the value of --name=value
        if (arg.starts_with("--")) {
            const std::size_t equals = arg.find('=');
            if (equals != std::string::npos) {
                name = arg.substr(0, equals);
                attached = arg.substr(equals + 1);
            }
            // "--version" and "--help" are options as they stand; every other "--name" is "-name".
            if (!find_option(name)) name.erase(0, 1);
        }
        const OptionSpec* o = find_option(name);
        // -satellites takes its value when the next argument is a number.
        const bool optional_value = name == "-satellites";
        if (o && attached && optional_value) {
            out.push_back(name);
            out.push_back(*attached);
            continue;
        }
        if (!o || (attached && o->values == 0)) {
            out.push_back(arg);  // refused by the parser, as written
            continue;
        }
        out.push_back(name);
        int values = o->values;
        if (attached) out.push_back(*attached), --values;
        // The option's further values as they stand, whatever they hold.
        for (; values > 0 && c + 1 < args.size(); --values) out.push_back(args[++c]);
    }
    return out;
}

void parse_command_line(const std::vector<std::string>& given_args, RunSettings& s) {
    const std::vector<std::string> args = single_dash_arguments(given_args);
    if (static_cast<int>(args.size()) > n_arg_fields)
        stop_error("too many arguments (" + std::to_string(args.size()) + "): quib reads at most " +
                   std::to_string(n_arg_fields) + "; quib -h lists the options");
    const std::size_t n = args.size();
    std::string fragmenting;  // the last option that asks for fragments (-mfrag, -afrag, -fragss)
    for (std::size_t c = 0; c < n; ++c) {
        const std::string& arg = args[c];
        const OptionSpec* o = find_option(arg);
        if (!o) unknown_option(arg);
        // The values of this option: the next o->values arguments, whatever they hold.
        const std::size_t given = std::min<std::size_t>(static_cast<std::size_t>(o->values), n - c - 1);
        auto value = [&](std::size_t k) -> std::string { return k < given ? args[c + 1 + k] : std::string(); };
        auto need = [&](const char* form) {
            if (given < static_cast<std::size_t>(o->values))
                stop_error(arg + " needs " + (o->values == 1 ? "a value" : "two values") + " after it (" + form + ")");
        };
        const std::string_view name = o->text;
        if (name == "-tm") s.program = 1, s.program_given = true;
        if (name == "-orca") s.program = 2, s.program_given = true;
        if (name == "-adf") s.program = 3, s.program_given = true;
        if (name == "-gauss") s.program = 4, s.program_given = true;
        if (name == "-plain") s.program = 5, s.program_given = true;
        if (name == "-chk") s.check_only = true;
        if (name == "-acid") s.remove_acidic = false;
        if (name == "-nofrag") s.fragmentation = 0;
        if (name == "-mfrag") s.fragmentation = 2;
        if (name == "-afrag") s.fragmentation = 1;
        if (name == "-mfrag" || name == "-afrag" || name == "-fragss") fragmenting = name;
        if (name == "-f") {
            const char* form = "-f <spin-system file> <number of systems>";
            need(form);
            s.prepared_file = value(0);
            s.system_count = integer_after(arg, value(1), form);
            if (s.system_count < 1)
                stop_error("-f needs the number of spin systems in " + s.prepared_file + " (at least 1), not " +
                           value(1) + " (" + form + ")");
            s.program = 0;
        }
        if (name == "-mss") {
            const char* range = "-mss needs an integer from 2 to 16";
            const std::optional<double> v = given ? argument_number(value(0)) : std::nullopt;
            if (!v) stop_error(std::string("stupid input: ") + range + ", not \"" + value(0) + "\"");
            s.max_system_size = *v > 1e9 ? INT_MAX : *v < -1e9 ? INT_MIN : static_cast<int>(std::trunc(*v));
            if (s.max_system_size > 16) stop_error(std::string("this is too much: ") + range + ", not " + value(0));
            if (s.max_system_size < 2) stop_error(std::string("stupid input: ") + range + ", not " + value(0));
        }
        if (name == "-fragss")
            need("-fragss <integer>"), s.scheme_choice = integer_after(arg, value(0), "-fragss <integer>");
        if (name == "-mf")
            need("-mf <real>"), s.frequency_mhz = number_after(arg, value(0), "-mf <real>"), s.frequency_given = true;
        if (name == "-lw")
            need("-lw <real>"), s.line_width = number_after(arg, value(0), "-lw <real>"), s.line_width_given = true;
        if (name == "-ascal") need("-ascal <real>"), s.shift_scale = number_after(arg, value(0), "-ascal <real>");
        if (name == "-bscal") need("-bscal <real>"), s.shift_offset = number_after(arg, value(0), "-bscal <real>");
        if (name == "-cscal") {
            need("-cscal <real>");
            s.coupling_scale = number_after(arg, value(0), "-cscal <real>");
            s.coupling_scale_given = true;
        }
        if (name == "-poff") need("-poff <real>"), s.intensity_offset = number_after(arg, value(0), "-poff <real>");
        if (name == "-r") {
            const char* form = "-r <real1> <real2>";
            need(form);
            s.range_min = number_after(arg, value(0), form);
            s.range_max = number_after(arg, value(1), form);
        }
        if (name == "-pthr") need("-pthr <real>"), s.population_threshold = number_after(arg, value(0), "-pthr <real>");
        if (name == "-nl") need("-nl <integer>"), s.profile_points = integer_after(arg, value(0), "-nl <integer>");
        if (name == "-h" || name == "--help" || name == "-help") print_help();
        if (name == "-onlyshifts") {
            s.shifts_only = true;
            log::free("Going to stop after shift averaging!");
        }
        if (name == "-nosig2del") s.convert_shieldings = false;
        if (name == "-jdx") s.write_jcamp = true;
        if (name == "-svg") s.write_svg = true;
        if (name == "-lines") s.write_line_list = true;
        if (name == "-peaks") s.write_peak_table = true;
        if (name == "-acceptunfinished") s.accept_unfinished = true;
        if (name == "-fullshape") s.full_shape = true;
        if (name == "-satellites") {
            // An optional value: the 13C abundance in percent, when the next
            // argument is a number.
            s.satellite_abundance = 1.07 / 100.0;
            if (c + 1 < n) {
                if (const std::optional<double> v = argument_number(args[c + 1])) {
                    if (!(*v > 0.0 && *v <= 100.0))
                        stop_error("-satellites takes the 13C abundance in percent (above 0, at most 100), not " +
                                   args[c + 1]);
                    s.satellite_abundance = *v / 100.0;
                    ++c;
                }
            }
        }
        if (name == "-weak") {
            // The ratio is optional: a number after the option is it.
            s.weak_ratio = default_weak_ratio;
            const std::optional<double> v = c + 1 < n ? argument_number(args[c + 1]) : std::nullopt;
            if (v) {
                if (!(*v >= 1.0))
                    stop_error("-weak needs a ratio |dnu/J| of at least 1, not " + args[c + 1] + " (-weak [ratio])");
                s.weak_ratio = *v;
                ++c;
            }
        }
        c += given;
    }
    // The weak-coupling solve keeps the whole system and cuts nothing:
    // fragments asked for beside it would be silently ignored.
    if (s.weak_ratio > 0.0 && !fragmenting.empty())
        stop_error(fragmenting +
                   " and -weak exclude each other: -weak solves the whole system as its strongly coupled clusters "
                   "and cuts no fragments (leave out " +
                   fragmenting + ", or -weak to fragment)");
}

void print_help() {
    static const char* const options[] = {
        "-tm         : use TURBOMOLE J/sigma",
        "-orca       : use ORCA      J/sigma",
        "-adf        : use ADF       J/sigma",
        "-gauss      : use GAUSSIAN  J/sigma",
        "-plain      : use plain input for J/sigma",
        "-chk        : perform input check ",
        "-acid       : keep the protons bonded to acidic atoms (removed by default)",
        "-nofrag     : no fragmentation ",
        "-mfrag      : fragmentation type mol ",
        "-afrag      : fragmentation type at ",
        "-f          : read spin systems from a file: -f <file> <number of systems>",
        "-mss        : maxsspin ",
        "-fragss     : fragmentation scheme ",
        "-mf         : magnetic frequency of exp. ",
        "-lw         : line width of generated spectrum",
        "-ascal      : chemical shift scaling a",
        "-bscal      : chemical shift scaling b",
        "-cscal      : spin-spin coupling scal factor",
        "-poff       : plot offset",
        "-r          : range min max [-r <real1> <real2]",
        "-pthr       : min population for which NMR data are read",
        "-nl         : points for lorentzian for plotting",
        "-fullshape  : quib.dat with the full line shape (every line's whole Lorentzian; -nl unused)",
        "-weak       : weak coupling instead of fragments: -weak [ratio], clusters of multiplets closer than ratio*|J| "
        "(20)",
        "-satellites : add the 13C satellites (each carbon's 13C isotopomer): -satellites [percent 13C, 1.07]",
        "-onlyshifts : stop after shift averaging",
        "-nosig2del  : no conversion from shieldings to shifts",
        "-acceptunfinished : read outputs that did not end normally (a warning instead of a stop)",
        "-h          : print help",
        "-jdx        : also write the spectrum as JCAMP-DX (quib.jdx)",
        "-svg        : also draw the spectrum (quib.svg)",
        "-lines      : also write the line list (quib.lines)",
        "-peaks      : also write maxima, integrals, multiplets (quib.peaks)",
        "--version   : print the version and the linear algebra library",
        "--          : end of the options",
        "Every option may also be written with two dashes, its value after it or",
        "attached with =: --lw 1.2, --mf=400 (of -r and -f the first value).",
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
    // The weak-coupling solve takes each system whole: no fragments, no size limit of theirs.
    if (s.weak_ratio > 0.0) {
        row("weak coupling beyond |dnu/J| (-weak)   :", ff::f(s.weak_ratio, 8, 2));
    } else {
        row("maximum spin system size in a fragment :", ff::i(s.max_system_size));
        row("fragmentation type (0=none,1=at,2=mol) :", ff::i(s.fragmentation, 2));
    }
    row("chemical shift scalings a,b            :", ff::f(s.shift_scale, 8, 2) + ff::f(s.shift_offset, 8, 2));
    row("spin-spin coupling scal factor         :", ff::f(s.coupling_scale, 8, 2));
    if (std::fabs(s.range_max - s.range_min) > 1.0e-6)
        row("plot range min-max (-r <real1> <real2>):", ff::f(s.range_min, 8, 2) + ff::f(s.range_max, 8, 2));
    row("plot offset                            :", ff::f(s.intensity_offset, 8, 2));
    if (s.full_shape) row("line shape of quib.dat (-fullshape)    :", " full Lorentzians");
    if (s.satellite_abundance > 0.0)
        row("13C satellites         (-satellites)   :", ff::f(s.satellite_abundance * 100.0, 8, 2) + " % 13C");
    for (int z = 1; z <= n_ref_elements; ++z)
        if (s.active_element[z] == 1) row("Active nuclei                          :", element_symbol(z));
    for (int z = 1; z <= n_ref_elements; ++z)
        if (s.active_element[z] == passive_nucleus) row("Passive nuclei (coupled, not observed) :", element_symbol(z));
    const double observed = observed_frequency(s);
    if (observed != s.frequency_mhz) row("observed nucleus frequency (MHz)       :", ff::f(observed, 8, 2));
    log::line();
}

double observed_frequency(const RunSettings& s) {
    int observed = 0, count = 0;
    for (int z = 1; z <= n_ref_elements; ++z)
        if (s.active_element[z] == 1) observed = z, ++count;
    return count == 1 ? observed_nucleus(observed, s.frequency_mhz).frequency : s.frequency_mhz;
}

void apply_carbon_nl_rule(RunSettings& s) {
    int active = 0;
    for (int z = 1; z <= n_ref_elements; ++z) active += s.active_element[z] == 1;
    if (active == 1 && s.active_element[6] == 1) s.profile_points = 10000;
}

}  // namespace quib

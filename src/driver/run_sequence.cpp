#include "driver/run_sequence.h"

#include <unistd.h>

#include <cstdio>
#include <exception>
#include <new>

#include "core/stop.h"
#include "driver/command_line.h"
#include "driver/computed_path.h"
#include "driver/resource_file.h"
#include "driver/solving_stage.h"
#include "driver/version.h"
#include "textio/log.h"
#include "textio/text_file.h"

namespace quib {

namespace {

// With the log redirected (quib > quib.log) a failure is also written to
// standard error, so that it reaches the person who started the run. A bare
// "must stop!" takes the line before it, which says why.
void report_to_terminal(const std::string& message, const std::string& reason) {
    if (::isatty(STDOUT_FILENO)) return;
    std::string text;
    if (message == "must stop!" && !reason.empty()) text = reason + "\n";
    text += message + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace

void run(const std::vector<std::string>& args, RunRecord* record) {
    if (version_requested(args)) {
        print_version();
        return;
    }
    print_banner();
    report_threads();

    RunSettings settings;
    parse_command_line(args, settings);
    // A prepared spin-system file ("-f ") needs neither the resource file nor
    // the ensemble list; either is read as on the computed path when present.
    const std::string resource_file = resource_file_path();
    if (settings.program == 0 && !file_exists(resource_file))
        log::free("no resource file (.quibrc here or in $HOME): not needed for a prepared spin-system file");
    else
        read_resource_file(resource_file, settings);
    check_settings(settings, resource_file);

    Ensemble ens;
    if (settings.program == 0 && !file_exists("quib_pelk"))
        log::free("no ensemble list <quib_pelk>: not needed for a prepared spin-system file");
    else
        count_conformers("quib_pelk", ens);

    // A frequency of zero or below is no frequency: Hz and ppm could not be converted.
    if (!(settings.frequency_mhz > 0.0)) stop_error("use -mf option to set 1H-resonance frequency");

    echo_settings(settings, ens.conformer_count);
    apply_carbon_nl_rule(settings);

    if (settings.program == 0) {
        if (settings.system_count < 1)
            stop_error("-f needs the spin-system file and the number of systems in it: quib -f <file> <n>");
        solving_stage(settings, settings.prepared_file, settings.system_count, std::nullopt, "quib.dat", nullptr,
                      record);
        return;
    }
    computed_path(settings, ens, record);
}

int run_main(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    int status = 0;
    try {
        run(args);
    } catch (const Stop& s) {
        const std::string reason = log::last_line();
        log::line(s.what());
        status = s.status;
        if (status != 0) report_to_terminal(s.what(), reason);
    } catch (const std::bad_alloc&) {
        log::line("out of memory");
        status = 1;
    } catch (const std::exception& e) {
        log::line(std::string("internal error: ") + e.what());
        status = 1;
    }
    log::flush();
    return status;
}

}  // namespace quib

/*
 * Decides whether a program's output is complete enough to read. The scan goes through the file
 * once and records where the termination text and the table headings last stand; the fault text is
 * derived from that record, and the final check turns a non-empty fault into a warning or a stop.
 */
#include "readers/output_end.h"

#include "core/stop.h"
#include "readers/read_notes.h"
#include "textio/log.h"
#include "textio/text_file.h"

namespace quib {

std::string OutputEnd::fault() const {
    if (!terminated)
        return "the output does not end with the program's normal-termination line \"" + termination +
               "\" (a run killed or a disk full during the quantum-chemistry job?)";
    // A negative announced count switches this check off. With 12 announced and 9 given the output
    // is at fault; 12 or more given pass.
    if (pairs_announced >= 0 && pairs_given < pairs_announced)
        return "the coupling table holds " + std::to_string(pairs_given) + " of the " +
               std::to_string(pairs_announced) + " pairs the program announces";
    return {};
}

OutputEnd scan_output_end(const std::string& path, std::string_view termination,
                          std::initializer_list<std::string_view> table_headings) {
    OutputEnd end;
    end.path = path;
    end.termination = std::string(termination);
    TextFile file;
    // A file that cannot be opened keeps `terminated` false, so it is reported as lacking its
    // termination line.
    if (!file.open(path)) return end;
    long last_termination = 0, last_table = 0;
    std::string line;
    while (getline(file, line) == 0) {
        if (contains(line, termination)) last_termination = file.line_number();
        for (const std::string_view heading : table_headings)
            if (contains(line, heading)) last_table = file.line_number();
    }
    end.terminated = last_termination > last_table;
    return end;
}

void require_finished_output(const OutputEnd& end, bool accept, const std::string& option) {
    const std::string fault = end.fault();
    if (fault.empty()) return;
    if (accept) {
        log::free("warning: " + end.path + ": " + fault + "; read as it is (" + option + ")");
        return;
    }
    stop_error("ERROR: " + end.path + ": " + fault + ". Rerun the job, or accept the output as it is with " + option);
}

}  // namespace quib

#include "driver/resource_file.h"

#include <cstdlib>

#include "core/stop.h"
#include "textio/fields.h"
#include "textio/keyword_line.h"
#include "textio/log.h"

namespace quib {

namespace {

// The settings line: each key is a field, its value the next field.
void read_settings_line(const std::vector<std::string>& fields, RunSettings& s) {
    for (std::size_t f = 0; f < fields.size(); ++f) {
        const std::string& key = fields[f];
        const std::string value = f + 1 < fields.size() ? fields[f + 1] : std::string();
        const bool has_tm = key.find("TM") != std::string::npos;
        if (has_tm && !s.program_given) {
            s.program = 1;
            log::free("Read TM from quibrc");
        }
        if (!has_tm && key.find("ORCA") != std::string::npos && !s.program_given) {
            s.program = 2;
            log::free("Read ORCA from quibrc");
        }
        if (key.find("mf=") != std::string::npos && !s.frequency_given)
            if (const auto v = get_real_value(value)) s.frequency_mhz = *v;
        if (key.find("lw=") != std::string::npos && !s.line_width_given)
            if (const auto v = get_real_value(value)) s.line_width = *v;
        if (key.find("J=") != std::string::npos && value.find("off") != std::string::npos) s.shifts_only = true;
        if (key.find("T=") != std::string::npos)
            if (const auto v = get_real_value(value)) s.temperature = *v;
    }
}

void ignore_element(const std::string& path, long line, int z, int limit) {
    log::free("warning: " + path + " line " + std::to_string(line) + ": atomic number " + std::to_string(z) +
              " is outside 1.." + std::to_string(limit) + " and is ignored");
}

}  // namespace

std::string resource_file_path(const std::string& workdir_file) {
    if (file_exists(workdir_file)) return workdir_file;
    const char* home = std::getenv("HOME");
    return (home && *home ? std::string(home) : std::string("~")) + "/.quibrc";
}

void read_resource_file(const std::string& path, RunSettings& s) {
    TextFile file;
    if (!file.open(path)) {
        log::free("file:", path);
        stop_error("ERROR file not found, read error!");
    }
    log::free("reading <" + path + "> for standard data");

    std::string line;
    if (strip_line(file, line) != 0) stop_error("ERROR while reading file!");
    for (const auto& f : parse(line)) {
        const auto z = get_int_value(f);
        if (!z) continue;
        if (*z < 1 || *z > n_acid_elements)
            ignore_element(path, file.line_number(), *z, n_acid_elements);
        else
            s.acidic_element[*z] = 1;
    }

    if (strip_line(file, line) != 0) stop_error("ERROR while reading file!");
    if (line.find("PELK") != std::string::npos) {
        read_settings_line(parse(line), s);
        strip_line(file, line);  // header line
    }

    while (strip_line(file, line) == 0) {
        const auto fields = parse(line);
        const auto z = fields.empty() ? std::nullopt : get_int_value(fields[0]);
        if (!z) stop_error("ERROR reading standard data in quibrc");
        if (*z < 1 || *z > n_ref_elements) {
            ignore_element(path, file.line_number(), *z, n_ref_elements);
            continue;
        }
        const int zi = *z;
        if (fields.size() > 1)
            if (const auto v = get_real_value(fields[1])) s.reference[zi].shielding = *v;
        if (fields.size() > 2)
            if (const auto v = get_real_value(fields[2])) s.reference[zi].shift = *v;
        if (fields.size() > 3)
            if (const auto v = get_int_value(fields[3])) s.active_element[zi] = *v;
        log::free(*z, s.reference[zi].shielding, s.reference[zi].shift, s.active_element[zi]);
    }
}

}  // namespace quib

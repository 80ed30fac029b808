// The number scanner and the field splitter on every line of a file: the
// scanning that most readers of numeric text share.
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "textio/fields.h"
#include "textio/number_scan.h"
#include "textio/text_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = quib::fuzz::write_input(data, size);
    quib::fuzz::run_reader([&] {
        quib::TextFile file(path);
        std::string line;
        std::vector<double> values;
        while (quib::getline(file, line) == 0) {
            quib::read_numbers(line, values);
            quib::read_numbers(line, values, 80);
            int first = 0, next = 1;
            while (next > 0 && next <= static_cast<int>(line.size())) {
                quib::scan_number(line, line.size(), next, first, next);
                if (first == 0) break;
            }
            quib::parse(line);
            quib::compact(line);
            quib::remove_backslashes(line);
            // The first fields one by one (split hands back the rest of the line
            // every time, so a loop over all fields would be quadratic here).
            std::string rest = line;
            for (int k = 0; k < 8 && !rest.empty(); ++k) quib::split(rest, " ,");
        }
    });
    return 0;
}

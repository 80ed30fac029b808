// The keyword-line reader: comment stripping and the typed reads of the
// first value of each line and of each of its fields.
#include <string>

#include "fuzz_input.h"
#include "textio/fields.h"
#include "textio/keyword_line.h"
#include "textio/text_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = quib::fuzz::write_input(data, size);
    quib::fuzz::run_reader([&] {
        quib::TextFile file(path);
        std::string line;
        while (quib::strip_line(file, line) == 0) {
            quib::get_int_value(line);
            quib::get_real_value(line);
            for (const std::string& field : quib::parse(line)) {
                quib::get_int_field(field);
                quib::get_real_field(field);
            }
        }
    });
    return 0;
}

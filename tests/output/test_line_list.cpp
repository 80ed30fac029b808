#include "output/line_list.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace quib {
namespace {

namespace fs = std::filesystem;

TEST(LineList, RecordsCarryPpmHzIntensityAndTheirSystem) {
    // Two lines of system 1, none of system 2, one of system 3, then a shift
    // standing in without a system.
    const std::vector<Line> lines = {{800.0, 1.5}, {1651.809692, 8.41501e-8}, {-40.0, 2.0}, {400.0, 1.0}};
    const std::vector<std::size_t> ends = {2, 2, 3};
    std::string out;
    append_line_records(out, lines, 0, lines.size(), ends, 400.0);
    EXPECT_EQ(out,
              "    2.000000      800.000000  0.150000E+01       1\n"
              "    4.129524     1651.809692  0.841501E-07       1\n"
              "   -0.100000      -40.000000  0.200000E+01       3\n"
              "    1.000000      400.000000  0.100000E+01       0\n");
    // A part of the list numbers its systems as the whole does.
    std::string part;
    append_line_records(part, lines, 2, 4, ends, 400.0);
    EXPECT_EQ(part, out.substr(2 * 51));  // 51 characters a record
}

TEST(LineList, FileIsTheHeaderAndEveryRecordInListOrder) {
    // More lines than one piece of the writer, systems changing inside pieces.
    std::vector<Line> lines;
    std::vector<std::size_t> ends;
    for (int k = 0; k < 150000; ++k) {
        lines.push_back({400.0 + 0.01 * k, 1.0 / (1 + k % 7)});
        if (k % 40000 == 39999) ends.push_back(lines.size());
    }
    const fs::path path = fs::temp_directory_path() / ("quib_lines_" + std::to_string(::getpid()));
    write_line_list(path.string(), lines, ends, 400.0);
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    fs::remove(path);
    std::string all;
    append_line_records(all, lines, 0, lines.size(), ends, 400.0);
    EXPECT_EQ(text.str(), std::string(line_list_header) + all);
    EXPECT_TRUE(text.str().ends_with("       0\n"));  // past the last system's end
    EXPECT_NE(text.str().find("       2\n    3.000000     1200.000000"), std::string::npos);
}

}  // namespace
}  // namespace quib

/*
 * Checks the text form of spin systems in both directions: the block writer against an exact
 * layout, and the free and fixed readers against written and hand-made text. Reading cases put
 * their text in a scratch file, open it as a TextFile and fill a fresh SpinSystem from it. Spins
 * count from 1 there, and lin turns a pair of spins into its slot in the coupling table. Expected
 * failures arrive as a Stop, whose message is searched for a fragment rather than compared whole.
 */
#include "spins/spin_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>

#include "core/stop.h"

namespace quib {
namespace {

namespace fs = std::filesystem;

// The process id in the directory name keeps concurrent runs apart. A name used twice is
// overwritten, and the unnamed stream closes at the end of its statement, so the text is in the
// file before the path is returned.
fs::path temp_file(const std::string& name, const std::string& text) {
    const fs::path dir = fs::temp_directory_path() / ("quib_spin_file_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path p = dir / name;
    std::ofstream(p) << text;
    return p;
}

// Pair 3-1 gets no coupling and comes out as 0.0000, which gives PairChoice::nonzero something to
// leave out. Only the third spin has its dummy flag set, and the first shift has more decimals
// than the file keeps.
SpinSystem three_spins() {
    SpinSystem s = SpinSystem::make(3);
    s.nuclei = {3, 1, 2};
    s.shifts = {1.2345678, -0.5, 7.26};
    s.dummy = {0, 0, 1};
    s.couplings[lin(2, 1)] = 7.25;
    s.couplings[lin(3, 2)] = -1.5;
    return s;
}

TEST(SpinFile, WritesTheFixedLayoutInWriterOrder) {
    std::string all, nonzero;
    write_spin_block(all, three_spins(), PairChoice::all);
    write_spin_block(nonzero, three_spins(), PairChoice::nonzero);
    // Shifts and couplings are rounded to four decimals, so 1.2345678 is written as 1.2346. Pairs
    // are listed with the larger spin number first.
    EXPECT_EQ(all,
              "           3\n"
              "    3     0.5      1.2346   0\n"
              "    1     0.5     -0.5000   0\n"
              "    2     0.5      7.2600   1\n"
              "    2    1      7.2500\n"
              "    3    1      0.0000\n"
              "    3    2     -1.5000\n"
              "end\n");
    EXPECT_EQ(nonzero.find("    3    1"), std::string::npos);
    EXPECT_NE(nonzero.find("    3    2     -1.5000"), std::string::npos);
}

TEST(SpinFile, ValuesThatAreNotFiniteAreNeverWritten) {
    SpinSystem s = three_spins();
    // All shifts stay finite, so only this coupling can cause the stop.
    s.couplings[lin(3, 1)] = std::numeric_limits<double>::infinity();
    const auto path = temp_file("not_written", "old").string();
    try {
        write_spin_file(path, std::span<const SpinSystem>(&s, 1), PairChoice::all);
        ADD_FAILURE() << "written";
    } catch (const Stop& e) {
        EXPECT_NE(std::string(e.what()).find("block 1 holds a shift or coupling that is not a finite number"),
                  std::string::npos);
    }
}

TEST(SpinFile, FreeAndFixedReadersGiveBackWhatWasWritten) {
    std::string text;
    write_spin_block(text, three_spins(), PairChoice::all);
    const auto path = temp_file("roundtrip", text).string();
    // The same file goes through both readers, and each pass opens it anew to start at the count
    // line.
    for (bool fixed : {false, true}) {
        TextFile f(path);
        SpinSystem s;
        const bool closed = fixed ? read_spin_block_fixed(f, 1, 16, s) : read_spin_block(f, 1, 16, s, 255);
        EXPECT_TRUE(closed);
        ASSERT_EQ(s.n, 3);
        EXPECT_EQ(s.nuclei[1], 3);
        // The round trip gives back what the file holds, not the 1.2345678 that was in memory.
        EXPECT_DOUBLE_EQ(s.shifts[1], 1.2346);
        EXPECT_DOUBLE_EQ(s.nuclear_spin[2], 0.5);
        // The third record ends in 1, but only the free reader takes over that flag; the fixed
        // reader leaves it at 0.
        EXPECT_EQ(s.dummy[3], fixed ? 0 : 1);
        // The pair was stored as lin(2, 1), so this also shows that the order of the two spins
        // does not matter to lin.
        EXPECT_DOUBLE_EQ(s.couplings[lin(1, 2)], 7.25);
        EXPECT_DOUBLE_EQ(s.couplings[lin(2, 3)], -1.5);
    }
}

TEST(SpinFile, CouplingLinesFollowTheScannerRules) {
    // Several blanks in records, a blank line, a trailing word, both orders of
    // one pair (the later wins), Fortran exponents; "end" closes the block
    // only as the first field of its line.
    const auto path = temp_file("rules",
                                "\n   2\n 1   0.5    1.0   0\n1 0.5 2.0 0\n\n1 2 7.5 Hz\n2 1 8.0\n"
                                "1 1 3.0D0 end\nend\n    1\n1 0.5 3.0 0\n2 1 9.9\n")
                          .string();
    TextFile f(path);
    SpinSystem s;
    EXPECT_TRUE(read_spin_block(f, 1, 16, s, 255));
    EXPECT_DOUBLE_EQ(s.couplings[lin(1, 2)], 8.0);
    // The trailing "end" is just an extra word here, and a spin paired with itself has a slot of
    // its own.
    EXPECT_DOUBLE_EQ(s.couplings[lin(1, 1)], 3.0);
    // Reading goes on in the same TextFile, so the second block starts right after the first
    // "end", at the count of 1.
    SpinSystem t;
    // Second block: no "end" before the end of the file, and a pair beyond its one spin.
    EXPECT_THROW(read_spin_block(f, 2, 16, t, 255), Stop);
}

TEST(SpinFile, LowerAndUpperCaseExponentsReadAlike) {
    for (const char* exponent : {"E", "e", "D", "d"}) {
        const std::string e = exponent;
        // The exponent letter is tried in shifts and in couplings, with no sign, a minus and a
        // plus: 2.5e-1 is 0.25 and -2e+1 is -20.
        const auto path = temp_file("exponent_" + e, "2\n1 0.5 1.0" + e + "0 0\n1 0.5 2.5" + e + "-1 0\n2 1 7.4" + e +
                                                         "-1\n1 1 -2" + e + "+1\nend\n")
                              .string();
        TextFile f(path);
        SpinSystem s;
        ASSERT_TRUE(read_spin_block(f, 1, 16, s, 255)) << e;
        EXPECT_DOUBLE_EQ(s.shifts[1], 1.0) << e;
        EXPECT_DOUBLE_EQ(s.shifts[2], 0.25) << e;
        EXPECT_DOUBLE_EQ(s.couplings[lin(1, 2)], 0.74) << e;
        EXPECT_DOUBLE_EQ(s.couplings[lin(1, 1)], -20.0) << e;
    }
}

TEST(SpinFile, BadBlocksStopNamingFileBlockAndLine) {
    struct Case {
        const char* text;
        const char* expect;
    } cases[] = {
        {"  17\n", "17 spins in one system, the limit is 16"},
        {"two\n", "spin count expected"},
        {"2\n1 0.5 1.0 0\n", "end of file inside spin record 2 of 2"},
        {"1\n1 0.5 abc 0\n", "spin record 1 must hold"},
        {"2\n1 0.5 1.0 0\n1 0.5 2.0 0\n3 1 5.0\nend\n", "coupling between spins 3 and 1"},
        // Spin numbers without a whole-number form are named as the file gives them.
        {"2\n1 0.5 1.0 0\n1 0.5 2.0 0\n1.0E+62 1 5.0\nend\n", "coupling between spins 1.0E+62 and 1,"},
        {"2\n1 0.5 1.0 0\n1 0.5 2.0 0\n2 1E400 5.0\nend\n", "coupling between spins 2 and 1E400,"},
        {"2\n1 0.5 1.0 0\n1 0.5 2.0 0\n2 1\nend\n", "line 4: coupling record without its value"},
        {"2\n1 0.5 1.0 0\n1 0.5 2.0 0\n2 1 7,1\nend\n", "coupling record (a b J) expected, found: 2 1 7,1"},
        {"2\n1 0.5 1.0 0\n1 0.5 2.0 0\nthe end\n", "neither a coupling record"},
        {"3\n1 0.5 1.0 0\n1 0.5 2.0 0\n2 1 7.0\nend\n", "spin record 3 of 3"},
        {"1\n1 0.5 1.0 0\n1 0.5 2.0 0\n2 1 7.0\nend\n", "does the count line match"},
        {"1\n1 0.5 -7.3E5 0\nend\n", "the shift -730000.0 ppm of spin 1 is beyond +-9999.0 ppm"},
        {"2\n1 0.5 1.0 0\n1 0.5 2.0 0\n2 1 1.2E7\nend\n", " Hz between spins 2 and 1 is beyond"},
    };
    // A wrong count shows up in the record where the layout stops fitting. With a count of 3 and
    // two spin records, "2 1 7.0" is taken for the third spin record; with a count of 1, the
    // second spin record is taken for a coupling.
    for (const auto& c : cases) {
        TextFile f(temp_file("bad", c.text).string());
        SpinSystem s;
        try {
            // The text is the first block of its file, yet 4 is passed and expected in the
            // message: the block number comes from the caller and is not counted from the file.
            read_spin_block(f, 4, 16, s, 255);
            ADD_FAILURE() << c.text;
        } catch (const Stop& e) {
            const std::string msg = e.what();
            EXPECT_NE(msg.find(c.expect), std::string::npos) << msg;
            EXPECT_NE(msg.find("block 4"), std::string::npos) << msg;
            EXPECT_NE(msg.find("/bad>"), std::string::npos) << msg;
            EXPECT_EQ(e.status, 1);
        }
    }
}

}  // namespace
}  // namespace quib

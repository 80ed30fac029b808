// Readers of the plain property file nmrprop.dat.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/spin_system.h"
#include "reader_testing.h"
#include "readers/readers.h"

namespace quib {
namespace {

using namespace readers_test;

// Three atoms: lines 1-3 are the shielding section, the rest couplings.
const char* const nmrprop =
    "1 30.1\n"
    "# a comment line counts as a line of the section\n"
    "  3\t25.0   # tab and comment\n"
    "2 20.0\n"  // coupling section: two fields, ignored
    "2 1 7.0\n"
    "3 1 -1.25\n"    // larger atom first, negative
    "1 2 8.0\n"      // the pair again, other order: wins
    "x 3 1.0\n"      // no atom number: passed over
    "1 3 4.0 5.0\n"  // four fields: passed over
    "1 4 9.0\n"      // atom 4 of 3: ignored with a warning
    "3 3 0.5\n";     // an atom paired with itself

TEST(RdshiftsGeneric, FirstNatLinesOnly) {
    for (const std::string& text : {std::string(nmrprop), crlf(nmrprop)}) {
        TempDir dir;
        const std::string path = dir.write("nmrprop.dat", text);
        OneBased<double> shifts;
        const Outcome o = run([&] { read_shieldings_plain(3, shifts, path); });
        ASSERT_FALSE(o.stopped) << o.message;
        EXPECT_EQ(o.log, " reading from " + path + "\n");
        EXPECT_EQ(shifts, one_based_from(std::vector<double>{30.1, 0.0, 25.0}));
    }
}

TEST(RdshiftsGeneric, BadLinesInTheShieldingSection) {
    TempDir dir;
    const std::string path = dir.write("nmrprop.dat",
                                       "x 1.0\n"    // silently passed over
                                       "0 5.0\n"    // atom 0: ignored with a warning
                                       "1.5 2.0\n"  // atom number no integer: passed over
                                       "1 31.5\n");
    OneBased<double> shifts;
    const Outcome o = run([&] { read_shieldings_plain(5, shifts, path); });
    ASSERT_FALSE(o.stopped) << o.message;
    EXPECT_EQ(shifts, one_based_from(std::vector<double>{31.5, 0.0, 0.0, 0.0, 0.0}));
    EXPECT_EQ(o.log, " reading from " + path + "\n warning: " + path +
                         ": 1 entry with atom numbers outside 1..5 ignored (first: atom 0 on line 2)\n");
}

TEST(PropertyFile, AValueThatIsNoNumberStopsNamingFileLineAndField) {
    TempDir dir;
    const std::string path = dir.write("nmrprop.dat", "1 30.1\n2 abc\n1 2 7,1\n");
    OneBased<double> values;
    Outcome o = run([&] { read_shieldings_plain(2, values, path); });
    ASSERT_TRUE(o.stopped);
    EXPECT_EQ(o.message, "ERROR: file " + path + ", line 2, field 2 (shielding): \"abc\" is not a number");
    EXPECT_TRUE(o.says("Error in read!"));
    o = run([&] { read_couplings_plain(2, values, path); });
    ASSERT_TRUE(o.stopped);
    EXPECT_EQ(o.message, "ERROR: file " + path + ", line 3, field 3 (coupling): \"7,1\" is not a number");
}

TEST(RdspinspinGeneric, CouplingSectionAfterTheFirstNatLines) {
    TempDir dir;
    const std::string path = dir.write("nmrprop.dat", nmrprop);
    OneBased<double> couplings;
    const Outcome o = run([&] { read_couplings_plain(3, couplings, path); });
    ASSERT_FALSE(o.stopped) << o.message;
    OneBased<double> want(npair(3), 0.0);
    want[lin(1, 2)] = 8.0;
    want[lin(1, 3)] = -1.25;
    want[lin(3, 3)] = 0.5;
    EXPECT_EQ(couplings, want);
    EXPECT_EQ(o.log, " reading from " + path + "\n warning: " + path +
                         ": 1 entry with atom numbers outside 1..3 ignored (first: atom 4 on line 10)\n");
}

TEST(PropertyFile, ValuesBeyondTheDoubleRangeAreSkipped) {
    TempDir dir;
    const std::string path = dir.write("nmrprop.dat", "1 1e999\n2 20.0\n1 2 -1D999\n1 2 7.0\n2 1 1e400\n");
    OneBased<double> shifts, couplings;
    const Outcome o = run([&] {
        read_shieldings_plain(2, shifts, path);
        read_couplings_plain(2, couplings, path);
    });
    ASSERT_FALSE(o.stopped) << o.message;
    EXPECT_EQ(shifts, one_based_from(std::vector<double>{0.0, 20.0}));
    EXPECT_EQ(couplings[lin(1, 2)], 7.0);
    for (int line : {1, 3, 5})
        EXPECT_TRUE(o.says(path + " line " + std::to_string(line) + ": value out of range; line skipped")) << o.log;
}

TEST(RdspinspinGeneric, FileWithoutCouplingSectionWarns) {
    TempDir dir;
    const std::string path = dir.write("nmrprop.dat", "1 30.1\n2 1 7.0\n");  // ends within atom_count = 3 lines
    OneBased<double> couplings;
    const Outcome o = run([&] { read_couplings_plain(3, couplings, path); });
    ASSERT_FALSE(o.stopped);
    EXPECT_EQ(couplings, OneBased<double>(npair(3), 0.0));
    EXPECT_EQ(o.log, " reading from " + path + "\n warning: no couplings found in " + path + "\n");
}

TEST(PropertyFile, MissingFileStopsBothReaders) {
    TempDir dir;
    const std::string path = dir.path("nmrprop.dat");
    OneBased<double> shifts, couplings;
    for (const Outcome& o : {run([&] { read_shieldings_plain(2, shifts, path); }),
                             run([&] { read_couplings_plain(2, couplings, path); })}) {
        ASSERT_TRUE(o.stopped);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.message, "ERROR file not found, read error!");
        EXPECT_EQ(o.log, " file:" + path + "\n");
    }
}

}  // namespace
}  // namespace quib

// How the programs' outputs end: a finished run ends with the program's
// normal-termination line; a run killed inside its tables does not.

#include "readers/output_end.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "reader_testing.h"

namespace quib {
namespace {

using namespace readers_test;

// Checks what the end-of-output readers report about a quantum-chemistry output: whether it
// terminated normally, how many coupling pairs it announces and gives, and what fault follows from
// that. The first test runs the reader of each table row over a whole real output and over a copy
// cut inside its last table; the second removes one pair block while the ending stays. The last
// passes an unfinished end to require_finished_output, which stops or, once the output is
// accepted, logs a warning. Cut and altered copies go to a TempDir, so the fixtures stay as they
// are.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Program {
    const char* name;
    const char* fixture;  // below the shared fixture directory
    std::function<OutputEnd(const std::string&)> end_of;
    const char* cut_at;  // a line inside the last table the readers take: the file cut there
    long pairs;          // pairs announced (-1: none)
};

// 190 is the number of pairs among 20 atoms, 20 * 19 / 2. ORCA counts atoms from 0, so H 18 with H
// 19 is the last pair and the cut comes late in the table.
const Program programs[] = {
    {"ORCA 5", "orca/dvb_coupling_nmr_orca5.0.4.out", output_end_orca, " NUCLEUS A = H   18 NUCLEUS B = H   19", 190},
    {"ORCA 6", "orca/dvb_coupling_nmr_orca6.1.0.out", output_end_orca, " NUCLEUS A = H   18 NUCLEUS B = H   19", 190},
    {"ORCA shieldings only", "orca/dvb_nmr_orca5.0.0.out", output_end_orca, "CHEMICAL SHIELDING SUMMARY", -1},
    {"GAUSSIAN", "gaussian/dvb_nmr_g16.log", output_end_gaussian, "Total nuclear spin-spin coupling J", -1},
    {"TURBOMOLE escf", "turbomole/dvb_coupling_nmr/escf.out", output_end_turbomole, "Nuclear coupling constants", -1},
    {"ADF", "adf/adf-c2h2-cpl.out", output_end_adf, "total calculated spin-spin coupling:", -1},
};

TEST(OutputEnd, RealOutputsEndNormallyAndOutputsCutInsideTheirTablesDoNot) {
    for (const Program& p : programs) {
        SCOPED_TRACE(p.name);
        const std::string path = qc_file(p.fixture);
        QUIB_NEED_FILE(path);
        const OutputEnd whole = p.end_of(path);
        EXPECT_TRUE(whole.terminated);
        EXPECT_EQ(whole.pairs_announced, p.pairs);
        if (p.pairs >= 0) EXPECT_EQ(whole.pairs_given, p.pairs);
        EXPECT_EQ(whole.fault(), "");

        // Cut a few lines after the last heading of the table: a run killed there.
        const std::string text = slurp(path);
        const std::size_t at = text.rfind(p.cut_at);
        // npos + 1 wraps to 0, so without this check a heading that is not found would cut the
        // file near its top, and the checks on the cut copy could pass for the wrong reason.
        ASSERT_NE(at, std::string::npos);
        std::size_t end = at;
        // The first step finds the end of the heading line, the next two the ends of the two lines
        // below it. If the file ends sooner, end becomes npos and substr keeps it whole.
        for (int line = 0; line < 3 && end != std::string::npos; ++line) end = text.find('\n', end + 1);
        TempDir dir;
        const std::string cut = dir.write("cut.out", text.substr(0, end));
        const OutputEnd killed = p.end_of(cut);
        EXPECT_FALSE(killed.terminated);
        EXPECT_EQ(killed.fault().rfind("the output does not end with the program's normal-termination line \"", 0), 0u)
            << killed.fault();
        if (p.pairs >= 0) EXPECT_LT(killed.pairs_given, p.pairs);
    }
}

TEST(OutputEnd, AnOrcaCouplingTableShorterThanAnnouncedIsAFault) {
    const std::string path = qc_file("orca/dvb_coupling_nmr_orca5.0.4.out");
    QUIB_NEED_FILE(path);
    // One pair block taken out; the normal-termination line stays.
    std::string text = slurp(path);
    const std::size_t from = text.find(" NUCLEUS A = C    0 NUCLEUS B = C    2");
    const std::size_t to = text.find(" NUCLEUS A = C    0 NUCLEUS B = C    3");
    // Both positions are checked before the erase, because std::string::erase throws
    // std::out_of_range when its start is npos.
    ASSERT_NE(from, std::string::npos);
    ASSERT_NE(to, std::string::npos);
    // The range stops just before the heading of pair 0-3, so one block goes: 190 - 1 = 189.
    text.erase(from, to - from);
    TempDir dir;
    const OutputEnd end = output_end_orca(dir.write("short.out", text));
    EXPECT_TRUE(end.terminated);
    EXPECT_EQ(end.fault(), "the coupling table holds 189 of the 190 pairs the program announces");
}

TEST(OutputEnd, AnUnfinishedOutputStopsNamingItUnlessAccepted) {
    TempDir dir;
    const std::string path = dir.write("orcaJ.out", "\n NUCLEUS A = H    1 NUCLEUS B = H    2\n");
    const OutputEnd end = output_end_orca(path);
    Outcome o = run([&] { require_finished_output(end, false, "-acceptunfinished"); });
    ASSERT_TRUE(o.stopped);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.message, "ERROR: " + path +
                             ": the output does not end with the program's normal-termination line \"****ORCA "
                             "TERMINATED NORMALLY****\" (a run killed or a disk full during the quantum-chemistry "
                             "job?). Rerun the job, or accept the output as it is with -acceptunfinished");
    o = run([&] { require_finished_output(end, true, "-acceptunfinished"); });
    EXPECT_FALSE(o.stopped);
    EXPECT_EQ(o.log.rfind(" warning: " + path + ": the output does not end", 0), 0u) << o.log;
    EXPECT_TRUE(o.says("; read as it is (-acceptunfinished)\n")) << o.log;
}

}  // namespace
}  // namespace quib

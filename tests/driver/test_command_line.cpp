#include "driver/command_line.h"

#include <gtest/gtest.h>

#include "core/stop.h"

namespace quib {
namespace {

RunSettings scan(std::vector<std::string> args) {
    RunSettings s;
    testing::internal::CaptureStdout();
    try {
        parse_command_line(args, s);
    } catch (...) {
        testing::internal::GetCapturedStdout();
        throw;
    }
    testing::internal::GetCapturedStdout();
    return s;
}

TEST(CommandLine, DefaultsWithoutArguments) {
    const RunSettings s = scan({});
    EXPECT_EQ(s.mf, -1.0);
    EXPECT_EQ(s.lw, 1.0);
    EXPECT_EQ(s.qcsource, 2);
    EXPECT_FALSE(s.qcsource_given);
    EXPECT_EQ(s.temperature, static_cast<double>(298.15f));
    EXPECT_EQ(s.mss, 14);
    EXPECT_EQ(s.fragtype, 2);
    EXPECT_EQ(s.cscal, static_cast<double>(1.07f));
    EXPECT_EQ(s.pthr, static_cast<double>(1.0e-5f));
    EXPECT_EQ(s.nl, 35001);
    EXPECT_TRUE(s.remove_acidic);
    EXPECT_TRUE(s.sig2del);
}

TEST(CommandLine, OptionsAndTheirValues) {
    RunSettings s = scan({"-tm", "-chk", "-acid", "-afrag", "-mss", "16", "-fragss", "3", "-mf", "400", "-lw", "0.5",
                          "-poff", "2", "-nl"});
    EXPECT_EQ(s.qcsource, 1);
    EXPECT_TRUE(s.qcsource_given);
    EXPECT_TRUE(s.chk);
    EXPECT_FALSE(s.remove_acidic);
    EXPECT_EQ(s.fragtype, 1);
    EXPECT_EQ(s.mss, 16);
    EXPECT_EQ(s.fragss, 3);
    EXPECT_EQ(s.mf, 400.0);
    EXPECT_TRUE(s.mf_given);
    EXPECT_EQ(s.lw, 0.5);
    EXPECT_EQ(s.poff, 2.0);
    EXPECT_EQ(s.nl, 0);  // a value option in the 15th position reads a blank value

    s = scan({"-r", "10", "0.5", "-pthr", "1E-5", "-ascal", "0.95", "-bscal", "0.1", "-cscal", "1.0", "-nosig2del",
              "-nofrag"});
    EXPECT_EQ(s.rmin, 10.0);
    EXPECT_EQ(s.rmax, 0.5);
    EXPECT_DOUBLE_EQ(s.pthr, 1.0e-5);
    EXPECT_DOUBLE_EQ(s.ascal, 0.95);
    EXPECT_DOUBLE_EQ(s.bscal, 0.1);
    EXPECT_EQ(s.cscal, 1.0);
    EXPECT_TRUE(s.cscal_given);
    EXPECT_FALSE(s.sig2del);
    EXPECT_EQ(s.fragtype, 0);
}

TEST(CommandLine, SubstringMatchingRules) {
    EXPECT_EQ(scan({"-tmx"}).qcsource, 2);  // "-tm " needs its blank
    EXPECT_EQ(scan({"-mfrag"}).mf, -1.0);   // "-mf " does not match -mfrag
    EXPECT_EQ(scan({"-mfrag"}).fragtype, 2);
    EXPECT_EQ(scan({"-gauss"}).qcsource, 4);
    EXPECT_EQ(scan({"-plain"}).qcsource, 5);
    EXPECT_EQ(scan({"-adf"}).qcsource, 3);
    EXPECT_EQ(scan({"-orca"}).qcsource, 2);
    // A sixteenth argument is not read.
    std::vector<std::string> args(15, "x");
    args.push_back("-chk");
    EXPECT_FALSE(scan(args).chk);
    // An argument is cut to 20 characters: the option beyond them is lost.
    EXPECT_FALSE(scan({"xxxxxxxxxxxxxxxxxxxx-chk"}).chk);
}

TEST(CommandLine, PreparedFileOption) {
    RunSettings s = scan({"-f", "spin.dat", "3"});
    EXPECT_EQ(s.qcsource, 0);
    EXPECT_EQ(s.specfile, "spin.dat");
    EXPECT_EQ(s.nsys, 3);
    EXPECT_FALSE(s.qcsource_given);
    EXPECT_EQ(scan({"-tm", "-f", "spin.dat", "3"}).qcsource, 0);
    EXPECT_EQ(scan({"-f", "spin.dat", "3", "-tm"}).qcsource, 1);
    // A long path is kept whole.
    const std::string path = "systems/prepared_spin_systems.dat";
    EXPECT_EQ(scan({"-f", path, "2"}).specfile, path);
}

TEST(CommandLine, NumbersWithLowerCaseExponentsMeanWhatTheySay) {
    EXPECT_DOUBLE_EQ(scan({"-pthr", "1e-5"}).pthr, 1.0e-5);
    EXPECT_DOUBLE_EQ(scan({"-pthr", "2d-3"}).pthr, 2.0e-3);
    EXPECT_DOUBLE_EQ(argument_value("1E-5"), 1.0e-5);
    EXPECT_DOUBLE_EQ(argument_value("abc"), 0.0);
    EXPECT_EQ(scan({"-mf"}).mf, 0.0);  // no value: 0.0, caught later by the frequency check
}

TEST(CommandLine, MssLimitsAndHelpStop) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
        int status;
    } cases[] = {
        {{"-mss", "17"}, "this is too much", 1},
        {{"-mss", "1"}, "stupid input", 1},
        {{"-mss"}, "stupid input", 1},
        {{"-h"}, "    [-h] displayed. exit.", 0},
        {{"--help"}, "    [-h] displayed. exit.", 0},
        {{"-help"}, "    [-h] displayed. exit.", 0},
    };
    for (const auto& c : cases) {
        try {
            scan(c.args);
            ADD_FAILURE() << c.args[0];
        } catch (const Stop& e) {
            EXPECT_STREQ(e.what(), c.message);
            EXPECT_EQ(e.status, c.status);
        }
    }
}

TEST(CommandLine, HelpTextAndOnlyShiftsMessage) {
    RunSettings s;
    testing::internal::CaptureStdout();
    parse_command_line({"-onlyshifts"}, s);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), " Going to stop after shift averaging!\n");
    EXPECT_TRUE(s.onlyshifts);

    testing::internal::CaptureStdout();
    EXPECT_THROW(print_help(), Stop);
    const std::string help = testing::internal::GetCapturedStdout();
    EXPECT_EQ(help.substr(0, 50), " usage        :\n quib [options]\n General options:\n");
    EXPECT_NE(help.find("\n\n     -tm         : use TURBOMOLE J/sigma\n"), std::string::npos);
    EXPECT_NE(help.find("     -r          : range min max [-r <real1> <real2]\n"), std::string::npos);
    EXPECT_NE(help.find("     -h          : print help\n\n"), std::string::npos);
}

TEST(CommandLine, SettingsEchoLayout) {
    RunSettings s;
    s.mf = 400.0;
    s.ACTIVE[1] = 1;
    s.ACTIVE[17] = 1;
    testing::internal::CaptureStdout();
    echo_settings(s, 3);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out,
              "1H resonance frequency (-mf <real>)    :  400.00\n"
              "line width             (-lw <real>)    :    1.00\n"
              "number of all conformers               :3\n"
              "temperature in K                       :  298.15\n"
              "remove J couplings to OH groups        :T\n"
              "maximum spin system size in a fragment :14\n"
              "fragmentation type (0=none,1=at,2=mol) : 2\n"
              "chemical shift scalings a,b            :    1.00    0.00\n"
              "spin-spin coupling scal factor         :    1.07\n"
              "plot offset                            :    0.00\n"
              "Active nuclei                          :H \n"
              "Active nuclei                          :CL\n"
              "\n");
    s.rmin = 0.0;
    s.rmax = 10.0;
    testing::internal::CaptureStdout();
    echo_settings(s, 3);
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("plot range min-max (-r <real1> <real2>):    0.00   10.00\n"), std::string::npos);
}

TEST(CommandLine, CarbonOnlySpectraUseTenThousandProfilePoints) {
    RunSettings s;
    s.nl = 50000;
    s.ACTIVE[6] = 1;
    apply_carbon_nl_rule(s);
    EXPECT_EQ(s.nl, 10000);
    RunSettings t;
    t.nl = 50000;
    t.ACTIVE[6] = 1;
    t.ACTIVE[1] = 1;
    apply_carbon_nl_rule(t);
    EXPECT_EQ(t.nl, 50000);
}

}  // namespace
}  // namespace quib

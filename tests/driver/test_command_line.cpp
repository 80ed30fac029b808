#include "driver/command_line.h"

#include <gtest/gtest.h>

#include "core/stop.h"
#include "driver/version.h"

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
    EXPECT_EQ(s.frequency_mhz, -1.0);
    EXPECT_EQ(s.line_width, 1.0);
    EXPECT_EQ(s.program, 2);
    EXPECT_FALSE(s.program_given);
    EXPECT_EQ(s.temperature, static_cast<double>(298.15f));
    EXPECT_EQ(s.max_system_size, 14);
    EXPECT_EQ(s.fragmentation, 2);
    EXPECT_EQ(s.coupling_scale, static_cast<double>(1.07f));
    EXPECT_EQ(s.population_threshold, static_cast<double>(1.0e-5f));
    EXPECT_EQ(s.profile_points, 35001);
    EXPECT_TRUE(s.remove_acidic);
    EXPECT_TRUE(s.convert_shieldings);
}

TEST(CommandLine, OptionsAndTheirValues) {
    RunSettings s =
        scan({"-tm", "-chk", "-acid", "-afrag", "-mss", "16", "-fragss", "3", "-mf", "400", "-lw", "0.5", "-nl", "9"});
    EXPECT_EQ(s.program, 1);
    EXPECT_TRUE(s.program_given);
    EXPECT_TRUE(s.check_only);
    EXPECT_FALSE(s.remove_acidic);
    EXPECT_EQ(s.fragmentation, 1);
    EXPECT_EQ(s.max_system_size, 16);
    EXPECT_EQ(s.scheme_choice, 3);
    EXPECT_EQ(s.frequency_mhz, 400.0);
    EXPECT_TRUE(s.frequency_given);
    EXPECT_EQ(s.line_width, 0.5);
    EXPECT_EQ(s.profile_points, 9);

    s = scan({"-r", "10", "0.5", "-pthr", "1E-5", "-ascal", "0.95", "-bscal", "0.1", "-cscal", "1.0", "-nosig2del",
              "-nofrag"});
    EXPECT_EQ(s.range_min, 10.0);
    EXPECT_EQ(s.range_max, 0.5);
    EXPECT_DOUBLE_EQ(s.population_threshold, 1.0e-5);
    EXPECT_DOUBLE_EQ(s.shift_scale, 0.95);
    EXPECT_DOUBLE_EQ(s.shift_offset, 0.1);
    EXPECT_EQ(s.coupling_scale, 1.0);
    EXPECT_TRUE(s.coupling_scale_given);
    EXPECT_FALSE(s.convert_shieldings);
    EXPECT_EQ(s.fragmentation, 0);
}

TEST(CommandLine, OptionsMatchTheirExactTextAndValuesBelongToTheirOption) {
    EXPECT_EQ(scan({"-mfrag"}).frequency_mhz, -1.0);
    EXPECT_EQ(scan({"-mfrag"}).fragmentation, 2);
    EXPECT_EQ(scan({"-gauss"}).program, 4);
    EXPECT_EQ(scan({"-plain"}).program, 5);
    EXPECT_EQ(scan({"-adf"}).program, 3);
    EXPECT_EQ(scan({"-orca"}).program, 2);
    // Values are never scanned for option texts.
    RunSettings s = scan({"-f", "my-run-a-h-tm.dat", "1"});
    EXPECT_EQ(s.program, 0);
    EXPECT_EQ(s.prepared_file, "my-run-a-h-tm.dat");
    EXPECT_EQ(s.range_min, 0.0);
    EXPECT_EQ(s.range_max, 0.0);
    s = scan({"-poff", "-5", "-r", "-1", "-2.5"});
    EXPECT_EQ(s.intensity_offset, -5.0);
    EXPECT_EQ(s.range_min, -1.0);
    EXPECT_EQ(s.range_max, -2.5);
    // Fifteen arguments are read.
    std::vector<std::string> args(15, "-chk");
    EXPECT_TRUE(scan(args).check_only);
}

TEST(CommandLine, PreparedFileOption) {
    RunSettings s = scan({"-f", "spin.dat", "3"});
    EXPECT_EQ(s.program, 0);
    EXPECT_EQ(s.prepared_file, "spin.dat");
    EXPECT_EQ(s.system_count, 3);
    EXPECT_FALSE(s.program_given);
    EXPECT_EQ(scan({"-tm", "-f", "spin.dat", "3"}).program, 0);
    EXPECT_EQ(scan({"-f", "spin.dat", "3", "-tm"}).program, 1);
    // A long path is kept whole.
    const std::string path = "systems/prepared_spin_systems.dat";
    EXPECT_EQ(scan({"-f", path, "2"}).prepared_file, path);
}

TEST(CommandLine, NumbersWithLowerCaseExponentsMeanWhatTheySay) {
    EXPECT_DOUBLE_EQ(scan({"-pthr", "1e-5"}).population_threshold, 1.0e-5);
    EXPECT_DOUBLE_EQ(scan({"-pthr", "2d-3"}).population_threshold, 2.0e-3);
    EXPECT_DOUBLE_EQ(*argument_number("1E-5"), 1.0e-5);
    EXPECT_DOUBLE_EQ(*argument_number(".5"), 0.5);
    for (const char* bad : {"abc", "", "400MHz", "inf", "nan", "1e999", "0x10", "1,5"})
        EXPECT_FALSE(argument_number(bad).has_value()) << bad;
}

// Every option has a double-dash spelling as well, with its value after it
// or attached with "="; "--" ends the options. The single-dash forms stay.
TEST(CommandLine, DoubleDashSpellingsMeanTheSingleDashOptions) {
    const RunSettings s = scan({"--lw", "1.2", "--mf=400", "--r=-1", "9", "--jdx", "--nofrag", "--"});
    EXPECT_DOUBLE_EQ(s.line_width, 1.2);
    EXPECT_DOUBLE_EQ(s.frequency_mhz, 400.0);
    EXPECT_DOUBLE_EQ(s.range_min, -1.0);
    EXPECT_DOUBLE_EQ(s.range_max, 9.0);
    EXPECT_TRUE(s.write_jcamp);
    EXPECT_EQ(s.fragmentation, 0);
    const std::vector<std::string> same = single_dash_arguments({"-mf", "400", "-lw", "0.8", "-r", "0", "5"});
    EXPECT_EQ(single_dash_arguments({"--mf", "400", "--lw=0.8", "--r", "0", "5"}), same);
    // Values stay as they are, also one that looks like an option or the end of the options.
    EXPECT_EQ(single_dash_arguments({"-f", "--", "2", "--"}), (std::vector<std::string>{"-f", "--", "2"}));
    EXPECT_EQ(single_dash_arguments({"--f=--lw", "3"}), (std::vector<std::string>{"-f", "--lw", "3"}));
    // An option whose value may be left out takes an attached one too.
    EXPECT_DOUBLE_EQ(scan({"--satellites=2.14"}).satellite_abundance, 0.0214);
    EXPECT_DOUBLE_EQ(scan({"--satellites", "--mf", "400"}).satellite_abundance, 0.0107);
}

// Every argument that is no option or option value, every missing or
// unreadable value stops the run naming the option.
TEST(CommandLine, WeakCouplingRatioIsOptional) {
    struct Case {
        std::vector<std::string> args;
        double ratio;
    } cases[] = {
        {{}, 0.0},
        {{"-weak"}, 20.0},
        {{"-weak", "50"}, 50.0},
        {{"-weak", "1d1", "-mf", "600"}, 10.0},
        {{"-weak", "-mf", "600"}, 20.0},
        {{"-mf", "600", "-weak"}, 20.0},
        {{"-nofrag", "-weak"}, 20.0},
    };
    for (const Case& c : cases) {
        const RunSettings s = scan(c.args);
        EXPECT_EQ(s.weak_ratio, c.ratio) << (c.args.empty() ? "" : c.args.back());
        if (c.args.size() > 2) EXPECT_EQ(s.frequency_mhz, 600.0);
    }
}

TEST(CommandLine, StopsNamingTheArgument) {
    struct Case {
        std::vector<std::string> args;
        const char* message_start;
        int status;
    } cases[] = {
        {{"-mss", "17"}, "this is too much: -mss needs an integer from 2 to 16", 1},
        {{"-mss", "1"}, "stupid input: -mss needs an integer from 2 to 16", 1},
        {{"-mss"}, "stupid input: -mss needs an integer from 2 to 16", 1},
        {{"-mss", "abc"}, "stupid input: -mss needs an integer from 2 to 16", 1},
        {{"-h"}, "    [-h] displayed. exit.", 0},
        {{"--help"}, "    [-h] displayed. exit.", 0},
        {{"-help"}, "    [-h] displayed. exit.", 0},
        {{"-mf", "400", "--help"}, "    [-h] displayed. exit.", 0},
        {{"--help=1"}, "unknown option --help=1; quib -h lists the options", 1},
        {{"-hel"}, "unknown option -hel; quib -h lists the options", 1},
        {{"-mf=500"}, "unknown option -mf=500; quib -h lists the options", 1},
        {{"--lw"}, "-lw needs a value after it", 1},
        {{"--mf=abc"}, "-mf needs a number, not \"abc\"", 1},
        {{"--jdx=1"}, "unknown option --jdx=1; quib -h lists the options", 1},
        {{"--mfx=400"}, "unknown option --mfx=400; quib -h lists the options", 1},
        {{"---mf", "400"}, "unknown option ---mf", 1},
        {{"-mf", "400", "--", "-jdx"}, "quib takes no arguments after --, not \"-jdx\"", 1},
        {{"-tmx"}, "unknown option -tmx", 1},
        {{"-nc", "3"}, "unknown option -nc", 1},
        {{"-chk", "1"}, "unknown option 1", 1},
        {{"-mf"}, "-mf needs a value after it", 1},
        {{"-mf", "abc"}, "-mf needs a number, not \"abc\"", 1},
        {{"-r", "1"}, "-r needs two values after it", 1},
        {{"-poff", "1e999"}, "-poff needs a number, not \"1e999\"", 1},
        {{"-f", "spins.dat"}, "-f needs two values after it", 1},
        {{"-f", "spins.dat", "x"}, "-f needs a number, not \"x\"", 1},
        {{"-f", "spins.dat", "0"}, "-f needs the number of spin systems in spins.dat", 1},
        {std::vector<std::string>(16, "-chk"), "too many arguments (16): quib reads at most 15", 1},
        {{"-weak", "0.5"}, "-weak needs a ratio |dnu/J| of at least 1, not 0.5", 1},
        {{"-weak", "-20"}, "-weak needs a ratio |dnu/J| of at least 1, not -20", 1},
        // Fragments and the weak-coupling solve are alternatives, in either order.
        {{"-weak", "-mfrag"}, "-mfrag and -weak exclude each other", 1},
        {{"-afrag", "-weak", "50"}, "-afrag and -weak exclude each other", 1},
        {{"--fragss=2", "--weak"}, "-fragss and -weak exclude each other", 1},
    };
    for (const auto& c : cases) {
        try {
            scan(c.args);
            ADD_FAILURE() << (c.args.empty() ? "" : c.args[0]);
        } catch (const Stop& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.message_start, 0), 0u) << e.what();
            EXPECT_EQ(e.status, c.status) << e.what();
        }
    }
}

TEST(CommandLine, SettingsThatMakeTheSpectrumMeaninglessStop) {
    struct Case {
        std::vector<std::string> args;
        const char* message_start;  // empty: accepted
    } cases[] = {
        {{"-mf", "400", "-lw", "0.5", "-r", "10", "-1", "-poff", "2"}, ""},
        {{"-lw", "1e-300"}, "-lw (line width): 1e-300 is outside"},
        {{"-lw", "1e160"}, "-lw (line width)"},
        {{"-mf", "1e-300"}, "-mf (1H frequency)"},
        {{"-mf", "0"}, "-mf (1H frequency)"},
        {{"-r", "1e300", "-1e300"}, "-r (plot range"},
        {{"-poff", "1e35"}, "-poff (plot offset)"},
        {{"-ascal", "1e200"}, "-ascal"},
        {{"-bscal", "-1e5"}, "-bscal"},
        {{"-cscal", "1e9"}, "-cscal"},
        {{"-nl", "-3"}, "-nl"},
    };
    for (const auto& c : cases) {
        RunSettings s = scan(c.args);
        try {
            check_settings(s, ".quibrc");
            EXPECT_STREQ(c.message_start, "") << c.args[0];
        } catch (const Stop& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.message_start, 0), 0u) << e.what();
            EXPECT_NE(std::string(c.message_start), "");
        }
    }
    // A frequency from the resource file names it.
    RunSettings s;
    s.frequency_mhz = 1e-9;
    try {
        check_settings(s, "/x/.quibrc");
        ADD_FAILURE();
    } catch (const Stop& e) {
        EXPECT_NE(std::string(e.what()).find("mf= (1H frequency) (from /x/.quibrc)"), std::string::npos) << e.what();
    }
}

TEST(CommandLine, HelpTextAndOnlyShiftsMessage) {
    RunSettings s;
    testing::internal::CaptureStdout();
    parse_command_line({"-onlyshifts"}, s);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), " Going to stop after shift averaging!\n");
    EXPECT_TRUE(s.shifts_only);
    EXPECT_FALSE(s.accept_unfinished);
    parse_command_line({"-acceptunfinished"}, s);
    EXPECT_TRUE(s.accept_unfinished);

    testing::internal::CaptureStdout();
    EXPECT_THROW(print_help(), Stop);
    const std::string help = testing::internal::GetCapturedStdout();
    EXPECT_EQ(help.substr(0, 50), " usage        :\n quib [options]\n General options:\n");
    EXPECT_NE(help.find("\n\n     -tm         : use TURBOMOLE J/sigma\n"), std::string::npos);
    EXPECT_NE(help.find("     -r          : range min max [-r <real1> <real2]\n"), std::string::npos);
    EXPECT_NE(help.find("     -f          : read spin systems from a file: -f <file> <number of systems>\n"),
              std::string::npos);
    EXPECT_NE(help.find("     -acid       : keep the protons bonded to acidic atoms"), std::string::npos);
    EXPECT_EQ(help.find("-nc "), std::string::npos);
    EXPECT_NE(help.find("     -acceptunfinished : read outputs that did not end normally (a warning instead of a "
                        "stop)\n"),
              std::string::npos);
    // The options of the further files follow the others.
    EXPECT_NE(help.find("     -h          : print help\n"
                        "     -jdx        : also write the spectrum as JCAMP-DX (quib.jdx)\n"
                        "     -svg        : also draw the spectrum (quib.svg)\n"
                        "     -lines      : also write the line list (quib.lines)\n"
                        "     -peaks      : also write maxima, integrals, multiplets (quib.peaks)\n"
                        "     --version   : print the version and the linear algebra library\n"
                        "     --          : end of the options\n"
                        "     Every option may also be written with two dashes, its value after it or\n"),
              std::string::npos)
        << help;
}

// Each file option sets its own switch and nothing else; no other option
// sets one of them.
TEST(CommandLine, FurtherOutputFiles) {
    const RunSettings defaults = scan({});
    EXPECT_FALSE(defaults.write_jcamp || defaults.write_svg || defaults.write_line_list || defaults.write_peak_table);
    struct Case {
        const char* option;
        bool RunSettings::*flag;
    };
    const Case cases[] = {{"-jdx", &RunSettings::write_jcamp},
                          {"-svg", &RunSettings::write_svg},
                          {"-lines", &RunSettings::write_line_list},
                          {"-peaks", &RunSettings::write_peak_table}};
    for (const Case& c : cases) {
        const RunSettings s = scan({c.option});
        for (const Case& other : cases) EXPECT_EQ(s.*(other.flag), other.flag == c.flag) << c.option;
        EXPECT_EQ(s.line_width, defaults.line_width) << c.option;
        EXPECT_EQ(s.profile_points, defaults.profile_points) << c.option;
        EXPECT_EQ(s.range_min, defaults.range_min) << c.option;
        EXPECT_EQ(s.intensity_offset, defaults.intensity_offset) << c.option;
        EXPECT_EQ(s.population_threshold, defaults.population_threshold) << c.option;
        EXPECT_EQ(s.program, defaults.program) << c.option;
        EXPECT_EQ(s.fragmentation, defaults.fragmentation) << c.option;
        EXPECT_FALSE(s.check_only || s.shifts_only) << c.option;
    }
    const RunSettings all = scan({"-f", "spins.dat", "2", "-jdx", "-svg", "-lines", "-peaks", "-lw", "0.5"});
    EXPECT_EQ(all.program, 0);
    EXPECT_TRUE(all.write_jcamp && all.write_svg && all.write_line_list && all.write_peak_table);
    EXPECT_EQ(all.line_width, 0.5);
    const RunSettings others = scan(
        {"-tm", "-chk", "-acid", "-nofrag", "-mfrag", "-afrag", "-mss", "8", "-fragss", "1", "-mf", "400", "-lw", "1"});
    EXPECT_FALSE(others.write_jcamp || others.write_svg || others.write_line_list || others.write_peak_table);
    const RunSettings rest = scan({"-r", "1", "2", "-pthr", "0", "-ascal", "1", "-bscal", "0", "-cscal", "1", "-nl",
                                   "9", "-nosig2del", "-onlyshifts"});
    EXPECT_FALSE(rest.write_jcamp || rest.write_svg || rest.write_line_list || rest.write_peak_table);
}

// Everything the scan can set, as text.
std::string all_settings(const RunSettings& s) {
    testing::internal::CaptureStdout();
    echo_settings(s, 1);
    std::string text = testing::internal::GetCapturedStdout();
    for (const double v :
         {static_cast<double>(s.program), static_cast<double>(s.check_only), static_cast<double>(s.scheme_choice),
          s.population_threshold, static_cast<double>(s.profile_points), static_cast<double>(s.shifts_only),
          static_cast<double>(s.convert_shieldings), static_cast<double>(s.system_count),
          static_cast<double>(s.write_jcamp), static_cast<double>(s.write_svg), static_cast<double>(s.write_line_list),
          static_cast<double>(s.write_peak_table)})
        text += " " + std::to_string(v);
    return text + " " + s.prepared_file;
}

TEST(CommandLine, VersionOptionIsTheWholeArgumentAndNoOther) {
    // The scan accepts it and sets nothing (the run answers it before the scan).
    EXPECT_EQ(all_settings(scan({"--version"})), all_settings(RunSettings{}));
    // Only the whole argument requests the version; no other option does.
    for (const char* arg :
         {"-tm",    "-orca",  "-adf",     "-gauss",   "-plain",      "-chk",        "-acid",      "-nofrag",  "-mfrag",
          "-afrag", "-f",     "-mss",     "-fragss",  "-mf",         "-lw",         "-ascal",     "-bscal",   "-cscal",
          "-poff",  "-r",     "-pthr",    "-nl",      "-h",          "-onlyshifts", "-nosig2del", "-jdx",     "-svg",
          "-lines", "-peaks", "-version", "--versio", "--version=1", "x--version",  "--version ", "spins.dat"})
        EXPECT_FALSE(version_requested({arg})) << arg;
    EXPECT_TRUE(version_requested({"--version"}));
    EXPECT_TRUE(version_requested({"-f", "spins.dat", "2", "--version"}));
}

TEST(CommandLine, SettingsEchoLayout) {
    RunSettings s;
    s.frequency_mhz = 400.0;
    s.active_element[1] = 1;
    s.active_element[17] = 1;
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
    s.range_min = 0.0;
    s.range_max = 10.0;
    testing::internal::CaptureStdout();
    echo_settings(s, 3);
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("plot range min-max (-r <real1> <real2>):    0.00   10.00\n"), std::string::npos);

    // Weak coupling solves every system whole: its ratio stands where the
    // fragments' size and type would, which do not apply.
    RunSettings w = s;
    w.weak_ratio = 20.0;
    testing::internal::CaptureStdout();
    echo_settings(w, 3);
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("remove J couplings to OH groups        :T\n"
                       "weak coupling beyond |dnu/J| (-weak)   :   20.00\n"
                       "chemical shift scalings a,b            :"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("fragment"), std::string::npos) << out;

    // A 13C spectrum with passive fluorine: the carbon's own frequency.
    RunSettings c;
    c.frequency_mhz = 400.0;
    c.active_element[6] = 1;
    c.active_element[9] = 2;
    testing::internal::CaptureStdout();
    echo_settings(c, 1);
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Active nuclei                          :C \n"
                       "Passive nuclei (coupled, not observed) :F \n"
                       "observed nucleus frequency (MHz)       :  100.58\n\n"),
              std::string::npos)
        << out;
    EXPECT_DOUBLE_EQ(observed_frequency(c), 400.0 * 0.25145020);
    EXPECT_EQ(observed_frequency(s), 400.0);  // H and Cl: the 1H scale
}

TEST(CommandLine, CarbonOnlySpectraUseTenThousandProfilePoints) {
    RunSettings s;
    s.profile_points = 50000;
    s.active_element[6] = 1;
    apply_carbon_nl_rule(s);
    EXPECT_EQ(s.profile_points, 10000);
    RunSettings t;
    t.profile_points = 50000;
    t.active_element[6] = 1;
    t.active_element[1] = 1;
    apply_carbon_nl_rule(t);
    EXPECT_EQ(t.profile_points, 50000);
}

}  // namespace
}  // namespace quib

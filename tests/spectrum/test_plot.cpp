#include "spectrum/plot.h"

#include <gtest/gtest.h>
#include <omp.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <numbers>
#include <random>
#include <sstream>

#include "core/stop.h"
#include "spectrum/broaden.h"
#include "spectrum/spectrum_file.h"
#include "textio/fortran_format.h"

namespace quib {
namespace {

namespace fs = std::filesystem;

fs::path temp_dir() {
    const fs::path dir = fs::temp_directory_path() / ("quib_plot_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    return dir;
}

// Removes the scratch directory when the tests are done.
struct ScratchCleanup : testing::Environment {
    void TearDown() override { fs::remove_all(temp_dir()); }
};
const auto* const cleanup = testing::AddGlobalTestEnvironment(new ScratchCleanup);

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Spectrum {
    std::string text;
    std::vector<double> ppm, value;
};

Spectrum read_spectrum(const fs::path& p) {
    Spectrum s;
    s.text = slurp(p);
    const char* c = s.text.c_str();
    const char* end = c + s.text.size();
    s.ppm.reserve(spectrum_points);
    s.value.reserve(spectrum_points);
    while (c < end) {
        char* next = nullptr;
        s.ppm.push_back(std::strtod(c, &next));
        s.value.push_back(std::strtod(next, &next));
        c = next + 1;  // line end
    }
    return s;
}

// Runs plot on a copy of the lines with the log captured.
std::string run_plot(std::vector<Line> lines, const fs::path& out, double range_min = 0.0, double range_max = 0.0,
                     double scale = 1.0, double intensity_offset = 0.0, int profile_points = 35001,
                     double frequency_mhz = 400.0, double line_width = 1.0) {
    testing::internal::CaptureStdout();
    try {
        plot(range_min, range_max, lines, frequency_mhz, line_width, out.string(), scale, intensity_offset,
             profile_points);
    } catch (...) {
        testing::internal::GetCapturedStdout();
        throw;
    }
    return testing::internal::GetCapturedStdout();
}

// ---------------------------------------------------------------------------
// Record layout: the hand formatter gives the bytes of the general one.

std::string fast_f(double v) {
    char b[12];
    format_f12_6(b, v);
    return std::string(b, 12);
}

std::string fast_e(double v) {
    char b[14];
    format_e14_6(b, v);
    return std::string(b, 14);
}

TEST(SpectrumRecord, HandFormatterMatchesTheEditDescriptors) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Ties and near ties of both roundings, signs, zeros, overflow, the ends
    // of the fast ranges and values that are not numbers.
    const std::vector<double> edges = {0.0,          -0.0,          1.0,           -1.0,         0.0078125,
                                       -0.0078125,   2.5e-7,        4.9999999e-7,  5.0000001e-7, -4e-7,
                                       99999.999999, 99999.9999994, 99999.9999996, -9999.999999, -9999.9999996,
                                       1e5,          -1e5,          123456.0,      0.1234565,    0.12345650000000001,
                                       9.9999995e-1, 9.9999996e-1,  999999.5,      1234565.0,    1e-15,
                                       9.99e-16,     1e20,          9.99999e19,    1e-300,       1e300,
                                       5e-324,       inf,           -inf,          nan,          100.0,
                                       7.26,         3.0e-5,        1.0e-5};
    for (const double v : edges) {
        EXPECT_EQ(fast_f(v), ff::f(v, 12, 6)) << v;
        EXPECT_EQ(fast_e(v), ff::e(v, 14, 6)) << v;
    }
    std::mt19937_64 rng(20240601);
    std::uniform_real_distribution<double> ppm(-300.0, 300.0);
    std::uniform_real_distribution<double> expo(-18.0, 22.0);
    std::uniform_int_distribution<std::uint64_t> bits;
    for (int i = 0; i < 400000; ++i) {
        // Grid positions, spectrum values (floats widened, with scale and
        // offset), values on the 6-decimal grid, and arbitrary bit patterns.
        const double p = ppm(rng);
        const double f = static_cast<double>(static_cast<float>(std::pow(10.0, expo(rng)))) * 2.0 + (i % 3);
        const double t = std::round(p * 1e7) / 1e7;
        double r;
        const std::uint64_t b = bits(rng);
        std::memcpy(&r, &b, sizeof r);
        for (const double v : {p, f, -f, t, r}) {
            ASSERT_EQ(fast_f(v), ff::f(v, 12, 6)) << v;
            ASSERT_EQ(fast_e(v), ff::e(v, 14, 6)) << v;
        }
    }
}

// ---------------------------------------------------------------------------
// The broadened spectrum.

TEST(Plot, OneLineAtTwoPpmFillsTheGridAsExpected) {
    const fs::path out = temp_dir() / "one_line.dat";
    std::vector<Line> lines = {{2.0, 1.0}};
    testing::internal::CaptureStdout();
    plot(0.0, 0.0, lines, 400.0, 1.0, out.string(), 1.0, 0.0, 35001);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_DOUBLE_EQ(lines[0].position, 800.0);  // converted to Hz in place
    EXPECT_EQ(log,
              " Range (delta in ppm)  1.0 3.0\n"
              " Range (delta in Hz)   400.0 1200.0\n"
              " Min/max Int.      )   1.0\n"
              " computing spectrum ...\n"
              " done.\n"
              " writing output file ...\n"
              " done.\n");

    const Spectrum s = read_spectrum(out);
    ASSERT_EQ(s.text.size(), spectrum_points * spectrum_record_size);
    ASSERT_EQ(s.ppm.size(), static_cast<std::size_t>(spectrum_points));
    EXPECT_EQ(s.text.substr(0, 12), "    1.000000");
    EXPECT_LT(s.ppm.back(), 3.0);
    EXPECT_GT(s.ppm.back(), 2.99999);
    // The top of the profile is flat to six digits: the largest written
    // value is (also) in record 1,500,001, the line's own position.
    EXPECT_EQ(s.value[1'500'000], *std::max_element(s.value.begin(), s.value.end()));
    EXPECT_GT(s.value[1'500'000], s.value[1'500'000 - 100]);
    EXPECT_GT(s.value[1'500'000], s.value[1'500'000 + 100]);
    EXPECT_EQ(s.text.substr(1'500'000 * spectrum_record_size, 12), "    2.000000");
    const double step = 800.0 / spectrum_points;
    double area = 0.0;
    for (const double v : s.value) area += v * step;
    EXPECT_NEAR(area, 100.0, 1e-3);
    fs::remove(out);
}

// -fullshape: quib.dat holds every line's whole Lorentzian. 10 Hz from a
// line, where the profile table has ended (+-4.7 Hz at nl 35001), the file
// holds its tail, and the area on the grid is 100.
TEST(Plot, FullShapeWritesTheWholeLorentzians) {
    const fs::path out = temp_dir() / "full.dat";
    std::vector<Line> lines = {{2.0, 1.0}};
    testing::internal::CaptureStdout();
    plot(0.0, 0.0, lines, 400.0, 1.0, out.string(), 1.0, 0.0, 35001, nullptr, true);
    testing::internal::GetCapturedStdout();
    const Spectrum s = read_spectrum(out);
    ASSERT_EQ(s.value.size(), static_cast<std::size_t>(spectrum_points));
    const double step = 800.0 / spectrum_points;
    double area = 0.0;
    for (const double v : s.value) area += v * step;
    EXPECT_NEAR(area, 100.0, 1e-4);
    // The line keeps (2/pi) atan(400 Hz / 0.5 Hz) of its area on the grid.
    const double on_grid = 2.0 / std::numbers::pi * std::atan(400.0 / 0.5);
    for (const double hz : {0.0, 10.0, -150.0}) {
        const auto k = static_cast<std::size_t>(std::llround((400.0 + hz) / step));
        const double expected = 100.0 / on_grid * 0.5 / (std::numbers::pi * (hz * hz + 0.25));
        EXPECT_NEAR(s.value[k], expected, 1e-5 * expected + 1e-6) << hz;
    }
    run_plot({{2.0, 1.0}}, out);
    EXPECT_EQ(read_spectrum(out).value[static_cast<std::size_t>(std::llround(410.0 / step))], 0.0);
    fs::remove(out);
}

TEST(Plot, ScaleAndOffsetApplyToEveryWrittenValue) {
    const fs::path base = temp_dir() / "base.dat", moved = temp_dir() / "moved.dat";
    const std::vector<Line> lines = {{1.5, 2.0}, {1.52, 1.0}};
    run_plot(lines, base);
    run_plot(lines, moved, 0.0, 0.0, 2.0, 5.0);
    const Spectrum a = read_spectrum(base), b = read_spectrum(moved);
    ASSERT_EQ(a.value.size(), b.value.size());
    for (std::size_t k = 0; k < a.value.size(); k += 997) {
        EXPECT_EQ(a.ppm[k], b.ppm[k]);
        // Both files carry six significant digits (half a unit of the sixth is
        // at most 5e-6 of the value).
        EXPECT_NEAR(b.value[k], 2.0 * a.value[k] + 5.0, 6e-6 * (std::fabs(b.value[k]) + 2.0 * std::fabs(a.value[k])));
    }
    fs::remove(base);
    fs::remove(moved);
}

TEST(Plot, LeftOutLinesLeaveTheFileAsWithoutThem) {
    // Each case: lines, an extra line, range and profile_points. The file
    // equals the one written without the extra line exactly when that line
    // must not show.
    struct Case {
        const char* what;
        Line extra;
        double range_min, range_max;
        int profile_points;
        bool shows;
    };
    const Line main_line{5.0, 1.0};
    const std::vector<Case> cases = {
        {"1.0e-6 of the strongest line", {4.0, 1.0e-6}, 0.0, 10.0, 35001, false},
        {"just below the single-precision cut", {4.0, 9.9999e-6}, 0.0, 10.0, 35001, false},
        {"at the cut", {4.0, 1.0e-5}, 0.0, 10.0, 35001, true},
        {"within h points of the grid start (the part on the grid), 200 ppm", {0.0, 1.0}, 0.0, 200.0, 35001, true},
        {"beyond the grid start by less than h points, 200 ppm", {-1.02, 1.0}, 0.0, 200.0, 35001, true},
        {"the same line with nl 10000", {0.0, 1.0}, 0.0, 200.0, 10000, true},
        {"outside the grid", {-50.0, 1.0}, 0.0, 10.0, 35001, false},
    };
    const fs::path with = temp_dir() / "with.dat", without = temp_dir() / "without.dat";
    std::map<std::pair<double, int>, std::string> reference;  // by range end and profile_points
    for (const Case& c : cases) {
        std::string& ref = reference[{c.range_max, c.profile_points}];
        if (ref.empty()) {
            run_plot({main_line}, without, c.range_min, c.range_max, 1.0, 0.0, c.profile_points);
            ref = slurp(without);
        }
        run_plot({main_line, c.extra}, with, c.range_min, c.range_max, 1.0, 0.0, c.profile_points);
        EXPECT_EQ(slurp(with) == ref, !c.shows) << c.what;
    }
    fs::remove(with);
    fs::remove(without);
}

TEST(Plot, ReversedRangeGivesTheSameUpwardGrid) {
    const fs::path down = temp_dir() / "down.dat", up = temp_dir() / "up.dat";
    const std::vector<Line> lines = {{3.2, 1.0}, {7.1, 3.0}};
    run_plot(lines, down, 10.0, 0.0);
    run_plot(lines, up, 0.0, 10.0);
    const Spectrum s = read_spectrum(down);
    EXPECT_EQ(s.text, slurp(up));
    EXPECT_EQ(s.text.substr(0, 12), "   -1.000000");
    EXPECT_GE(*std::min_element(s.value.begin(), s.value.end()), 0.0);
    fs::remove(down);
    fs::remove(up);
}

TEST(Plot, NoLineOnTheGridStopsInsteadOfWritingZeros) {
    // The explicit range excludes the strong line, which still sets the
    // intensity cut: the weak line inside the range is cut, nothing is left.
    // A line shape wider than the grid (-nl) leaves nothing either.
    const fs::path out = temp_dir() / "empty.dat";
    fs::remove(out);
    const auto stop_message = [&](auto&& call) -> std::string {
        try {
            call();
        } catch (const Stop& s) {
            return s.what();
        }
        return "no stop";
    };
    EXPECT_NE(stop_message([&] {
                  run_plot({{20.0, 1.0e6}, {2.0, 1.0}}, out, 0.0, 3.0, 1.0, 0.25);
              }).find("no line lies on the spectrum grid"),
              std::string::npos);
    const std::string nl = stop_message([&] { run_plot({{2.0, 1.0}}, out, 0.0, 0.0, 1.0, 0.0, 7'000'000); });
    EXPECT_NE(nl.find("(-nl)"), std::string::npos) << nl;
    EXPECT_FALSE(fs::exists(out));
}

TEST(Plot, StopsOnInputThatCannotMakeASpectrum) {
    struct Case {
        std::vector<Line> lines;
        double frequency_mhz, line_width;
        int profile_points;
        const char* message;
    };
    const std::vector<Case> cases = {
        {{}, 400.0, 1.0, 35001, "internal error in plot"},
        {{{1.0, 1.0}}, 0.0, 1.0, 35001, "plot: the spectrometer frequency must be positive (-mf), not 0.0"},
        {{{1.0, 1.0}}, 400.0, 0.0, 35001, "plot: the line width must be positive (-lw), not 0.0"},
        {{{1.0, 1.0}}, 400.0, 1.0, -3, "plot: the number of line-shape points must not be negative (-nl), not -3"},
    };
    const fs::path out = temp_dir() / "never.dat";
    for (const Case& c : cases) {
        try {
            run_plot(c.lines, out, 0.0, 0.0, 1.0, 0.0, c.profile_points, c.frequency_mhz, c.line_width);
            ADD_FAILURE() << "no stop for " << c.message;
        } catch (const Stop& s) {
            EXPECT_STREQ(s.what(), c.message);
            EXPECT_EQ(s.status, 1);
        }
    }
    EXPECT_FALSE(fs::exists(out));
}

TEST(Plot, ProfileTableIsSymmetricWithHalfHeightAtHalfWidth) {
    for (const int profile_points : {10000, 10001, 1, 0}) {
        const int h = profile_half_width(profile_points);
        const std::vector<float> p = lorentz_profile(4.0, h);
        ASSERT_EQ(p.size(), static_cast<std::size_t>(2 * h + 1)) << profile_points;
        EXPECT_EQ(p[h], 1.0f);
        for (int x = 1; x <= h; ++x) ASSERT_EQ(p[h - x], p[h + x]) << profile_points << " " << x;
        if (h >= 2) EXPECT_EQ(p[h + 2], 0.5f);  // q/2 = 2 points from the centre
    }
    EXPECT_EQ(lorentz_profile(4.0, 10000).size(), 20001u);
    EXPECT_TRUE(lorentz_profile(4.0, spectrum_points / 2).empty());  // could never fit the grid
}

// ---------------------------------------------------------------------------
// Parallel broadening and writing give the bytes of a one-thread run.

TEST(Plot, ParallelBroadeningAddsInListOrderLikeOneThread) {
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> pos(500.0, 3500.0), inten(0.01, 5.0);
    std::vector<Line> lines(3000);
    for (Line& l : lines) l = {pos(rng), inten(rng)};
    lines.push_back({lines[10].position, 1.0e-7});  // below the cut
    SpectrumGrid grid{0.0, 4000.0, 4000.0 / spectrum_points};
    const int h = profile_half_width(35001);
    const std::vector<float> prof = lorentz_profile(1.0 / grid.step, h);
    double imax = 0.0;
    for (const Line& l : lines) imax = std::max(imax, l.intensity);

    // The plain loop: one line after the other over its whole profile.
    std::vector<float> reference(spectrum_points, 0.0f);
    for (const Line& l : lines) {
        if (l.intensity / imax < relative_intensity_cut) continue;
        const auto c = static_cast<long>((l.position - grid.lowest_hz) / grid.width * spectrum_points);
        if (c - h < 0 || c + h > spectrum_points - 1) continue;
        for (int x = -h; x <= h; ++x)
            reference[c + x] = static_cast<float>(static_cast<double>(reference[c + x]) + l.intensity * prof[x + h]);
    }
    for (const int threads : {1, 2, 3}) {
        omp_set_num_threads(threads);
        std::vector<float> spec(spectrum_points, 0.0f);
        EXPECT_EQ(broaden(lines, imax, grid, prof, h, spec), 3000u);
        EXPECT_EQ(std::memcmp(spec.data(), reference.data(), spec.size() * sizeof(float)), 0) << threads;
    }

    const fs::path one = temp_dir() / "one_thread.dat", two = temp_dir() / "two_threads.dat";
    std::vector<Line> ppm_lines = lines;
    for (Line& l : ppm_lines) l.position /= 400.0;
    omp_set_num_threads(1);
    run_plot(ppm_lines, one);
    omp_set_num_threads(2);
    run_plot(ppm_lines, two);
    EXPECT_TRUE(slurp(one) == slurp(two));
    fs::remove(one);
    fs::remove(two);
}

// A grid split into ranges (as MPI processes broaden it) joins into the
// values of the whole grid, whatever the ranges held before; the balanced
// split covers the grid in order and gives each part about its share.
TEST(Plot, GridPartsJoinIntoTheWholeGridValues) {
    std::mt19937_64 rng(11);
    // Lines crowded in two clusters, so that equal work is not equal points.
    std::uniform_real_distribution<double> cluster_a(900.0, 1000.0), cluster_b(2500.0, 3100.0), inten(0.01, 5.0);
    std::vector<Line> lines(2000);
    for (std::size_t k = 0; k < lines.size(); ++k)
        lines[k] = {k % 4 == 0 ? cluster_b(rng) : cluster_a(rng), inten(rng)};
    lines.push_back({-30.0, 1.0});  // starts before the grid
    SpectrumGrid grid{0.0, 4000.0, 4000.0 / spectrum_points};
    const int h = profile_half_width(35001);
    const std::vector<float> prof = lorentz_profile(1.0 / grid.step, h);
    const std::vector<PlacedLine> placed = place_lines(lines, 5.0, grid, h);
    std::vector<float> whole(spectrum_points, 0.0f);
    EXPECT_EQ(broaden(lines, 5.0, grid, prof, h, whole), placed.size());

    for (const int parts : {1, 2, 3, 7}) {
        const std::vector<std::int64_t> bounds = balanced_grid_split(placed, h, parts);
        ASSERT_EQ(bounds.size(), static_cast<std::size_t>(parts) + 1);
        EXPECT_EQ(bounds.front(), 0);
        EXPECT_EQ(bounds.back(), spectrum_points);
        std::vector<float> joined(spectrum_points, 0.0f);
        std::vector<double> work(static_cast<std::size_t>(parts), 0.0);
        for (int k = 0; k < parts; ++k) {
            ASSERT_LE(bounds[k], bounds[k + 1]);
            std::vector<float> part(static_cast<std::size_t>(bounds[k + 1] - bounds[k]), 123.0f);  // not zero
            add_placed_lines(placed, prof, bounds[k], part);
            std::copy(part.begin(), part.end(), joined.begin() + bounds[k]);
            for (const PlacedLine& l : placed)
                work[k] += static_cast<double>(std::max<std::int64_t>(
                    0, std::min(bounds[k + 1], l.first + 2 * h + 1) - std::max(bounds[k], l.first)));
        }
        EXPECT_EQ(std::memcmp(joined.data(), whole.data(), whole.size() * sizeof(float)), 0) << parts;
        // Each part within the work of one piece (the busiest) of an equal share.
        double total = 0.0, busiest_piece = 0.0;
        for (const double w : work) total += w;
        for (std::int64_t lo = 0; lo < spectrum_points; lo += broadening_piece) {
            double w = 0.0;
            for (const PlacedLine& l : placed)
                w += static_cast<double>(std::max<std::int64_t>(
                    0, std::min(lo + broadening_piece, l.first + 2 * h + 1) - std::max(lo, l.first)));
            busiest_piece = std::max(busiest_piece, w);
        }
        for (const double w : work) EXPECT_LE(std::fabs(w - total / parts), busiest_piece + broadening_piece) << parts;
    }
    // Hand-picked cuts, one inside a piece and an empty part.
    const std::vector<std::int64_t> cuts = {0, 1000, 1000, 1234567, spectrum_points};
    std::vector<float> joined(spectrum_points, 0.0f);
    for (std::size_t k = 0; k + 1 < cuts.size(); ++k) {
        std::vector<float> part(static_cast<std::size_t>(cuts[k + 1] - cuts[k]), -1.0f);
        add_placed_lines(placed, prof, cuts[k], part);
        std::copy(part.begin(), part.end(), joined.begin() + cuts[k]);
    }
    EXPECT_EQ(std::memcmp(joined.data(), whole.data(), whole.size() * sizeof(float)), 0);
}

}  // namespace
}  // namespace quib

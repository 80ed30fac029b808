#include "spectrum/spectrum_file.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string_view>
#include <vector>

#include "core/stop.h"
#include "textio/atomic_write.h"
#include "textio/fortran_format.h"

#include "spectrum/exact_fp.h"  // last: applies to the code below

namespace quib {

namespace {

// Powers of ten that doubles hold exactly.
constexpr double exact_pow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                  1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// a * 10^k with one correctly rounded operation (|k| <= 22).
inline double scale10(double a, int k) {
    return k >= 0 ? a * exact_pow10[k] : a / exact_pow10[-k];
}

void slow_f(char* out, double value, int w, int d) {
    std::string s;
    ff::append_f(s, value, w, d);
    std::memcpy(out, s.data(), static_cast<std::size_t>(w));
}

void slow_e(char* out, double value, int w, int d) {
    std::string s;
    ff::append_e(s, value, w, d);
    std::memcpy(out, s.data(), static_cast<std::size_t>(w));
}

// Rounds the non-negative m (below 2^53) to an integer as the correctly
// rounded decimal conversion of the exact value would. m carries the error of
// one rounding; a fraction that close to one half cannot be decided here.
inline bool round_decided(double m, double tolerance, std::uint64_t& r) {
    const auto fl = static_cast<std::uint64_t>(m);  // truncation is floor here
    const double frac = m - static_cast<double>(fl);
    if (std::fabs(frac - 0.5) <= tolerance) return false;
    r = fl + (frac > 0.5 ? 1 : 0);
    return true;
}

// Two decimal digits per table entry.
constexpr char digit_pairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes the six digits of v (< 10^6) at p: three pairs from the table,
// found with two short chains of divisions by constants.
inline void six_digits(char* p, std::uint64_t v) {
    const std::uint64_t high = v / 10000;
    const std::uint64_t low = v % 10000;
    std::memcpy(p, digit_pairs + 2 * high, 2);
    std::memcpy(p + 2, digit_pairs + 2 * (low / 100), 2);
    std::memcpy(p + 4, digit_pairs + 2 * (low % 100), 2);
}

// Decimal digits of v (at least one).
inline int digit_count(std::uint64_t v) {
    int count = 1;
    while (v >= 10) {
        v /= 10;
        ++count;
    }
    return count;
}

// Binary exponent of a positive normal double (a = 1.x * 2^e).
inline int binary_exponent(double a) {
    std::uint64_t bits;
    std::memcpy(&bits, &a, sizeof bits);
    return static_cast<int>((bits >> 52) & 0x7ff) - 1023;
}

// The grid position at the start of each block of `block` records: the
// chain of additions a one-thread run makes, one addition per record. The
// sum lives in a local variable, so that it stays in a register (one
// addition's latency per record, not a store and a load as well).
std::vector<double> block_starts(double lowest_hz, double step, std::size_t n, std::size_t block) {
    std::vector<double> starts;
    starts.reserve((n + block - 1) / block);
    double nu = lowest_hz;
    for (std::size_t start = 0; start < n; start += block) {
        starts.push_back(nu);
        const std::size_t count = std::min(block, n - start);
        for (std::size_t k = 0; k < count; ++k) nu += step;
    }
    return starts;
}

}  // namespace

// The fields are written straight into `out`, blanks first, then the
// characters over them; nothing is read back from `out`, so no store has to
// wait for an earlier one to reach the cache.
void format_f12_6(char* out, double value) {
    const double a = std::fabs(value);
    std::uint64_t r = 0;
    // a * 1e6 < 1e11: one rounding error is below 1e-5 of a unit.
    if (!(a < 1e5) || !round_decided(a * 1e6, 1e-4, r)) {
        slow_f(out, value, 12, 6);
        return;
    }
    std::uint64_t ip = r / 1000000;
    const bool negative = std::signbit(value);
    const int int_digits = digit_count(ip);
    if (int_digits + 7 + (negative ? 1 : 0) > 12) {  // does not fit: the asterisks of the slow path
        slow_f(out, value, 12, 6);
        return;
    }
    std::memcpy(out, "            ", 12);
    six_digits(out + 6, r % 1000000);
    out[5] = '.';
    char* p = out + 5;
    do {
        *--p = static_cast<char>('0' + ip % 10);
        ip /= 10;
    } while (ip != 0);
    if (negative) *--p = '-';
}

void format_e14_6(char* out, double value) {
    if (value == 0.0 && !std::signbit(value)) {
        std::memcpy(out, "  0.000000E+00", 14);
        return;
    }
    const double a = std::fabs(value);
    if (!(a >= 1e-15 && a < 1e20)) {
        slow_e(out, value, 14, 6);
        return;
    }
    // Decimal exponent e with 10^(e-1) <= a < 10^e, first guessed from the
    // binary exponent, then corrected on the scaled mantissa.
    // floor(b * log10(2)) + 1 with 1233/4096 for log10(2) (the shift
    // rounds toward minus infinity); the loop below corrects a guess that is
    // one off.
    int e = ((binary_exponent(a) * 1233) >> 12) + 1;
    double m = scale10(a, 6 - e);
    for (int guard = 0; guard < 4; ++guard) {
        if (m < 1e5) {
            --e;
        } else if (m >= 1e6) {
            ++e;
        } else {
            break;
        }
        m = scale10(a, 6 - e);
    }
    std::uint64_t r = 0;
    if (!(m >= 1e5 && m < 1e6) || !round_decided(m, 1e-6, r)) {
        slow_e(out, value, 14, 6);
        return;
    }
    if (r == 1000000) {
        r = 100000;
        ++e;
    }
    // a below 1e20 and from 1e-15 on: e is -14 to 21, two exponent digits.
    std::memcpy(out, "  0.", 4);
    if (std::signbit(value)) out[1] = '-';
    six_digits(out + 4, r);
    out[10] = 'E';
    out[11] = e < 0 ? '-' : '+';
    const int ae = e < 0 ? -e : e;
    std::memcpy(out + 12, digit_pairs + 2 * ae, 2);
}

void format_spectrum_record(char* out, double ppm, double value) {
    format_f12_6(out, ppm);
    format_e14_6(out + 12, value);
    out[26] = '\n';
}

void write_spectrum_file(const std::string& path, std::span<const float> spec, double lowest_hz, double step,
                         double frequency_mhz, double scale, double intensity_offset) {
    // A temporary file renamed over the old one when complete: a full disk
    // or a stop half-way leaves the spectrum of the last run as it was.
    AtomicFile file(path, "the spectrum file");

    // The records go out in blocks, dealt to the threads in turn: each
    // thread formats its block into a buffer of its own that stays in cache
    // and writes it when the blocks before it are written, so one thread's
    // writing (the kernel copying into the page cache) overlaps the others'
    // formatting. The grid positions continue one chain of additions, as a
    // one-thread run makes them, so every record is the same whatever the
    // thread count and block size. Every few blocks the disk is set to work
    // on what is written, so the flush at the end waits for less.
    constexpr std::size_t block = 1 << 14;
    const std::size_t n = spec.size();
    const std::size_t blocks = (n + block - 1) / block;
    const std::vector<double> nu_first = block_starts(lowest_hz, step, n, block);
    std::exception_ptr failure;
#pragma omp parallel
    {
        const auto buffer = std::make_unique_for_overwrite<char[]>(std::min(n, block) * spectrum_record_size);
        char* const out = buffer.get();
#pragma omp for schedule(static, 1) ordered
        for (std::size_t b = 0; b < blocks; ++b) {
            const std::size_t start = b * block;
            const std::size_t count = std::min(block, n - start);
            double x = nu_first[b];
            for (std::size_t k = 0; k < count; ++k) {
                format_spectrum_record(out + k * spectrum_record_size, x / frequency_mhz,
                                       static_cast<double>(spec[start + k]) * scale + intensity_offset);
                x += step;
            }
#pragma omp ordered
            {
                if (!failure) {
                    try {
                        file.write(std::string_view(out, count * spectrum_record_size));
                        if (b % 32 == 31) file.start_writeback();
                    } catch (...) {
                        failure = std::current_exception();
                    }
                }
            }
        }
    }
    if (failure) std::rethrow_exception(failure);
    file.commit();
}

}  // namespace quib

/*
 * Turns a solve into units of floating-point work and shows how far it has got, redrawing one
 * status line from the solver's threads and from a ticker thread. The constructors add up the work
 * of the combinations, block_done and begin_combination move the finished part forward, and draw
 * converts the ratio into a remaining time. begin_combination has to come before the block_done
 * calls of its combination, because it selects the combination and resets the block count. These
 * counters and the text on screen are shared between threads under mutex_.
 */
#include "solver/solve_progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "core/one_based.h"

namespace quib {

namespace {

double eigensolver_work(std::size_t size) {
    const auto s = static_cast<double>(size);
    return 4.5 * s * s * s;
}

}  // namespace

namespace {

// A number of seconds from the environment variable `name` (a finite value of
// zero or more); `otherwise` when it is unset or holds anything else.
double seconds_from_environment(const char* name, double otherwise) {
    const char* text = std::getenv(name);
    if (!text || !*text) return otherwise;
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    // Trailing text, as in "2s", leaves end short of the terminator and rejects the whole value.
    // strtod also accepts nan and inf, which the finite test turns away.
    if (*end != '\0' || !std::isfinite(v) || v < 0.0) return otherwise;
    return v;
}

}  // namespace

SolveProgress::Display SolveProgress::terminal() {
    Display d;
    // A default Display has no stream, which makes draw and the begin, end and block calls return
    // at once.
    if (!::isatty(STDERR_FILENO)) return d;
    d.out = stderr;
    d.log_shares_it = ::isatty(STDOUT_FILENO);
    d.ticker = true;
    d.delay = seconds_from_environment("QUIB_PROGRESS_DELAY", d.delay);
    d.interval = seconds_from_environment("QUIB_PROGRESS_INTERVAL", d.interval);
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) d.width = size.ws_col;
    return d;
}

// The delegated constructor may already have started the ticker on an empty size table; draw
// rejects that state because no combination is valid yet. The block sizes are worked out without
// the lock and moved in under it. start_ was taken before, so this counting is part of the elapsed
// time.
SolveProgress::SolveProgress(int n, const ComboTable& combos, Display display)
    : SolveProgress(std::vector<std::vector<std::size_t>>{}, std::move(display)) {
    if (!display_.out) return;
    std::vector<std::vector<std::size_t>> sizes;
    OneBased<double> f(n, 0.0);
    for (std::size_t c = 1; c <= combos.count; ++c) {
        for (int k = 1; k <= n; ++k) f[k] = combos.value(k, c);
        sizes.push_back(mt_block_sizes(n, f));
    }
    std::lock_guard<std::mutex> lock(mutex_);
    sizes_ = std::move(sizes);
    count_work();
}

SolveProgress::SolveProgress(std::vector<std::vector<std::size_t>> block_sizes, Display display)
    : sizes_(std::move(block_sizes)), display_(std::move(display)) {
    // The clock and the totals are set before the thread starts, since its draws read them.
    start_ = now();
    count_work();
    if (display_.out && display_.ticker) ticker_ = std::thread([this] { tick(); });
}

// stopping_ is set under the lock so that the ticker cannot miss it between testing the condition
// and going to sleep. The lock is released before the join because the ticker needs it to wake,
// and clear follows the join so that no late tick redraws the line.
SolveProgress::~SolveProgress() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (ticker_.joinable()) ticker_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    clear();
}

// Block sizes 1, 3, 3, 1 give 4.5 * (1 + 27 + 27 + 1) = 252 for the eigensolver and 6 + 54 + 6 =
// 66 for the three neighbouring pairs, 318 in total. The 66 is also kept per combination, to be
// credited later in one piece.
void SolveProgress::count_work() {
    total_work_ = 0.0;
    transition_work_.clear();
    for (const auto& blocks : sizes_) {
        double transitions = 0.0;
        for (std::size_t b = 0; b < blocks.size(); ++b) {
            total_work_ += eigensolver_work(blocks[b]);
            if (b + 1 < blocks.size()) {
                const auto p = static_cast<double>(blocks[b]), q = static_cast<double>(blocks[b + 1]);
                transitions += 2.0 * p * q * std::min(p, q);
            }
        }
        transition_work_.push_back(transitions);
        total_work_ += transitions;
    }
}

double SolveProgress::now() const {
    if (display_.seconds) return display_.seconds();
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void SolveProgress::tick() {
    std::unique_lock<std::mutex> lock(mutex_);
    // Redraws without an interval happen at every block; the ticker still waits a little.
    const auto interval = std::chrono::duration<double>(std::max(display_.interval, 0.05));
    while (!wake_.wait_for(lock, interval, [this] { return stopping_; })) draw(true);
}

void SolveProgress::begin_combination(std::size_t c) {
    if (!display_.out) return;
    std::lock_guard<std::mutex> lock(mutex_);
    // The previous combination's transitions are finished by now. On the first call combination_
    // is still 0 and nothing is credited.
    if (combination_ >= 1 && combination_ <= transition_work_.size()) done_work_ += transition_work_[combination_ - 1];
    combination_ = c;
    blocks_done_ = 0;
    draw(true);
}

void SolveProgress::begin_diagonalisation() {
    if (!display_.out) return;
    std::lock_guard<std::mutex> lock(mutex_);
    diagonalising_ = true;
    draw(true);
}

void SolveProgress::end_diagonalisation() {
    if (!display_.out) return;
    std::lock_guard<std::mutex> lock(mutex_);
    diagonalising_ = false;
    // With diagonalising_ false the ticker cannot bring the line back while log lines are written.
    if (display_.log_shares_it) clear();
}

void SolveProgress::block_done(std::size_t size) {
    if (!display_.out) return;
    std::lock_guard<std::mutex> lock(mutex_);
    done_work_ += eigensolver_work(size);
    ++blocks_done_;
    draw(false);
}

void SolveProgress::draw(bool force) {
    if (!display_.out || combination_ < 1 || combination_ > sizes_.size()) return;
    if (display_.log_shares_it && !diagonalising_) return;
    const double t = now();
    const double elapsed = t - start_;
    if (elapsed < display_.delay) return;
    if (!force && shown_ && t - last_draw_ < display_.interval) return;
    // The rate of work is judged when a piece of work is done; in between the
    // estimate counts down (the blocks in flight are not counted as done, so a
    // fresh judgement in between would only grow).
    if (done_work_ != judged_work_) {
        // done_work_ grows from zero and differs from the last judged value here, so the division
        // is by a positive number. With 126 of 318 units done after 10 s, the rest is judged as 10
        // * 192 / 126, about 15 s.
        judged_work_ = done_work_;
        judged_at_ = t;
        judged_remaining_ = elapsed * (total_work_ - done_work_) / done_work_;
    }
    // Before any work is done there is no rate; the -1 makes status leave out the remaining time.
    const double remaining = judged_work_ > 0.0 ? std::max(judged_remaining_ - (t - judged_at_), 0.0) : -1.0;
    std::string text =
        status(combination_, sizes_.size(), blocks_done_, sizes_[combination_ - 1].size(), elapsed, remaining);
    if (display_.width > 1 && text.size() > display_.width - 1) text.resize(display_.width - 1);  // never wraps
    last_draw_ = t;
    if (shown_ && text == last_text_) return;
    const std::string line = "\r" + text + "\033[K";
    std::fputs(line.c_str(), display_.out);
    std::fflush(display_.out);
    shown_ = true;
    last_text_ = text;
}

void SolveProgress::clear() {
    if (!shown_) return;
    std::fputs("\r\033[K", display_.out);
    std::fflush(display_.out);
    // The next draw then prints even if its text equals last_text_ and the interval has not
    // passed.
    shown_ = false;
}

std::string SolveProgress::status(std::size_t combination, std::size_t combinations, std::size_t blocks_done,
                                  std::size_t blocks, double elapsed, double remaining) {
    std::string s = "solving: F combination " + std::to_string(combination) + "/" + std::to_string(combinations) +
                    ", " + std::to_string(blocks_done) + "/" + std::to_string(blocks) + " Mt blocks done, " +
                    duration(elapsed) + " elapsed";
    if (remaining >= 0.0) s += ", about " + duration(remaining) + " left";
    return s;
}

std::string SolveProgress::duration(double seconds) {
    // Rounding comes before the choice of format, so 59.6 s reads "1 min 00 s" and not "60 s".
    // From an hour on the seconds are cut off: 3839 s gives "1 h 03 min".
    const long total = std::lround(std::max(seconds, 0.0));
    char text[32];
    if (total < 60)
        std::snprintf(text, sizeof text, "%ld s", total);
    else if (total < 3600)
        std::snprintf(text, sizeof text, "%ld min %02ld s", total / 60, total % 60);
    else
        std::snprintf(text, sizeof text, "%ld h %02ld min", total / 3600, total % 3600 / 60);
    return text;
}

}  // namespace quib

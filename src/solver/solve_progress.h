// Progress of one spin system's solve on a terminal.
//
// A system that takes more than a couple of seconds shows one status line on
// standard error, redrawn in place: the F combination and the Mt block being
// worked on, the elapsed time and an estimate of the rest, for example
//   solving: F combination 2/6, Mt block 5/15, 12 s elapsed, about 40 s left
// Nothing of it goes to standard output (the log), and nothing at all is shown
// when standard error is not a terminal. A ticker thread redraws the line while
// a long eigensolver call runs. The line is cleared when the solve ends; when
// the log goes to the same terminal it is shown only while the Mt blocks are
// diagonalised (the solver writes no log line then) and cleared before the
// next log line.
//
// The estimate counts floating-point work: about 4.5 size^3 for the
// eigensolver call of an Mt block of `size` functions, and 2 p q min(p, q) for
// the transitions between neighbouring blocks of sizes p and q (counted as done
// when the next combination begins). Filling the blocks costs far less. The
// rest is the elapsed time scaled by the work left over the work done, judged
// when work is done and counted down in between.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "solver/product_basis.h"

namespace quib {

class SolveProgress {
  public:
    // Where the status line goes and when.
    struct Display {
        std::FILE* out = nullptr;         // nullptr: shown nowhere
        bool log_shares_it = false;       // show the line only while blocks are diagonalised
        std::size_t width = 0;            // columns of the terminal; 0: not known
        double delay = 2.0;               // seconds before the line first appears
        double interval = 0.25;           // seconds between two redraws
        bool ticker = false;              // redraw every interval from a thread of its own
        std::function<double()> seconds;  // the clock; empty: a steady clock
    };

    // Standard error with a ticker when it is a terminal (sharing it with the
    // log when standard output is a terminal too), otherwise nowhere. The
    // environment variables QUIB_PROGRESS_DELAY and QUIB_PROGRESS_INTERVAL
    // (seconds, zero or more) replace the delay and the redraw interval.
    static Display terminal();

    // The combinations of the system's combination table; their Mt block sizes
    // are counted only when the line can be shown.
    SolveProgress(int n, const ComboTable& combos, Display display = terminal());
    // block_sizes[c - 1]: the Mt block sizes of F combination c.
    SolveProgress(std::vector<std::vector<std::size_t>> block_sizes, Display display);
    ~SolveProgress();
    SolveProgress(const SolveProgress&) = delete;
    SolveProgress& operator=(const SolveProgress&) = delete;

    // F combination c (1-based) begins.
    void begin_combination(std::size_t c);
    // Its Mt blocks are being diagonalised from now until the end call.
    void begin_diagonalisation();
    void end_diagonalisation();
    // An Mt block of `size` functions of the current combination has been
    // diagonalised. Threads may call it side by side.
    void block_done(std::size_t size);

    // The status line's text.
    static std::string status(std::size_t combination, std::size_t combinations, std::size_t blocks_done,
                              std::size_t blocks, double elapsed, double remaining);
    // "7 s", "2 min 05 s", "1 h 04 min".
    static std::string duration(double seconds);

  private:
    double now() const;
    void tick();
    void draw(bool force);  // with the lock held
    void clear();           // with the lock held

    void count_work();  // total_work_ and transition_work_ from sizes_

    std::vector<std::vector<std::size_t>> sizes_;
    std::vector<double> transition_work_;  // per combination
    Display display_;
    double start_ = 0.0;
    double total_work_ = 0.0;
    double done_work_ = 0.0;
    double judged_work_ = 0.0;  // done_work_ when the rate was last judged
    double judged_at_ = 0.0;
    double judged_remaining_ = 0.0;
    std::size_t combination_ = 0;
    std::size_t blocks_done_ = 0;
    double last_draw_ = -1.0;
    std::string last_text_;
    bool shown_ = false;
    bool diagonalising_ = false;
    bool stopping_ = false;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::thread ticker_;
};

}  // namespace quib

// The run log: everything goes to standard output.
//
// Every output item is handed to stdio in one call, so items written by
// different threads never interleave inside one item. Every completed line is
// flushed at once, so that the log of a long run shows its progress as it
// goes, also through a pipe or into a file (where stdio would otherwise hold
// it back until the end).
//
// A log that cannot be written (a full disk, standard output on /dev/full, a
// closed descriptor) ends the run: the first complete line that fails throws
// Stop with the reason, once; later output is dropped. Lines are written by
// one thread outside parallel regions, so the stop reaches the run's catch;
// `put` inside a parallel region only records the failure for the next line.
#pragma once

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "core/stop.h"
#include "textio/fortran_format.h"

namespace quib::log {

namespace detail {

// errno of the first failed write to standard output (0: none yet), and
// whether the run was stopped for it already.
inline std::atomic<int> write_error{0};
inline std::atomic<bool> write_error_reported{false};

inline void note_write_error(int error) {
    int none = 0;
    write_error.compare_exchange_strong(none, error != 0 ? error : EIO);
}

}  // namespace detail

// The message for a log that could not be written; empty while every write
// succeeded.
inline std::string write_failure() {
    const int e = detail::write_error.load();
    if (e == 0) return {};
    return std::string("the log could not be written to standard output (") + std::strerror(e) + ")";
}

// When set, output is appended to this string instead of going to standard
// output: a process that does part of another's work keeps that work's log
// to hand it back.
inline std::string* capture = nullptr;

// When set, this thread's output is appended to this string instead (before
// capture): a thread that does one piece of work beside others keeps that
// piece's log, to be written in the pieces' order.
inline thread_local std::string* thread_capture = nullptr;

// Writes text without a line end (one output operation).
inline void put(std::string_view text) {
    if (thread_capture) {
        thread_capture->append(text);
        return;
    }
    if (capture) {
#pragma omp critical(quib_log_capture)
        capture->append(text);
        return;
    }
    if (detail::write_error.load() != 0) return;
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) detail::note_write_error(errno);
}

// Flushes standard output; a failure is recorded like one of put.
inline void flush() {
    if (std::fflush(stdout) != 0) detail::note_write_error(errno);
}

// Ends the run with the write failure, the first time one is seen.
inline void stop_on_write_failure() {
    if (detail::write_error.load() == 0 || detail::write_error_reported.exchange(true)) return;
    stop_error(write_failure());
}

// The last non-empty line this thread wrote: the reason printed before a
// bare stop message ("must stop!") is repeated with it on standard error.
inline std::string& last_line() {
    thread_local std::string last;
    return last;
}

// Writes text followed by a line end (one output operation) and flushes it.
inline void line(std::string_view text = {}) {
    if (text.find_first_not_of(' ') != std::string_view::npos) last_line().assign(text);
    std::string s;
    s.reserve(text.size() + 1);
    s.append(text);
    s.push_back('\n');
    put(s);
    if (capture || thread_capture) return;
    flush();
    stop_on_write_failure();
}

// Writes a piece of log that thread_capture kept (complete lines) in its
// turn, like line(): one output operation, flushed, a failure stopping the run.
inline void put_kept(std::string_view text) {
    put(text);
    if (capture || thread_capture) return;
    flush();
    stop_on_write_failure();
}

// Free-form line: a leading blank, then the items separated by blanks.
// Texts stand as they are, numbers in the compact general form of ff::item.
template <typename... Items>
void free(const Items&... items) {
    std::string s(1, ' ');
    (ff::append_item(s, items), ...);
    line(s);
}

}  // namespace quib::log

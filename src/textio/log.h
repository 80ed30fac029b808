// The run log: everything goes to standard output.
//
// Every output item is handed to stdio in one call, so items written by
// different threads never interleave inside one item. Every completed line is
// flushed at once, so that the log of a long run shows its progress as it
// goes, also through a pipe or into a file (where stdio would otherwise hold
// it back until the end).
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "textio/fortran_format.h"

namespace quib::log {

// When set, output is appended to this string instead of going to standard
// output: a process that does part of another's work keeps that work's log
// to hand it back.
inline std::string* capture = nullptr;

// Writes text without a line end (one output operation).
inline void put(std::string_view text) {
    if (capture) {
#pragma omp critical(quib_log_capture)
        capture->append(text);
        return;
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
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
    if (!capture) std::fflush(stdout);
}

// Free-form line: a leading blank, then the items separated by blanks.
// Texts stand as they are, numbers in the compact general form of ff::item.
template <typename... Items>
void free(const Items&... items) {
    std::string s(1, ' ');
    (ff::append_item(s, items), ...);
    line(s);
}

inline void flush() {
    std::fflush(stdout);
}

}  // namespace quib::log

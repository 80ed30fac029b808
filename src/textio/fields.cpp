#include "textio/fields.h"

namespace quib {

namespace {

std::string_view ltrim(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    return s;
}

// Position of the first non-blank at or after `pos` of `line`.
std::size_t skip_blanks(std::string_view line, std::size_t pos) {
    while (pos < line.size() && line[pos] == ' ') ++pos;
    return pos;
}

// The field of the compacted `line` that starts at `pos` (kept with its
// backslashes). `pos` moves past the delimiter and the blanks that follow it,
// or to the end of the line when no delimiter follows. Each character is
// looked at once, so a line of many fields is split in linear time.
std::string next_field(std::string_view line, std::size_t& pos, std::string_view delimiters) {
    std::string field;
    const std::size_t n = line.size();
    for (std::size_t i = pos; i < n; ++i) {
        const char c = line[i];
        if (c == '\\') {
            field += c;
            if (i + 1 < n) field += line[++i];
            continue;
        }
        if (delimiters.find(c) == std::string_view::npos) {
            field += c;
            continue;
        }
        // A blank followed by another delimiter is consumed together with it.
        std::size_t after = i + 1;
        if (c == ' ' && after < n && delimiters.find(line[after]) != std::string_view::npos) ++after;
        pos = skip_blanks(line, after);
        return field;
    }
    pos = n;
    return field;
}

}  // namespace

std::string compact(std::string_view line) {
    std::string out;
    out.reserve(line.size());
    bool in_space = false;
    for (char c : line) {
        const auto u = static_cast<unsigned char>(c);
        if (c == ' ' || c == '\t') {
            if (!in_space) out += ' ';
            in_space = true;
        } else if (u < 32) {
            continue;  // other control characters are deleted
        } else {
            out += c;
            in_space = false;
        }
    }
    return std::string(ltrim(out));
}

std::string split(std::string& rest, std::string_view delimiters) {
    const std::string line = compact(rest);
    std::size_t pos = 0;
    std::string field = next_field(line, pos, delimiters);
    rest.assign(line, pos, std::string::npos);
    return field;
}

std::string remove_backslashes(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\') {
            if (i + 1 < field.size()) out += field[++i];
            continue;
        }
        out += field[i];
    }
    return std::string(ltrim(out));
}

std::vector<std::string> parse(std::string_view line, std::string_view delimiters) {
    // The line is compacted once: what follows a field of a compacted line is
    // itself compacted, so splitting field after field from a position gives
    // what splitting the remainder anew each time would, in one pass.
    std::vector<std::string> fields;
    const std::string text = compact(line);
    std::size_t pos = skip_blanks(text, 0);
    while (pos < text.size()) {
        fields.push_back(remove_backslashes(next_field(text, pos, delimiters)));
        pos = skip_blanks(text, pos);
    }
    return fields;
}

}  // namespace quib

#include "textio/fields.h"

namespace quib {

namespace {

std::string_view ltrim(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    return s;
}

bool blank(std::string_view s) {
    return s.find_first_not_of(' ') == std::string_view::npos;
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
    std::string field;
    const std::size_t n = line.size();
    for (std::size_t i = 0; i < n; ++i) {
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
        rest = std::string(ltrim(std::string_view(line).substr(after)));
        return field;
    }
    rest.clear();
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
    std::vector<std::string> fields;
    std::string rest = compact(line);
    while (!blank(rest)) fields.push_back(remove_backslashes(split(rest, delimiters)));
    return fields;
}

}  // namespace quib

/*
 * Loads a text file whole into memory and hands it out line by line, so that reading a line is a
 * search in a buffer and no longer touches the disk. open has to succeed before getline gives
 * lines: until then getline returns 1. The path checks combine lstat, which sees the directory
 * entry itself, with stat, which follows links; that is how a dangling link is told from a missing
 * file.
 */
#include "textio/text_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/stop.h"

namespace quib {

bool TextFile::open(const std::string& path) {
    path_ = path;
    data_.clear();
    pos_ = 0;
    line_no_ = 0;
    open_ = false;
    if (!file_exists(path)) return false;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    // One read into a buffer of the file's size (a growing buffer would copy).
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && st.st_size > 0) data_.resize(static_cast<std::size_t>(st.st_size));
    std::size_t have = std::fread(data_.data(), 1, data_.size(), f);
    data_.resize(have);
    // Picks up what the size from stat did not cover, such as a file reported with size 0 or one
    // that has grown since.
    char buf[1 << 16];
    std::size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) data_.append(buf, got);
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    open_ = !failed;
    return open_;
}

int getline(TextFile& unit, std::string& line) {
    line.clear();
    if (!unit.open_) return 1;
    if (unit.pos_ >= unit.data_.size()) return -1;
    std::size_t end = unit.data_.find('\n', unit.pos_);
    const std::size_t stop = end == std::string::npos ? unit.data_.size() : end;
    line.assign(unit.data_, unit.pos_, stop - unit.pos_);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // For "ab\ncd" the first call moves the position to 3, the second finds no line end and moves
    // it to 5, the size, and the third returns -1.
    unit.pos_ = end == std::string::npos ? unit.data_.size() : end + 1;
    ++unit.line_no_;
    return 0;
}

bool file_present(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

void stop_if_present_but_unreadable(const std::string& path) {
    if (!file_present(path)) return;
    struct stat st {};
    std::string reason;
    if (::stat(path.c_str(), &st) != 0)
        reason = "a symbolic link to a file that does not exist";
    else if (S_ISDIR(st.st_mode))
        reason = "a directory";
    else if (!S_ISREG(st.st_mode))
        reason = "not a regular file";
    else if (::access(path.c_str(), R_OK) != 0)
        reason = std::string("no read permission: ") + std::strerror(errno);
    else {
        std::FILE* f = std::fopen(path.c_str(), "rb");
        if (f) {
            std::fclose(f);
            return;
        }
        reason = std::strerror(errno);
    }
    stop_error("ERROR: file <" + path + "> is present but cannot be read (" + reason + ")");
}

bool file_exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace quib

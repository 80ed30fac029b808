// Whole-line reading of text files.
#pragma once

#include <cstddef>
#include <string>

namespace quib {

// A text file read line by line. The file is loaded at once; lines come back
// without their line end (LF or CR LF), at full length. A last line without a
// line end is returned like any other.
class TextFile {
  public:
    TextFile() = default;
    explicit TextFile(const std::string& path) { open(path); }

    // False when the file does not exist or cannot be read.
    bool open(const std::string& path);
    bool is_open() const { return open_; }
    const std::string& path() const { return path_; }

    // Number of the line last returned by getline (1-based; 0 before the first).
    long line_number() const { return line_no_; }

    // Back to the first line.
    void rewind() {
        pos_ = 0;
        line_no_ = 0;
    }

  private:
    friend int getline(TextFile& unit, std::string& line);
    std::string path_;
    std::string data_;
    std::size_t pos_ = 0;
    long line_no_ = 0;
    bool open_ = false;
};

// Reads the next whole line: status 0 when a line was read, -1 at the end of
// the file (line empty), positive on a read error.
int getline(TextFile& unit, std::string& line);

// True when a file of that name exists and is a regular file.
bool file_exists(const std::string& path);

// True when a directory entry of that name exists, whatever it is: also a
// dangling symbolic link, a directory or a file without read permission.
bool file_present(const std::string& path);

// Stops the run when a file of that name is present but cannot be read as a
// text file (a dangling link, a directory, no permission), naming it and the
// reason: such a file must not pass as a missing one, for which defaults or
// another file would be taken silently.
void stop_if_present_but_unreadable(const std::string& path);

}  // namespace quib

#include "textio/atomic_write.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "core/stop.h"

namespace quib {

namespace {

// Distinguishes the temporary files of one process.
std::atomic<unsigned> temp_counter{0};

std::string reason_of(int error) {
    return std::strerror(error);
}

}  // namespace

AtomicFile::AtomicFile(std::string path, std::string what) : path_(std::move(path)), what_(std::move(what)) {
    // A hidden name beside the target, so that the rename stays within one
    // file system and a reader of the directory never takes it for the file.
    const std::filesystem::path target(path_);
    std::string stem(1, '.');
    stem += target.filename().string();
    stem += ".tmp";
    stem += std::to_string(::getpid());
    stem += '-';
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
        temp_ = (target.parent_path() / (stem + std::to_string(temp_counter++))).string();
        fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ < 0 && errno != EEXIST) break;
    }
    if (fd_ < 0) {
        const int error = errno;
        temp_.clear();
        fail(reason_of(error));
    }
}

AtomicFile::~AtomicFile() {
    if (!committed_) discard();
}

void AtomicFile::discard() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
}

void AtomicFile::fail(const std::string& reason) {
    discard();
    stop_error("cannot write " + what_ + " <" + path_ + ">: " + reason);
}

void AtomicFile::write(std::string_view data) {
    if (fd_ < 0) fail("the file is already closed");
    while (!data.empty()) {
        const ssize_t n = ::write(fd_, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(reason_of(errno));
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

void AtomicFile::commit() {
    if (fd_ < 0) fail("the file is already closed");
    if (::fsync(fd_) != 0) fail(reason_of(errno));
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) fail(reason_of(errno));
    if (std::rename(temp_.c_str(), path_.c_str()) != 0) fail(reason_of(errno));
    committed_ = true;
}

void write_file_atomically(const std::string& path, std::string_view contents, const std::string& what) {
    AtomicFile file(path, what);
    file.write(contents);
    file.commit();
}

}  // namespace quib

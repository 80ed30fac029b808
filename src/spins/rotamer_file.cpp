/*
 * Reads and writes files of length-framed binary records: a 4-byte length, the payload, the same
 * length again. On the reading side a record is opened with begin, consumed in file order with
 * read or skip and finished with end; pos_ and payload_left_ follow the position, so lengths are
 * tested before bytes are fetched. On the writing side payloads are built as byte strings, framed
 * and collected in memory, and the file is written in one go. Numbers are assembled and split by
 * shifts, so the integer byte order of the machine does not matter.
 */
#include "spins/rotamer_file.h"

#include <sys/stat.h>

#include <cstring>

#include "core/stop.h"
#include "textio/atomic_write.h"

namespace quib {

bool RecordReader::open(const std::string& path) {
    close();
    path_ = path;
    record_ = 0;
    pos_ = 0;
    payload_left_ = 0;
    struct stat st {};
    // The size taken here bounds every later read through remaining(), so directories, pipes and
    // other things without a fixed length are refused.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    f_ = std::fopen(path.c_str(), "rb");
    if (!f_) return false;
    size_ = static_cast<std::uint64_t>(st.st_size);
    return true;
}

void RecordReader::close() {
    if (f_) std::fclose(f_);
    f_ = nullptr;
}

void RecordReader::fail(const std::string& text) const {
    stop_error("read error: file <" + path_ + ">, record " + std::to_string(record_) + ": " + text);
}

void RecordReader::raw(void* dst, std::size_t n) {
    if (n > remaining() || std::fread(dst, 1, n, f_) != n) fail("the file ends inside " + what_);
    pos_ += n;
}

std::uint32_t RecordReader::begin(const std::string& what) {
    ++record_;
    what_ = what;
    if (remaining() < 4) fail("the file ends where " + what + " was expected");
    unsigned char m[4];
    raw(m, 4);
    length_ = le_int32(m);
    if (length_ < 0) fail("negative record length " + std::to_string(length_) + " (" + what + ")");
    const auto len = static_cast<std::uint64_t>(length_);
    // The 4 covers the closing marker: a length of 8 needs 12 bytes after the opening marker. The
    // sum is formed in 64 bits, so a length near the 32-bit limit cannot wrap round and pass.
    if (len + 4 > remaining())
        fail("the record (" + what + ") announces " + std::to_string(len) + " bytes, the file holds only " +
             std::to_string(remaining() < 4 ? 0 : remaining() - 4) + " more");
    payload_left_ = len;
    return static_cast<std::uint32_t>(length_);
}

void RecordReader::read(void* dst, std::size_t n) {
    if (n > payload_left_)
        fail("the record (" + what_ + ") holds " + std::to_string(length_) + " bytes, fewer than needed");
    raw(dst, n);
    payload_left_ -= n;
}

void RecordReader::skip(std::uint64_t n) {
    if (n > payload_left_)
        fail("the record (" + what_ + ") holds " + std::to_string(length_) + " bytes, fewer than needed");
    // payload_left_ never exceeds a signed 32-bit length, so n fits in a long. A seek alone would
    // not notice the end of the file; begin has already checked that the payload and its marker
    // lie inside it.
    if (n > 0 && std::fseek(f_, static_cast<long>(n), SEEK_CUR) != 0) fail("cannot skip inside " + what_);
    pos_ += n;
    payload_left_ -= n;
}

void RecordReader::end() {
    // Skipping the unread rest first puts the position on the closing marker, so a caller may stop
    // reading a payload anywhere.
    skip(payload_left_);
    unsigned char m[4];
    raw(m, 4);
    const std::int32_t closing = le_int32(m);
    if (closing != length_)
        fail("closing length marker " + std::to_string(closing) + " differs from the opening one " +
             std::to_string(length_) + " (" + what_ + ")");
}

std::int32_t RecordReader::read_int_record(const std::string& what) {
    const std::uint32_t len = begin(what);
    if (len < 4) fail("the record (" + what + ") holds " + std::to_string(len) + " bytes, an integer needs 4");
    unsigned char b[4];
    read(b, 4);
    end();
    return le_int32(b);
}

std::int32_t le_int32(const unsigned char* p) {
    const std::uint32_t u = static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                            (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
    std::int32_t v;
    std::memcpy(&v, &u, 4);
    return v;
}

double le_double(const unsigned char* p) {
    std::uint64_t u = 0;
    // The last byte goes in first and is shifted up by the others, so p[7] ends as the top byte
    // and p[0] as the lowest.
    for (int k = 7; k >= 0; --k) u = (u << 8) | p[k];
    double v;
    std::memcpy(&v, &u, 8);
    return v;
}

namespace {

void put_le(std::string& out, std::uint64_t u, int bytes) {
    for (int k = 0; k < bytes; ++k) out.push_back(static_cast<char>((u >> (8 * k)) & 0xffu));
}

}  // namespace

void append_record(std::string& out, std::string_view payload) {
    const auto len = static_cast<std::uint32_t>(payload.size());
    put_le(out, len, 4);
    out.append(payload);
    put_le(out, len, 4);
}

std::string int_payload(std::int32_t value) {
    std::string s;
    std::uint32_t u;
    std::memcpy(&u, &value, 4);
    put_le(s, u, 4);
    return s;
}

std::string doubles_payload(std::span<const double> values) {
    std::string s;
    s.reserve(values.size() * 8);
    for (double v : values) {
        std::uint64_t u;
        std::memcpy(&u, &v, 8);
        put_le(s, u, 8);
    }
    return s;
}

std::string rotamer_file_bytes(std::span<const RotamerTables> conformers) {
    std::string out;
    append_record(out, int_payload(static_cast<std::int32_t>(conformers.size())));
    for (const RotamerTables& conf : conformers) {
        append_record(out, int_payload(static_cast<std::int32_t>(conf.size())));
        for (const auto& table : conf) append_record(out, doubles_payload(table));
    }
    return out;
}

void write_rotamer_file(const std::string& path, std::span<const RotamerTables> conformers) {
    const std::string bytes = rotamer_file_bytes(conformers);
    write_file_atomically(path, bytes, "file");
}

}  // namespace quib

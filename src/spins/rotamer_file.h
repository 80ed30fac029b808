// The binary rotamer file quib_rotamer: sequential records, each framed by a
// 4-byte little-endian signed length (payload bytes) before and after it.
// Integers are 4-byte little-endian signed, reals 8-byte little-endian IEEE
// doubles.
//
//   record 1: conformer_count_in_file, the number of conformers
//   for each conformer m = 1..conformer_count_in_file:
//     one record: rotamer_count, its number of rotamers
//     rotamer_count records: npair(atom_count) reals each, the couplings of rotamer k in Hz,
//                   slot by slot in lin order (slot 1 first)
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quib {

// Reads framed records. Every record's announced length is checked against
// the bytes left in the file before anything is read, so a corrupt length
// never leads to a large allocation or a read past the end.
class RecordReader {
  public:
    RecordReader() = default;
    RecordReader(const RecordReader&) = delete;
    RecordReader& operator=(const RecordReader&) = delete;
    ~RecordReader() { close(); }

    // False when the file does not exist or cannot be read.
    bool open(const std::string& path);
    void close();
    const std::string& path() const { return path_; }

    long record() const { return record_; }                   // number of the current record (1-based)
    std::uint64_t remaining() const { return size_ - pos_; }  // bytes left in the file

    // Starts the next record and returns its payload length. `what` names the
    // expected record in messages ("the number of conformers", ...). Stops with
    // a message naming the file and the record when the file ends, the length
    // is negative, or the record (with its closing marker) runs past the end.
    std::uint32_t begin(const std::string& what);

    // Reads `n` bytes of the current payload (n must not exceed what is left
    // of it; stops otherwise).
    void read(void* dst, std::size_t n);

    // Skips `n` bytes of the current payload (stops when fewer are left).
    void skip(std::uint64_t n);

    // Skips what is left of the payload and checks the closing marker.
    void end();

    // A record holding one integer (at least 4 bytes; surplus skipped).
    std::int32_t read_int_record(const std::string& what);

    // Stops with "read error: file <path>, record N: <text>".
    [[noreturn]] void fail(const std::string& text) const;

  private:
    void raw(void* dst, std::size_t n);
    std::FILE* f_ = nullptr;
    std::string path_;
    std::uint64_t size_ = 0;
    std::uint64_t pos_ = 0;
    std::uint64_t payload_left_ = 0;
    std::int32_t length_ = 0;
    std::string what_;
    long record_ = 0;
};

// Little-endian decoding of payload bytes.
std::int32_t le_int32(const unsigned char* p);
double le_double(const unsigned char* p);

// Building files (tests, examples): one framed record appended to `out`.
void append_record(std::string& out, std::string_view payload);
std::string int_payload(std::int32_t value);
std::string doubles_payload(std::span<const double> values);

// One conformer of a rotamer file: its rotamers' coupling tables, each of
// npair(atom_count) values (index s - 1 holds slot s).
using RotamerTables = std::vector<std::vector<double>>;

// The bytes of a well-formed rotamer file, and the file itself (replaced).
std::string rotamer_file_bytes(std::span<const RotamerTables> conformers);
void write_rotamer_file(const std::string& path, std::span<const RotamerTables> conformers);

}  // namespace quib

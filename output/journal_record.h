// The record at the head of a rollback journal, the same on every platform: which file the
// journal protects, and what a later run needs to recognise the interrupted rewrite's own
// leftover in that file. A journal is this record followed by the old text, and it is written
// and flushed whole before the first byte of the output is written over.
//
// A later run applies a journal only when the output still holds exactly a mixture of the
// journal's old text and its new text, block by block, which is all an interrupted rewrite
// in place (or an interrupted roll-back) can leave. Anything else means that something has
// written the output since, and the journal no longer belongs to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelpa {

// What names one file whatever path leads to it: on Linux the device and the inode, on
// Windows the volume serial number and the file index.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t file = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The texts are compared in blocks of this many bytes (a memory page: what a power loss may
// leave written or not).
inline constexpr std::size_t journal_block_size = 4096;

// A file read by position, as each platform reads it: read_at() returns how many bytes it
// read at `offset`, fewer than `size` only at the end of the file, and throws the platform's
// GenerationFailure when the system fails.
class PositionedReader {
public:
    virtual ~PositionedReader() = default;
    virtual std::size_t read_at(std::uint64_t offset, char* buffer, std::size_t size) = 0;
};

struct JournalRecord {
    FileIdentity output;
    std::uint64_t old_length = 0;
    std::uint64_t new_length = 0;
    std::vector<std::uint64_t> old_blocks; // a hash of each block of the old text
    std::vector<std::uint64_t> new_blocks; // and of the new one
    // A hash of the longer text's bytes from the shorter one's end to the end of that block:
    // a copy cut short after its last write and before the file was cut to length leaves the
    // shorter text there followed by these bytes.
    std::uint64_t seam = 0;
};

// The record of a rewrite of the file `output` from `old_text` to `new_text`, each read from
// its offset 0 for its whole length.
JournalRecord make_journal_record(const FileIdentity& output, PositionedReader& old_text,
                                  std::uint64_t old_length, PositionedReader& new_text,
                                  std::uint64_t new_length);

// The record's bytes, which begin the journal; the old text follows them.
std::string serialise(const JournalRecord& record);

// The size of serialise()'s result for texts of these lengths, so that a platform can write
// the old text into the journal first and the record before it afterwards.
std::uint64_t journal_record_size(std::uint64_t old_length, std::uint64_t new_length);

// The record of a whole journal `length` bytes long: nothing unless it holds a well-formed
// record followed by exactly the old text it describes.
std::optional<JournalRecord> read_journal(PositionedReader& journal, std::uint64_t length);

// Whether an output `length` bytes long holds exactly a mixture of the record's old and new
// texts: its length lies between theirs and each of its blocks is the old text's or the new
// text's block at that place, byte for byte as far as the hashes tell.
bool holds_mixture(const JournalRecord& record, PositionedReader& output, std::uint64_t length);

// A journal's file name, from the identity of the output it protects: every name of the
// output finds it, and two files never share one.
std::string journal_file_name(const FileIdentity& output);

// The name a journal is set aside under when its output no longer holds its mixture: no run
// applies or removes it, and `unique` (letters and digits) keeps it apart from earlier ones.
std::string set_aside_file_name(const FileIdentity& output, std::string_view unique);

// The name of the lock file that runs of one user on one output take, from its identity.
std::string lock_file_name(const FileIdentity& output);
bool is_lock_name(std::string_view file_name);

} // namespace kelpa

/*
 * Builds, stores and checks the record that stands before the old text in a rollback journal.
 * make_journal_record() hashes both texts block by block, serialise() lays the result out in
 * words, and read_journal() takes it back only if the record and the old text behind it both check
 * out. holds_mixture() then tells whether an output consists of blocks of the two texts, as a
 * rewrite stopped halfway leaves it. The writing and reading sides must agree on field order,
 * block size and hash.
 */
#include "output/journal_record.h"

#include <algorithm>
#include <memory>

namespace kelpa {

namespace {

constexpr std::string_view record_magic = "KELPAJR1";
// Magic, identity (2), lengths (2), block size, seam; then the hashes; then the record's own
// hash.
constexpr std::uint64_t fixed_fields = 6;
// Longer texts are not taken from a record: its hash lists would not fit in memory.
constexpr std::uint64_t longest_text = std::uint64_t{1} << 44;

// Each step can be undone (a shifted xor, a product with an odd number), so two different words
// never give the same result.
std::uint64_t mix(std::uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ull;
    h ^= h >> 33;
    return h;
}

// Takes at most 8 bytes, since a larger shift is undefined. The cast to unsigned char keeps a byte
// above 0x7f from filling the higher bits with ones; bytes 01 02 give 0x0201.
std::uint64_t little_endian_word(const char* bytes, std::size_t size) {
    std::uint64_t word = 0;
    for (std::size_t i = 0; i < size; ++i) {
        word |= std::uint64_t{static_cast<unsigned char>(bytes[i])} << (8 * i);
    }
    return word;
}

// The same on every build and run, which a journal read by a later run needs.
std::uint64_t hash_bytes(std::string_view bytes) {
    // The length goes into the start value because a short tail is padded with zero bits: "a" and
    // "a" followed by a zero byte make the same word, yet hash differently.
    std::uint64_t h = mix(bytes.size() + 0x9e3779b97f4a7c15ull);
    std::size_t at = 0;
    for (; at + 8 <= bytes.size(); at += 8) {
        h = (h ^ mix(little_endian_word(bytes.data() + at, 8))) * 0x9e3779b97f4a7c15ull;
    }
    if (at < bytes.size()) {
        h = (h ^ mix(little_endian_word(bytes.data() + at, bytes.size() - at))) *
            0x9e3779b97f4a7c15ull;
    }
    return mix(h);
}

// Rounds up, so a short last block counts: 0 bytes make 0 blocks and 1 byte makes 1.
std::uint64_t block_count(std::uint64_t length) {
    return (length + journal_block_size - 1) / journal_block_size;
}

void put_word(std::string& out, std::uint64_t word) {
    for (int i = 0; i < 8; ++i) {
        out += static_cast<char>((word >> (8 * i)) & 0xff);
    }
}

// Reads exactly `size` bytes at `offset`; false at an early end.
bool read_exactly(PositionedReader& file, std::uint64_t offset, char* buffer, std::size_t size) {
    // read_at() may give fewer bytes than asked, so the loop goes on until all are there; 0 means
    // the end of the file.
    while (size > 0) {
        const std::size_t got = file.read_at(offset, buffer, size);
        if (got == 0) {
            return false;
        }
        offset += got;
        buffer += got;
        size -= got;
    }
    return true;
}

// Calls `each(index, block)` for every block of the `length` bytes at `offset` of `file`, the
// last one possibly short; false when the file ends early or `each` says stop.
template <typename Each>
bool for_each_block(PositionedReader& file, std::uint64_t offset, std::uint64_t length, Each each) {
    constexpr std::size_t blocks_per_read = 256;
    // A whole number of blocks per read, so only the last block of the text can be short.
    constexpr std::size_t piece = journal_block_size * blocks_per_read;
    const auto buffer = std::make_unique<char[]>(piece);
    std::uint64_t index = 0;
    for (std::uint64_t done = 0; done < length;) {
        const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(piece, length - done));
        if (!read_exactly(file, offset + done, buffer.get(), size)) {
            return false;
        }
        for (std::size_t at = 0; at < size; at += journal_block_size, ++index) {
            const std::string_view block(buffer.get() + at,
                                         std::min(journal_block_size, size - at));
            if (!each(index, block)) {
                return false;
            }
        }
        done += size;
    }
    return true;
}

// A reader of another reader's bytes from `offset` on.
class ReaderFrom : public PositionedReader {
public:
    ReaderFrom(PositionedReader& file, std::uint64_t offset) : file_(file), offset_(offset) {}
    std::size_t read_at(std::uint64_t offset, char* buffer, std::size_t size) override {
        return file_.read_at(offset_ + offset, buffer, size);
    }

private:
    PositionedReader& file_;
    std::uint64_t offset_;
};

// After an early end, the emptied list makes the serialised record shorter than
// journal_record_size() says, and Journal::complete() refuses it for that.
std::vector<std::uint64_t> block_hashes(PositionedReader& text, std::uint64_t length) {
    std::vector<std::uint64_t> hashes;
    hashes.reserve(static_cast<std::size_t>(block_count(length)));
    if (!for_each_block(text, 0, length, [&hashes](std::uint64_t, std::string_view block) {
            hashes.push_back(hash_bytes(block));
            return true;
        })) {
        hashes.clear(); // the text ended early: a record no output will match
    }
    return hashes;
}

// Where the shorter text ends inside a block, and the longer text's bytes there go on to
// the end of that block (or of the longer text): that stretch; else an empty one.
struct Seam {
    std::uint64_t from = 0;
    std::uint64_t to = 0;
};

// Copying the shorter text over the longer one leaves, until the file is cut, a block with the end
// of the one and the rest of the other, which neither list of hashes knows. If blocks had 8 bytes,
// lengths 10 and 30 would give the stretch 10 to 16, and 10 and 13 would give 10 to 13; 8 and 30
// would give none, as the shorter text ends on a block's edge.
Seam seam_of(std::uint64_t old_length, std::uint64_t new_length) {
    const std::uint64_t from = std::min(old_length, new_length);
    const std::uint64_t block_end = (from / journal_block_size + 1) * journal_block_size;
    if (from % journal_block_size == 0 || from == std::max(old_length, new_length)) {
        return {};
    }
    return {from, std::min(block_end, std::max(old_length, new_length))};
}

} // namespace

JournalRecord make_journal_record(const FileIdentity& output, PositionedReader& old_text,
                                  std::uint64_t old_length, PositionedReader& new_text,
                                  std::uint64_t new_length) {
    JournalRecord record{output, old_length, new_length, block_hashes(old_text, old_length),
                         block_hashes(new_text, new_length)};
    const Seam seam = seam_of(old_length, new_length);
    if (seam.to > seam.from) {
        std::string bytes(static_cast<std::size_t>(seam.to - seam.from), '\0');
        PositionedReader& longer = old_length > new_length ? old_text : new_text;
        if (read_exactly(longer, seam.from, bytes.data(), bytes.size())) {
            record.seam = hash_bytes(bytes);
        }
    }
    return record;
}

// Depends on the lengths alone, so the journal can put the old text in its place before any hash
// exists. An empty old text and a new one of one block give 8 + 8 * (6 + 0 + 1 + 1) = 72 bytes.
std::uint64_t journal_record_size(std::uint64_t old_length, std::uint64_t new_length) {
    return record_magic.size() +
           8 * (fixed_fields + block_count(old_length) + block_count(new_length) + 1);
}

std::string serialise(const JournalRecord& record) {
    std::string out(record_magic);
    put_word(out, record.output.device);
    put_word(out, record.output.file);
    put_word(out, record.old_length);
    put_word(out, record.new_length);
    put_word(out, journal_block_size);
    put_word(out, record.seam);
    for (const std::uint64_t hash : record.old_blocks) {
        put_word(out, hash);
    }
    for (const std::uint64_t hash : record.new_blocks) {
        put_word(out, hash);
    }
    // The hash covers all that comes before it, magic included, and is computed before its own
    // word is appended.
    put_word(out, hash_bytes(out));
    return out;
}

std::optional<JournalRecord> read_journal(PositionedReader& journal, std::uint64_t length) {
    std::string fixed(record_magic.size() + 8 * fixed_fields, '\0');
    if (length < fixed.size() || !read_exactly(journal, 0, fixed.data(), fixed.size()) ||
        !fixed.starts_with(record_magic)) {
        return std::nullopt;
    }
    const auto word = [&fixed](std::size_t index) {
        return little_endian_word(fixed.data() + record_magic.size() + 8 * index, 8);
    };
    JournalRecord record;
    record.output = {word(0), word(1)};
    record.old_length = word(2);
    record.new_length = word(3);
    record.seam = word(5);
    // The lengths are bounded before any arithmetic on them, so that block_count() and the sums
    // below cannot overflow.
    if (word(4) != journal_block_size || record.old_length > longest_text ||
        record.new_length > longest_text) {
        return std::nullopt;
    }
    const std::uint64_t size = journal_record_size(record.old_length, record.new_length);
    // An exact match also bounds the allocation below by the journal's real length.
    if (length != size + record.old_length) {
        return std::nullopt;
    }
    std::string bytes(static_cast<std::size_t>(size), '\0');
    if (!read_exactly(journal, 0, bytes.data(), bytes.size())) {
        return std::nullopt;
    }
    const std::string_view hashed(bytes.data(), bytes.size() - 8);
    if (hash_bytes(hashed) != little_endian_word(bytes.data() + hashed.size(), 8)) {
        return std::nullopt;
    }
    const char* at = bytes.data() + fixed.size();
    // The lists follow the fixed part in the order serialise() wrote them; their counts come from
    // the lengths, as no count is stored.
    for (auto [list, count] : {std::pair{&record.old_blocks, block_count(record.old_length)},
                               std::pair{&record.new_blocks, block_count(record.new_length)}}) {
        for (std::uint64_t i = 0; i < count; ++i, at += 8) {
            list->push_back(little_endian_word(at, 8));
        }
    }
    // The old text itself must be the one the record describes.
    ReaderFrom old_text{journal, size};
    const bool whole = for_each_block(old_text, 0, record.old_length,
                                      [&record](std::uint64_t index, std::string_view block) {
                                          return hash_bytes(block) == record.old_blocks[index];
                                      });
    return whole ? std::optional{std::move(record)} : std::nullopt;
}

bool holds_mixture(const JournalRecord& record, PositionedReader& output, std::uint64_t length) {
    // copy_over() cuts the file only after its last write, so a copy stopped halfway leaves a
    // length between the two.
    if (length < std::min(record.old_length, record.new_length) ||
        length > std::max(record.old_length, record.new_length)) {
        return false;
    }
    // Block `index` of the output, as long as it is, is the block of a text that has exactly
    // these bytes there: the same extent and the same hash.
    const auto is_block_of = [](std::uint64_t index, std::string_view block,
                                std::uint64_t text_length,
                                const std::vector<std::uint64_t>& hashes) {
        const std::uint64_t start = index * journal_block_size;
        return index < hashes.size() &&
               std::min(start + journal_block_size, text_length) == start + block.size() &&
               hashes[index] == hash_bytes(block);
    };
    // Or the block where the shorter text ends: that text's last bytes, then the longer one's.
    const Seam seam = seam_of(record.old_length, record.new_length);
    const bool old_is_shorter = record.old_length < record.new_length;
    const auto is_seam_block = [&](std::uint64_t index, std::string_view block) {
        const std::uint64_t start = index * journal_block_size;
        // The block must contain the seam's start and end exactly where the seam does; this also
        // keeps `split` from wrapping below zero.
        if (seam.to == seam.from || seam.from < start || start + block.size() != seam.to) {
            return false;
        }
        const auto split = static_cast<std::size_t>(seam.from - start);
        return is_block_of(index, block.substr(0, split),
                           old_is_shorter ? record.old_length : record.new_length,
                           old_is_shorter ? record.old_blocks : record.new_blocks) &&
               hash_bytes(block.substr(split)) == record.seam;
    };
    // Each block is judged alone, so old and new ones may come in any order. With blocks of 8
    // bytes and lengths 10 and 30, an output of 20 bytes would fail: its last block ends at 20,
    // where no block of either text ends, nor the seam.
    return for_each_block(output, 0, length, [&](std::uint64_t index, std::string_view block) {
        return is_block_of(index, block, record.old_length, record.old_blocks) ||
               is_block_of(index, block, record.new_length, record.new_blocks) ||
               is_seam_block(index, block);
    });
}

namespace {

// Gives 16 digits, leading zeros included, so 255 becomes 00000000000000ff and different
// identities give different names.
std::string hex(std::uint64_t value) {
    std::string digits;
    for (int shift = 60; shift >= 0; shift -= 4) {
        digits += "0123456789abcdef"[(value >> shift) & 15];
    }
    return digits;
}

} // namespace

std::string journal_file_name(const FileIdentity& output) {
    return "kelpa-journal-" + hex(output.device) + "-" + hex(output.file) + ".old";
}

std::string lock_file_name(const FileIdentity& output) {
    return "kelpa-lock-" + hex(output.device) + "-" + hex(output.file);
}

// The prefix must stay the one lock_file_name() writes.
bool is_lock_name(std::string_view file_name) {
    return file_name.starts_with("kelpa-lock-");
}

// The prefix differs from that of journal_file_name(), so this never equals a journal's own name;
// `unique` lets several for one output stand side by side.
std::string set_aside_file_name(const FileIdentity& output, std::string_view unique) {
    return "kelpa-set-aside-" + hex(output.device) + "-" + hex(output.file) + "-" +
           std::string(unique) + ".old";
}

} // namespace kelpa

// The journal's record: what it keeps, and the rule that a journal goes back only onto a file
// that holds nothing but a mixture of its old and new texts.
#include "output/journal_record.h"

#include "tests/output/support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace kelpa {
namespace {

constexpr std::size_t block = journal_block_size;

using BytesReader = test::StringReader;

// A text of `length` bytes that differs from every other seed's at every block.
std::string text(std::size_t length, char seed) {
    std::string bytes(length, '\0');
    for (std::size_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<char>(seed + static_cast<char>(i * 7 + i / 251));
    }
    return bytes;
}

JournalRecord record_of(const std::string& old_text, const std::string& new_text) {
    BytesReader old_reader{old_text};
    BytesReader new_reader{new_text};
    return make_journal_record({0x801, 0x123456789abcdef0}, old_reader, old_text.size(), new_reader,
                               new_text.size());
}

bool is_mixture(const JournalRecord& record, const std::string& output) {
    BytesReader reader{output};
    return holds_mixture(record, reader, output.size());
}

// What an interrupted copy of `over` onto `under` from the start leaves after `done` bytes
// (all of `over` when it has fewer), not yet cut to length: `over`'s first bytes, then what is
// left of `under`.
std::string copied_part_way(const std::string& under, const std::string& over, std::size_t done) {
    done = std::min(done, over.size());
    return over.substr(0, done) + (done < under.size() ? under.substr(done) : std::string{});
}

TEST(JournalRecord, AJournalReadsBackAsWritten) {
    const std::string old_text = text(3 * block + 100, 'a');
    const JournalRecord written = record_of(old_text, text(2 * block + 7, 'n'));
    const std::string header = serialise(written);
    EXPECT_EQ(header.size(), journal_record_size(written.old_length, written.new_length));
    BytesReader journal{header + old_text};
    const auto read = read_journal(journal, journal.size());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->output, written.output);
    EXPECT_EQ(read->old_length, old_text.size());
    EXPECT_EQ(read->new_length, 2 * block + 7);
    EXPECT_EQ(read->old_blocks, written.old_blocks);
    EXPECT_EQ(read->new_blocks, written.new_blocks);
    EXPECT_EQ(read->old_blocks.size(), 4u);
}

TEST(JournalRecord, EmptyTextsMakeAJournalToo) {
    const JournalRecord written = record_of("", "");
    BytesReader journal{serialise(written)};
    const auto read = read_journal(journal, journal.size());
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->old_blocks.empty());
    EXPECT_TRUE(is_mixture(*read, ""));
    EXPECT_FALSE(is_mixture(*read, "x"));
}

TEST(JournalRecord, ATornOrAlteredJournalIsNoJournal) {
    const std::string old_text = text(block + 10, 'a');
    const std::string whole = serialise(record_of(old_text, text(block / 2, 'n'))) + old_text;
    // Cut anywhere (a journal whose writing stopped) or with one byte changed anywhere, in
    // the record or in the old text it carries.
    for (std::size_t at = 0; at < whole.size(); at += 13) {
        BytesReader cut{whole.substr(0, at)};
        EXPECT_FALSE(read_journal(cut, cut.size())) << "cut at " << at;
        std::string altered = whole;
        altered[at] = static_cast<char>(altered[at] ^ 0x20);
        BytesReader changed{altered};
        EXPECT_FALSE(read_journal(changed, changed.size())) << "changed at " << at;
    }
    BytesReader longer{whole + "x"};
    EXPECT_FALSE(read_journal(longer, longer.size()));
    BytesReader foreign{"EVILBYTES"};
    EXPECT_FALSE(read_journal(foreign, foreign.size()));
}

TEST(JournalRecord, EveryStateOfAnInterruptedRewriteIsAMixture) {
    struct Case {
        const char* what;
        std::size_t old_length;
        std::size_t new_length;
    };
    const Case cases[] = {
        {"the new text longer", 3 * block + 100, 5 * block + 1},
        {"the new text shorter", 4 * block + 3, block + 9},
        {"the same length", 2 * block, 2 * block},
        {"less than a block each", 10, 20},
    };
    for (const Case& c : cases) {
        const std::string old_text = text(c.old_length, 'a');
        const std::string new_text = text(c.new_length, 'n');
        const JournalRecord record = record_of(old_text, new_text);
        // Every block written, and the whole text written but the file not yet cut to length.
        for (std::size_t done = 0; done <= std::max(c.old_length, c.new_length) + block;
             done += block) {
            const std::string rewrite = copied_part_way(old_text, new_text, done);
            EXPECT_TRUE(is_mixture(record, rewrite)) << c.what << ", rewritten to " << done;
            // A roll-back from the journal that was itself cut short.
            const std::string roll_back = copied_part_way(new_text, old_text, done);
            EXPECT_TRUE(is_mixture(record, roll_back)) << c.what << ", rolled back to " << done;
        }
        EXPECT_TRUE(is_mixture(record, old_text)) << c.what;
        EXPECT_TRUE(is_mixture(record, new_text)) << c.what;
    }
}

TEST(JournalRecord, BlocksWrittenInAnyOrderAreAMixture) {
    // After a power loss any block may have reached the disk or not.
    const std::string old_text = text(6 * block, 'a');
    const std::string new_text = text(6 * block, 'n');
    const JournalRecord record = record_of(old_text, new_text);
    std::string mixed = old_text;
    for (const std::size_t index : {1u, 4u, 5u}) {
        mixed.replace(index * block, block, new_text, index * block, block);
    }
    EXPECT_TRUE(is_mixture(record, mixed));
}

TEST(JournalRecord, AnythingElseWrittenSinceIsNoMixture) {
    const std::string old_text = text(3 * block + 100, 'a');
    const std::string new_text = text(2 * block + 50, 'n');
    const JournalRecord record = record_of(old_text, new_text);
    const std::string half = copied_part_way(old_text, new_text, block);
    std::string one_byte = half;
    one_byte[2 * block + 5] = static_cast<char>(one_byte[2 * block + 5] ^ 1);
    const std::string cases[] = {
        "NEW nick2",                             // a later, good run's text
        text(3 * block + 100, 'z'),              // the old length, other bytes
        one_byte,                                // one byte changed by hand
        half + "appended",                       // longer than both texts
        new_text.substr(0, new_text.size() - 1), // shorter than both texts
        new_text.substr(0, block) + old_text.substr(block, 2 * block) + "x", // a torn block
        old_text.substr(0, 2 * block) + old_text.substr(0, block + 100),     // a moved block
        new_text + text(block - 50, 'z'), // the new text's end followed by neither text
    };
    for (const std::string& output : cases) {
        EXPECT_FALSE(is_mixture(record, output)) << output.size() << " bytes";
    }
}

TEST(JournalRecord, NamesComeFromTheFilesIdentity) {
    const FileIdentity one{0x801, 42};
    EXPECT_EQ(journal_file_name(one), "kelpa-journal-0000000000000801-000000000000002a.old");
    EXPECT_NE(journal_file_name(one), journal_file_name({0x802, 42}));
    EXPECT_NE(journal_file_name(one), journal_file_name({0x801, 43}));
    EXPECT_EQ(set_aside_file_name(one, "Ab3"),
              "kelpa-set-aside-0000000000000801-000000000000002a-Ab3.old");
}

} // namespace
} // namespace kelpa

/*
 * Checks how rows of the address table become dotted text and which rows are listed, first with
 * fixed rows and then with the table of the machine that runs the tests. row() builds the fixed
 * input, and the FilterCase values drive one parameterized test. The machine's own addresses
 * cannot be known beforehand, so is_dotted_decimal checks their form instead of their values.
 */
#include "dialog/local_addresses.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace kelpa {
namespace {

// A row for a.b.c.d: the bytes in network order, whatever the machine's own order.
AddressRow row(unsigned char a, unsigned char b, unsigned char c, unsigned char d) {
    const unsigned char bytes[4] = {a, b, c, d};
    AddressRow value = 0;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

// Four decimal numbers 0-255 without leading zeros, separated by dots.
bool is_dotted_decimal(const std::string& text) {
    int parts = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = text.find('.', start);
        // For the last part dot is npos, and substr with that length takes the rest of the text.
        const std::string part = text.substr(start, dot == std::string::npos ? dot : dot - start);
        // The digit test has to come before std::stoi, which throws on text that does not start
        // with a number. "01" fails for its leading zero and "256" for its range, while "0"
        // passes.
        if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0') ||
            part.find_first_not_of("0123456789") != std::string::npos || std::stoi(part) > 255) {
            return false;
        }
        ++parts;
        if (dot == std::string::npos) {
            // "1.2.3" ends here with three parts and fails; "1.2.3.4." never gets here, because
            // its last part is empty.
            return parts == 4;
        }
        start = dot + 1;
    }
}

TEST(DottedDecimal, WritesTheBytesInNetworkOrderWithoutLeadingZeros) {
    EXPECT_EQ(dotted_decimal(row(192, 168, 0, 5)), "192.168.0.5");
    EXPECT_EQ(dotted_decimal(row(10, 0, 0, 1)), "10.0.0.1");
    EXPECT_EQ(dotted_decimal(row(1, 2, 3, 4)), "1.2.3.4");
    EXPECT_EQ(dotted_decimal(row(255, 255, 255, 255)), "255.255.255.255");
    // The zero address is written out like the others; leaving it out is the work of
    // address_entries.
    EXPECT_EQ(dotted_decimal(row(0, 0, 0, 0)), "0.0.0.0");
}

struct FilterCase {
    // Becomes part of the test's name, so it must be unique among the cases and hold letters and
    // digits without spaces.
    const char* name;
    std::vector<AddressRow> rows;
    std::vector<std::string> expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of the
// struct's raw bytes.
void PrintTo(const FilterCase& c, std::ostream* out) {
    *out << c.name;
}

class AddressEntries : public testing::TestWithParam<FilterCase> {};

TEST_P(AddressEntries, ListsTheRowsThatAreNeitherLoopbackNorEmpty) {
    const FilterCase& c = GetParam();
    EXPECT_EQ(address_entries(c.rows), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AddressEntries,
    testing::Values(
        FilterCase{"EmptyTable", {}, {}},
        FilterCase{"AdapterAndLoopback", {row(127, 0, 0, 1), row(192, 168, 0, 5)}, {"192.168.0.5"}},
        FilterCase{"OnlyLoopback", {row(127, 0, 0, 1)}, {}},
        FilterCase{"AdapterWithoutAddress", {row(0, 0, 0, 0), row(127, 0, 0, 1)}, {}},
        // Compared as text, not as a range of numbers.
        FilterCase{"OtherLoopbackKept", {row(127, 0, 0, 2)}, {"127.0.0.2"}},
        // 127.0.0.1 with its bytes swapped: a byte-order slip would drop it.
        FilterCase{"SwappedLoopbackKept", {row(1, 0, 0, 127)}, {"1.0.0.127"}},
        FilterCase{"TwoAdaptersInTableOrder",
                   {row(192, 168, 0, 5), row(127, 0, 0, 1), row(10, 0, 0, 7)},
                   {"192.168.0.5", "10.0.0.7"}},
        FilterCase{"OrderNotSorted",
                   {row(192, 168, 0, 5), row(10, 0, 0, 7), row(169, 254, 1, 1)},
                   {"192.168.0.5", "10.0.0.7", "169.254.1.1"}},
        FilterCase{"DuplicatesKept",
                   {row(10, 0, 0, 7), row(0, 0, 0, 0), row(10, 0, 0, 7)},
                   {"10.0.0.7", "10.0.0.7"}}),
    [](const testing::TestParamInfo<FilterCase>& info) { return std::string(info.param.name); });

// Every machine has its loopback interface: the table holds its row, so an empty or
// misread table fails here, and the list leaves that row out.
TEST(AddressTable, AnswersOnThisMachineWithItsLoopbackAndValidAddresses) {
    const auto rows = query_address_table();
    // Has to stop the test on failure, since the loop below dereferences rows.
    ASSERT_TRUE(rows.has_value());
    std::vector<std::string> texts;
    for (const AddressRow address : *rows) {
        texts.push_back(dotted_decimal(address));
        EXPECT_TRUE(is_dotted_decimal(texts.back())) << texts.back();
    }
    EXPECT_NE(std::find(texts.begin(), texts.end(), "127.0.0.1"), texts.end())
        << "no loopback row among " << testing::PrintToString(texts);
    const std::vector<std::string> entries = address_entries(*rows);
    EXPECT_EQ(std::find(entries.begin(), entries.end(), "127.0.0.1"), entries.end());
    EXPECT_EQ(std::find(entries.begin(), entries.end(), "0.0.0.0"), entries.end());
    // Strictly less, because at least the loopback row found above must have been dropped.
    EXPECT_LT(entries.size(), rows->size());
}

} // namespace
} // namespace kelpa

// The settings files that the packages ship name exactly the keys the program reads, each
// with the program's default as its value, or with a comment that states that default.
#include "settings/settings.h"

#include "tests/output/support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace kelpa {
namespace {

struct ShippedKey {
    std::string value;
    std::string stated_default; // from a "; Default: ..." comment just above; empty if none
};

// The keys of each section as a plain reading of the file gives them, by section name.
std::map<std::string, std::map<std::string, ShippedKey>> read_sections(const std::string& text) {
    std::map<std::string, std::map<std::string, ShippedKey>> sections;
    std::istringstream lines{text};
    std::string section;
    std::string stated_default;
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        constexpr std::string_view default_note = "; Default: ";
        if (line.starts_with(default_note)) {
            stated_default = line.substr(default_note.size());
        } else if (line.starts_with('[')) {
            section = line.substr(1, line.find(']') - 1);
            sections[section];
        } else if (const auto equals = line.find('=');
                   !line.starts_with(';') && equals != std::string::npos) {
            const std::string key = line.substr(0, equals);
            EXPECT_FALSE(sections[section].contains(key)) << key << " twice";
            sections[section][key] = {line.substr(equals + 1), stated_default};
            stated_default.clear();
        }
    }
    return sections;
}

TEST(ShippedSettings, NameExactlyTheKeysReadWithTheirDefaults) {
    // The source of every package's file, and the file this build's package ships.
    const std::vector<std::string> files = {KELPA_SETTINGS_SOURCE, KELPA_SETTINGS_SHIPPED};
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        const auto sections = read_sections(test::read_file(file));
        ASSERT_EQ(sections.size(), 1u);
        ASSERT_EQ(sections.begin()->first, settings_section);
        const auto& keys = sections.begin()->second;
        std::vector<std::string> names;
        for (const auto& [name, key] : keys) {
            names.push_back(name);
        }
        std::vector<std::string> expected_names;
        for (const SettingKey& key : setting_keys) {
            expected_names.emplace_back(key.name);
        }
        std::sort(expected_names.begin(), expected_names.end());
        EXPECT_EQ(names, expected_names);
        for (const SettingKey& expected : setting_keys) {
            const auto found = keys.find(std::string(expected.name));
            if (found == keys.end()) {
                continue;
            }
            const ShippedKey& key = found->second;
            if (key.value != expected.fallback) {
                EXPECT_EQ(key.stated_default, expected.fallback) << expected.name;
            } else {
                EXPECT_TRUE(key.stated_default.empty() || key.stated_default == expected.fallback)
                    << expected.name;
            }
        }
    }
}

} // namespace
} // namespace kelpa

/*
 * Builds the texts, names and result lines that crash tests compare and print. The generated texts
 * depend only on the arguments, so the same call gives the same bytes again for a whole-file
 * comparison.
 */
#include "tests/crash/crash_paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <iostream>
#include <set>
#include <sstream>

namespace kelpa::crash {

namespace fs = std::filesystem;

const char* name_of(Path path) {
    switch (path) {
    case Path::new_output:
        return "new output";
    case Path::replaced:
        return "existing output replaced";
    case Path::in_place:
        return "rewrite in place (another hard link)";
    case Path::roll_back:
        return "roll-back of an interrupted rewrite";
    case Path::journal_unrecoverable:
        return "journal whose output is gone";
    }
    return "";
}

std::string case_name_of(Path path) {
    std::string name = name_of(path);
    // "new output" becomes "newoutput". The cast matters because isalnum is undefined for negative
    // values other than EOF, which a plain char can hold.
    std::erase_if(name, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); });
    return name;
}

std::string setting_lines(std::string_view body, std::size_t count, std::string_view line_end) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text.append("<Setting n=\"")
            .append(std::to_string(i))
            .append("\">")
            .append(body)
            .append(" filler text to make the line longer")
            .append(line_end);
    }
    return text;
}

std::string old_lines(std::string_view line_end) {
    std::string text;
    // The first append runs before size() is read, so each number is its own offset in the text:
    // with "\n" ends, 18, then 39. The last line may run past 2 MiB.
    while (text.size() < (std::size_t{2} << 20)) {
        text.append("old settings line ").append(std::to_string(text.size())).append(line_end);
    }
    return text;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // Splits at '\n' only, so a '\r' before it stays in the line; a final '\n' adds no empty line.
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::string names_under(const fs::path& folder) {
    // Directory order is unspecified; the sorted set makes the result comparable with a fixed
    // string.
    std::set<std::string> names;
    if (fs::exists(folder)) {
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            names.insert(fs::relative(entry.path(), folder).string());
        }
    }
    std::string list;
    for (const std::string& name : names) {
        list += name + " ";
    }
    return list;
}

void report(Path path, std::string_view mode, long points, std::string_view note,
            const std::vector<std::string>& failures) {
    std::cout << name_of(path) << ", " << mode << ": " << points << " crash points" << note << ", "
              << (failures.empty() ? "all held" : std::to_string(failures.size()) + " failed")
              << std::endl;
    // Lists at most eight failures, though the printed line counts them all; ADD_FAILURE does not
    // stop the test.
    for (std::size_t i = 0; i < failures.size() && i < 8; ++i) {
        ADD_FAILURE() << failures[i];
    }
}

} // namespace kelpa::crash

#include "output/journal.h"

#include <cstdint>

namespace kelpa {

namespace {

constexpr std::string_view journal_prefix = "kelpa-journal-";
constexpr std::string_view journal_suffix = ".old";

bool is_set(const char* value) {
    return value != nullptr && *value != '\0';
}

// FNV-1a, 64 bits: stable across builds and runs, which the journal's name needs.
std::uint64_t stable_hash(std::string_view text) {
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

std::string hex(std::uint64_t value) {
    std::string digits;
    for (int shift = 60; shift >= 0; shift -= 4) {
        digits += "0123456789abcdef"[(value >> shift) & 15];
    }
    return digits;
}

bool is_safe(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '_';
}

} // namespace

std::vector<std::string> journal_folders(const char* state_home, const char* home,
                                         const std::string& temporary_folder, unsigned user_id) {
    std::vector<std::string> folders;
    if (is_set(state_home) && state_home[0] == '/') {
        folders.push_back(std::string(state_home) + "/kelpa");
    }
    if (is_set(home) && home[0] == '/') {
        folders.push_back(std::string(home) + "/.local/state/kelpa");
    }
    folders.push_back(temporary_folder + "/kelpa-journals-" + std::to_string(user_id));
    return folders;
}

std::string lock_file_name(const FileIdentity& output) {
    return "kelpa-lock-" + hex(output.device) + "-" + hex(output.file);
}

std::string journal_file_name(std::string_view output_key, std::string_view output_file_name) {
    constexpr std::size_t longest_shown_name = 64;
    std::string name = std::string(journal_prefix) + hex(stable_hash(output_key)) + '-';
    for (const char c : output_file_name.substr(0, longest_shown_name)) {
        name += is_safe(c) ? c : '_';
    }
    return name.append(journal_suffix);
}

bool is_journal_name(std::string_view file_name) {
    return file_name.starts_with(journal_prefix) && file_name.ends_with(journal_suffix) &&
           file_name.size() >= journal_prefix.size() + 17 + journal_suffix.size();
}

} // namespace kelpa

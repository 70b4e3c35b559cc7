// What the output tests need that each platform does its own way.
#pragma once

#include <cstddef>
#include <string>

namespace kelpa::test {

// Length of the value read for key=" + 2047 characters + ".
std::size_t quoted_longest_value_length();

// Each returns an empty string on success, or why the platform or the process cannot.
std::string mount_small_filesystem(const std::string& folder); // 64 KiB
std::string mount_read_only(const std::string& folder);        // the folder itself, read-only
void unmount(const std::string& folder);
std::string make_symbolic_link(const std::string& target, const std::string& link);

// Gives a file a distinctive permission (POSIX mode 0604) or attribute (hidden).
void mark_file(const std::string& path);
bool is_marked(const std::string& path);

} // namespace kelpa::test

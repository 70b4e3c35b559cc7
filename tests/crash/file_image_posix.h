// Linux crash points: what a file carries (bytes, owner, mode, ACL, extended attributes), read
// from a file, made again elsewhere, and summed up for a whole folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

namespace kelpa::crash {

// What a file carries beside its bytes.
struct Protections {
    unsigned uid = 0;
    unsigned gid = 0;
    unsigned mode = 0;
    std::string acl;  // the access ACL as the system stores it ("" when none)
    std::string note; // the user.note attribute ("" when none)
    bool operator==(const Protections&) const = default;
};
Protections protections_of(const std::string& path);
std::string describe(const Protections& p);

// A file's bytes, protections and extended attributes, to make it again elsewhere.
struct FileImage {
    std::string bytes;
    unsigned mode = 0600;
    unsigned uid = 0;
    unsigned gid = 0;
    std::map<std::string, std::string> attributes;
};
FileImage image_of(const std::string& path);
void make_file(const std::string& path, const FileImage& image);

// The inode of a name, not followed (0 when there is none).
std::uint64_t inode_of(const std::filesystem::path& path);

// Copies a folder with owners, modes, attributes and hard links as they are, in place of `to`.
void copy_tree(const std::filesystem::path& from, const std::filesystem::path& to);

// Every name under `folder` with what it holds and carries, and which names share a file.
std::string fingerprint(const std::filesystem::path& folder);

} // namespace kelpa::crash

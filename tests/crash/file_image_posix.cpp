/*
 * Reads a file's bytes, mode, owner and extended attributes through system calls, and writes them
 * out again under another name. The tree copy walks a folder and sends each file through that read
 * and write, except that a second name of an inode already copied becomes a hard link to the first
 * copy. The fingerprint reads files the same way but turns them into text, so that two folders can
 * be compared as strings.
 */
#include "tests/crash/file_image_posix.h"

#include "tests/output/support.h"

#include <functional>
#include <set>
#include <stdexcept>
#include <string_view>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace kelpa::crash {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

namespace {

// A missing attribute and an empty one both give "", since a negative length is not treated as an
// error.
std::string attribute(const std::string& path, const char* name) {
    char value[4096];
    const ssize_t length = ::getxattr(path.c_str(), name, value, sizeof value);
    return length < 0 ? "" : std::string(value, static_cast<std::size_t>(length));
}

} // namespace

Protections protections_of(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return {st.st_uid, st.st_gid, st.st_mode & 07777u, attribute(path, "system.posix_acl_access"),
            attribute(path, "user.note")};
}

std::string describe(const Protections& p) {
    return "owner " + std::to_string(p.uid) + ":" + std::to_string(p.gid) + " mode " +
           std::to_string(p.mode) + " ACL " + std::to_string(p.acl.size()) + " bytes, note '" +
           p.note + "'";
}

FileImage image_of(const std::string& path) {
    FileImage image;
    image.bytes = read_file(path);
    struct stat st {};
    ::stat(path.c_str(), &st);
    image.mode = st.st_mode & 07777u;
    image.uid = st.st_uid;
    image.gid = st.st_gid;
    char names[4096];
    const ssize_t length = ::listxattr(path.c_str(), names, sizeof names);
    // The list holds names that each end in a NUL, so "user.note" moves `at` on by 9 + 1 = 10. A
    // failed listing gives -1 and the loop does not run.
    for (ssize_t at = 0; at < length;
         at += static_cast<ssize_t>(std::string_view(names + at).size()) + 1) {
        image.attributes[names + at] = attribute(path, names + at);
    }
    return image;
}

void make_file(const std::string& path, const FileImage& image) {
    write_file(path, image.bytes);
    for (const auto& [name, value] : image.attributes) {
        ::setxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0);
    }
    // The owner is set before the mode because chown can clear the set-user-ID and set-group-ID
    // bits, which chmod then puts back.
    if (::chown(path.c_str(), image.uid, image.gid) != 0 ||
        ::chmod(path.c_str(), image.mode) != 0) {
        throw std::runtime_error("cannot give " + path + " its protections");
    }
}

std::uint64_t inode_of(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

namespace {

// `made` maps a source inode to its first copy and is shared by the whole recursion, so names in
// different folders stay linked too.
void copy_folder(const fs::path& from, const fs::path& to,
                 std::map<std::uint64_t, fs::path>& made) {
    fs::create_directory(to);
    fs::permissions(to, fs::status(from).permissions());
    for (const auto& entry : fs::directory_iterator(from)) {
        const fs::path target = to / entry.path().filename();
        if (entry.is_directory()) {
            copy_folder(entry.path(), target, made);
        } else if (const auto inode = inode_of(entry.path()); made.contains(inode)) {
            fs::create_hard_link(made[inode], target);
        } else {
            make_file(target, image_of(entry.path()));
            made.emplace(inode, target);
        }
    }
}

} // namespace

// The parent of `to` must exist, as only the last folder is created.
void copy_tree(const fs::path& from, const fs::path& to) {
    fs::remove_all(to);
    std::map<std::uint64_t, fs::path> made;
    copy_folder(from, to, made);
}

// Inode numbers stay out of the text, so a faithful copy gives the same string. Compare results
// only within one process: std::hash need not give equal values in another.
std::string fingerprint(const fs::path& folder) {
    std::set<std::string> lines;
    std::map<std::uint64_t, std::string> first_name;
    std::set<fs::path> paths; // in order of name, so that a link names the same first file
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        paths.insert(entry.path());
    }
    for (const fs::path& path : paths) {
        const std::string name = fs::relative(path, folder).string();
        if (!fs::is_regular_file(path)) {
            lines.insert(name + " folder");
            continue;
        }
        const FileImage image = image_of(path);
        std::string line = name + " " + std::to_string(std::hash<std::string>{}(image.bytes)) +
                           " " + std::to_string(image.bytes.size()) + " " +
                           std::to_string(image.mode) + " " + std::to_string(image.uid) + " " +
                           std::to_string(image.gid);
        for (const auto& [attribute_name, value] : image.attributes) {
            line += " " + attribute_name + "=" + std::to_string(std::hash<std::string>{}(value));
        }
        // emplace keeps an existing entry, so with a.xml and b.xml on one inode, b.xml's line ends
        // in "linked to a.xml".
        const auto [first, added] = first_name.emplace(inode_of(path), name);
        if (!added) {
            line += " linked to " + first->second;
        }
        lines.insert(line);
    }
    std::string all;
    for (const std::string& line : lines) {
        all += line + "\n";
    }
    return all;
}

} // namespace kelpa::crash

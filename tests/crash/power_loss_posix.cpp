/*
 * Rebuilds a folder tree as a power loss would leave it, from two sources: the live tree and a
 * model folder that records what was flushed. Rebuild first indexes the live regular files by
 * inode, then walks either the flushed listings or the live folders, depending on the PowerLoss
 * mode. Both walks hand a file's inode and new path to the same method, which picks the bytes and
 * remembers the copy, so that later names of that inode become hard links.
 */
#include "tests/crash/power_loss_posix.h"

#include "tests/crash/file_image_posix.h"
#include "tests/output/support.h"

#include <cstdint>
#include <map>
#include <optional>
#include <sstream>
#include <string>

namespace kelpa::crash {

namespace fs = std::filesystem;
using test::read_file;

namespace {

// The library's record of inode `inode`, if it has one.
std::optional<FileImage> recorded_image(const fs::path& model, std::uint64_t inode) {
    // For inode 12 the model holds the bytes in f12, the octal mode and decimal owner ids in
    // f12.meta, and the attributes, if there are some, as files in the folder f12.x.
    std::string name = "f";
    name += std::to_string(inode);
    const fs::path data = model / name;
    if (!fs::exists(data)) {
        return std::nullopt;
    }
    FileImage image;
    image.bytes = read_file(data);
    std::istringstream meta(read_file(model / (name + ".meta")));
    // A stream keeps its number base, so std::dec must come back before the ids: in octal, 1000
    // would be read as 512.
    meta >> std::oct >> image.mode >> std::dec >> image.uid >> image.gid;
    const fs::path attributes = model / (name + ".x");
    if (fs::exists(attributes)) {
        for (const auto& entry : fs::directory_iterator(attributes)) {
            image.attributes[entry.path().filename()] = read_file(entry.path());
        }
    }
    return image;
}

// The folder as the loss leaves it, file by file: each inode made once, its other names linked.
class Rebuild {
public:
    Rebuild(const fs::path& root, const fs::path& model, PowerLoss loss)
        : root_(root), model_(model), loss_(loss) {
        // The files as they are now, by inode, for the bytes already written.
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            if (entry.is_regular_file()) {
                now_.emplace(inode_of(entry.path()), entry.path());
            }
        }
    }
    void into(const fs::path& target) {
        if (loss_ == PowerLoss::names_kept) {
            copy_names_now(root_, target);
        } else {
            std::uint64_t root_inode = 0;
            // The flushed walk goes by inode numbers, so it starts from the number stored in the
            // model, not from a path.
            std::istringstream(read_file(model_ / "root")) >> root_inode;
            copy_names_flushed(root_inode, target);
        }
    }

private:
    void file(std::uint64_t inode, const fs::path& target) {
        if (const auto made = made_.find(inode); made != made_.end()) {
            fs::create_hard_link(made->second, target);
            return;
        }
        std::optional<FileImage> image;
        const auto now = now_.find(inode);
        // A flushed listing can name an inode that has no live name any more; bytes_kept then
        // falls back on the record.
        if (loss_ == PowerLoss::bytes_kept && now != now_.end()) {
            image = image_of(now->second);
        } else {
            image = recorded_image(model_, inode);
        }
        if (!image) {
            // Never flushed: its bytes are not on the disk; what it carries, as it is.
            image = now != now_.end() ? image_of(now->second) : FileImage{};
            image->bytes.clear();
        }
        make_file(target, *image);
        made_.emplace(inode, target);
    }
    void copy_names_flushed(std::uint64_t folder_inode, const fs::path& target) {
        fs::create_directory(target);
        std::string listing_name = "d";
        listing_name += std::to_string(folder_inode);
        const fs::path listing = model_ / listing_name;
        if (!fs::exists(listing)) {
            return; // a folder whose names were never flushed is empty
        }
        std::istringstream lines(read_file(listing));
        std::uint64_t inode = 0;
        char kind = 0;
        std::string name;
        // The line "12 d a b" means folder "a b" with inode 12. get() takes the one space after
        // the kind, so getline keeps further blanks as part of the name.
        while (lines >> inode >> kind && lines.get() == ' ' && std::getline(lines, name)) {
            if (kind == 'd') {
                copy_names_flushed(inode, target / name);
            } else {
                file(inode, target / name);
            }
        }
    }
    void copy_names_now(const fs::path& folder, const fs::path& target) {
        fs::create_directory(target);
        for (const auto& entry : fs::directory_iterator(folder)) {
            if (entry.is_directory()) {
                copy_names_now(entry.path(), target / entry.path().filename());
            } else if (entry.is_regular_file()) {
                file(inode_of(entry.path()), target / entry.path().filename());
            }
        }
    }

    fs::path root_;
    fs::path model_;
    PowerLoss loss_;
    // Of several live names for one inode, emplace keeps the first found; they lead to the same
    // file.
    std::map<std::uint64_t, fs::path> now_;
    std::map<std::uint64_t, fs::path> made_;
};

} // namespace

void rebuild_after_loss(const fs::path& root, const fs::path& model, PowerLoss loss,
                        const fs::path& target) {
    Rebuild(root, model, loss).into(target);
}

} // namespace kelpa::crash

// Linux crash points: the folder a power loss leaves, rebuilt from the interposed library's
// model of what was flushed.
#pragma once

#include <filesystem>

namespace kelpa::crash {

// What a power loss at the moment of death leaves, by the library's model: every name as the
// last flush of its folder left it, or as it is now; every file's bytes as the last flush of
// the file left them, or as they are now (what the disk may already hold).
enum class PowerLoss {
    nothing_unflushed, // names and bytes as last flushed
    bytes_kept,        // names as last flushed, bytes as written
    names_kept,        // names as they are, bytes as last flushed
};

// Makes at `target` what the loss leaves of the folder `root`, from the model the library
// kept in `model`.
void rebuild_after_loss(const std::filesystem::path& root, const std::filesystem::path& model,
                        PowerLoss loss, const std::filesystem::path& target);

} // namespace kelpa::crash

// The rules of rewriting an output in place, the same on every platform: when it happens for
// want of room beside the output, and its way back.
#pragma once

#include "output/generation_failure.h"
#include "output/leftovers.h"

#include <cstdint>
#include <string>

namespace kelpa {

// Makes the file where the new text waits, and says whether it is beside the output, where it
// can take the output's place in one step. When the output's folder takes no new file but the
// output exists and may itself be written, the text waits in `temporary_folder` instead, for
// a rewrite in place. `text.create(folder, prefix)` makes the file; `last_error()` is the
// system's error after a failed create; `may_write(path)` says whether a file opens for writing.
template <typename Temporary, typename LastError, typename MayWrite>
bool create_text_file(Temporary& text, const std::string& output, bool output_exists,
                      const std::string& folder, const char* beside_prefix,
                      const std::string& temporary_folder, LastError last_error,
                      MayWrite may_write) {
    if (text.create(folder, beside_prefix)) {
        return true;
    }
    const auto why = static_cast<std::uint32_t>(last_error());
    if (!output_exists || !may_write(output)) {
        throw GenerationFailure{GenerationStep::create_temporary, folder, why};
    }
    if (!text.create(temporary_folder, temporary_prefix.data())) {
        throw GenerationFailure{GenerationStep::create_temporary, temporary_folder,
                                static_cast<std::uint32_t>(last_error())};
    }
    return false;
}

// Writes the new text over the output from its start, keeping a way back: the output's old
// bytes go to the backup first (and, where the platform keeps a journal, `backup.complete()`
// then gives it its name) and are put back if the rewrite fails part-way. Should even
// that fail, the backup holds the only copy of them: it is kept, and the failure names it.
// `copy_over(from, from_path, to, to_path)` is the platform's whole-file copy, which throws a
// GenerationFailure; `backup` is the platform's temporary file (path() and keep()).
template <typename File, typename Backup, typename CopyOver>
void rewrite_with_way_back(File output, const std::string& output_path, File text,
                           const std::string& text_path, File backup_file, Backup& backup,
                           CopyOver copy_over) {
    try {
        copy_over(output, output_path, backup_file, backup.path());
    } catch (GenerationFailure& failure) {
        // Reading the output is named as such; anything else failed on the kept copy.
        if (failure.step != GenerationStep::read_copy) {
            failure.step = GenerationStep::keep_old;
        }
        throw;
    }
    // A backup that is a rollback journal becomes one only now that it is complete.
    if constexpr (requires { backup.complete(); }) {
        backup.complete();
    }
    try {
        copy_over(text, text_path, output, output_path);
    } catch (const GenerationFailure&) {
        try {
            copy_over(backup_file, backup.path(), output, output_path);
        } catch (const GenerationFailure& failure) {
            const std::string kept = backup.path();
            backup.keep();
            throw GenerationFailure{GenerationStep::restore, kept, failure.system_error};
        }
        throw;
    }
}

} // namespace kelpa

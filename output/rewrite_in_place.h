// The way back of a rewrite in place, the same on every platform.
#pragma once

#include "output/generation_failure.h"

#include <string>

namespace kelpa {

// Writes the new text over the output from its start, keeping a way back: the output's old
// bytes go to the backup first and are put back if the rewrite fails part-way. Should even
// that fail, the backup holds the only copy of them: it is kept, and the failure names it.
// `copy_over(from, from_path, to, to_path)` is the platform's whole-file copy, which throws a
// GenerationFailure; `backup` is the platform's temporary file (path() and keep()).
template <typename File, typename Backup, typename CopyOver>
void rewrite_with_way_back(File output, const std::string& output_path, File text,
                           const std::string& text_path, File backup_file, Backup& backup,
                           CopyOver copy_over) {
    copy_over(output, output_path, backup_file, backup.path());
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

// The files of the generation: the template it reads and the output it writes, in the order
// output_file.cpp gives for every platform over system.h. Every failure throws a
// GenerationFailure that names its step.
#pragma once

#include "output/generation_failure.h"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace kelpa {

// The template, held open without sharing for as long as this object lives. Opening it fails
// when `output_path` names this very file, in any spelling or through any link. The paths are
// the settings' (path_from_setting).
class TemplateFile {
public:
    TemplateFile(const std::filesystem::path& path, const std::filesystem::path& output_path);
    TemplateFile(const TemplateFile&) = delete;
    TemplateFile& operator=(const TemplateFile&) = delete;
    ~TemplateFile();

    // Bytes read into `buffer`; 0 at the end.
    std::size_t read(char* buffer, std::size_t size);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The output as the generation writes it. Nothing happens to the output before commit(), and
// an existing output is either replaced in one step or rewritten in place from a complete
// temporary file, with its old bytes kept in a journal until the rewrite is done; on any
// failure the output is as it was and every temporary file is gone.
//
// Replaced: the text goes to a temporary file beside the output, which takes the output's place
// with its permissions (and owner, where the system lets us keep it). Rewritten in place when
// the temporary file cannot be made beside the output, when the output has other hard links or
// when its protections cannot all be kept: the text waits in the system's temporary folder.
class OutputFile {
public:
    // Locks an existing output against other runs before anything else can fail, and rolls
    // back what an earlier run's interrupted rewrite in place left, from its journal. Whatever
    // else keeps the output from being written fails prepare() instead, so that the template's
    // own failures are told first.
    explicit OutputFile(const std::filesystem::path& path);
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    // The file that is written, as the system finally names it: through any link, without
    // what the system drops from a name.
    const std::string& name() const;

    // Makes the output's missing folders (as system.h's OutputFolders says where), checks that
    // the output may be written and makes the temporary file. The folders made go again unless
    // commit() succeeds.
    void prepare();
    void write(std::string_view bytes);
    // Flushes the temporary file to the disk and puts it in the output's place.
    void commit();

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace kelpa

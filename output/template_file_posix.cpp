// The POSIX template file, and the settings' paths in POSIX spelling.
#include "output/files.h"

#include "output/files_posix.h"

#include <algorithm>
#include <fcntl.h>
#include <unistd.h>

namespace kelpa {

std::string native_path(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

struct TemplateFile::State {
    FileDescriptor fd;
    std::string path;
};

TemplateFile::TemplateFile(const std::string& path, const std::string& output_path)
    : state_(std::make_unique<State>()) {
    state_->path = path;
    state_->fd = FileDescriptor{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    struct stat mine {};
    if (!state_->fd || ::fstat(state_->fd.get(), &mine) != 0) {
        fail(GenerationStep::open_template, path);
    }
    if (S_ISDIR(mine.st_mode)) {
        fail(GenerationStep::open_template, path, EISDIR);
    }
    // stat() follows links, so a link to the template counts as the template.
    struct stat theirs {};
    if (::stat(output_path.c_str(), &theirs) == 0 && same_file(mine, theirs)) {
        // The template is held open: the output is busy, as Windows says of such a file.
        fail(GenerationStep::same_file, output_path, EBUSY);
    }
}

TemplateFile::~TemplateFile() = default;

std::size_t TemplateFile::read(char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t got = ::read(state_->fd.get(), buffer, size);
        if (got >= 0) {
            return static_cast<std::size_t>(got);
        }
        if (errno != EINTR) {
            fail(GenerationStep::read_template, state_->path);
        }
    }
}

} // namespace kelpa

// The POSIX template file.
#include "output/files.h"

#include "output/files_posix.h"

#include <fcntl.h>
#include <unistd.h>

namespace kelpa {

struct TemplateFile::State {
    FileDescriptor fd;
    std::string path;
};

TemplateFile::TemplateFile(const std::filesystem::path& template_path,
                           const std::filesystem::path& output_path)
    : state_(std::make_unique<State>()) {
    state_->path = failure_path(template_path);
    state_->fd = FileDescriptor{::open(template_path.c_str(), O_RDONLY | O_CLOEXEC)};
    struct stat mine {};
    if (!state_->fd || ::fstat(state_->fd.get(), &mine) != 0) {
        fail(GenerationStep::open_template, state_->path);
    }
    if (S_ISDIR(mine.st_mode)) {
        fail(GenerationStep::open_template, state_->path, EISDIR);
    }
    // stat() follows links, so a link to the template counts as the template.
    struct stat theirs {};
    if (::stat(output_path.c_str(), &theirs) == 0 && same_file(mine, theirs)) {
        // The template is held open: the output is busy, as Windows says of such a file.
        fail(GenerationStep::same_file, failure_path(output_path), EBUSY);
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

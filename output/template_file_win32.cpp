// The Windows template file, held without sharing.
#include "output/files.h"

#include "output/files_win32.h"

namespace kelpa {

struct TemplateFile::State {
    Handle file;
    std::string path;
};

namespace {

// A handle that asks for no access at all, which the system grants whatever sharing other
// handles allow: enough to tell which file a name leads to.
HANDLE open_for_identity(const std::filesystem::path& path) {
    return CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// The file's identity; nothing when it cannot be opened or told.
std::optional<FileIdentity> identity_at(const std::filesystem::path& path) {
    const Handle file{open_for_identity(path)};
    return file ? identity_of(file.get()) : std::nullopt;
}

} // namespace

TemplateFile::TemplateFile(const std::filesystem::path& template_path,
                           const std::filesystem::path& output_path)
    : state_(std::make_unique<State>()) {
    state_->path = failure_path(template_path);
    // The output, claimed first, is held open by this run: an output that is the template
    // would keep the template from opening without sharing, so that case is told first.
    const auto template_identity = identity_at(template_path);
    const auto output_identity = identity_at(output_path);
    if (template_identity && output_identity && *template_identity == *output_identity) {
        fail(GenerationStep::same_file, failure_path(output_path), ERROR_SHARING_VIOLATION);
    }
    state_->file =
        Handle{CreateFileW(template_path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr)};
    if (!state_->file) {
        fail(GenerationStep::open_template, state_->path);
    }
    const std::optional<FileIdentity> mine = identity_of(state_->file.get());
    const Handle other{open_for_identity(output_path)};
    // When the files cannot be told apart, they count as the same: that fails safely.
    const auto theirs = other ? identity_of(other.get()) : std::nullopt;
    const bool same = !mine || (other && (!theirs || *theirs == *mine));
    if (same) {
        // What creating the output would meet: the template is held without sharing.
        fail(GenerationStep::same_file, failure_path(output_path), ERROR_SHARING_VIOLATION);
    }
}

TemplateFile::~TemplateFile() = default;

std::size_t TemplateFile::read(char* buffer, std::size_t size) {
    DWORD got = 0;
    if (!ReadFile(state_->file.get(), buffer, static_cast<DWORD>(size), &got, nullptr)) {
        fail(GenerationStep::read_template, state_->path);
    }
    return got;
}

} // namespace kelpa

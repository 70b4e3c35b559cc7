#include "output/output_folder.h"

namespace kelpa {

// The Windows program sits in its client's own folder: it makes no folder.
OutputFolder::OutputFolder(const std::filesystem::path&) {}

OutputFolder::~OutputFolder() = default;

void OutputFolder::keep() {}

} // namespace kelpa

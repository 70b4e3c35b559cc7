#include "app/process.h"

namespace kelpa {

void prepare_process() {}

} // namespace kelpa

// Where the user's state folder may be, which holds the rollback journals and the locks: the
// kept copies of outputs' old bytes during a rewrite in place, which stay until the output is
// whole again, so that a run that finds one for its output puts the old bytes back first.
#pragma once

#include "output/journal_record.h"

#include <string>
#include <vector>

namespace kelpa {

// Where the user's state folder may be, the preferred first; the first that is the user's
// own holds the journals and locks. On Linux: "$XDG_STATE_HOME/kelpa" (an absolute value
// only), "<home>/.local/state/kelpa", and last a folder of the user's own in the system's
// temporary folder, "kelpa-journals-<user id>", for when neither is usable. Empty or null
// arguments count as unset.
std::vector<std::string> journal_folders(const char* state_home, const char* home,
                                         const std::string& temporary_folder, unsigned user_id);

} // namespace kelpa

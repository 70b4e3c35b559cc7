// Where the kept copy of an output's old bytes lives during a rewrite in place, and its name.
// The copy is a rollback journal: it stays until the output is whole again, so a run that
// finds one for its output (left by a run that ended part-way) puts the old bytes back first.
#pragma once

#include "output/journal_record.h"

#include <string>
#include <string_view>
#include <vector>

namespace kelpa {

// Where the user's state folder may be, the preferred first; the first that is the user's
// own holds the journals and locks. On Linux: "$XDG_STATE_HOME/kelpa" (an absolute value
// only), "<home>/.local/state/kelpa", and last a folder of the user's own in the system's
// temporary folder, "kelpa-journals-<user id>", for when neither is usable. Empty or null
// arguments count as unset.
std::vector<std::string> journal_folders(const char* state_home, const char* home,
                                         const std::string& temporary_folder, unsigned user_id);

// The name of the lock file that runs of one user on one output take, from its identity.
std::string lock_file_name(const FileIdentity& output);

// The journal's file name for an output. `output_key` is the output's path in the one spelling
// that names it (absolute, links resolved; upper-cased where names ignore case): the name holds
// a 64-bit hash of it, so two outputs never share a journal, and then the output's own file
// name, reduced to safe characters, so that a person can tell whose journal it is.
std::string journal_file_name(std::string_view output_key, std::string_view output_file_name);

// Whether a file name is a journal's. Nothing but a rollback or the completed rewrite that
// made it removes a journal.
bool is_journal_name(std::string_view file_name);

} // namespace kelpa

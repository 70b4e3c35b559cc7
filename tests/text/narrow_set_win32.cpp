#include "tests/text/narrow_set.h"

#include <windows.h>

namespace kelpa::test {

// A program cannot change the ANSI code page: only the one in force can be tested.
NarrowSet::NarrowSet(const std::string& name) {
    const std::string current = "CP" + std::to_string(GetACP());
    if (name != current) {
        why_not_ = "the ANSI code page here is " + current + ", not " + name;
    }
}

NarrowSet::~NarrowSet() = default;

} // namespace kelpa::test

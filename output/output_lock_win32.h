// Where on Windows a run locks its output: one byte far past any settings file's end, locked
// exclusively with LockFileEx. A byte-range lock on Windows stops others' reads and writes of
// that range only, so the run's own handles still read and write the text, and a lock on
// that byte says nothing but "a run holds this output".
#pragma once

#include <cstdint>

namespace kelpa {

inline constexpr std::uint64_t output_lock_offset = std::uint64_t{1} << 62;

} // namespace kelpa

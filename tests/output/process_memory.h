// The most memory this process has held, as the system tells it, for the tests that bound what
// the settings reader keeps.
#pragma once

namespace kelpa::test {

// The peak of this process's resident memory in KiB, started again from now first when `reset`;
// 0 where the system cannot tell it or cannot start it again.
long peak_memory_kib(bool reset);

} // namespace kelpa::test

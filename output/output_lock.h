// One writer at a time: a run holds its output locked from before it reads the old output
// until the new text is in place. A second run waits a little for the first, then fails with
// the cause GenerationStep::output_in_use; it never writes over the first.
#pragma once

namespace kelpa {

// The second run's wait, in tries one poll apart: about three seconds in all.
inline constexpr int output_lock_tries = 60;
inline constexpr int output_lock_poll_milliseconds = 50;

// Calls `try_lock()` until it succeeds, `sleep(milliseconds)` between tries; false when the
// wait is over without the lock.
template <typename TryLock, typename Sleep> bool lock_within_wait(TryLock try_lock, Sleep sleep) {
    for (int tries = 1;; ++tries) {
        if (try_lock()) {
            return true;
        }
        if (tries == output_lock_tries) {
            return false;
        }
        sleep(output_lock_poll_milliseconds);
    }
}

} // namespace kelpa

#include "app/process.h"

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace kelpa {

void prepare_process() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) == -1) {
            // open() gives the lowest free number, which is this one.
            ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        }
    }
    std::signal(SIGPIPE, SIG_IGN);
}

} // namespace kelpa

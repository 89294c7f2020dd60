#include "conversion/standard_streams.h"

#include <cerrno>
#include <fcntl.h>

namespace hamconv {

void openClosedStandardStreams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            // open() takes the lowest free descriptor: this one, the lower ones being open by now.
            (void)::open("/dev/null", O_RDWR);
        }
    }
}

}  // namespace hamconv

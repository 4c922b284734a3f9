// Image lock: flock on the image's own descriptor, so closing it (card removed, process ended,
// however it ended) always releases the lock.
#include "files/image_lock.h"

#include <sys/file.h>

#include <cerrno>
#include <cstring>

namespace sim {

bool image_lock(int fd, const std::string &path, std::string *error) {
    int r;
    do {
        r = flock(fd, LOCK_EX | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    if (r == 0) {
        return true;
    }
    if (error != nullptr) {
        *error = errno == EWOULDBLOCK
                     ? "card image " + path + " is in use by another simulator or program (it holds a lock)"
                     : "cannot lock card image " + path + ": " + std::strerror(errno);
    }
    return false;
}

}  // namespace sim

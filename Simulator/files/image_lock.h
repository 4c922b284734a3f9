// The exclusive lock on a card image while a simulator has it (flock, advisory): a second
// simulator, or --format, on an image in use is refused instead of writing under the first.
#ifndef SIM_FILES_IMAGE_LOCK_H
#define SIM_FILES_IMAGE_LOCK_H

#include <string>

namespace sim {

// Takes the lock on fd, an open descriptor of the image at path, without waiting. It lasts until
// fd is closed. False with a one-line reason naming path when another open file holds it.
bool image_lock(int fd, const std::string &path, std::string *error);

}  // namespace sim

#endif

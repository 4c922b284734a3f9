// Small state files written so that a failed or interrupted save never leaves a fragment: the new
// contents go to a temporary file in the same folder, are flushed to the disk and renamed over the
// old file, which stays as it was until then.
#ifndef SIM_FILES_ATOMIC_FILE_H
#define SIM_FILES_ATOMIC_FILE_H

#include <string>

namespace sim {

// Replaces the file at path by text. False with a one-line reason (the old file is then intact).
bool file_replace(const std::string &path, const std::string &text, std::string *error);
// True when the folder path would be written into exists; else false with a reason.
bool file_folder_exists(const std::string &path, std::string *error);

}  // namespace sim

#endif

// Atomic replacement of a small file: mkstemp beside it, write, fsync, rename, fsync the folder.
#include "files/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace sim {

namespace {

// Replaces a file's contents so that path names either the old text or the complete new one.
// folder_of gives the folder both to the existence check and to file_replace, which puts its
// temporary file there because rename cannot cross file systems. A path without a slash yields
// ".", and "/x" yields "/". Failures leave their cause in errno, which the fail lambda turns into
// the message.
std::string folder_of(const std::string &path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Loops because write may accept only part of the text; off marks how much has gone. Empty text
// succeeds without a call.
bool write_all(int fd, const std::string &text) {
    std::size_t off = 0;
    while (off < text.size()) {
        ssize_t w = write(fd, text.data() + off, text.size() - off);
        if (w < 0 && errno == EINTR) {
            continue;
        }
        if (w <= 0) {
            // A write of 0 bytes sets no errno, so EIO is supplied for the caller's message.
            if (w == 0) {
                errno = EIO;
            }
            return false;
        }
        off += static_cast<std::size_t>(w);
    }
    return true;
}

}  // namespace

bool file_folder_exists(const std::string &path, std::string *error) {
    std::string folder = folder_of(path);
    struct stat sb;
    if (stat(folder.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode)) {
        return true;
    }
    if (error != nullptr) {
        *error = "folder " + folder + " does not exist";
    }
    return false;
}

bool file_replace(const std::string &path, const std::string &text, std::string *error) {
    std::string folder = folder_of(path);
    // For "a/b.txt" the base is "b.txt" and the template "a/.b.txt.XXXXXX".
    std::string base = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    std::string tmpl = folder + "/." + base + ".XXXXXX";
    // mkstemp overwrites the X's in place, so it needs a writable, terminated copy; rename and
    // unlink later use the name it chose.
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    auto fail = [&](const char *what) {
        if (error != nullptr) {
            *error = std::string("not saved: ") + what + " (" + std::strerror(errno) + "); the old file is kept";
        }
        return false;
    };
    int fd = mkstemp(name.data());
    if (fd < 0) {
        return fail("cannot create a temporary file beside it");
    }
    // The new file keeps the old one's permissions; a first save gets the usual 0644.
    struct stat old;
    fchmod(fd, stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644);
    bool ok = write_all(fd, text) && fsync(fd) == 0;
    // Kept here because close and unlink can change errno before fail reads it.
    int saved = errno;
    // close can report a late write error; it counts only if nothing failed earlier, so the first
    // cause is the one reported.
    if (close(fd) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    if (!ok) {
        unlink(name.data());
        errno = saved;
        return fail("cannot write the new contents");
    }
    if (rename(name.data(), path.c_str()) != 0) {
        saved = errno;
        unlink(name.data());
        errno = saved;
        return fail("cannot rename the new file over the old");
    }
    // The rename itself reaches the disk with the folder.
    int dfd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The new contents already stand at path, so the outcome of this step does not change the
    // result.
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return true;
}

}  // namespace sim

// pnOutputFile: output through a temporary file renamed into place, and the
// table that removes unfinished temporaries when the process is stopped.

#include "output_file.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "error.h"

namespace {

// Temporaries not yet renamed, readable from a signal handler: a slot is
// Free, being Filled by its owner, or Active with a complete path.
enum SlotState { Free, Filling, Active };
struct Slot {
    std::atomic<int> state{Free};
    char path[PATH_MAX];
};
Slot slots[16];
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads slot states");

void removeTemporaries() {
    for (Slot& slot : slots)
        if (slot.state.load() == Active) unlink(slot.path);
}

const int stopSignals[] = {SIGHUP, SIGINT, SIGTERM};
struct sigaction previousActions[3];

void removeTemporariesAndStop(int signal) {
    int savedErrno = errno;
    removeTemporaries();
    // The signal is blocked while this handler runs: it is delivered again,
    // with the action it had before, once the handler returns.
    for (int k = 0; k < 3; ++k)
        if (stopSignals[k] == signal) sigaction(signal, &previousActions[k], nullptr);
    raise(signal);
    errno = savedErrno;
}

// Holds off the stop signals while it lives, so that a change to the table
// and the change on disk it stands for are seen together.
class StopSignalsHeld {
public:
    StopSignalsHeld() {
        sigset_t stops;
        sigemptyset(&stops);
        for (int signal : stopSignals) sigaddset(&stops, signal);
        pthread_sigmask(SIG_BLOCK, &stops, &previous_);
    }
    ~StopSignalsHeld() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    StopSignalsHeld(const StopSignalsHeld&) = delete;
    StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;

private:
    sigset_t previous_;
};

void installRemoval() {
    static std::once_flag once;
    std::call_once(once, [] {
        std::atexit(removeTemporaries);
        for (int k = 0; k < 3; ++k) {
            sigaction(stopSignals[k], nullptr, &previousActions[k]);
            // An ignored signal (nohup, a background job) stays ignored.
            if (previousActions[k].sa_handler == SIG_IGN) continue;
            struct sigaction action {};
            action.sa_handler = removeTemporariesAndStop;
            sigemptyset(&action.sa_mask);
            sigaction(stopSignals[k], &action, nullptr);
        }
    });
}

// Claims a slot and creates the temporary from `pattern` (ending in XXXXXX)
// in it; returns the slot, or -1 with errno set.
int createTemporary(const std::string& pattern, int& descriptor) {
    if (pattern.size() >= PATH_MAX) {
        errno = ENAMETOOLONG;
        return -1;
    }
    installRemoval();
    for (int k = 0; k < static_cast<int>(std::size(slots)); ++k) {
        int expected = Free;
        if (!slots[k].state.compare_exchange_strong(expected, Filling)) continue;
        std::memcpy(slots[k].path, pattern.c_str(), pattern.size() + 1);
        int error;
        {
            // The new file's name is in the table before a signal looks.
            StopSignalsHeld held;
            descriptor = mkostemp(slots[k].path, O_CLOEXEC);
            error = errno;
            slots[k].state.store(descriptor >= 0 ? Active : Free);
        }
        errno = error;
        return descriptor >= 0 ? k : -1;
    }
    errno = EMFILE;
    return -1;
}

// A stream on `descriptor` that writes in large blocks, or nullptr with the
// descriptor closed.
std::FILE* streamOn(int descriptor) {
    std::FILE* stream = fdopen(descriptor, "w");
    if (!stream) {
        close(descriptor);
        return nullptr;
    }
    std::setvbuf(stream, nullptr, _IOFBF, 1 << 16);
    return stream;
}

std::string directoryOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

pnOutputFile::pnOutputFile(const std::string& path) : path_(path), target_(path) {
    struct stat info;
    bool exists = true;
    for (int links = 0;; ++links) {
        if (lstat(target_.c_str(), &info) != 0) {
            if (errno != ENOENT) fail(std::strerror(errno));
            exists = false;
            break;
        }
        if (!S_ISLNK(info.st_mode)) break;
        if (links == 40) fail(std::strerror(ELOOP));
        std::vector<char> link(PATH_MAX);
        ssize_t length = readlink(target_.c_str(), link.data(), link.size());
        if (length < 0) fail(std::strerror(errno));
        if (length == static_cast<ssize_t>(link.size())) fail(std::strerror(ENAMETOOLONG));
        std::string destination(link.data(), static_cast<size_t>(length));
        target_ = destination[0] == '/' ? destination : directoryOf(target_) + destination;
    }
    if (exists && S_ISDIR(info.st_mode)) fail("it is a directory");
    if (exists && S_ISSOCK(info.st_mode)) fail("it is a socket");

    if (exists && !S_ISREG(info.st_mode)) {
        // A FIFO or a device: the reader or the device takes the data as
        // they come, as the shell's redirection gives them.
        int descriptor = open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (descriptor < 0) fail(std::strerror(errno));
        stream_ = streamOn(descriptor);
        if (!stream_) fail(std::strerror(ENOMEM));
        return;
    }

    if (target_.empty() || target_.back() == '/') fail(std::strerror(EISDIR));
    if (exists) {
        mode_ = info.st_mode & 07777;
        keepOwner_ = true;
        owner_ = info.st_uid;
        group_ = info.st_gid;
    } else {
        mode_t mask = umask(0);
        umask(mask);
        mode_ = 0666 & ~mask;
    }
    const std::string directory = directoryOf(target_);
    // Short enough for the longest file name even with the suffix.
    const std::string name = target_.substr(directory.size()).substr(0, 200);
    int descriptor = -1;
    slot_ = createTemporary(directory + "." + name + ".XXXXXX", descriptor);
    if (slot_ < 0)
        fail("cannot create a file in '" + (directory.empty() ? std::string(".") : directory) +
             "': " + std::strerror(errno));
    temporary_ = slots[slot_].path;
    stream_ = streamOn(descriptor);
    if (!stream_) {
        discard();
        fail(std::strerror(ENOMEM));
    }
}

pnOutputFile::~pnOutputFile() {
    if (stream_) std::fclose(stream_);
    discard();
}

void pnOutputFile::commit() {
    std::FILE* stream = stream_;
    stream_ = nullptr;
    bool flushed = std::fflush(stream) == 0 && !std::ferror(stream);
    int error = flushed ? 0 : errno;
    const int descriptor = fileno(stream);
    if (flushed && !temporary_.empty()) {
        // Where keeping the owner is not permitted, the file becomes this user's.
        if (keepOwner_) (void)!fchown(descriptor, owner_, group_);
        flushed = fchmod(descriptor, mode_) == 0 && fsync(descriptor) == 0;
        if (!flushed) error = errno;
    }
    if (std::fclose(stream) != 0 && flushed) {
        flushed = false;
        error = errno;
    }
    if (!flushed) {
        discard();
        fail(std::strerror(error ? error : EIO));
    }
    if (temporary_.empty()) return;

    bool renamed;
    {
        // The rename and the slot's release go together, so that a signal
        // never removes a temporary name that is now the file.
        StopSignalsHeld held;
        renamed = std::rename(temporary_.c_str(), target_.c_str()) == 0;
        error = errno;
        if (renamed) {
            slots[slot_].state.store(Free);
            slot_ = -1;
            temporary_.clear();
        }
    }
    if (!renamed) {
        discard();
        fail(std::string("cannot replace it: ") + std::strerror(error));
    }
}

void pnOutputFile::fail(const std::string& reason) const {
    throw pnError("cannot write '" + path_ + "': " + reason);
}

void pnOutputFile::discard() {
    if (slot_ < 0) return;
    unlink(temporary_.c_str());
    slots[slot_].state.store(Free);
    slot_ = -1;
    temporary_.clear();
}

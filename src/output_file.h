#ifndef KALVEX_OUTPUT_FILE_H
#define KALVEX_OUTPUT_FILE_H

// A file the user names for output, written so that it ends either whole or
// as it was.

#include <cstdio>
#include <string>

// A regular file (or a new one) is written to a uniquely named temporary
// file beside it and renamed over it by commit(), after the data are flushed
// and synced; the old file's mode (and owner, where allowed) is kept, a new
// one gets 0666 less the umask. A symbolic link is followed: its target is
// replaced, the link stays. A FIFO or a device is written in place; a
// directory or a socket is refused. The temporary file is removed when the
// object goes without commit(), at exit() and on SIGHUP, SIGINT and SIGTERM.
//
// Failures throw pnError (status 1) whose message names the file and the
// reason ("cannot write 'out.xml': No space left on device"), with neither
// the program's name nor a newline.
class pnOutputFile {
public:
    explicit pnOutputFile(const std::string& path);
    ~pnOutputFile();
    pnOutputFile(const pnOutputFile&) = delete;
    pnOutputFile& operator=(const pnOutputFile&) = delete;

    // Where to write the contents; stays owned by this object.
    std::FILE* stream() { return stream_; }
    // Makes the written contents the file's. Once only.
    void commit();

private:
    [[noreturn]] void fail(const std::string& reason) const;
    void discard();

    std::string path_;       // as the user gave it, for messages
    std::string target_;     // path_ with symbolic links followed
    std::string temporary_;  // empty when written in place
    int slot_ = -1;          // the temporary's entry in the removal table
    unsigned mode_ = 0;      // permission bits the file ends with
    bool keepOwner_ = false;
    unsigned owner_ = 0, group_ = 0;
    std::FILE* stream_ = nullptr;
};

#endif

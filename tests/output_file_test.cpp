// pnOutputFile on a temporary directory: what each kind of path ends as,
// and that no temporary file outlives a failure, an exit or a signal.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <thread>

#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include "error.h"
#include "output_file.h"

namespace {

// Each test has a fresh directory, so names() can be compared with the full list of files
// expected, and a leftover temporary shows up whatever it is called.
class OutputFile : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = testing::TempDir() + "kalvex-output-XXXXXX";
        // mkdtemp overwrites the X's in place, so it needs the string's own writable buffer.
        ASSERT_TRUE(mkdtemp(&pattern[0]));
        directory = pattern + "/";
    }
    void TearDown() override { ASSERT_EQ(std::system(("rm -rf '" + directory + "'").c_str()), 0); }

    std::string at(const std::string& name) const { return directory + name; }

    std::set<std::string> names() const {
        std::set<std::string> result;
        DIR* listing = opendir(directory.c_str());
        while (dirent* entry = readdir(listing))
            if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..") result.insert(entry->d_name);
        closedir(listing);
        return result;
    }

    // Reads to end of file, which on a FIFO comes when the writer closes it. A file that cannot be
    // opened reads as an empty string.
    static std::string contents(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // Takes a file through its full life. Without commit() the text would be dropped when the
    // object is destroyed, as UnfinishedFileLeavesTheOldOne shows.
    static void write(const std::string& path, const std::string& text) {
        pnOutputFile file(path);
        std::fputs(text.c_str(), file.stream());
        file.commit();
    }

    std::string directory;
};

// lstat does not follow links, so a link is reported as a link and not as its target. A missing
// path gives 0, which matches none of the file types tested for.
mode_t modeOf(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0 ? info.st_mode : 0;
}

TEST_F(OutputFile, NewFileGetsTheUsualMode) {
    // The mask makes the expected mode definite: 0666 without the bits of 027 is 0640. It belongs
    // to the whole process, so it is put back before the checks.
    mode_t mask = umask(027);
    write(at("new.xml"), "document\n");
    umask(mask);
    EXPECT_EQ(contents(at("new.xml")), "document\n");
    EXPECT_EQ(modeOf(at("new.xml")) & 07777, 0640u);
    EXPECT_EQ(names(), (std::set<std::string>{"new.xml"}));
}

TEST_F(OutputFile, ReplacedFileKeepsItsMode) {
    std::ofstream(at("private.xml")) << "old";
    chmod(at("private.xml").c_str(), 0600);
    write(at("private.xml"), "new");
    EXPECT_EQ(contents(at("private.xml")), "new");
    EXPECT_EQ(modeOf(at("private.xml")) & 07777, 0600u);
    EXPECT_EQ(names(), (std::set<std::string>{"private.xml"}));
}

TEST_F(OutputFile, LeavesOtherFilesAlone) {
    std::ofstream(at("out.xml.partial")) << "someone else's";
    write(at("out.xml"), "new");
    EXPECT_EQ(contents(at("out.xml.partial")), "someone else's");
    EXPECT_EQ(names(), (std::set<std::string>{"out.xml", "out.xml.partial"}));
}

TEST_F(OutputFile, SymbolicLinksAreFollowed) {
    std::ofstream(at("target.xml")) << "old";
    // Relative targets are resolved from the link's own directory, not the working directory. The
    // first write has to pass through two links, and the second has to create the missing target.
    ASSERT_EQ(symlink("target.xml", at("link.xml").c_str()), 0);
    ASSERT_EQ(symlink("link.xml", at("link-to-link.xml").c_str()), 0);
    ASSERT_EQ(symlink("absent.xml", at("dangling.xml").c_str()), 0);
    write(at("link-to-link.xml"), "new");
    write(at("dangling.xml"), "created");
    EXPECT_TRUE(S_ISLNK(modeOf(at("link.xml"))));
    EXPECT_TRUE(S_ISLNK(modeOf(at("link-to-link.xml"))));
    EXPECT_TRUE(S_ISLNK(modeOf(at("dangling.xml"))));
    EXPECT_EQ(contents(at("target.xml")), "new");
    EXPECT_EQ(contents(at("absent.xml")), "created");
    // Three links, the old target and the newly created one, with no temporary besides.
    EXPECT_EQ(names().size(), 5u);
}

TEST_F(OutputFile, FifoIsWrittenInPlace) {
    ASSERT_EQ(mkfifo(at("pipe").c_str(), 0600), 0);
    std::string received;
    // Opening a FIFO blocks until its other end is opened too, so the reader needs its own thread.
    // The join must come before `received` is examined.
    std::thread reader([&] { received = contents(at("pipe")); });
    write(at("pipe"), "through the pipe");
    reader.join();
    EXPECT_EQ(received, "through the pipe");
    EXPECT_TRUE(S_ISFIFO(modeOf(at("pipe"))));
    EXPECT_EQ(names(), (std::set<std::string>{"pipe"}));
}

// Copies of /dev/null and /dev/full in the test's directory, so that a fault
// can never replace a real device.
TEST_F(OutputFile, DevicesAreWrittenInPlace) {
    if (mknod(at("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0 ||
        mknod(at("full").c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0)
        GTEST_SKIP() << "making a device needs root";
    write(at("null"), "discarded");
    pnOutputFile file(at("full"));
    std::fputs("nowhere", file.stream());
    // Writes to this device fail for lack of space, and the error has to surface from commit()
    // rather than be lost when the stream is closed.
    try {
        file.commit();
        FAIL() << "no error";
    } catch (const pnError& error) {
        EXPECT_EQ(error.what(), "cannot write '" + at("full") + "': No space left on device");
    }
    EXPECT_TRUE(S_ISCHR(modeOf(at("null"))));
    EXPECT_TRUE(S_ISCHR(modeOf(at("full"))));
    EXPECT_EQ(names(), (std::set<std::string>{"full", "null"}));
}

TEST_F(OutputFile, RefusesWhatIsNoFile) {
    ASSERT_EQ(mkdir(at("folder").c_str(), 0755), 0);
    int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", at("socket").c_str());
    // bind creates the socket's entry in the directory. Closing the descriptor later does not
    // remove it, so it is still among the names at the end.
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    struct Case {
        std::string path, message;
    } cases[] = {
        {at("folder"), "it is a directory"},
        {at("socket"), "it is a socket"},
        {at("absent/out.xml"), "cannot create a file in '" + at("absent/") + "': No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        try {
            // The constructor itself must throw, before anything is written, and leave no new name
            // behind.
            pnOutputFile file(c.path);
            FAIL() << "no error";
        } catch (const pnError& error) {
            EXPECT_EQ(error.what(), "cannot write '" + c.path + "': " + c.message);
            EXPECT_EQ(error.status, 1);
        }
    }
    close(listener);
    EXPECT_EQ(names(), (std::set<std::string>{"folder", "socket"}));
    EXPECT_TRUE(S_ISDIR(modeOf(at("folder"))));
}

TEST_F(OutputFile, UnfinishedFileLeavesTheOldOne) {
    std::ofstream(at("out.xml")) << "old";
    {
        pnOutputFile file(at("out.xml"));
        std::fputs("half of a docu", file.stream());
        // While the file is open the second name is its temporary. Leaving the block without
        // commit() must remove it and keep the old text.
        EXPECT_EQ(names().size(), 2u);
    }
    EXPECT_EQ(contents(at("out.xml")), "old");
    EXPECT_EQ(names(), (std::set<std::string>{"out.xml"}));
}

// A process stopped while writing: its temporary file goes with it.
TEST_F(OutputFile, StoppedProcessLeavesNothing) {
    std::ofstream(at("out.xml")) << "old";
    auto writeThen = [&](const std::function<void()>& stop) {
        pnOutputFile file(at("out.xml"));
        // 100000 copies of 16 bytes make 1.6 MB, and the flush pushes out what is still buffered,
        // so the stop comes with a large temporary on disk.
        for (int k = 0; k < 100000; ++k) std::fputs("a long document ", file.stream());
        std::fflush(file.stream());
        if (names().size() != 2) std::_Exit(3);  // no temporary to remove
        stop();
    };
    // EXPECT_EXIT runs the statement in a child process, which must really die of the signal:
    // cleaning up and then exiting normally would fail. The directory is shared, so the parent can
    // check below what the child left.
    EXPECT_EXIT(writeThen([] { raise(SIGTERM); }), testing::KilledBySignal(SIGTERM), "");
    EXPECT_EXIT(writeThen([] { raise(SIGINT); }), testing::KilledBySignal(SIGINT), "");
    // std::exit does not unwind the stack, so the destructor of `file` never runs and the
    // temporary has to be removed in another way.
    EXPECT_EXIT(writeThen([] { std::exit(4); }), testing::ExitedWithCode(4), "");
    EXPECT_EQ(contents(at("out.xml")), "old");
    EXPECT_EQ(names(), (std::set<std::string>{"out.xml"}));
}

}  // namespace

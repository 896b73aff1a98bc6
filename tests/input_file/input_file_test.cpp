/*
 * Tests read_regular and open_regular, which read or open a path only when it leads to a regular
 * file no larger than a byte bound. Each test works on files made in a fresh temporary folder.
 * Each case gives the Problem it expects and then either the exact bytes or the exact reason text;
 * every case also checks that the other one is empty. Reads run on their own thread with a 10 s
 * limit, so a FIFO or device that would block fails the test instead of hanging it. OpenFile is
 * checked for its size, for a descriptor that can be read, and for handing that descriptor on when
 * it is moved.
 */
#include "input_file/input_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

namespace {

namespace fs = std::filesystem;
using platform::input_file::Contents;
using platform::input_file::Problem;
using platform::input_file::read_regular;

class InputFile : public ::testing::Test {
protected:
    // mkdtemp fills in the XXXXXX of pattern in place, so pattern holds the created folder's name
    // afterwards; a null return stops the test before any file is written.
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "pf-input-file-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
    }
    void TearDown() override { fs::remove_all(folder); }

    // Binary mode writes the bytes exactly as given; the returned full path is what the cases
    // read.
    std::string write(const std::string& name, const std::string& bytes) {
        const fs::path path = folder / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }

    // Reads on another thread so that a read that blocks fails the test instead of hanging it:
    // after 10 s a writer opens the FIFO (if that is what blocks) to let the read end.
    Contents read_bounded(const std::string& path, std::uint64_t max_bytes) {
        auto reading =
            std::async(std::launch::async, [&] { return read_regular(path, max_bytes); });
        if (reading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << path << ": the read blocked";
            // A read blocked in opening a FIFO is the reader this write-only open pairs with, so
            // the open succeeds without blocking; closing it at once gives the reader end of file.
            const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
                ::close(writer);
        }
        // Waits however long the read still takes, so the thread never outlives the captured path.
        return reading.get();
    }

    fs::path folder;
};

TEST_F(InputFile, OnlyRegularFilesWithinTheBoundAreRead) {
    const std::string regular = write("notes.txt", "line 1\nline 2\n");
    // 64 and 65 bytes sit on either side of the bound of 64 used below: exactly the bound is read,
    // one byte over is too_large.
    const std::string exact = write("exact.txt", std::string(64, 'x'));
    const std::string over = write("over.txt", std::string(65, 'x'));
    const std::string fifo = (folder / "fifo.txt").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Symbolic links are followed: to a regular file it reads, to /dev/zero it is not_regular, and
    // a dangling one fails to open like a missing file.
    fs::create_symlink(regular, folder / "link.txt");
    fs::create_symlink("/dev/zero", folder / "zero.txt");
    fs::create_symlink(folder / "missing.txt", folder / "dangling.txt");
    fs::create_directory(folder / "folder.txt");

    const struct {
        std::string path;
        Problem problem;
        // Holds the contents when problem is none and the reason text otherwise, as the loop below
        // checks.
        std::string reason;  // expected reason, or the expected contents when read
    } cases[] = {
        {regular, Problem::none, "line 1\nline 2\n"},
        {exact, Problem::none, std::string(64, 'x')},
        {(folder / "link.txt").string(), Problem::none, "line 1\nline 2\n"},
        {over, Problem::too_large, "is larger than 64 bytes"},
        {fifo, Problem::not_regular, "is not a regular file"},
        {(folder / "zero.txt").string(), Problem::not_regular, "is not a regular file"},
        {"/dev/zero", Problem::not_regular, "is not a regular file"},
        {(folder / "folder.txt").string(), Problem::not_regular, "is not a regular file"},
        {(folder / "dangling.txt").string(), Problem::cannot_open,
         "cannot be opened (No such file or directory)"},
        {(folder / "missing.txt").string(), Problem::cannot_open,
         "cannot be opened (No such file or directory)"},
    };
    for (const auto& c : cases) {
        const Contents contents = read_bounded(c.path, 64);
        EXPECT_EQ(contents.problem, c.problem) << c.path;
        if (c.problem == Problem::none) {
            EXPECT_EQ(contents.bytes, c.reason) << c.path;
            EXPECT_EQ(contents.reason, "") << c.path;
        } else {
            EXPECT_EQ(contents.reason, c.reason) << c.path;
            EXPECT_EQ(contents.bytes, "") << c.path;
        }
    }
}

// A bound of 1000 on a 1000-byte file opens it, and the last byte at offset 999 can be read
// through fd; a bound of 999 on the same file is too_large.
TEST_F(InputFile, OpenRegularGivesTheSizeAndAnOpenDescriptor) {
    const std::string path = write("image.img", std::string(1000, 'a'));
    platform::input_file::OpenFile file = platform::input_file::open_regular(path, 1000);
    ASSERT_TRUE(file.ok()) << file.reason;
    EXPECT_EQ(file.size, 1000u);
    char byte = 0;
    EXPECT_EQ(::pread(file.fd, &byte, 1, 999), 1);
    EXPECT_EQ(byte, 'a');
    platform::input_file::OpenFile moved = std::move(file);
    // The moved-from file must not close the descriptor it handed on: its state is the point.
    // NOLINTNEXTLINE(bugprone-use-after-move)
    EXPECT_EQ(file.fd, -1);
    EXPECT_GE(moved.fd, 0);
    EXPECT_EQ(platform::input_file::open_regular(path, 999).problem, Problem::too_large);
}

}  // namespace

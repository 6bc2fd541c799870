// The program's own files on Linux: ZOR.INI and a voice file's header. What
// stands under a file's name may be anything (a FIFO, a link to a device, a
// link planted beside it); the keyer must neither hang on it, nor write
// through it, nor leave a half-written settings file behind.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "TempWorkDir.h"
#include "platform/os/RealFiles.h"
#include "platform/os/Sys.h"

namespace zor::test {
namespace {

namespace fs = std::filesystem;
using Result = FileRead::Result;

// The real system, with the flags of every open kept and a write failure on
// demand for the file a save creates.
class WatchedSys : public sys::RealSys {
public:
    std::vector<int> openFlags;
    std::vector<int> createFlags;
    int writeError = 0;
    std::function<void()> beforeOpen;  // what changes between the look at the name and the open

    int Open(const char* path, int flags) override {
        openFlags.push_back(flags);
        if (beforeOpen) beforeOpen();
        return RealSys::Open(path, flags);
    }
    int Create(const char* path, int flags, mode_t mode) override {
        createFlags.push_back(flags);
        return RealSys::Create(path, flags, mode);
    }
    ssize_t Write(int fd, const void* buffer, size_t size) override {
        if (writeError != 0) {
            errno = writeError;
            return -1;
        }
        return RealSys::Write(fd, buffer, size);
    }
};

class RealFilesTest : public ::testing::Test {
protected:
    TempWorkDir dir_{"zor-files"};
    WatchedSys sys_;
    sys::ScopedSys scoped_{sys_};
    RealFiles files_;
};

struct ReadCase {
    const char* name;
    void (*make)(const TempWorkDir&);
    Result result;
    std::string head;
    const char* reason;  // kRefused: why
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class RealFilesRead : public RealFilesTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(RealFilesRead, OnlyARegularFileWithinTheLimitIsRead) {
    const ReadCase& c = GetParam();
    c.make(dir_);
    alarm(20);  // an open that blocks ends the run instead of hanging it
    const FileRead read = files_.Read("F", 4, 1000);
    alarm(0);
    EXPECT_EQ(read.result, c.result);
    EXPECT_EQ(read.head, c.head);
    if (c.result == Result::kRead) {
        EXPECT_EQ(read.size, fs::file_size("F"));
    }
    if (c.result == Result::kRefused) {
        EXPECT_EQ(read.reason, c.reason);
    }
    for (const int flags : sys_.openFlags) {
        EXPECT_EQ(flags & (O_NONBLOCK | O_NOCTTY | O_CLOEXEC), O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        EXPECT_EQ(flags & O_ACCMODE, O_RDONLY);
    }
    // Seen for what it is, it is not even opened: opening a serial port
    // raises its DTR and RTS, which key a rig.
    if (c.result == Result::kRefused) {
        EXPECT_TRUE(sys_.openFlags.empty());
    }
}

// The name looked right, then a FIFO took its place (a voice file swapped
// between the command and its playback): the open descriptor tells.
TEST_F(RealFilesTest, WhatTheDescriptorShowsCounts) {
    dir_.Write("F", "RIFF");
    sys_.beforeOpen = [] {
        fs::remove("F");
        ASSERT_EQ(mkfifo("F", 0600), 0);
    };
    alarm(20);
    const FileRead read = files_.Read("F", 4, 1000);
    alarm(0);
    EXPECT_EQ(read.result, Result::kRefused);
    EXPECT_EQ(read.reason, "a FIFO, not a regular file");
    EXPECT_EQ(sys_.openFlags.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, RealFilesRead,
    ::testing::Values(
        ReadCase{"Regular", [](const TempWorkDir& d) { d.Write("F", "RIFF and more"); }, Result::kRead, "RIFF", ""},
        ReadCase{"Short", [](const TempWorkDir& d) { d.Write("F", "RI"); }, Result::kRead, "RI", ""},
        ReadCase{"AtTheLimit", [](const TempWorkDir& d) { d.Write("F", std::string(1000, 'x')); }, Result::kRead,
                 "xxxx", ""},
        ReadCase{"LinkToAFile",
                 [](const TempWorkDir& d) {
                     d.Write("G", "RIFF");
                     fs::create_symlink("G", d.Path() / "F");
                 },
                 Result::kRead, "RIFF", ""},
        ReadCase{"Missing", [](const TempWorkDir&) {}, Result::kMissing, "", ""},
        ReadCase{"DanglingLink", [](const TempWorkDir& d) { fs::create_symlink("nowhere", d.Path() / "F"); },
                 Result::kMissing, "", ""},
        ReadCase{"OverTheLimit", [](const TempWorkDir& d) { d.Write("F", std::string(1001, 'x')); },
                 Result::kRefused, "", "larger than 1000 bytes"},
        ReadCase{"Fifo", [](const TempWorkDir&) { ASSERT_EQ(mkfifo("F", 0600), 0); }, Result::kRefused, "",
                 "a FIFO, not a regular file"},
        ReadCase{"LinkToDevZero", [](const TempWorkDir& d) { fs::create_symlink("/dev/zero", d.Path() / "F"); },
                 Result::kRefused, "", "a device, not a regular file"},
        ReadCase{"Directory", [](const TempWorkDir& d) { fs::create_directory(d.Path() / "F"); },
                 Result::kRefused, "", "a directory, not a regular file"}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

TEST_F(RealFilesTest, ReplaceCreatesItsFileNewAndExclusive) {
    dir_.Write("ZOR.INI", "old");
    ASSERT_EQ(files_.Replace("ZOR.INI", "new"), "");
    EXPECT_EQ(dir_.Read("ZOR.INI"), "new");
    ASSERT_EQ(sys_.createFlags.size(), 1u);
    const int wanted = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    EXPECT_EQ(sys_.createFlags[0] & wanted, wanted);
    EXPECT_FALSE(dir_.Exists("ZOR.INI.new"));
}

// Each save that cannot complete leaves the old file whole and nothing beside it.
struct ReplaceCase {
    const char* name;
    void (*make)(const TempWorkDir&, WatchedSys&);
    const char* reason;
};

void PrintTo(const ReplaceCase& c, std::ostream* os) { *os << c.name; }

class RealFilesReplaceFails : public RealFilesTest, public ::testing::WithParamInterface<ReplaceCase> {};

TEST_P(RealFilesReplaceFails, LeavesTheOldFileWhole) {
    dir_.Write("ZOR.INI", "old");
    GetParam().make(dir_, sys_);
    EXPECT_EQ(files_.Replace("ZOR.INI", "new content"), GetParam().reason);
    sys_.writeError = 0;
    EXPECT_EQ(dir_.Read("ZOR.INI"), "old");
    EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(dir_.Path() / "ZOR.INI.new")));
}

INSTANTIATE_TEST_SUITE_P(
    Failures, RealFilesReplaceFails,
    ::testing::Values(
        ReplaceCase{"DiskFull", [](const TempWorkDir&, WatchedSys& s) { s.writeError = ENOSPC; },
                    "No space left on device"},
        ReplaceCase{"ReadOnly", [](const TempWorkDir& d, WatchedSys&) { fs::permissions(d.Path() / "ZOR.INI", fs::perms::owner_read); },
                    "Permission denied"},
        // Cannot be removed to make way for the new file.
        ReplaceCase{"DirectoryInTheWay",
                    [](const TempWorkDir& d, WatchedSys&) { fs::create_directory(d.Path() / "ZOR.INI.new"); },
                    "Is a directory"}),
    [](const ::testing::TestParamInfo<ReplaceCase>& info) { return std::string(info.param.name); });

TEST_F(RealFilesTest, ReplaceNeverWritesThroughAPlantedLink) {
    dir_.Write("ZOR.INI", "old");
    dir_.Write("victim", "precious");
    fs::create_symlink("victim", dir_.Path() / "ZOR.INI.new");
    ASSERT_EQ(files_.Replace("ZOR.INI", "new"), "");
    EXPECT_EQ(dir_.Read("victim"), "precious");
    EXPECT_EQ(dir_.Read("ZOR.INI"), "new");
    EXPECT_FALSE(fs::is_symlink("ZOR.INI"));
}

TEST_F(RealFilesTest, ReplaceUpdatesALinkedFileAtItsTarget) {
    fs::create_directories("a/b");
    dir_.Write("a/b/target.ini", "old");
    fs::create_symlink("b/target.ini", "a/hop");      // relative to the link's own directory
    fs::create_symlink("a/hop", "ZOR.INI");
    ASSERT_EQ(files_.Replace("ZOR.INI", "new"), "");
    EXPECT_EQ(fs::read_symlink("ZOR.INI"), "a/hop");
    EXPECT_EQ(fs::read_symlink("a/hop"), "b/target.ini");
    EXPECT_EQ(dir_.Read("a/b/target.ini"), "new");
    EXPECT_FALSE(fs::exists("a/b/target.ini.new"));
    EXPECT_FALSE(fs::exists("ZOR.INI.new"));
    // A FIFO in the target's place is not replaced by a file.
    fs::remove("a/b/target.ini");
    ASSERT_EQ(mkfifo("a/b/target.ini", 0600), 0);
    EXPECT_EQ(files_.Replace("ZOR.INI", "new"), "a FIFO, not a regular file");
    EXPECT_TRUE(fs::is_fifo("a/b/target.ini"));
}

}  // namespace
}  // namespace zor::test

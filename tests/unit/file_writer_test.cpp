/*
 * Tests a writer that gathers output bytes in memory and puts them on disk only when Commit or
 * CommitReplacing is called. Each append returns the 1-based position of its first byte, alignment
 * pads with zero bytes, and replace overwrites bytes inside the buffer or throws ERangeError.
 * Commit opens the file on its first call and writes the whole buffer each time. CommitReplacing
 * writes to a temporary file beside the target, named by tempName, renames it over the target and
 * deletes leftovers that isTempName recognises. Each fixture test gets its own scratch folder,
 * removed afterwards.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "exceptions.h"
#include "filetypes/file_writer.h"
#include "platform/platform.h"
#include "scratch.h"

namespace fs = std::filesystem;

namespace {

using tavtest::readFile;

// Builds the string from the exact length, so embedded zero bytes are kept and compared.
std::string Contents(const TFileWriter& w) { return std::string(reinterpret_cast<const char*>(w.Data()), w.Len()); }

class FileWriterTest : public ::testing::Test {
protected:
    // Every test gets a new folder, so files from one test never reach another.
    void SetUp() override { dir = tavtest::freshScratchDir("tavik_fw"); }
    void TearDown() override { fs::remove_all(dir); }
    // The writer takes a path as a string, so paths in the scratch folder are handed over in that
    // form.
    std::string Path(const char* name) const { return (dir / name).string(); }
    fs::path dir;
};

TEST_F(FileWriterTest, AppendsReturnOneBasedPositions) {
    TFileWriter w(Path("x"));
    EXPECT_EQ(w.Len(), 0u);
    // A position is the length before the append plus one: "abc" at 1, the four bytes at 4, the
    // three at 8, "zz" at 11 and "!" at 13.
    EXPECT_EQ(w.addFileText("abc"), 1u);
    const uint8_t bytes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_EQ(w.addFileBytes(bytes, 4), 4u);  // only the first 4 of the array
    uint32_t dword = 0x11223344;
    // Only the first three bytes of the dword in memory are written, and the expected contents
    // order them 44 33 22, which holds on a little-endian host.
    EXPECT_EQ(w.addFileBytes(static_cast<const void*>(&dword), 3), 8u);
    EXPECT_EQ(w.addFileData("zz", 2), 11u);
    EXPECT_EQ(w.addFileBytes(std::string("!")), 13u);
    EXPECT_EQ(w.Len(), 13u);
    EXPECT_EQ(Contents(w), std::string("abc\0\1\2\3\x44\x33\x22zz!", 13));
    // Zero bytes: position after the end, length unchanged.
    EXPECT_EQ(w.addFileData(nullptr, 0), 14u);
    // An empty append still returns Len()+1, here 14, without growing the buffer.
    EXPECT_EQ(w.addFileText(""), 14u);
    EXPECT_EQ(w.Len(), 13u);
}

TEST_F(FileWriterTest, AlignFileToSize) {
    // Rows are the starting length, the alignment, the expected result and the length after it;
    // for 100 to 512, 412 zero bytes are added.
    struct Case {
        uint32_t len, si;
        bool result;
        uint32_t after;
    } cases[] = {{512, 512, true, 512}, {513, 512, false, 513}, {100, 512, true, 512}, {0, 0, true, 0}};
    for (const Case& c : cases) {
        TFileWriter w(Path("x"));
        w.addFileText(std::string(c.len, '\x7f'));
        EXPECT_EQ(w.alignFileToSize(c.si), c.result) << c.len << " to " << c.si;
        EXPECT_EQ(w.Len(), c.after);
        // The padding, after minus len bytes, must be zeros that follow the original bytes
        // unchanged.
        EXPECT_EQ(Contents(w), std::string(c.len, '\x7f') + std::string(c.after - c.len, '\0'));
    }
}

TEST_F(FileWriterTest, ReplaceOverwritesInPlace) {
    TFileWriter w(Path("x"));
    w.addFileText("abcd");
    const uint8_t two[] = {'X', 'Y', 'Z'};
    // Replace positions are 1-based like the append results: position 1 with two bytes overwrites
    // "ab", and the call returns the position.
    EXPECT_EQ(w.replaceFileData(1, two, 2), 1u);
    EXPECT_EQ(Contents(w), "XYcd");
    EXPECT_EQ(w.replaceFileBytes(4, two + 2, 1), 4u);
    EXPECT_EQ(Contents(w), "XYcZ");
    EXPECT_EQ(w.Len(), 4u);
}

TEST_F(FileWriterTest, ReplaceOutsideTheBufferIsRejected) {
    TFileWriter w(Path("x"));
    w.addFileText("abcd");
    const uint8_t b[8] = {};
    // Rows: position 0 comes before the first byte, 4+2 and 1+5 run past the 4-byte buffer, 5 lies
    // beyond it, and 0xFFFFFFFF+2 wraps to 1 in 32 bits, so a check on that sum alone would pass
    // it.
    struct Case {
        uint32_t pos, bytes;
    } cases[] = {{0, 1}, {4, 2}, {5, 1}, {1, 5}, {0xFFFFFFFFu, 2}};
    for (const Case& c : cases) {
        EXPECT_THROW(w.replaceFileData(c.pos, b, c.bytes), ERangeError) << c.pos << "+" << c.bytes;
        // A rejected replace must leave every byte as it was.
        EXPECT_EQ(Contents(w), "abcd");
    }
    // A null source with a nonzero count is refused by both replace and append.
    EXPECT_THROW(w.replaceFileData(1, nullptr, 1), ERangeError);
    EXPECT_THROW(w.addFileData(nullptr, 1), ERangeError);
}

TEST_F(FileWriterTest, NothingOnDiskBeforeCommit) {
    {
        // The writer goes out of scope without Commit, so its buffer is dropped and no file is
        // created.
        TFileWriter w(Path("out.bin"));
        w.addFileText("data");
    }
    EXPECT_FALSE(fs::exists(dir / "out.bin"));
}

TEST_F(FileWriterTest, CommitWritesTheWholeBufferEachTime) {
    TFileWriter w(Path("out.bin"));
    w.addFileText(std::string("a\0b", 3));
    w.Commit();
    EXPECT_EQ(readFile(dir / "out.bin"), std::string("a\0b", 3));
    // Once the first Commit has opened the file, file_out no longer matters: the second Commit
    // appends the full buffer again to the same file, giving six bytes.
    w.file_out = Path("renamed.bin");  // too late: the file is open
    w.Commit();
    EXPECT_EQ(readFile(dir / "out.bin"), std::string("a\0ba\0b", 6));
    EXPECT_FALSE(fs::exists(dir / "renamed.bin"));
}

TEST_F(FileWriterTest, EmptyCommitTruncatesAndRenameBeforeCommitCounts) {
    std::ofstream(dir / "old.bin") << "previous contents";
    {
        TFileWriter w(Path("first"));
        // Changing file_out before the first Commit picks the file, and committing an empty buffer
        // truncates the existing one to zero bytes.
        w.file_out = Path("old.bin");
        w.Commit();
    }
    EXPECT_TRUE(fs::exists(dir / "old.bin"));
    EXPECT_EQ(fs::file_size(dir / "old.bin"), 0u);
    EXPECT_FALSE(fs::exists(dir / "first"));
}

TEST_F(FileWriterTest, CommitIntoMissingFolderFails) {
    TFileWriter w(Path("no/such/folder/out.bin"));
    w.addFileText("x");
    try {
        w.Commit();
        FAIL() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.ClassName(), "EFCreateError");
        EXPECT_NE(e.Message().find("out.bin"), std::string::npos) << e.Message();
    }
    // A failed create leaves the buffer in place, so the caller can try again.
    EXPECT_EQ(w.Len(), 1u);  // the buffer is kept
}

TEST_F(FileWriterTest, FailedWriteIsReported) {
    // Writes to /dev/full fail because the device is full, which makes Commit report EWriteError;
    // systems without it skip the test.
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    TFileWriter w("/dev/full");
    w.addFileText(std::string(100, 'x'));
    try {
        w.Commit();
        FAIL() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.ClassName(), "EWriteError");
    }
}

}  // namespace

namespace {

// The image goes to a new file beside the target, then takes its name: the
// old file is replaced whole, a file the user has under the temporary name
// is left alone, and a failure leaves neither a half file nor the temporary.
TEST_F(FileWriterTest, CommitReplacingWritesBesideAndRenames) {
    // The old target is longer than the new image, so a result of exactly three bytes shows the
    // file was replaced, not overwritten in place.
    std::ofstream(dir / "out.exe") << "old image, longer than the new one";
    std::ofstream(dir / "out.exe.tmp") << "the user's";
    TFileWriter w(Path("out.exe"));
    w.addFileText(std::string("M\0Z", 3));
    w.CommitReplacing();
    EXPECT_EQ(readFile(dir / "out.exe"), std::string("M\0Z", 3));
    EXPECT_EQ(readFile(dir / "out.exe.tmp"), "the user's");
    EXPECT_FALSE(fs::exists(dir / "out.exe.tavik-tmp"));

    // A partial file left by a build stopped while writing is replaced.
    std::ofstream(dir / "out.exe.tavik-tmp") << "partial";
    // A stale temporary file without a writer id is removed, leaving only out.exe and the user's
    // out.exe.tmp, which makes two entries.
    TFileWriter again(Path("out.exe"));
    again.addFileText("new");
    again.CommitReplacing();
    EXPECT_EQ(readFile(dir / "out.exe"), "new");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);

    // The target is a folder: the rename fails, the folder stays as it was.
    fs::create_directories(dir / "taken" / "inside");
    // A folder under the target name makes the rename fail with EFCreateError; its contents must
    // survive, and no temporary file is left under that name.
    TFileWriter f(Path("taken"));
    f.addFileText("x");
    try {
        f.CommitReplacing();
        FAIL() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.ClassName(), "EFCreateError");
    }
    EXPECT_TRUE(fs::exists(dir / "taken" / "inside"));
    EXPECT_FALSE(fs::exists(dir / "taken.tavik-tmp"));

    TFileWriter m(Path("no/such/folder/out.bin"));
    m.addFileText("x");
    EXPECT_THROW(m.CommitReplacing(), EFCreateError);
}

}  // namespace

namespace {

// Names of one folder entry are at most 255 bytes: so is the temporary one,
// one per output and writing process, apart for two long names that start
// alike, and told from the names of other files.
TEST(FileWriterTempName, StaysWithinOneNameAndTheFolder) {
    // The temporary name is the target, a dot, the writer id and ".tavik-tmp".
    EXPECT_EQ(TFileWriter::tempName("a/b/out.exe", 4711), "a/b/out.exe.4711.tavik-tmp");
    // For names of 230 to 255 bytes the suffix would pass 255, so tempName must shorten the name.
    // The result must still be stable, differ per writer and per last character, differ from the
    // target, and give its writer id back through isTempName.
    for (size_t n = 230; n <= 255; ++n) {
        const std::string name(n, 'x');
        for (uint32_t writer : {0u, 7u, 4294967295u}) {
            const std::string t = TFileWriter::tempName("dir/" + name, writer);
            EXPECT_EQ(t.substr(0, 4), "dir/");
            EXPECT_LE(t.size() - 4, 255u) << n;
            EXPECT_EQ(t, TFileWriter::tempName("dir/" + name, writer));
            EXPECT_NE(t, TFileWriter::tempName("dir/" + name, writer + 1));
            EXPECT_NE(t, TFileWriter::tempName("dir/" + name.substr(0, n - 1) + "y", writer));
            EXPECT_NE(t, "dir/" + name);
            // found starts at 1, so a call that did not set it would fail the check for writer 0.
            uint32_t found = 1;
            EXPECT_TRUE(TFileWriter::isTempName("dir/" + name, t.substr(4), found)) << t;
            EXPECT_EQ(found, writer);
            EXPECT_FALSE(TFileWriter::isTempName("dir/" + name.substr(0, n - 1) + "y", t.substr(4), found)) << t;
        }
    }
    // Cut before a character of two bytes, never inside it.
    const std::string umlauts = std::string(1, 'x') + [] {
        std::string s;
        for (int i = 0; i < 127; ++i) s += "\xC3\xA4";
        return s;
    }();
    // The name is one 'x' followed by 127 two-byte characters, 255 bytes in all; '~' marks where
    // tempName cut it.
    const std::string t = TFileWriter::tempName(umlauts, 12);
    const size_t cut = t.find('~');
    ASSERT_NE(cut, std::string::npos);
    // An even count after the leading 'x' means the cut falls between whole two-byte characters.
    EXPECT_EQ((cut - 1) % 2, 0u);
}

TEST(FileWriterTempName, TellsTemporaryFilesOfAnOutput) {
    struct Case {
        const char* name;
        bool temp;
        uint32_t writer;
    };
    // 4294967295 is the largest uint32 and is accepted, while 4294967296 and longer ids overflow
    // and are refused. A name without an id counts as writer 0, and an empty id, letters, a sign,
    // a missing dot, trailing text or another base name are all refused.
    const Case cases[] = {
        {"out.exe.4711.tavik-tmp", true, 4711},
        {"out.exe.0.tavik-tmp", true, 0},
        {"out.exe.4294967295.tavik-tmp", true, 4294967295u},
        {"out.exe.tavik-tmp", true, 0},  // written before the id was in the name
        {"out.exe.4294967296.tavik-tmp", false, 0},
        {"out.exe.12345678901.tavik-tmp", false, 0},
        {"out.exe..tavik-tmp", false, 0},
        {"out.exe.12a.tavik-tmp", false, 0},
        {"out.exe.-1.tavik-tmp", false, 0},
        {"out.exe4711.tavik-tmp", false, 0},
        {"out.exe.4711.tavik-tmp.x", false, 0},
        {"out.exe.4711", false, 0},
        {"other.exe.4711.tavik-tmp", false, 0},
        {"out.ex.4711.tavik-tmp", false, 0},
        {"xout.exe.4711.tavik-tmp", false, 0},
        {"out.exe", false, 0},
    };
    for (const Case& c : cases) {
        // writer starts at 99, so each true row shows that isTempName set it.
        uint32_t writer = 99;
        EXPECT_EQ(TFileWriter::isTempName("some/dir/out.exe", c.name, writer), c.temp) << c.name;
        if (c.temp) {
            EXPECT_EQ(writer, c.writer) << c.name;
        }
    }
}

}  // namespace

namespace {

// Leftovers of builds that were stopped are deleted; a temporary file a
// writer still holds, and folders that only look like one, stay. A folder
// in the very place of this process's temporary file is named.
TEST_F(FileWriterTest, CommitReplacingDeletesOnlyLeftovers) {
    // The process id gives this process's own temporary name, used at the end to block it with a
    // folder.
    const uint32_t self = platform::ProcessId();
    std::ofstream(dir / ("out.exe.1.tavik-tmp")) << "left by a build that was stopped";
    std::ofstream(dir / ("out.exe.tavik-tmp")) << "left by an older build";
    std::ofstream(dir / ("other.exe.1.tavik-tmp")) << "another output's";
    fs::create_directories(dir / "out.exe.2.tavik-tmp" / "inside");
    fs::create_directories(dir / "out.exe.3.tavik-tmp");
    fs::create_symlink("out.exe.1.tavik-tmp", dir / "out.exe.4.tavik-tmp");
    platform::TOutFile busy;
    ASSERT_TRUE(busy.CreateHeld(Path("out.exe.5.tavik-tmp")));
    ASSERT_TRUE(busy.Write("half", 4) && busy.Close());  // closed, still held

    TFileWriter w(Path("out.exe"));
    w.addFileText("image");
    w.CommitReplacing();
    EXPECT_EQ(readFile(dir / "out.exe"), "image");
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir)) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    // The stopped build's file and the id-less file are gone. Another output's file, the folders,
    // the symlink and the file held by busy stay.
    EXPECT_EQ(left, (std::vector<std::string>{"other.exe.1.tavik-tmp", "out.exe", "out.exe.2.tavik-tmp",
                                              "out.exe.3.tavik-tmp", "out.exe.4.tavik-tmp", "out.exe.5.tavik-tmp"}));
    EXPECT_TRUE(fs::exists(dir / "out.exe.2.tavik-tmp" / "inside"));
    EXPECT_EQ(readFile(dir / "out.exe.5.tavik-tmp"), "half");

    // Let go of, it is a leftover too.
    busy.Release();
    // After Release, id 5 is no longer held, so the next CommitReplacing deletes it.
    TFileWriter again(Path("out.exe"));
    again.addFileText("again");
    again.CommitReplacing();
    EXPECT_FALSE(fs::exists(dir / "out.exe.5.tavik-tmp"));

    const std::string mine = "out.exe." + std::to_string(self) + ".tavik-tmp";
    fs::create_directories(dir / mine / "inside");
    TFileWriter blocked(Path("out.exe"));
    blocked.addFileText("blocked");
    try {
        blocked.CommitReplacing();
        FAIL() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.ClassName(), "EFCreateError");
        // The message names the target and the folder that sits at this process's temporary name;
        // the target keeps its earlier contents.
        EXPECT_EQ(e.Message(), "Cannot create file \"" + Path("out.exe") + "\". The folder \"" + Path(mine.c_str()) +
                                   "\", where the image is written first, is in the way");
    }
    EXPECT_EQ(readFile(dir / "out.exe"), "again");
    EXPECT_TRUE(fs::exists(dir / mine / "inside"));
}

// The folder cannot be written to: the message gives that reason, not the
// one of a later call. Root writes anywhere, so it tries as "nobody".
TEST_F(FileWriterTest, ReadOnlyFolderSaysPermissionDenied) {
    // ro is readable and searchable by everyone but writable by no one; the scratch folder gets
    // every permission, so a lower account can reach ro.
    fs::create_directories(dir / "ro");
    fs::permissions(dir, fs::perms::all);
    fs::permissions(dir / "ro", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(fds[0]);
        std::string said = "no error";
        // As root, the child switches to uid and gid 65534 first, because root would be allowed to
        // write anyway.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) said = "cannot become nobody";
        else {
            TFileWriter w(Path("ro/out.exe"));
            w.addFileText("x");
            try {
                w.CommitReplacing();
            } catch (const Exception& e) {
                said = e.Message();
            }
        }
        const ssize_t n = write(fds[1], said.data(), said.size());
        // _exit ends the forked child without running the test framework's exit handlers a second
        // time.
        _exit(n < 0 ? 2 : 0);
    }
    // The parent must close its write end, or the read loop below would never see end of file.
    close(fds[1]);
    std::string said;
    char buf[512];
    // Reads until the child exits and its write end closes, then reaps the child.
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) said.append(buf, size_t(n));
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(said, "Cannot create file \"" + Path("ro/out.exe") + "\". Permission denied");
    EXPECT_FALSE(fs::exists(dir / "ro" / "out.exe"));
    // Write permission is restored so TearDown can remove the folder.
    fs::permissions(dir / "ro", fs::perms::owner_all);
}

}  // namespace

/*
 * Tests the platform layer. It covers whole-file texts that may be memory-mapped and partly
 * dropped, crash notes printed when a fatal signal arrives, probing how many bytes or text units
 * can be read before an unreadable page, folder listing, file and path helpers, the executable's
 * path and version, the counter and dynamic libraries. The PlatformFiles tests each get a fresh
 * scratch folder that TearDown deletes. The crash tests run their bodies in child processes
 * through EXPECT_EXIT, so a signal ends only the child.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#ifndef _WIN32
#  include <fcntl.h>
#  include <sys/mman.h>
#  include <csignal>
#endif

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "scratch.h"

namespace fs = std::filesystem;

namespace {

class PlatformFiles : public ::testing::Test {
protected:
    void SetUp() override { dir = tavtest::freshScratchDir("tavik_pf"); }
    void TearDown() override { fs::remove_all(dir); }
    // Joins a plain name onto the scratch folder; the string form is what the platform functions
    // take.
    std::string P(const std::string& name) const { return (dir / name).string(); }
    fs::path dir;
};

// Whole-file texts: small files are read, large ones may be mapped; the
// bytes whose memory was given back read the same afterwards.
TEST_F(PlatformFiles, FileTextsReadTheSameAfterDrops) {
    // The sizes are empty, one byte, one page, and 3 MiB plus 5. Byte i is 'a' + (i*7 + i/4096) %
    // 26, so pages differ: i=4096 gives (28672+1) % 26 = 21, which is 'v'.
    for (size_t size : {size_t(0), size_t(1), size_t(4096), size_t(3u << 20) + 5}) {
        std::string bytes(size, '\0');
        for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
        const std::string name = P("text" + std::to_string(size));
        std::ofstream(name, std::ios::binary) << bytes;
        platform::TFileText text;
        ASSERT_EQ(text.Load(name), platform::TFileText::Loaded) << size;
        ASSERT_EQ(std::string(text.Data(), text.Size()), bytes) << size;
        // The two ranges overlap, so every byte is dropped and some are dropped twice. For size 0,
        // all three calls are empty ranges at 0.
        text.Drop(0, size / 2);
        text.Drop(size / 3, size);
        text.Drop(size, size + 9999);  // outside the text: nothing
        EXPECT_EQ(std::string(text.Data(), text.Size()), bytes) << size;
    }
    platform::TFileText missing, folder;
    EXPECT_EQ(missing.Load(P("none.tav")), platform::TFileText::CannotOpen);
    fs::create_directory(dir / "sub");
    // A folder only has to fail to load; which failure status it gets is left open.
    EXPECT_NE(folder.Load(P("sub")), platform::TFileText::Loaded);
}

#ifndef _WIN32
// A mapped text cut short by another program: the process ends with a
// message and exit code 1, not with a bus error.
TEST_F(PlatformFiles, MappedTextCutShortEndsWithAMessage) {
    const std::string name = P("cut.tav");
    std::ofstream(name, std::ios::binary) << std::string(1u << 20, 'x');
    // In the child, exit 2 means the text was not mapped, and exit 3 means the read past the cut
    // went unnoticed. Only the handler's exit 1 passes.
    EXPECT_EXIT(
        {
            platform::TFileText text;
            if (text.Load(name) != platform::TFileText::Loaded || !text.Mapped()) std::exit(2);
            fs::resize_file(name, 0);
            volatile char c = text.Data()[(1u << 20) - 1];
            (void)c;
            std::exit(3);
        },
        ::testing::ExitedWithCode(1), "");
}
#endif

#ifndef _WIN32
// With a plug-in's note about, a cut source is still a cut source.
TEST_F(PlatformFiles, MappedTextCutShortUnderANoteIsNoCrash) {
    const std::string name = P("cut.tav");
    std::ofstream(name, std::ios::binary) << std::string(1u << 20, 'x');
    EXPECT_EXIT(
        {
            dup2(STDERR_FILENO, STDOUT_FILENO);
            platform::TFileText text;
            if (text.Load(name) != platform::TFileText::Loaded || !text.Mapped()) std::exit(2);
            platform::TCrashNote note("PlugSys: builder X crashed; the build stops");
            fs::resize_file(name, 0);
            volatile char c = text.Data()[(1u << 20) - 1];
            (void)c;
            std::exit(3);
        },
        ::testing::ExitedWithCode(1), "^Read error: a source file changed while it was read\n$");
}

// Each signal a crash raises, by a fault or sent, prints the innermost note
// and ends with exit code 1.
TEST_F(PlatformFiles, EveryCrashSignalPrintsTheNote) {
    struct Case {
        const char* what;
        void (*crash)(const std::string& scratch);
    };
    // Each entry names the crash its lambda causes. The name is also the note text the child must
    // print.
    static const Case cases[] = {
        {"bad address", [](const std::string&) { *reinterpret_cast<volatile int*>(uintptr_t(16)) = 1; }},
        {"bus error",
         [](const std::string& scratch) {
             // A mapping past the end of its file.
             const int fd = open((scratch + "/empty").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
             // The file was just truncated to empty, so the first read of this mapped page lies
             // past its end and raises SIGBUS.
             void* p = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
             if (p == MAP_FAILED) std::exit(4);
             (void)*static_cast<volatile char*>(p);
         }},
        {"illegal instruction", [](const std::string&) { __builtin_trap(); }},
#  if defined(__x86_64__) || defined(__i386__)
        {"division fault",
         [](const std::string&) {
             // ECX is zeroed and then divides EDX:EAX, which raises the divide fault.
             asm volatile("xor %%ecx, %%ecx\n\tdiv %%ecx" ::: "eax", "ecx", "edx");
         }},
        {"breakpoint", [](const std::string&) { asm volatile("int3"); }},
#  endif
        {"abort", [](const std::string&) { std::abort(); }},
        {"sent bus error", [](const std::string&) { raise(SIGBUS); }},
        {"bad system call", [](const std::string&) { raise(SIGSYS); }},
    };
    for (const Case& c : cases) {
        const std::string scratch = dir.string();
        // Two notes are live, and the pattern is anchored at both ends, so only the inner note may
        // be printed.
        EXPECT_EXIT(
            {
                dup2(STDERR_FILENO, STDOUT_FILENO);
                platform::TCrashNote outer("outer");
                platform::TCrashNote note(std::string("crashed: ") + c.what);
                c.crash(scratch);
                std::exit(3);
            },
            ::testing::ExitedWithCode(1), std::string("^crashed: ") + c.what + "\n$")
            << c.what;
    }
}

// Without a note, or with it off, the signal does what it would have done.
TEST(PlatformCrash, WithoutANoteASignalIsAsBefore) {
    // TCrashNoteOff turns notes off while a note still exists, so abort ends the child by SIGABRT
    // as usual.
    EXPECT_EXIT(
        {
            platform::TCrashNote note("not printed");
            platform::TCrashNoteOff off;
            std::abort();
        },
        ::testing::KilledBySignal(SIGABRT), "");
    EXPECT_EXIT(
        {
            { platform::TCrashNote note("gone again"); }
            raise(SIGTRAP);
            std::exit(3);
        },
        ::testing::KilledBySignal(SIGTRAP), "");
    EXPECT_EXIT(
        {
            platform::TCrashNote note("not printed");
            platform::TCrashNoteOff off;
            raise(SIGSYS);
            std::exit(3);
        },
        ::testing::KilledBySignal(SIGSYS), "");
}

// Memory of [readable][readable][cannot be read][readable] pages.
TEST(PlatformMemory, ReadableSpanAndTextLength) {
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    void* map = mmap(nullptr, 4 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    char* m = static_cast<char*>(map);
    std::memset(m, 'a', 4 * page);
    // The four pages are all 'a'; only the third becomes unreadable, so reads can run up to it and
    // resume after it.
    ASSERT_EQ(mprotect(m + 2 * page, page, PROT_NONE), 0);
    char* const hole = m + 2 * page;

    struct Span {
        const char* at;
        size_t size, readable;
    } spans[] = {
        {m + 10, 100, 100},
        {m + 10, 2 * page - 10, 2 * page - 10},  // up to the hole
        {m + 10, 2 * page - 9, 2 * page - 10},
        {m + 10, 3 * page, 2 * page - 10},
        {m + page, page, page},
        {m + page, page + 1, page},
        {hole - 1, 2, 1},
        {hole + page, page, page},
        {hole + 5, 10, 10},  // inside one page: its own page is not asked
        {m, 0, 0},
    };
    // Each row gives how many of size bytes from at can be read. For example, m+10 with 2*page-9
    // bytes ends one byte into the hole, so 2*page-10 come back.
    for (const Span& c : spans)
        EXPECT_EQ(platform::ReadableSpan(c.at, c.size), c.readable) << c.at - m << " " << c.size;

    // Texts: the zero before the hole ends one in time; the bound stops
    // before the hole; a zero unit of two bytes may straddle a page.
    hole[-7] = 0;
    // This zero ends the text that starts at hole+page after 3 bytes. The zero at hole-7 ends the
    // text from hole-10 after 3 bytes.
    hole[page + 3] = 0;
    struct Text {
        const char* at;
        size_t unit, max;
        bool read;
        size_t length;
    } texts[] = {
        {hole - 10, 1, 1000, true, 3},
        {hole - 6, 1, 1000, false, 0},
        {hole - 6, 1, 6, true, 6},  // the bound is the hole's edge
        {hole - 6, 1, 7, false, 0},
        {hole - 6, 1, 0, true, 0},
        {hole, 1, 0, true, 0},  // nothing read
        {hole, 1, 1, false, 0},
        {hole + page, 1, 100, true, 3},
        {hole - 2 * page, 1, 100, true, 100},
        {hole - 6, 2, 100, false, 0},
        {hole - 6, 2, 3, true, 3},
        {hole - 5, 2, 3, false, 0},  // the third unit's second byte is in the hole
    };
    for (const Text& c : texts) {
        size_t length = 9999;
        // For a row marked false, length is not checked. For a true row with no zero within max
        // units, such as hole-2*page with max 100, the length is max itself.
        EXPECT_EQ(platform::TextLength(c.at, c.unit, c.max, length), c.read) << c.at - hole << " " << c.unit;
        if (c.read) {
            EXPECT_EQ(length, c.length) << c.at - hole << " " << c.unit;
        }
    }
    // With unit 2, the units from hole-10 start at -10, -8, -6 and -4. The unit at -8 holds 'a'
    // and the zero at -7, so it does not end the text. The unit at -4 is two zeros, giving length
    // 3.
    hole[-4] = 0;
    hole[-3] = 0;
    size_t length = 0;
    EXPECT_TRUE(platform::TextLength(hole - 10, 2, 100, length));
    EXPECT_EQ(length, 3u);
    munmap(map, 4 * page);
}

#endif

TEST_F(PlatformFiles, FolderListingBySuffix) {
    // notdll, d.dll.txt and x.so lack the suffix. The match ignores case, as A.DLL and c.Dll show.
    for (const char* n : {"b.dll", "A.DLL", "c.Dll", "notdll", "d.dll.txt", "x.so"}) std::ofstream(dir / n) << "x";
    fs::create_directory(dir / "folder.dll");  // folders are entries too
    std::vector<std::string> want = {"A.DLL", "b.dll", "c.Dll", "folder.dll"};
    // The result is compared in exactly this order, and the doubled separator must give the same
    // names.
    EXPECT_EQ(platform::ListFolder(dir.string() + "/", ".dll"), want);
    EXPECT_EQ(platform::ListFolder(dir.string() + "//", ".dll"), want);  // doubled separator
    EXPECT_TRUE(platform::ListFolder(P("missing/"), ".dll").empty());
}

TEST_F(PlatformFiles, ExistsReadWrite) {
    const std::string f = P("data.bin");
    EXPECT_FALSE(platform::FileExists(f));
    EXPECT_FALSE(platform::FileExists(""));
    // The zero and the CR LF pair would show any text-mode translation or any copy that stops at a
    // zero.
    std::string bytes("a\0\r\nb", 5);
    ASSERT_TRUE(platform::WriteFile(f, bytes));
    EXPECT_TRUE(platform::FileExists(f));
    EXPECT_FALSE(platform::FileExists(dir.string()));  // a folder is not a file
    EXPECT_TRUE(platform::FolderExists(dir.string()));
    std::string back = "untouched";
    ASSERT_TRUE(platform::ReadFile(f, back));
    EXPECT_EQ(back, bytes);
    // Resetting the string first shows that a failed read leaves its output as it was.
    back = "untouched";
    EXPECT_FALSE(platform::ReadFile(P("none"), back));
    EXPECT_EQ(back, "untouched");
    EXPECT_FALSE(platform::WriteFile(P("no/such/file"), "x"));
}

TEST_F(PlatformFiles, AppendKeepsWhatIsThere) {
    platform::TOutFile f;
    ASSERT_TRUE(f.OpenAppend(P("log")));
    ASSERT_TRUE(f.Write("one", 3));
    ASSERT_TRUE(f.Close());
    ASSERT_TRUE(f.OpenAppend(P("log")));
    ASSERT_TRUE(f.Write("two", 3));
    ASSERT_TRUE(f.Close());
    std::string s;
    ASSERT_TRUE(platform::ReadFile(P("log"), s));
    EXPECT_EQ(s, "onetwo");
    // Once closed, the file refuses writes instead of reopening.
    EXPECT_FALSE(f.Write("x", 1));  // closed
}

TEST(Platform, PathText) {
    struct Case {
        const char* path;
        const char* folder;
        const char* name;
        const char* ext;
    } cases[] = {
        {"/a/b/prog.tav", "/a/b/", "prog.tav", ".tav"},
        {"prog", "", "prog", ""},
        {"/a.b/prog", "/a.b/", "prog", ""},
        {"x.y.z", "", "x.y.z", ".z"},
        {"/a/", "/a/", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::ExtractFilePath(c.path), c.folder) << c.path;
        EXPECT_EQ(platform::ExtractFileName(c.path), c.name) << c.path;
        EXPECT_EQ(platform::ExtractFileExt(c.path), c.ext) << c.path;
    }
    EXPECT_EQ(platform::IncludeTrailingSeparator("inc"), "inc/");
    EXPECT_EQ(platform::IncludeTrailingSeparator("inc/"), "inc/");
    // The dot parts are resolved as text; a relative path is taken against the current folder.
    EXPECT_EQ(platform::FullPath("/a/./b/../c.tav"), "/a/c.tav");
    EXPECT_EQ(platform::FullPath("c.tav"), (fs::current_path() / "c.tav").string());
}

TEST(Platform, ExecutableAndVersion) {
    std::string exe = platform::ExecutablePath();
    ASSERT_FALSE(exe.empty());
    // The tests run inside the tavik_tests binary itself.
    EXPECT_EQ(platform::ExtractFileName(exe), "tavik_tests");
    EXPECT_EQ(platform::ExecutableFolder(), platform::ExtractFilePath(exe));
    EXPECT_EQ(platform::ExecutableFolder().back(), '/');
    std::string v = platform::FileVersion(exe);
    // Three dots mean four parts, and the text must begin with the build's version text.
    EXPECT_EQ(std::count(v.begin(), v.end(), '.'), 3) << v;
    EXPECT_EQ(v.rfind(TAVIK_VERSION_TEXT, 0), 0u) << v;      // the build's version, four parts
    EXPECT_EQ(platform::FileVersion("/bin/sh"), "0.0.0.0");  // not ours: unknown
    EXPECT_EQ(platform::FileVersion("/no/such/file"), "0.0.0.0");
}

TEST(Platform, Counter) {
    // A frequency of 1e9 means one tick per nanosecond; two reads in a row must not go backwards.
    EXPECT_EQ(platform::PerformanceFrequency(), 1000000000);
    int64_t a = platform::PerformanceCounter();
    int64_t b = platform::PerformanceCounter();
    EXPECT_LE(a, b);
}

TEST_F(PlatformFiles, Libraries) {
    std::string err;
    // A missing file and a file that is no library both give null and fill in the error text.
    EXPECT_EQ(platform::OpenLibrary(P("missing.dll"), &err), nullptr);
    EXPECT_FALSE(err.empty());
    std::ofstream(dir / "junk.dll") << "not a library";
    err.clear();
    EXPECT_EQ(platform::OpenLibrary(P("junk.dll"), &err), nullptr);
    EXPECT_FALSE(err.empty());
    // libm.so.6 is the usual name of the C maths library on glibc systems, and cos is one of its
    // symbols.
    void* m = platform::OpenLibrary("libm.so.6", &err);
    ASSERT_NE(m, nullptr) << err;
    EXPECT_NE(platform::LibrarySymbol(m, "cos"), nullptr);
    EXPECT_EQ(platform::LibrarySymbol(m, "no_such_symbol_here"), nullptr);
    // A null handle gives null rather than a lookup.
    EXPECT_EQ(platform::LibrarySymbol(nullptr, "cos"), nullptr);
}

}  // namespace

#if !defined(_WIN32)
#  include <dirent.h>
#  include <dlfcn.h>
#  include <link.h>
#  include <malloc.h>
#  include <fcntl.h>
#  include <signal.h>
#  include <sys/file.h>
#  include <sys/mman.h>
#  include <sys/resource.h>
#  include <sys/stat.h>
#  include <sys/syscall.h>
#  include <sys/wait.h>
#  include <time.h>
#  include <unistd.h>

#  include <algorithm>
#  include <cerrno>
#  include <chrono>
#  include <cstdlib>
#  include <cstring>
#  include <filesystem>
#  include <system_error>
#  include <utility>
#  include <vector>

#  include "platform/elf_check.h"
#  include "platform/platform.h"
#  include "platform/platform_common.h"

#  ifndef TAVIK_VERSION_TEXT
#    define TAVIK_VERSION_TEXT ""
#  endif

namespace platform {

const char PathSeparator = '/';
const char PathSeparators[] = "/";

namespace {

bool g_ColourChanged = false;

int AnsiColourIndex(unsigned rgb) {
    // Windows: 1 blue, 2 green, 4 red; ANSI: 1 red, 2 green, 4 blue.
    return ((rgb & 1) ? 4 : 0) | (rgb & 2) | ((rgb & 4) ? 1 : 0);
}

// Four dot-separated numbers from the build's version text, or "0.0.0.0".
std::string NormaliseVersion(const std::string& text) {
    unsigned part[4] = {0, 0, 0, 0};
    size_t i = 0, n = 0;
    if (text.empty()) return "0.0.0.0";
    while (n < 4) {
        if (i >= text.size() || text[i] < '0' || text[i] > '9') return "0.0.0.0";
        unsigned long v = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            v = v * 10 + unsigned(text[i] - '0');
            if (v > 65535) return "0.0.0.0";
            ++i;
        }
        part[n++] = unsigned(v);
        if (i == text.size()) break;
        if (text[i] != '.') return "0.0.0.0";
        ++i;
    }
    if (i < text.size()) return "0.0.0.0";
    return std::to_string(part[0]) + "." + std::to_string(part[1]) + "." + std::to_string(part[2]) + "." +
           std::to_string(part[3]);
}

}  // namespace

// --- console ---------------------------------------------------------------

void ConsoleInit() {
    // The terminal takes UTF-8 bytes as they are; nothing to switch.
}

bool StdoutIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

void SetTextColour(uint16_t attribute) {
    if (!StdoutIsTerminal()) return;
    unsigned fg = attribute & 0x0F, bg = (attribute >> 4) & 0x0F;
    std::string seq = "\x1b[0";
    if (attribute != 7) {
        seq += ";" + std::to_string(((fg & 8) ? 90 : 30) + AnsiColourIndex(fg & 7));
        if (bg != 0) seq += ";" + std::to_string(((bg & 8) ? 100 : 40) + AnsiColourIndex(bg & 7));
    }
    seq += "m";
    std::fwrite(seq.data(), 1, seq.size(), stdout);
    g_ColourChanged = attribute != 7;
}

void ResetTextColour() {
    if (!g_ColourChanged || !StdoutIsTerminal()) return;
    std::fputs("\x1b[0m", stdout);
    g_ColourChanged = false;
}

void SetConsoleTitle(const std::string& title) {
    if (!StdoutIsTerminal()) return;
    std::string seq = "\x1b]0;";
    for (char c : title)
        if (static_cast<unsigned char>(c) >= 32 && c != 0x7F) seq += c;
    seq += "\x07";
    std::fwrite(seq.data(), 1, seq.size(), stdout);
    std::fflush(stdout);
}

void WriteStdout(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

void FlushStdout() { std::fflush(stdout); }

bool BatchFileText(const std::string& utf8, std::string& out) {
    out = utf8;
    return true;
}

// --- process and timing ----------------------------------------------------

void RaiseThreadPriority() {
    // Best effort: an unprivileged process may not raise its priority.
    pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(tid), -20);
}

void ReturnFreedMemory() {
#  if defined(__GLIBC__)
    malloc_trim(0);
#  endif
}

int64_t PerformanceCounter() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int64_t PerformanceFrequency() { return 1000000000; }

uint32_t TickCount() {
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

void ExitProcess(int code) {
    ResetTextColour();
    std::fflush(stdout);
    std::fflush(stderr);
    // The finalisers of the plug-ins run now; a damaged one may crash. A
    // sanitized build reports that crash itself.
    // The note lives on past the exit handlers: the finalisers come last.
    if (!kSanitizedBuild) (void)new TCrashNote("PlugSys: a plug-in crashed as the run ended");
    std::exit(code);
}

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

uint32_t ProcessId() { return static_cast<uint32_t>(getpid()); }

// --- crashes -------------------------------------------------------------------

namespace {

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS};
constexpr size_t kCrashSignalCount = sizeof kCrashSignals / sizeof kCrashSignals[0];
struct sigaction g_FormerAction[kCrashSignalCount];

// The memory of the mapped source texts: a bus error there is a source cut
// short by another program while it is read, not a crash.
std::vector<std::pair<uintptr_t, uintptr_t>>& mappedTexts() {
    static auto* ranges = new std::vector<std::pair<uintptr_t, uintptr_t>>();
    return *ranges;
}

bool inMappedText(const void* address) {
    const auto at = reinterpret_cast<uintptr_t>(address);
    for (const auto& [from, to] : mappedTexts())
        if (at >= from && at < to) return true;
    return false;
}

void say(const char* text) {
    const ssize_t n = write(STDOUT_FILENO, text, std::strlen(text));
    (void)n;
}

// A fault comes again once its handler returns; a signal that was sent, or
// a trap, does not.
bool comesAgain(int sig, const siginfo_t* info) {
    return info && info->si_code > 0 && (sig == SIGSEGV || sig == SIGBUS || sig == SIGILL || sig == SIGFPE);
}

void crashed(int sig, siginfo_t* info, void*) {
    if (sig == SIGBUS && info && inMappedText(info->si_addr)) {
        say("Read error: a source file changed while it was read\n");
        _exit(1);
    }
    if (const char* note = g_CrashNote) {
        say(note);
        _exit(1);
    }
    // Outside a note the crash is the one it would have been, under the
    // former handler.
    for (size_t i = 0; i < kCrashSignalCount; ++i)
        if (kCrashSignals[i] == sig) sigaction(sig, &g_FormerAction[i], nullptr);
    if (!comesAgain(sig, info)) raise(sig);
}

void installCrashHandlers() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    // Its own stack: a plug-in may have overrun its own.
    static char stack[64 * 1024];
    stack_t ss{};
    ss.ss_sp = stack;
    ss.ss_size = sizeof stack;
    sigaltstack(&ss, nullptr);
    struct sigaction sa {};
    sa.sa_sigaction = crashed;
    sa.sa_flags = SA_ONSTACK | SA_SIGINFO;
    sigemptyset(&sa.sa_mask);
    for (size_t i = 0; i < kCrashSignalCount; ++i) sigaction(kCrashSignals[i], &sa, &g_FormerAction[i]);
}

}  // namespace

TCrashNote::TCrashNote(const std::string& note) : F_Previous(g_CrashNote), F_Note(note + "\n") {
    installCrashHandlers();
    g_CrashNote = F_Note.c_str();
}

// --- memory ----------------------------------------------------------------------

uintptr_t PageSize() {
    static const auto size = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    return size;
}

bool PageReadable(uintptr_t page) {
    // The kernel copies a byte of the page into a pipe, and answers EFAULT
    // where it cannot be read; a direct call, so that no sanitizer looks at
    // the byte.
    static int probe[2] = {-1, -1};
    static const bool ready = pipe2(probe, O_CLOEXEC | O_NONBLOCK) == 0;
    if (!ready) return true;
    if (syscall(SYS_write, probe[1], reinterpret_cast<const void*>(page), 1) == 1) {
        char byte;
        (void)syscall(SYS_read, probe[0], &byte, 1);
        return true;
    }
    return errno != EFAULT;
}

// --- files -------------------------------------------------------------------

bool FileExists(const std::string& path) {
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool FolderExists(const std::string& path) {
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {

// Small files are read: their pages are few, and mapping costs more.
constexpr size_t kMapFrom = 256 * 1024;

}  // namespace

TFileText::~TFileText() {
    if (!F_Map) return;
    auto& ranges = mappedTexts();
    ranges.erase(
        std::remove(ranges.begin(), ranges.end(),
                    std::make_pair(reinterpret_cast<uintptr_t>(F_Map), reinterpret_cast<uintptr_t>(F_Map) + F_Size)),
        ranges.end());
    munmap(F_Map, F_Size);
}

TFileText::TResult TFileText::Load(const std::string& path) {
    // A source is a regular file; a pipe is not waited for.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return CannotOpen;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return CannotOpen;
    }
    if (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) >= kMapFrom &&
        static_cast<uint64_t>(st.st_size) <= SIZE_MAX) {
        void* p = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        if (p != MAP_FAILED) {
            // A source cut short by another program while it is read ends
            // the process with a message instead of the bus error.
            installCrashHandlers();
            mappedTexts().emplace_back(reinterpret_cast<uintptr_t>(p),
                                       reinterpret_cast<uintptr_t>(p) + static_cast<size_t>(st.st_size));
            madvise(p, static_cast<size_t>(st.st_size), MADV_SEQUENTIAL);
            close(fd);
            F_Map = p;
            F_Data = static_cast<const char*>(p);
            F_Size = static_cast<size_t>(st.st_size);
            return Loaded;
        }
    }
    std::FILE* in = fdopen(fd, "rb");
    if (!in) {
        close(fd);
        return CannotOpen;
    }
    return ReadAll(in);
}

void TFileText::Drop(size_t from, size_t to) {
    if (!F_Map || to > F_Size) return;
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto base = reinterpret_cast<uintptr_t>(F_Map);
    const uintptr_t a = (base + from + page - 1) & ~(page - 1), b = (base + to) & ~(page - 1);
    if (a < b) madvise(reinterpret_cast<void*>(a), b - a, MADV_DONTNEED);
}

TReadResult ReadRegularFile(const std::string& path, std::string& out, uint64_t limit) {
    // Not blocking: a pipe without a writer would wait in open.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return TReadResult::CannotOpen;
    struct stat st;
    TReadResult r = TReadResult::Read;
    if (fstat(fd, &st) != 0) r = TReadResult::CannotOpen;
    else if (!S_ISREG(st.st_mode)) r = TReadResult::NotRegular;
    else if (static_cast<uint64_t>(st.st_size) > limit) r = TReadResult::TooLarge;
    std::string data;
    if (r == TReadResult::Read) {
        data.reserve(static_cast<size_t>(st.st_size));
        char buf[65536];
        // One byte more than the limit tells a file that grew past it.
        while (r == TReadResult::Read) {
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n == 0) break;
            if (n < 0) {
                if (errno != EINTR) r = TReadResult::ReadFailed;
                continue;
            }
            if (data.size() + static_cast<size_t>(n) > limit) r = TReadResult::TooLarge;
            else data.append(buf, static_cast<size_t>(n));
        }
    }
    close(fd);
    if (r == TReadResult::Read) out.swap(data);
    return r;
}

bool IsRegularFile(const std::string& path) {
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::FILE* OpenFile(const std::string& path, const char* mode) { return std::fopen(path.c_str(), mode); }

bool FileReadable(const std::string& path) { return FileExists(path) && access(path.c_str(), R_OK) == 0; }

bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    if (a.empty() || b.empty() || stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool RenameFile(const std::string& from, const std::string& to) {
    return !from.empty() && !to.empty() && std::rename(from.c_str(), to.c_str()) == 0;
}

bool RemoveFile(const std::string& path) { return !path.empty() && std::remove(path.c_str()) == 0; }

// The writer's lock tells a file in use; the process id is not needed.
bool RemoveLeftover(const std::string& path, uint32_t) {
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat held, named;
    // Only while the lock is ours, and only the file that was locked.
    const bool gone = fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
                      lstat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino &&
                      unlink(path.c_str()) == 0;
    close(fd);
    return gone;
}

std::string FullPath(const std::string& path) {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(std::filesystem::path(path), ec);
    if (ec) return path;
    return p.lexically_normal().string();
}

std::vector<std::string> ListFolder(const std::string& folder, const std::string& suffix, std::string* error) {
    std::vector<std::string> names;
    DIR* d = opendir(folder.empty() ? "." : folder.c_str());
    if (!d) {
        // Missing, or no folder: nothing to say.
        if (error && errno != ENOENT && errno != ENOTDIR) *error = LastErrorText();
        return names;
    }
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        if (EndsWithNoCase(name, suffix)) names.push_back(name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

bool SetWorkingFolder(const std::string& folder) { return !folder.empty() && chdir(folder.c_str()) == 0; }

std::string LastErrorText() { return std::strerror(errno); }

// Held by a lock on the file, which a second descriptor keeps past Close.
// Another process may have found the file before the lock was taken and
// deleted it as a leftover: then it is made again.
bool TOutFile::CreateHeld(const std::string& path) {
    Close();
    Release();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) return false;
        struct stat held, named;
        int why = 0;
        // Without locks on its file system the file stays unheld, and no
        // leftover there is deleted either.
        while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {}
        if (fstat(fd, &held) != 0) why = errno;
        else if (lstat(path.c_str(), &named) != 0) why = errno == ENOENT ? 0 : errno;
        else if (named.st_dev != held.st_dev || named.st_ino != held.st_ino) why = EEXIST;
        else if ((F_Hold = fcntl(fd, F_DUPFD_CLOEXEC, 0)) < 0) why = errno;
        else if ((F_File = fdopen(fd, "w+b")) != nullptr) return true;
        else {
            why = errno;
            Release();
        }
        close(fd);
        errno = why;
        if (why != 0) return false;
    }
    errno = EEXIST;
    return false;
}

void TOutFile::Release() {
    if (F_Hold >= 0) close(F_Hold);
    F_Hold = -1;
}

// --- executable --------------------------------------------------------------

std::string ExecutablePath() {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : p.string();
}

std::string FileVersion(const std::string& path) {
    // Only the running program's own version is known (set by the build).
    std::error_code ec;
    std::string exe = ExecutablePath();
    if (exe.empty() || !std::filesystem::equivalent(path, exe, ec) || ec) return "0.0.0.0";
    return NormaliseVersion(TAVIK_VERSION_TEXT);
}

// --- dynamic libraries ---------------------------------------------------------

namespace {

// Not 1: a sanitizer ends a crashed process with 1.
constexpr int kChildFailed = 3;

// True when address lies in an executable segment of the loaded library.
bool InCode(void* library, const void* address) {
    link_map* map = nullptr;
    if (!library || dlinfo(library, RTLD_DI_LINKMAP, &map) != 0 || !map) return false;
    struct Find {
        const link_map* map;
        uintptr_t at;
        bool found;
    } find{map, reinterpret_cast<uintptr_t>(address), false};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto* f = static_cast<Find*>(data);
            if (info->dlpi_addr != f->map->l_addr || !info->dlpi_name || !f->map->l_name ||
                std::strcmp(info->dlpi_name, f->map->l_name) != 0)
                return 0;
            for (unsigned i = 0; i < info->dlpi_phnum; ++i) {
                const auto& ph = info->dlpi_phdr[i];
                const uintptr_t from = info->dlpi_addr + ph.p_vaddr;
                if (ph.p_type == PT_LOAD && (ph.p_flags & PF_X) && f->at >= from && f->at - from < ph.p_memsz)
                    f->found = true;
            }
            return 1;
        },
        &find);
    return find.found;
}

}  // namespace

TChildResult RunInChild(int (*body)(void*), void* arg) {
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) return TChildResult::NoChild;
    if (child == 0) {
        // Nothing of the child reaches the console.
        const int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, STDIN_FILENO);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
        }
        _exit(body(arg) == 0 ? 0 : kChildFailed);
    }
    // A minute is far more than a trial may take.
    constexpr int64_t kLimitNs = int64_t(60) * 1000000000;
    const int64_t start = PerformanceCounter();
    int status = 0;
    for (long pause = 50000;;) {
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) break;
        if (done < 0 && errno != EINTR) return TChildResult::Crashed;
        if (PerformanceCounter() - start > kLimitNs) {
            kill(child, SIGKILL);
            while (waitpid(child, &status, 0) < 0 && errno == EINTR) {}
            return TChildResult::Crashed;
        }
        const timespec ts{0, pause};
        nanosleep(&ts, nullptr);
        if (pause < 10000000) pause *= 2;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return TChildResult::Succeeded;
    // Anything else, a signal or a sanitizer's exit code 1 included, is a crash.
    return WIFEXITED(status) && WEXITSTATUS(status) == kChildFailed ? TChildResult::Failed : TChildResult::Crashed;
}

void CloseLibrary(void* library) {
    if (library) dlclose(library);
}

void* OpenLibrary(const std::string& path, std::string* error, bool* unreadable) {
    if (unreadable) *unreadable = false;
    // The loader faults on a damaged file rather than failing: look first at
    // a file named by its path (a bare name is the loader's own search).
    if (path.find('/') != std::string::npos) {
        std::string image;
        if (!ReadLibraryFile(path, image, error, unreadable)) return nullptr;
        if (!IsLoadableElf(reinterpret_cast<const uint8_t*>(image.data()), image.size())) {
            if (error) *error = "not a loadable ELF shared object";
            return nullptr;
        }
    }
    dlerror();
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h && error) {
        const char* e = dlerror();
        *error = e ? e : "unknown error";
    }
    return h;
}

void* LibrarySymbol(void* library, const char* name) {
    if (!library || !name) return nullptr;
    // An entry whose symbol was damaged would lead anywhere.
    void* at = dlsym(library, name);
    return at && InCode(library, at) ? at : nullptr;
}

}  // namespace platform
#endif

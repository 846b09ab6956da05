/*
 * Implements the platform layer for Windows: console output, process and timing helpers, file
 * access, the executable's path and version, dynamic libraries, crash notes and memory pages. Text
 * is UTF-8 everywhere in the program and is converted to UTF-16 through Wide and Narrow each time
 * it crosses into the system. ConsoleInit has to run before the console helpers, because it fills
 * the stdout handle, the console flag and the starting attribute that SetTextColour,
 * ResetTextColour, WriteStdout and ExitProcess read. File calls that fail translate GetLastError
 * into errno through SetErrnoFromLastError, so LastErrorText can describe them.
 */
#if defined(_WIN32)
#  include <windows.h>
#  include <shellapi.h>
// platform::SetConsoleTitle is ours, not the A/W macro.
#  undef SetConsoleTitle

#  include <fcntl.h>
#  include <io.h>
#  include <share.h>
#  include <sys/stat.h>

#  include <algorithm>
#  include <cerrno>
#  include <csignal>
#  include <cstdlib>
#  include <cstring>

#  include "platform/platform.h"
#  include "platform/platform_common.h"

namespace platform {

const char PathSeparator = '\\';
// Either slash separates folders.
const char PathSeparators[] = "\\/";

namespace {

// Filled in by ConsoleInit. Until then g_IsConsole stays false, so the colour calls do nothing and
// console writes fall back to fwrite.
HANDLE g_Stdout = INVALID_HANDLE_VALUE;
bool g_IsConsole = false;
// ConsoleInit overwrites this with the console's real attribute, and ResetTextColour restores
// whatever value is stored here.
WORD g_StartAttribute = 7;
// Records whether the console currently differs from its starting colour, so ResetTextColour can
// skip the system call when nothing has changed.
bool g_ColourChanged = false;

// Text in the program is UTF-8; the system takes UTF-16.
std::wstring Wide(const std::string& s) {
    if (s.empty()) return std::wstring();
    // The first call passes a null buffer to get the length in UTF-16 units, and the second call
    // fills the buffer. A conversion that fails reports 0, and the result is then an empty string.
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
    std::wstring w(size_t(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), &w[0], n);
    return w;
}

std::string Narrow(const wchar_t* w, size_t len) {
    if (len == 0) return std::string();
    // Uses the same two-pass scheme as Wide. Byte lengths can exceed the number of UTF-16 units,
    // because one unit can need up to three UTF-8 bytes.
    int n = WideCharToMultiByte(CP_UTF8, 0, w, int(len), nullptr, 0, nullptr, nullptr);
    std::string s(size_t(n > 0 ? n : 0), '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, w, int(len), &s[0], n, nullptr, nullptr);
    return s;
}

std::string Narrow(const std::wstring& w) { return Narrow(w.data(), w.size()); }

DWORD Attributes(const std::string& path) {
    // An empty path reports INVALID_FILE_ATTRIBUTES without asking the system, so callers treat it
    // like a missing file.
    if (path.empty()) return INVALID_FILE_ATTRIBUTES;
    return GetFileAttributesW(Wide(path).c_str());
}

// LastErrorText reads errno: the system's failure in its terms.
void SetErrnoFromLastError() {
    // Any error not listed here becomes EIO, which LastErrorText then reports as a generic I/O
    // error.
    switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: errno = ENOENT; break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: errno = EACCES; break;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS: errno = EEXIST; break;
    case ERROR_DISK_FULL: errno = ENOSPC; break;
    default: errno = EIO; break;
    }
}

}  // namespace

// --- console ---------------------------------------------------------------

// The console's own code page, given back when the program ends.
static UINT g_StartOutputCP = 0;

static void RestoreOutputCP() {
    // Registered through atexit in ConsoleInit. It does nothing if no starting code page was ever
    // recorded.
    if (g_StartOutputCP) SetConsoleOutputCP(g_StartOutputCP);
}

void ConsoleInit() {
    // Saves the starting code page and registers the atexit restore only once, so a second
    // ConsoleInit keeps the first code page that was saved.
    if (!g_StartOutputCP) {
        g_StartOutputCP = GetConsoleOutputCP();
        std::atexit(RestoreOutputCP);
    }
    SetConsoleOutputCP(CP_UTF8);
    g_Stdout = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    // GetConsoleMode succeeds only for a real console. When output is redirected to a file or
    // pipe, g_IsConsole stays false and WriteStdout sends raw bytes instead.
    g_IsConsole = g_Stdout != INVALID_HANDLE_VALUE && g_Stdout != nullptr && GetConsoleMode(g_Stdout, &mode);
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (g_IsConsole && GetConsoleScreenBufferInfo(g_Stdout, &info)) g_StartAttribute = info.wAttributes;
    // Redirected output gets the bytes as they are, "\n" not widened.
    _setmode(_fileno(stdout), _O_BINARY);
}

bool StdoutIsTerminal() { return g_IsConsole; }

void SetTextColour(uint16_t attribute) {
    if (!g_IsConsole) return;
    // Flushing first makes text already buffered in stdout appear in the old colour, not the new
    // one.
    std::fflush(stdout);
    SetConsoleTextAttribute(g_Stdout, attribute);
    // Setting the colour back to the starting attribute clears the flag, so a later
    // ResetTextColour has nothing to do.
    g_ColourChanged = attribute != g_StartAttribute;
}

void ResetTextColour() {
    if (!g_ColourChanged || !g_IsConsole) return;
    SetConsoleTextAttribute(g_Stdout, g_StartAttribute);
    g_ColourChanged = false;
}

void SetConsoleTitle(const std::string& title) { SetConsoleTitleW(Wide(title).c_str()); }

void WriteStdout(const std::string& text) {
    // When output is redirected, the UTF-8 bytes go out unchanged, in binary mode as set in
    // ConsoleInit.
    if (!g_IsConsole) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        return;
    }
    // The console takes UTF-16 through its own call, whatever its code page.
    std::fflush(stdout);
    std::wstring w = Wide(text);
    const wchar_t* p = w.data();
    size_t left = w.size();
    while (left > 0) {
        // Writes at most 8192 UTF-16 units per call. For example, 20000 units go out as 8192, 8192
        // and 3616, advancing by the count actually written. A failure or a zero-length write
        // stops the loop and drops the rest.
        DWORD chunk = DWORD(std::min<size_t>(left, 8192)), written = 0;
        if (!WriteConsoleW(g_Stdout, p, chunk, &written, nullptr) || written == 0) break;
        p += written;
        left -= written;
    }
}

void FlushStdout() { std::fflush(stdout); }

// Converts UTF-8 into the OEM code page and returns false if any character cannot be represented.
// The out string is cleared first, so it is left empty on failure.
bool BatchFileText(const std::string& utf8, std::string& out) {
    out.clear();
    const std::wstring w = Wide(utf8);
    // Empty input succeeds with empty output. Non-empty input whose conversion gives nothing
    // counts as failure.
    if (w.empty()) return utf8.empty();
    const UINT cp = GetOEMCP();
    // The UTF code pages take no flags and no default character; they have
    // a form for everything.
    const bool utf = cp == CP_UTF8 || cp == CP_UTF7;
    // WC_NO_BEST_FIT_CHARS makes a character with no exact form count as lost, instead of being
    // quietly swapped for a look-alike.
    const DWORD flags = utf ? 0 : WC_NO_BEST_FIT_CHARS;
    BOOL lost = FALSE;
    BOOL* lostp = utf ? nullptr : &lost;
    const int n = WideCharToMultiByte(cp, flags, w.data(), int(w.size()), nullptr, 0, nullptr, lostp);
    // The lost flag is checked after the sizing pass and again after the filling pass.
    if (n <= 0 || lost) return false;
    out.assign(size_t(n), '\0');
    WideCharToMultiByte(cp, flags, w.data(), int(w.size()), &out[0], n, nullptr, lostp);
    return !lost;
}

// --- process and timing ----------------------------------------------------

void RaiseThreadPriority() { SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST); }

// The process heap gives freed blocks back to the system by itself.
void ReturnFreedMemory() {}

int64_t PerformanceCounter() {
    LARGE_INTEGER v;
    // A failed query gives 0, so a zero frequency means timing is not available.
    return QueryPerformanceCounter(&v) ? int64_t(v.QuadPart) : 0;
}

int64_t PerformanceFrequency() {
    LARGE_INTEGER v;
    return QueryPerformanceFrequency(&v) ? int64_t(v.QuadPart) : 0;
}

// Milliseconds since system start, wrapping around at 32 bits.
uint32_t TickCount() { return GetTickCount(); }

void ExitProcess(int code) {
    // Restores the colour and flushes both streams before std::exit, which then runs the atexit
    // restore of the code page.
    ResetTextColour();
    std::fflush(stdout);
    std::fflush(stderr);
    std::exit(code);
}

uint32_t ProcessId() { return GetCurrentProcessId(); }

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
    // argv holds the ANSI code page's text; the UTF-16 command line has it all.
    int n = 0;
    // Index 0 is the program itself and is skipped in both branches. If the system cannot split
    // the command line, the ANSI argv is used instead.
    LPWSTR* wargv = CommandLineToArgvW(GetCommandLineW(), &n);
    std::vector<std::string> args;
    if (!wargv) {
        for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
        return args;
    }
    for (int i = 1; i < n; ++i) args.push_back(Narrow(wargv[i], wcslen(wargv[i])));
    // The array from CommandLineToArgvW must be released with LocalFree.
    LocalFree(wargv);
    return args;
}

// --- files -------------------------------------------------------------------

bool FileExists(const std::string& path) {
    DWORD a = Attributes(path);
    // A directory does not count as a file.
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

TReadResult ReadRegularFile(const std::string& path, std::string& out, uint64_t limit) {
    // A directory is reported as NotRegular before any attempt to open it.
    if (Attributes(path) & FILE_ATTRIBUTE_DIRECTORY) return TReadResult::NotRegular;
    // Sharing read, write and delete means another program holding the file open does not block
    // this read.
    HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        SetErrnoFromLastError();
        return TReadResult::CannotOpen;
    }
    TReadResult r = TReadResult::Read;
    LARGE_INTEGER size{};
    // A device ("nul", "con") or a pipe is no file on disk.
    if (GetFileType(h) != FILE_TYPE_DISK) r = TReadResult::NotRegular;
    else if (!GetFileSizeEx(h, &size)) r = TReadResult::ReadFailed;
    else if (static_cast<uint64_t>(size.QuadPart) > limit) r = TReadResult::TooLarge;
    std::string data;
    if (r == TReadResult::Read) {
        // The reserve uses the reported size, but the limit is checked again for every chunk,
        // because the file can grow while it is being read. With limit 100000, chunks of 65536 and
        // then 40000 give TooLarge.
        data.reserve(static_cast<size_t>(size.QuadPart));
        char buf[65536];
        for (DWORD n = 0; r == TReadResult::Read;) {
            if (!::ReadFile(h, buf, sizeof buf, &n, nullptr)) r = TReadResult::ReadFailed;
            else if (n == 0) break;
            else if (data.size() + n > limit) r = TReadResult::TooLarge;
            else data.append(buf, n);
        }
    }
    CloseHandle(h);
    // The out string changes only on a full successful read; it is untouched for every other
    // result.
    if (r == TReadResult::Read) out.swap(data);
    return r;
}

bool IsRegularFile(const std::string& path) {
    if (!FileExists(path)) return false;
    // Device names ("nul", "con") have attributes too; a source is on disk.
    HANDLE h = CreateFileW(Wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return true;  // the open that follows reports it
    bool disk = GetFileType(h) == FILE_TYPE_DISK;
    CloseHandle(h);
    return disk;
}

std::FILE* OpenFile(const std::string& path, const char* mode) {
    // The mode is widened as well, because _wfopen needs both strings as UTF-16 so that non-ANSI
    // names can be opened.
    return _wfopen(Wide(path).c_str(), Wide(mode).c_str());
}

TFileText::~TFileText() = default;

TFileText::TResult TFileText::Load(const std::string& path) {
    // Opens in binary, so ReadAll sees the bytes without any translation of line ends.
    std::FILE* in = OpenFile(path, "rb");
    return in ? ReadAll(in) : CannotOpen;
}

// Does nothing on this platform.
void TFileText::Drop(size_t, size_t) {}

bool FileReadable(const std::string& path) {
    if (!FileExists(path)) return false;
    // Readability is tested by really opening the file for reading and closing it at once.
    HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    return true;
}

bool SameFile(const std::string& a, const std::string& b) {
    // Compares volume serial and file index, which match for two spellings or hard links of the
    // same file. An empty path or one that cannot be opened makes the result false, even when the
    // two texts are equal.
    auto identity = [](const std::string& path, BY_HANDLE_FILE_INFORMATION& info) {
        if (path.empty()) return false;
        HANDLE h = CreateFileW(Wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h == INVALID_HANDLE_VALUE) return false;
        bool ok = GetFileInformationByHandle(h, &info) != 0;
        CloseHandle(h);
        return ok;
    };
    BY_HANDLE_FILE_INFORMATION ia, ib;
    return identity(a, ia) && identity(b, ib) && ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
           ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

bool RenameFile(const std::string& from, const std::string& to) {
    if (from.empty() || to.empty()) return false;
    // Another program replacing the same file at this moment holds it for a
    // while: a few more tries.
    for (int attempt = 0;; ++attempt) {
        if (MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
        const DWORD err = GetLastError();
        // Tries at most 51 times, sleeping 10 ms between tries (about half a second in all), and
        // retries only on access-denied or sharing violations. Any other error stops at once.
        if (attempt == 50 || (err != ERROR_ACCESS_DENIED && err != ERROR_SHARING_VIOLATION)) break;
        Sleep(10);
    }
    SetErrnoFromLastError();
    return false;
}

// _wremove sets errno itself when it fails.
bool RemoveFile(const std::string& path) { return !path.empty() && _wremove(Wide(path).c_str()) == 0; }

namespace {
bool ProcessRunning(uint32_t id) {
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
    // Access denied means the process exists but cannot be queried, so it counts as running. Any
    // other failure to open it counts as ended.
    if (!h) return GetLastError() == ERROR_ACCESS_DENIED;
    DWORD code = 0;
    const bool running = GetExitCodeProcess(h, &code) && code == STILL_ACTIVE;
    CloseHandle(h);
    return running;
}
}  // namespace

// The writer holds its file open without sharing until it has closed it,
// just before the rename: so the process named must have ended too.
bool RemoveLeftover(const std::string& path, uint32_t writer) {
    const DWORD a = Attributes(path);
    // Refuses directories and reparse points, so only a plain file is ever deleted.
    if (a == INVALID_FILE_ATTRIBUTES || (a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) return false;
    // A writer of 0 skips the process check.
    if (writer != 0 && ProcessRunning(writer)) return false;
    return DeleteFileW(Wide(path).c_str()) != 0;
}

bool FolderExists(const std::string& path) {
    DWORD a = Attributes(path);
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

std::string FullPath(const std::string& path) {
    std::wstring w = Wide(path);
    // The first call returns the size needed including the terminator. The second returns the
    // length without it, so n >= full.size() means the buffer was too small; in that case, and for
    // an empty path, the input comes back unchanged.
    DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
    if (path.empty() || n == 0) return path;
    std::wstring full(n, L'\0');
    n = GetFullPathNameW(w.c_str(), n, &full[0], nullptr);
    if (n == 0 || n >= full.size()) return path;
    full.resize(n);
    return Narrow(full);
}

std::vector<std::string> ListFolder(const std::string& folder, const std::string& suffix, std::string* error) {
    std::vector<std::string> names;
    // For example, folder "src" and suffix ".txt" give the pattern "src\*.txt". An empty folder
    // searches the working folder.
    std::string pattern = (folder.empty() ? std::string() : IncludeTrailingSeparator(folder)) + "*" + suffix;
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW(Wide(pattern).c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) {
        // No match, or no folder: nothing to say.
        const DWORD err = GetLastError();
        // Errors other than "no match" or "no folder" are reported through errno, and only when
        // error is non-null.
        if (error && err != ERROR_FILE_NOT_FOUND && err != ERROR_PATH_NOT_FOUND && err != ERROR_NO_MORE_FILES &&
            err != ERROR_DIRECTORY) {
            SetErrnoFromLastError();
            *error = LastErrorText();
        }
        return names;
    }
    do {
        std::string name = Narrow(fd.cFileName, wcslen(fd.cFileName));
        if (name == "." || name == "..") continue;
        // The pattern also matches short 8.3 names; the long name decides.
        if (EndsWithNoCase(name, suffix)) names.push_back(name);
    } while (FindNextFileW(h, &fd));
    FindClose(h);
    // Sorted by byte value, so the order is case-sensitive.
    std::sort(names.begin(), names.end());
    return names;
}

bool SetWorkingFolder(const std::string& folder) {
    // An empty folder name fails without calling the system.
    return !folder.empty() && SetCurrentDirectoryW(Wide(folder).c_str());
}

// The file calls go through the C runtime, which keeps errno.
std::string LastErrorText() { return std::strerror(errno); }

// Nothing outlives the handle here: the file is closed before it is renamed.
void TOutFile::Release() { F_Hold = -1; }

// Opened without sharing: nobody deletes it while it is open.
bool TOutFile::CreateHeld(const std::string& path) {
    // Closes any file held before. _O_EXCL makes the open fail if the path already exists, so an
    // existing file is never taken over.
    Close();
    int fd = _wsopen(Wide(path).c_str(), _O_CREAT | _O_EXCL | _O_RDWR | _O_BINARY, _SH_DENYRW, _S_IREAD | _S_IWRITE);
    if (fd < 0) return false;
    F_File = _fdopen(fd, "w+b");
    // If _fdopen fails, the descriptor is closed here, since no FILE owns it.
    if (!F_File) _close(fd);
    return F_File != nullptr;
}

// --- executable --------------------------------------------------------------

std::string ExecutablePath() {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        // A result that fills the whole buffer may be truncated, so the buffer doubles from
        // MAX_PATH. It gives up once the size has reached 32768 and the result still fills it.
        DWORD n = GetModuleFileNameW(nullptr, &buf[0], DWORD(buf.size()));
        if (n == 0) return std::string();
        if (n < buf.size()) {
            buf.resize(n);
            return Narrow(buf);
        }
        if (buf.size() >= 32768) return std::string();
        buf.resize(buf.size() * 2);
    }
}

std::string FileVersion(const std::string& path) {
    std::wstring w = Wide(path);
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeW(w.c_str(), &ignored);
    if (size == 0) return "0.0.0.0";
    std::string data(size, '\0');
    if (!GetFileVersionInfoW(w.c_str(), 0, size, &data[0])) return "0.0.0.0";
    VS_FIXEDFILEINFO* info = nullptr;
    UINT len = 0;
    if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &len) || !info ||
        len < sizeof(VS_FIXEDFILEINFO) || info->dwSignature != 0xFEEF04BD)
        return "0.0.0.0";
    return std::to_string(HIWORD(info->dwFileVersionMS)) + "." + std::to_string(LOWORD(info->dwFileVersionMS)) + "." +
           std::to_string(HIWORD(info->dwFileVersionLS)) + "." + std::to_string(LOWORD(info->dwFileVersionLS));
}

// --- dynamic libraries ---------------------------------------------------------

void* OpenLibrary(const std::string& path, std::string* error, bool* unreadable) {
    if (unreadable) *unreadable = false;
    // A path containing a separator is first read through ReadLibraryFile, which can fail and fill
    // error and unreadable. A bare name skips this step, so the system's search order finds it.
    if (LastSeparator(path) != std::string::npos) {
        std::string image;
        if (!ReadLibraryFile(path, image, error, unreadable)) return nullptr;
    }
    // No dialog box for a file that is no library: the caller reports it.
    DWORD oldMode = 0;
    // The error mode is switched off only around LoadLibraryW and restored straight afterwards.
    SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &oldMode);
    HMODULE h = LoadLibraryW(Wide(path).c_str());
    // The error is captured right after the load, before SetThreadErrorMode can overwrite it.
    DWORD err = GetLastError();
    SetThreadErrorMode(oldMode, nullptr);
    if (!h && error) {
        wchar_t* msg = nullptr;
        DWORD n =
            FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, err, 0, reinterpret_cast<LPWSTR>(&msg), 0, nullptr);
        // FormatMessage allocates the text, which is freed with LocalFree. If there is no message,
        // the number is shown instead. Trailing line breaks and spaces are trimmed.
        std::string text = n && msg ? Narrow(msg, n) : "error " + std::to_string(err);
        if (msg) LocalFree(msg);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
        *error = text;
    }
    return reinterpret_cast<void*>(h);
}

void CloseLibrary(void* library) {
    // A null library is ignored.
    if (library) FreeLibrary(static_cast<HMODULE>(library));
}

namespace {
LONG WINAPI crashed(EXCEPTION_POINTERS*) {
    // With no note set, the exception goes on to the default handling. Otherwise the note is
    // printed and the process ends with code 1, without unwinding and without running atexit
    // handlers.
    if (!g_CrashNote) return EXCEPTION_CONTINUE_SEARCH;
    WriteStdout(g_CrashNote);
    FlushStdout();
    TerminateProcess(GetCurrentProcess(), 1);
    return EXCEPTION_EXECUTE_HANDLER;
}

// abort() is no exception of the system's: the C runtime's signal.
void aborted(int) {
    // Only acts when a note is set. Otherwise it returns, and the runtime's abort handling
    // continues.
    if (g_CrashNote) {
        WriteStdout(g_CrashNote);
        FlushStdout();
        TerminateProcess(GetCurrentProcess(), 1);
    }
    // The runtime's own end of an abort follows.
}
}  // namespace

// Keeps the earlier note in F_Previous and points g_CrashNote into its own string, so the pointer
// is valid only while this object lives. The static flag installs both handlers once per process.
TCrashNote::TCrashNote(const std::string& note) : F_Previous(g_CrashNote), F_Note(note + "\n") {
    static bool installed = false;
    if (!installed) {
        installed = true;
        SetUnhandledExceptionFilter(crashed);
        std::signal(SIGABRT, aborted);
    }
    g_CrashNote = F_Note.c_str();
}

// --- memory ----------------------------------------------------------------------

uintptr_t PageSize() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize;
}

bool PageReadable(uintptr_t page) {
    MEMORY_BASIC_INFORMATION m;
    if (VirtualQuery(reinterpret_cast<LPCVOID>(page), &m, sizeof m) != sizeof m) return false;
    // A page counts as readable only if it is committed, carries no guard or no-access flag, and
    // has one of the readable protections.
    if (m.State != MEM_COMMIT || (m.Protect & (PAGE_GUARD | PAGE_NOACCESS))) return false;
    return (m.Protect & (PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE |
                         PAGE_EXECUTE_WRITECOPY)) != 0;
}

// No fork here: the trial is left out and the library loaded directly.
TChildResult RunInChild(int (*)(void*), void*) { return TChildResult::NoChild; }

void* LibrarySymbol(void* library, const char* name) {
    // A null library or a null name gives null without calling the system.
    if (!library || !name) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

}  // namespace platform
#endif

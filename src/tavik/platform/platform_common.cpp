// The parts of the platform layer that both sides share: they build on the
// side's own OpenFile, ExecutablePath, FullPath and PathSeparators.
#include <cstdio>
#include <string>
#include <string_view>

#include "ascii.h"
#include "platform/platform_common.h"
#include "platform/platform.h"

namespace platform {

// Each TCrashNote saves this pointer and each destructor puts it back, so notes nest like a stack
// and must end in the reverse order they began.
const char* g_CrashNote = nullptr;

// The note that was current before this one is printed again from here on.
TCrashNote::~TCrashNote() { g_CrashNote = F_Previous; }

// Saves the current note and clears it; the destructor puts it back.
TCrashNoteOff::TCrashNoteOff() : F_Previous(g_CrashNote) { g_CrashNote = nullptr; }

TCrashNoteOff::~TCrashNoteOff() { g_CrashNote = F_Previous; }

// Only CannotOpen and ReadFailed set unreadable; NotRegular and TooLarge get fixed text and the
// rest take the OS error. A 300 MiB file, for example, is TooLarge against the 256 MiB limit.
bool ReadLibraryFile(const std::string& path, std::string& image, std::string* error, bool* unreadable) {
    const TReadResult r = ReadRegularFile(path, image, kMaxLibraryFile);
    if (r == TReadResult::Read) return true;
    if (unreadable) *unreadable = r == TReadResult::CannotOpen || r == TReadResult::ReadFailed;
    if (error)
        *error = r == TReadResult::NotRegular ? "not a regular file"
                 : r == TReadResult::TooLarge ? "larger than a library may be"
                                              : LastErrorText();
    return false;
}

// The size test comes first so that substr never starts past the end of s; an empty suffix matches
// every s.
bool EndsWithNoCase(const std::string& s, const std::string& suffix) {
    return suffix.size() <= s.size() &&
           ascii::equalNoCase(std::string_view(s).substr(s.size() - suffix.size()), suffix);
}

// --- path text ---------------------------------------------------------------

namespace {
bool IsSeparator(char c) { return std::string_view(PathSeparators).find(c) != std::string_view::npos; }
}  // namespace

// Every character in PathSeparators counts, so one side may accept more than the one it writes.
size_t LastSeparator(const std::string& path) { return path.find_last_of(PathSeparators); }

// For "a/b.txt" this gives "a/" and ExtractFileName gives "b.txt".
std::string ExtractFilePath(const std::string& path) {
    size_t p = LastSeparator(path);
    return p == std::string::npos ? std::string() : path.substr(0, p + 1);
}

std::string ExtractFileName(const std::string& path) {
    size_t p = LastSeparator(path);
    return p == std::string::npos ? path : path.substr(p + 1);
}

// The dot is sought in the name part only: "d.x/name" has no extension, and "a/.cfg" gives ".cfg".
std::string ExtractFileExt(const std::string& path) {
    std::string name = ExtractFileName(path);
    size_t p = name.find_last_of('.');
    return p == std::string::npos ? std::string() : name.substr(p);
}

// An empty folder becomes the separator alone.
std::string IncludeTrailingSeparator(const std::string& folder) {
    if (!folder.empty() && IsSeparator(folder.back())) return folder;
    return folder + PathSeparator;
}

std::string ExecutableFolder() {
    std::string exe = ExecutablePath();
    // When the executable's path is unknown, the working folder stands in.
    return exe.empty() ? IncludeTrailingSeparator(FullPath(".")) : ExtractFilePath(exe);
}

// --- memory handed in by a plug-in ---------------------------------------------

size_t ReadableSpan(const void* p, size_t size) {
    // With 4096-byte pages, p at 0x1ff0 and size 0x100: next is 0x2000, 0x10 bytes on, so page
    // 0x2000 is checked. If it is unreadable the answer is 0x10; otherwise next becomes 0x3000,
    // past size, and the whole 0x100 is returned.
    const uintptr_t page = PageSize(), at = reinterpret_cast<uintptr_t>(p);
    // The first byte of each following page; 0 past the top of the address space.
    for (uintptr_t next = (at | (page - 1)) + 1; next != 0 && next - at < size; next += page)
        if (!PageReadable(next)) return next - at;
    return size;
}

bool TextLength(const void* s, size_t unit, size_t max, size_t& length) {
    const uintptr_t page = PageSize();
    const auto* bytes = static_cast<const unsigned char*>(s);
    // A page start is a multiple of a power of two of at least 2, so 1 never matches one.
    uintptr_t known = 1;  // the page last found readable; 1 is none
    auto readable = [&](uintptr_t at) {
        const uintptr_t start = at & ~(page - 1);
        if (start == known) return true;
        if (!PageReadable(start)) return false;
        known = start;
        return true;
    };
    for (length = 0; length < max; ++length) {
        const uintptr_t at = reinterpret_cast<uintptr_t>(bytes + length * unit);
        // Both the first and the last byte of a unit are checked, so a two-byte unit split across
        // pages has both pages looked at.
        if (!readable(at) || !readable(at + unit - 1)) return false;
        bool zero = true;
        for (size_t k = 0; k < unit; ++k) zero = zero && bytes[length * unit + k] == 0;
        if (zero) return true;
    }
    // With no terminator in max units, length is max and the answer is still true.
    return true;
}

// --- files -------------------------------------------------------------------

TOutFile::~TOutFile() {
    Close();
    Release();
}

bool TOutFile::Create(const std::string& path) {
    // The hold of an earlier CreateHeld is kept; only the stream is closed.
    Close();
    F_File = OpenFile(path, "w+b");
    return F_File != nullptr;
}

bool TOutFile::OpenAppend(const std::string& path) {
    Close();
    F_File = OpenFile(path, "ab");
    return F_File != nullptr;
}

bool TOutFile::Write(const void* data, size_t size) {
    if (!F_File) return false;
    // A zero-size write succeeds without touching data.
    return size == 0 || std::fwrite(data, 1, size, F_File) == size;
}

bool TOutFile::Flush() { return F_File && std::fflush(F_File) == 0; }

bool TOutFile::Close() {
    // F_File is cleared even when fclose fails, so a second Close does nothing.
    if (!F_File) return true;
    bool ok = std::fclose(F_File) == 0;
    F_File = nullptr;
    return ok;
}

bool ReadStream(std::FILE* in, std::string& out) {
    std::string data;
    long size = -1;
    // When the size is known, it is read in one go. The loop then takes any bytes added since, or
    // the whole stream when seeking failed; on an error out is untouched.
    if (std::fseek(in, 0, SEEK_END) == 0) size = std::ftell(in);
    if (std::fseek(in, 0, SEEK_SET) != 0) size = -1;
    if (size > 0) {
        data.resize(static_cast<size_t>(size));
        data.resize(std::fread(data.data(), 1, data.size(), in));
    }
    char chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, in)) > 0) data.append(chunk, n);
    if (std::ferror(in)) return false;
    out.swap(data);
    return true;
}

TFileText::TResult TFileText::ReadAll(std::FILE* in) {
    const bool ok = ReadStream(in, F_Read);
    // The stream is closed on every path. F_Data points into F_Read, so F_Read must not change
    // afterwards.
    std::fclose(in);
    if (!ok) return ReadFailed;
    F_Data = F_Read.data();
    F_Size = F_Read.size();
    return Loaded;
}

bool ReadFile(const std::string& path, std::string& out) {
    FILE* f = OpenFile(path, "rb");
    if (!f) return false;
    std::string data;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
    bool ok = !std::ferror(f);
    std::fclose(f);
    if (ok) out.swap(data);
    return ok;
}

bool WriteFile(const std::string& path, const std::string& data) {
    TOutFile f;
    // Close is checked too: buffered bytes may fail to reach the file only when it is flushed at
    // close.
    return f.Create(path) && f.Write(data.data(), data.size()) && f.Close();
}

}  // namespace platform

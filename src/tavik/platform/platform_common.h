#pragma once
// Helpers of the platform layer that both of its sides use.
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// A library file of more than this is no plug-in.
constexpr uint64_t kMaxLibraryFile = uint64_t(256) << 20;

// Reads the library file at path into image before it is loaded; on failure
// error (when given) says why, and unreadable (when given) whether the file
// could not be read at all.
bool ReadLibraryFile(const std::string& path, std::string& image, std::string* error, bool* unreadable);

// The characters that separate folders in a path (each side defines them);
// PathSeparator, one of them, is the one written.
extern const char PathSeparators[];

// Position of the last separator in path, npos when there is none.
size_t LastSeparator(const std::string& path);

// s ends with suffix, ASCII letters compared without regard to case.
bool EndsWithNoCase(const std::string& s, const std::string& suffix);

// What a crash prints: the note of the innermost TCrashNote, nil for none.
// Each side's constructor of TCrashNote installs the handler that reads it.
extern const char* g_CrashNote;

// Bytes of one page of memory (a power of two).
uintptr_t PageSize();
// Whether the page at page (aligned) can be read, asked without reading it;
// true where that cannot be known.
bool PageReadable(uintptr_t page);

}  // namespace platform

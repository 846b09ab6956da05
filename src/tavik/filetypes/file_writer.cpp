#include "filetypes/file_writer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

#include "exceptions.h"

TFileWriter::TFileWriter(const std::string& output) : file_out(output) {}

TFileWriter::~TFileWriter() = default;

// Bytes handed in from inside the buffer itself (a plug-in holds its address
// from file_getbuf) must lie inside the image written so far.
void TFileWriter::checkInside(const void* x, uint32_t bytes) const {
    const auto p = reinterpret_cast<uintptr_t>(x), base = reinterpret_cast<uintptr_t>(file_data.data());
    if (p < base || p > base + file_data.capacity()) return;
    if (bytes > base + file_data.size() - p || p > base + file_data.size())
        throw ERangeError("Output buffer: " + std::to_string(bytes) + " bytes from position " +
                          std::to_string(p - base + 1) + " of the buffer run past its " + std::to_string(Len()) +
                          " bytes");
}

uint32_t TFileWriter::Append(const void* x, uint32_t bytes) {
    uint32_t pos = Len() + 1;
    if (bytes == 0) return pos;
    if (!x) throw ERangeError("Output buffer: no data for " + std::to_string(bytes) + " bytes");
    if (bytes > std::numeric_limits<uint32_t>::max() - Len())
        throw ERangeError("Output buffer: image larger than 4 GiB");
    checkInside(x, bytes);
    // append copies bytes of the string itself before it grows
    file_data.append(static_cast<const char*>(x), bytes);
    return pos;
}

uint32_t TFileWriter::Replace(uint32_t pos, const void* x, uint32_t bytes) {
    // pos .. pos + bytes - 1 must lie inside 1 .. Len.
    if (bytes == 0) return pos;
    if (pos == 0 || !x || uint64_t(pos) - 1 + bytes > Len())
        throw ERangeError("Output buffer: replace of " + std::to_string(bytes) + " bytes at position " +
                          std::to_string(pos) + " outside a buffer of " + std::to_string(Len()) + " bytes");
    checkInside(x, bytes);
    // The bytes may come from the buffer itself and overlap the place.
    std::memmove(&file_data[pos - 1], x, bytes);
    return pos;
}

void TFileWriter::Commit() {
    if (!file_stream.IsOpen() && !file_stream.Create(file_out))
        throw EFCreateError("Cannot create file \"" + file_out + "\". " + platform::LastErrorText());
    if (!file_stream.Write(file_data.data(), file_data.size()) || !file_stream.Flush())
        throw EWriteError("Stream write error \"" + file_out + "\". " + platform::LastErrorText());
}

namespace {

constexpr size_t kMaxName = 255;            // bytes of one name in a folder
constexpr char kTempTail[] = ".tavik-tmp";  // not a name a user would give a file of theirs
constexpr size_t kIdRoom = 11;              // "." and the ten digits of a process id
constexpr size_t kTailSize = sizeof kTempTail - 1;

// What a temporary file's name starts with: the output's name, or the start
// of a long one and a hash of it all, which keeps names that start alike
// apart.
std::string tempStem(const std::string& name) {
    if (name.size() + kIdRoom + kTailSize <= kMaxName) return name;
    uint32_t h = 2166136261u;
    for (const char c : name) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    char hash[16];
    std::snprintf(hash, sizeof hash, "~%08x", static_cast<unsigned>(h));
    size_t keep = kMaxName - kIdRoom - kTailSize - std::strlen(hash);
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;  // whole UTF-8 characters
    return name.substr(0, keep) + hash;
}

}  // namespace

std::string TFileWriter::tempName(const std::string& output, uint32_t writer) {
    return platform::ExtractFilePath(output) + tempStem(platform::ExtractFileName(output)) + "." +
           std::to_string(writer) + kTempTail;
}

bool TFileWriter::isTempName(const std::string& output, const std::string& name, uint32_t& writer) {
    const std::string stem = tempStem(platform::ExtractFileName(output));
    if (name.size() < stem.size() + kTailSize || name.compare(0, stem.size(), stem) != 0 ||
        name.compare(name.size() - kTailSize, kTailSize, kTempTail) != 0)
        return false;
    const std::string id = name.substr(stem.size(), name.size() - stem.size() - kTailSize);
    writer = 0;
    // A name without a process id: written before the id was part of it.
    if (id.empty()) return true;
    if (id.size() < 2 || id.size() > kIdRoom || id[0] != '.') return false;
    uint64_t n = 0;
    for (size_t i = 1; i < id.size(); ++i) {
        if (id[i] < '0' || id[i] > '9') return false;
        n = n * 10 + uint64_t(id[i] - '0');
    }
    if (n > std::numeric_limits<uint32_t>::max()) return false;
    writer = static_cast<uint32_t>(n);
    return true;
}

void TFileWriter::CommitReplacing() {
    const std::string folder = platform::ExtractFilePath(file_out);
    const uint32_t self = platform::ProcessId();
    // What builds stopped while writing left is deleted; a file another
    // build is writing is held by it, and stays.
    for (const std::string& name : platform::ListFolder(folder, kTempTail)) {
        uint32_t writer = 0;
        if (isTempName(file_out, name, writer)) platform::RemoveLeftover(folder + name, writer == self ? 0 : writer);
    }
    const std::string tmpName = tempName(file_out, self);
    platform::TOutFile tmp;
    if (!tmp.CreateHeld(tmpName)) {
        if (errno == EEXIST)
            throw EFCreateError("Cannot create file \"" + file_out + "\". The " +
                                (platform::FolderExists(tmpName) ? "folder" : "file") + " \"" + tmpName +
                                "\", where the image is written first, is in the way");
        throw EFCreateError("Cannot create file \"" + file_out + "\". " + platform::LastErrorText());
    }
    if (!tmp.Write(file_data.data(), file_data.size()) || !tmp.Close()) {
        const std::string why = platform::LastErrorText();
        tmp.Close();
        platform::RemoveFile(tmpName);
        throw EWriteError("Stream write error \"" + file_out + "\". " + why);
    }
    // Renamed while still held, so that no other build takes it for a leftover.
    if (!platform::RenameFile(tmpName, file_out)) {
        const std::string why = platform::LastErrorText();
        platform::RemoveFile(tmpName);
        throw EFCreateError("Cannot create file \"" + file_out + "\". " + why);
    }
}

bool TFileWriter::alignFileToSize(uint32_t si) {
    if (Len() > si) return false;
    file_data.append(si - Len(), '\0');
    return true;
}

uint32_t TFileWriter::addFileText(const std::string& s) {
    if (s.size() > std::numeric_limits<uint32_t>::max()) throw ERangeError("Output buffer: image larger than 4 GiB");
    return Append(s.data(), static_cast<uint32_t>(s.size()));
}

uint32_t TFileWriter::addFileBytes(const void* X, uint32_t Bytes) { return Append(X, Bytes); }
uint32_t TFileWriter::addFileData(const void* x, uint32_t Bytes) { return Append(x, Bytes); }
uint32_t TFileWriter::addFileBytes(const uint8_t* X, uint32_t Bytes) { return Append(X, Bytes); }
uint32_t TFileWriter::addFileBytes(const std::string& s) { return addFileText(s); }

uint32_t TFileWriter::replaceFileBytes(uint32_t pos, const uint8_t* x, uint32_t bytes) {
    return Replace(pos, x, bytes);
}

uint32_t TFileWriter::replaceFileData(uint32_t pos, const void* x, uint32_t bytes) { return Replace(pos, x, bytes); }

// Which headers a layer may include: the platform layer knows nothing of the
// assembler, and the operand model nothing of the reader.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Root of the source tree, taken from the TAVIK_SOURCE_DIR build definition.
const fs::path kSource = fs::path(TAVIK_SOURCE_DIR) / "src" / "tavik";

// The headers a file includes in quotes.
std::vector<std::string> quotedIncludes(const fs::path& file) {
    std::vector<std::string> out;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        // Spaces may come before and after "#"; the directive must then read "include".
        const size_t hash = line.find_first_not_of(" \t");
        if (hash == std::string::npos || line[hash] != '#') continue;
        const size_t word = line.find_first_not_of(" \t", hash + 1);
        if (word == std::string::npos || line.compare(word, 7, "include") != 0) continue;
        // Takes the text between the first two double quotes; angle-bracket includes yield
        // nothing.
        const size_t open = line.find('"', word);
        const size_t close = open == std::string::npos ? open : line.find('"', open + 1);
        if (close != std::string::npos) out.push_back(line.substr(open + 1, close - open - 1));
    }
    return out;
}

}  // namespace

TEST(Layers, PlatformIncludesOnlyItsOwnHeaders) {
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(kSource / "platform")) {
        ++files;
        for (const std::string& h : quotedIncludes(e.path()))
            EXPECT_TRUE(h.rfind("platform/", 0) == 0 || h == "ascii.h") << e.path().filename() << ": " << h;
    }
    // Requiring at least five files keeps an empty or wrong folder from passing with no checks
    // made.
    EXPECT_GE(files, 5u);
}

TEST(Layers, OperandModelIncludesNoReaderHeader) {
    for (const char* name : {"operand.h", "operand.cpp"}) {
        const fs::path file = kSource / "encoder" / name;
        // A missing file fails the test instead of passing with no includes to check.
        ASSERT_TRUE(fs::exists(file)) << file;
        for (const std::string& h : quotedIncludes(file)) EXPECT_NE(h.rfind("reader/", 0), 0u) << name << ": " << h;
    }
}

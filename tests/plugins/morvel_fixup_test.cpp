// Every fixup kind through both image builders, at the edges of its field.
// The bytes each field must get are worked out here from what the kind
// means: a call or jump holds the distance from the end of its field to its
// target, an absolute reference the address of what it names where the
// program is loaded (0x7C00 for a boot image; 0x400000 and the section
// addresses for a PE image). objdump decodes where each call and jump goes,
// and python3-pefile reads what each absolute address of a PE image names.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "../require_tool.h"
#include "fixup.h"
#include "host.h"
#include "test_host.h"

extern "C" const char* TAV_CALL onEntry(const TPluginInterface* funcTable);

using namespace morvel_test;
namespace fs = std::filesystem;

namespace {

constexpr uint32_t kOrigin = 0x7C00;  // where a boot image is loaded
constexpr uint32_t kImageBase = 0x400000;

enum Builder { Raw, PE };

// A host with Morvel entered and one builder chosen.
struct Host : TestHost {
    explicit Host(Builder b) : builder(b) {
        loadName = onEntry(table());
        flags.cpu_bits = b == Raw ? 16 : 32;
    }
    Builder builder;
    bool build() { return complete(builder == Raw ? "raw_image" : "pe32_cui"); }

    // Where the code block starts in the output: at the front of a raw image,
    // in the last section of a PE image.
    size_t codeInFile() const {
        if (builder == Raw) return 0;
        const uint32_t pe = le(out, 0x3C, 4);
        const uint32_t sections = pe + 24 + le(out, pe + 20, 2);
        return le(out, sections + 40 * (le(out, pe + 6, 2) - 1) + 20, 4);
    }

    static uint32_t le(const std::vector<uint8_t>& b, size_t at, uint32_t n) {
        uint32_t v = 0;
        for (uint32_t i = n; i-- > 0;) v = v << 8 | b.at(at + i);
        return v;
    }
};

const char* name(Builder b) { return b == Raw ? "raw" : "PE"; }

std::vector<uint8_t> littleEndian(int64_t v, uint32_t width) {
    std::vector<uint8_t> r;
    for (uint32_t i = 0; i < width; ++i) r.push_back(uint8_t(uint64_t(v) >> (8 * i)));
    return r;
}

std::string upperHex(uint64_t v) {
    char b[24];
    std::snprintf(b, sizeof b, "%llX", static_cast<unsigned long long>(v));
    return b;
}

// A boot image longer than a sector carries the signature at 510 itself.
void sign(std::vector<uint8_t>& code) {
    if (code.size() > 512) {
        code[510] = 0x55;
        code[511] = 0xAA;
    }
}

std::string run(const std::string& cmd, int* code = nullptr) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    int st = pclose(p);
    if (code) *code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

std::string work(const std::string& file) {
    fs::create_directories(MORVEL_WORK_DIR);
    return std::string(MORVEL_WORK_DIR) + "/" + file;
}

// The target objdump reads from the one call or jump in `bytes`, placed at
// address `at`; -1 when it decodes something else.
int64_t decodedTarget(const std::vector<uint8_t>& bytes, uint32_t at, bool sixteen, const std::string& file) {
    std::string path = work(file);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::string d = run("objdump -D -b binary -m " + std::string(sixteen ? "i8086" : "i386") +
                        " --adjust-vma=" + std::to_string(at) + " " + path);
    std::smatch m;
    if (!std::regex_search(d, m, std::regex(R"(\t(call|jmp|jne)\s+0x([0-9a-f]+))"))) return -1;
    return std::stoll(m[2].str(), nullptr, 16);
}

}  // namespace

// Calls and jumps: S + A - P, P the end of the field, in a field of 8, 16 or
// 32 bits. A 16-bit field holds -0xFFFF to 0xFFFF, since the instruction
// pointer wraps within its segment (objdump decodes 16-bit targets modulo
// 0x10000), an 8-bit one -128 to 127; a 32-bit one takes what a 16-bit one
// cannot.
TEST(MorvelFixup, DisplacementsAtTheEdgesOfTheirFields) {
    struct Case {
        TFixupType kind;
        uint32_t width;  // of the field
        int64_t d;       // the value the field must hold
        uint32_t offset;
        bool fits;
        bool conditional = false;  // jne rather than jmp
    };
    const Case cases[] = {
        {ftLabel, 2, 0x7FFF, 0, true},
        {ftLabel, 2, 0x8000, 0, true},
        {ftLabel, 2, 0xFFFF, 0, true},
        {ftLabel, 2, 0x10000, 0, false},
        {ftLabel, 2, -0x8001, 0, true},
        {ftLabel, 2, -0xFFFF, 0, true},
        {ftLabel, 2, -0x10000, 0, false},
        // The offset counts: the label sits 5 bytes nearer than the value.
        {ftLabel, 2, 0xFFFF, 5, true},
        {ftLabel, 2, 0x10000, 5, false},
        {ftLabel, 4, 0x10000, 0, true},
        {ftLabel, 4, -0x10001, 0, true},
        {ftLabel, 4, 300, 5, true},
        {ftJmpShort, 1, 127, 0, true},
        {ftJmpShort, 1, 128, 0, false},
        {ftJmpShort, 1, -128, 0, true},
        {ftJmpShort, 1, -129, 0, false},
        {ftJmpFar, 2, 0xFFFF, 0, true},
        {ftJmpFar, 2, 0x10000, 0, false},
        {ftJmpFar, 2, -0xFFFF, 0, true, true},
        {ftJmpFar, 2, -0x10000, 0, false, true},
        {ftJmpFar, 4, 0x10000, 0, true, true},
        {ftJmpFar, 4, -0x10001, 0, true},
    };
    const bool objdump = testtools::haveTool("objdump");
    for (Builder b : {Raw, PE}) {
        int n = 0;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(name(b)) + " case " + std::to_string(n) + ": kind " + std::to_string(c.kind) +
                         ", " + std::to_string(c.width * 8) + " bits, value " + std::to_string(c.d) + ", offset " +
                         std::to_string(c.offset));
            ++n;
            // The instruction: its opcode bytes, then the field, which starts
            // at the fixup's position for a call and one byte after it (the
            // opcode, or jne's second byte) for a jump.
            std::vector<uint8_t> opcode = c.kind == ftLabel      ? std::vector<uint8_t>{0xE8}
                                          : c.kind == ftJmpShort ? std::vector<uint8_t>{0xEB}
                                          : c.conditional        ? std::vector<uint8_t>{0x0F, 0x85}
                                                                 : std::vector<uint8_t>{0xE9};
            const int64_t lead = c.kind == ftLabel ? 1 : int64_t(opcode.size()) - 1;  // opcode bytes before it
            const int64_t field = c.kind == ftLabel ? 0 : 1;                          // field after the position
            int64_t start = 0;                                                        // of the instruction
            int64_t end = start + int64_t(opcode.size()) + c.width;
            int64_t target = end + c.d - c.offset;
            if (target < 0) {  // backwards: the label at 0, the instruction further on
                start -= target;
                end -= target;
                target = 0;
            }
            const int64_t pos = start + lead;
            std::vector<uint8_t> code(size_t(std::max(end, target + 1) + 1), 0x90);
            std::copy(opcode.begin(), opcode.end(), code.begin() + start);
            code[target] = 0xC3;
            sign(code);

            Host h(b);
            PFunction main = h.func(0);
            h.setCode(main, code);
            PFunction l = h.addLabel(main, "l", uint32_t(target));
            PFixup fx = h.addFixup(main, c.kind, uint32_t(pos), uint8_t(c.width), l->FuncIndex, c.offset);
            fx->codebits = c.width == 2 ? 16 : 32;

            if (!c.fits) {
                EXPECT_THROW(h.build(), HostAbort);
                EXPECT_EQ(h.messages.back(), c.width == 1 ? "FATAL PlugSys: Short jump out of range in rtlmain"
                                                          : "FATAL PlugSys: Displacement " + std::to_string(c.d) +
                                                                " to l does not fit in 16 bits in rtlmain");
                continue;
            }
            ASSERT_TRUE(h.build());
            const size_t at = h.codeInFile();
            const std::vector<uint8_t> got(h.out.begin() + at + pos + field,
                                           h.out.begin() + at + pos + field + c.width);
            EXPECT_EQ(got, littleEndian(c.d, c.width));
            if (objdump) {
                const std::vector<uint8_t> instruction(h.out.begin() + at + start, h.out.begin() + at + end);
                EXPECT_EQ(decodedTarget(instruction, uint32_t(start), c.width == 2,
                                        std::string("displacement_") + name(b) + ".bin"),
                          c.width == 2 ? (target + c.offset) & 0xFFFF : target + c.offset);
            }
        }
    }
    REQUIRE_TOOL(objdump, "objdump (binutils)");
}

// Absolute references: S + A (a far jump's offset is its length, not an
// addend). In a boot image a 16-bit field holds an address up to 0xFFFF;
// a PE image's addresses never fit one.
TEST(MorvelFixup, AddressesAtTheEdgesOfTheirFields) {
    struct Case {
        TFixupType kind;
        bool uninitialised;  // ftVar: of a variable without content
        uint32_t width;
        uint32_t at;  // raw: the address wanted, less the origin
        uint32_t offset;
        bool fits;
    };
    std::vector<Case> cases;
    for (TFixupType k : {ftLabelAbs, ftConst, ftVar, ftRelative})
        for (bool uninitialised : {false, true}) {
            if (uninitialised && k != ftVar) continue;
            // A far jump carries its length (7) where the others carry an addend.
            for (uint32_t offset : k == ftRelative ? std::vector<uint32_t>{7} : std::vector<uint32_t>{0, 6}) {
                cases.push_back({k, uninitialised, 2, 0xFFFF - kOrigin, offset, true});
                cases.push_back({k, uninitialised, 2, 0x10000 - kOrigin, offset, false});
                cases.push_back({k, uninitialised, 4, 0x10000 - kOrigin, offset, true});
            }
        }

    // The boot image: the code fills what lies before the thing named, so
    // that its address is the one wanted.
    for (const Case& c : cases) {
        SCOPED_TRACE("raw: kind " + std::to_string(c.kind) + (c.uninitialised ? " (uninitialised)" : "") + ", " +
                     std::to_string(c.width * 8) + " bits at 0x" + upperHex(kOrigin + c.at) + ", offset " +
                     std::to_string(c.offset));
        const uint32_t addend = c.kind == ftRelative ? 0 : c.offset;
        const uint32_t named = c.at - addend;  // where the thing named lies, from the origin
        Host h(Raw);
        PFunction main = h.func(0);
        PConst k = nullptr;
        PVar first = nullptr, second = nullptr;
        uint8_t marker = 0xC3;
        uint32_t length = named + 1;  // a label in the code
        if (c.kind == ftConst) {
            k = h.addConst(ctAnsiString, "x");
            marker = 'x';
            length = named;
        } else if (c.kind == ftVar) {
            first = h.addVar("first", 4, 1, true, {0x11, 0x22, 0x33, 0x44});
            marker = 0x11;
            length = named;
            if (c.uninitialised) {
                second = h.addVar("second", 4, 1, false);
                marker = 0;
                length = named - 4;
            }
        }
        std::vector<uint8_t> code(length, 0x90);
        if (length > named) code[named] = marker;
        sign(code);
        h.setCode(main, code);
        PFixup fx;
        if (c.kind == ftConst) fx = h.addDataFixup(main, ftConst, 1, k, c.offset);
        else if (c.kind == ftVar) fx = h.addDataFixup(main, ftVar, 1, c.uninitialised ? second : first, c.offset);
        else fx = h.addFixup(main, c.kind, 1, 4, h.addLabel(main, "l", named)->FuncIndex, c.offset);
        fx->size = uint8_t(c.width);

        if (!c.fits) {
            EXPECT_THROW(h.build(), HostAbort);
            EXPECT_EQ(h.messages.back(), "FATAL PlugSys: Address 0x10000 does not fit in 16 bits in rtlmain");
            continue;
        }
        ASSERT_TRUE(h.build());
        EXPECT_EQ(std::vector<uint8_t>(h.out.begin() + 1, h.out.begin() + 1 + c.width),
                  littleEndian(kOrigin + c.at, c.width));
        EXPECT_EQ(h.out.at(named), marker) << "what the address less its addend names";
    }

    // The PE image: one program with every reference; .root holds the
    // constant at 0x1000, .data the variables at 0x2000 (the one without
    // content after the one with), .code follows at 0x3000.
    Host h(PE);
    PFunction main = h.func(0);
    PConst k = h.addConst(ctAnsiString, "x");
    PVar first = h.addVar("first", 4, 1, true, {0x11, 0x22, 0x33, 0x44});
    PVar second = h.addVar("second", 4, 1, false);
    const uint32_t label = 0x40;
    std::vector<uint8_t> code(label + 1, 0x90);
    code[label] = 0xC3;
    h.setCode(main, code);
    PFunction l = h.addLabel(main, "l", label);
    struct Site {
        uint32_t at;
        uint32_t want;
        uint32_t addend;
        uint8_t marker;
    };
    std::vector<Site> sites;
    std::vector<const Case*> sixteen;
    for (const Case& c : cases) {
        if (c.width != 4 && !(c.width == 2 && c.fits)) continue;
        if (c.width == 2) {
            sixteen.push_back(&c);
            continue;
        }
        const uint32_t at = uint32_t(sites.size()) * 4;
        const uint32_t addend = c.kind == ftRelative ? 0 : c.offset;
        PFixup fx = c.kind == ftConst ? h.addDataFixup(main, ftConst, at, k, c.offset)
                    : c.kind == ftVar ? h.addDataFixup(main, ftVar, at, c.uninitialised ? second : first, c.offset)
                                      : h.addFixup(main, c.kind, at, 4, l->FuncIndex, c.offset);
        fx->size = 4;
        const uint32_t where = c.kind == ftConst ? 0x1000
                               : c.kind == ftVar ? 0x2000 + (c.uninitialised ? 4 : 0)
                                                 : 0x3000 + label;
        const uint8_t marker = c.kind == ftConst ? 'x' : c.kind == ftVar ? (c.uninitialised ? 0 : 0x11) : 0xC3;
        sites.push_back({at, kImageBase + where + addend, addend, marker});
    }
    ASSERT_LE(sites.size() * 4, label);
    ASSERT_TRUE(h.build());
    const size_t codeAt = h.codeInFile();
    std::string checks = "sites = [";
    for (const Site& s : sites) {
        EXPECT_EQ(Host::le(h.out, codeAt + s.at, 4), s.want) << "site " << s.at;
        checks +=
            "(" + std::to_string(s.at) + ", " + std::to_string(s.addend) + ", " + std::to_string(s.marker) + "), ";
    }
    checks += "]\n";

    // A 16-bit field cannot hold any of them.
    for (const Case* c : sixteen) {
        SCOPED_TRACE("PE: kind " + std::to_string(c->kind) + ", 16 bits, offset " + std::to_string(c->offset));
        Host e(PE);
        PConst ek = e.addConst(ctAnsiString, "x");
        PVar efirst = e.addVar("first", 4, 1, true, {0x11, 0x22, 0x33, 0x44});
        PVar esecond = e.addVar("second", 4, 1, false);
        e.setCode(e.func(0), code);
        PFunction el = e.addLabel(e.func(0), "l", label);
        PFixup fx = c->kind == ftConst ? e.addDataFixup(e.func(0), ftConst, 0, ek, c->offset)
                    : c->kind == ftVar
                        ? e.addDataFixup(e.func(0), ftVar, 0, c->uninitialised ? esecond : efirst, c->offset)
                        : e.addFixup(e.func(0), c->kind, 0, 2, el->FuncIndex, c->offset);
        fx->size = 2;
        const uint32_t addend = c->kind == ftRelative ? 0 : c->offset;
        const uint32_t where = c->kind == ftConst ? 0x1000
                               : c->kind == ftVar ? 0x2000 + (c->uninitialised ? 4 : 0)
                                                  : 0x3000 + label;
        EXPECT_THROW(e.build(), HostAbort);
        EXPECT_EQ(e.messages.back(), "FATAL PlugSys: Address 0x" + upperHex(kImageBase + where + addend) +
                                         " does not fit in 16 bits in rtlmain");
    }

    REQUIRE_TOOL(testtools::havePefile(), "python3-pefile");
    std::string image = work("addresses.exe");
    h.writeOutput(image);
    std::string script = work("addresses.py");
    std::ofstream(script) << checks << R"(
import sys, pefile
pe = pefile.PE(sys.argv[1])
base = pe.OPTIONAL_HEADER.ImageBase
code = pe.sections[-1].VirtualAddress
for at, addend, marker in sites:
    rva = pe.get_dword_at_rva(code + at) - base - addend
    got = pe.get_data(rva, 1)[0]
    assert got == marker, (at, hex(rva), got, marker)
print('checked')
)";
    int rc = 0;
    std::string out = run("/usr/bin/python3 " + script + " " + image + " 2>&1", &rc);
    EXPECT_EQ(rc, 0) << out;
}

// Kinds that take the value in place, kinds that write nothing, and kinds a
// builder does not know.
TEST(MorvelFixup, InPlaceAndUnknownKinds) {
    struct Case {
        Builder builder;
        TFixupType kind;
        std::vector<uint8_t> want;  // at position 1 of the code
        bool warns;
    };
    const std::vector<uint8_t> inPlace{0x34, 0x12, 0, 0};
    const Case cases[] = {
        // A PE image adds the code RVA (0x2000: .root holds nothing).
        {PE, ftCodeRVA, {0x34, 0x32, 0, 0}, false},
        {Raw, ftCodeRVA, inPlace, true},
        {PE, TFixupType(10), inPlace, true},
        {Raw, TFixupType(255), inPlace, true},
        // What the layout wrote for the locals stays: sub esp, 4 and, in
        // 16-bit code, sub sp, 4.
        {PE, ftLocals, {0x81, 0xEC, 4, 0, 0, 0}, false},
        {Raw, ftLocals, {0x81, 0xEC, 4, 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(name(c.builder)) + ": kind " + std::to_string(c.kind));
        Host h(c.builder);
        PFunction main = h.func(0);
        std::vector<uint8_t> code{0x55, 0x34, 0x12, 0, 0, 0, 0, 0xC3};
        if (c.kind == ftLocals) {
            code = {0x55, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0xC3};
            main->LocalCount = 1;
            main->LocalSize = 4;
        }
        h.setCode(main, code);
        h.addFixup(main, c.kind, 1, 4, 0, 0);
        ASSERT_TRUE(h.build());
        const size_t at = h.codeInFile() + 1;
        EXPECT_EQ(std::vector<uint8_t>(h.out.begin() + at, h.out.begin() + at + c.want.size()), c.want);
        EXPECT_EQ(std::count(h.messages.begin(), h.messages.end(), "PlugSys: Warning: Unknown fixup type"),
                  c.warns ? 1 : 0);
    }
}

// An import thunk's slot address made absolute: the address the loader
// fills, as pefile reads it from the import table.
TEST(MorvelFixup, ImportThunkHoldsItsSlot) {
    Host h(PE);
    uint32_t k32 = h.addLibrary("kernel32.dll");
    PFunction exitp = h.addImport(k32, "ExitProcess");
    h.setCode(h.func(0), {0x6A, 0x00, 0xE8, 0, 0, 0, 0});
    h.addFixup(h.func(0), ftLabel, 3, 4, exitp->FuncIndex);
    ASSERT_TRUE(h.build());
    const size_t thunk = h.codeInFile() + exitp->Address;
    ASSERT_EQ(h.out.at(thunk), 0xFF);
    ASSERT_EQ(h.out.at(thunk + 1), 0x25);
    const uint32_t slot = Host::le(h.out, thunk + 2, 4);
    EXPECT_GE(slot, kImageBase + 0x1000);
    REQUIRE_TOOL(testtools::havePefile(), "python3-pefile");
    std::string image = work("thunk.exe");
    h.writeOutput(image);
    int rc = 0;
    std::string out =
        run("/usr/bin/python3 -c \"import sys, pefile; pe = pefile.PE(sys.argv[1]); "
            "i = pe.DIRECTORY_ENTRY_IMPORT[0].imports[0]; assert i.address == " +
                std::to_string(slot) + ", hex(i.address)\" " + image + " 2>&1",
            &rc);
    EXPECT_EQ(rc, 0) << out;
}

// A jump placeholder the layout left is fatal with the builder's message;
// the layout turns every one it sees into a jump, so only the routine meets it.
TEST(MorvelFixup, JumpPlaceholderLeftIsFatal) {
    TestHost h;
    morvel::takeServices(h.table());
    PFunction main = h.func(0);
    h.setCode(main, std::vector<uint8_t>(7, 0x90));
    PFixup fx = h.addFixup(main, ftJmp, 0, 7, 0);
    for (const char* message : {"PE32 Error 2133421", "Error 1133421"}) {
        morvel::FixupBases b;
        b.placeholderLeft = message;
        EXPECT_THROW(morvel::applyFixup(main, fx, b), HostAbort);
        EXPECT_EQ(h.messages.back(), std::string("FATAL PlugSys: ") + message);
    }
    EXPECT_EQ(h.code(main), std::vector<uint8_t>(7, 0x90));
}

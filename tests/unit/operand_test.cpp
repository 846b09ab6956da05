/*
 * Tests the operand model: register and segment names read by strToReg and strToSeg, register text
 * and size given back, and the TOperand setters. Register lookups depend on the bit mode, which a
 * BitsGuard sets for one case or for a whole test. The name tests check that a lookup matches the
 * whole text in any letter case and takes a register only in a mode at least as wide. The setter
 * tests check which fields each setter writes and which it leaves from an earlier call.
 */
#include "encoder/operand.h"

#include <gtest/gtest.h>

#include "ascii.h"
#include "bits_guard.h"
#include "common.h"
#include "reader/cur_token.h"
#include "encoder/tav_assembler.h"

TEST(Operand, RegisterNamesByBitMode) {
    // The gp_ names follow the mode's width, so gp_sp is sp, esp or rsp; mode 0 and mode 8 know no
    // gp_ name.
    const struct {
        const char* name;
        uint32_t bits;
        TRegister reg;
    } cases[] = {
        {"EAX", 32, REG_EAX},   {"eax", 16, REG_NONE},  {"edi", 64, REG_EDI},   {"rax", 32, REG_NONE},
        {"RSI", 64, REG_RSI},   {"gp_sp", 16, REG_SP},  {"gp_sp", 32, REG_ESP}, {"GP_SP", 64, REG_RSP},
        {"gp_sp", 0, REG_NONE}, {"gp_ax", 8, REG_NONE}, {"al", 0, REG_AL},      {"BH", 16, REG_BH},
        {"di", 32, REG_DI},     {"sp", 64, REG_SP},     {"ebx", 0, REG_NONE},   {"gp_xx", 32, REG_NONE},
        {"", 32, REG_NONE},     {"e", 32, REG_NONE},    {"eaxx", 32, REG_NONE}, {"st", 32, REG_NONE},
    };
    for (const auto& c : cases) {
        // The guard lives for one case, so each lookup runs in that case's own bit mode.
        BitsGuard g(c.bits);
        EXPECT_EQ(strToReg(c.name), c.reg) << c.name << " @" << c.bits;
    }
}

// Every register name in every bit mode, in any letter case, against the
// names written out here by width; and back from each register to its name.
TEST(Operand, EveryRegisterNameInEveryBitMode) {
    const char* const byWidth[4][8] = {
        {"al", "cl", "dl", "bl", "ah", "ch", "dh", "bh"},
        {"ax", "cx", "dx", "bx", "sp", "bp", "si", "di"},
        {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi"},
        {"rax", "rcx", "rdx", "rbx", "rsp", "rbp", "rsi", "rdi"},
    };
    size_t names = 0;
    for (const uint32_t bits : {0u, 16u, 32u, 64u}) {
        BitsGuard g(bits);
        for (int n = 0; n < 8; ++n) {
            for (int width = 0; width < 4; ++width) {
                // Byte and word names are known in every mode, mode 0 included; dword names only
                // from 32 bits, qword names only at 64. For example, ecx at 16 bits is width 2
                // with bits below 32, so REG_NONE is expected.
                const bool known = width < 2 || (width == 2 && bits >= 32) || (width == 3 && bits >= 64);
                // The test expects register values laid out as width * 8 + hardware number; edi is
                // 2 * 8 + 7 = 23.
                const auto want = known ? static_cast<TRegister>(width * 8 + n) : REG_NONE;
                const std::string name = byWidth[width][n];
                // Three spellings of each name: as written, all upper case, and only the first
                // letter upper case.
                for (const std::string& w :
                     {name, upperAscii(name), std::string(1, ascii::toUpper(name[0])) + name.substr(1)})
                    EXPECT_EQ(strToReg(w), want) << w << " @" << bits;
                if (width < 3) {
                    EXPECT_EQ(regToStr(static_cast<TRegister>(width * 8 + n)), name);
                }
                // Names are counted only in the mode-0 pass, so each is counted once: 32 width
                // names and 8 gp_ names make 40, which must equal the size of registerNames.
                names += bits == 0;
            }
            // gp_ names: the register of the mode's width.
            const std::string gp = "gp_" + std::string(byWidth[1][n]);
            // A gp_ name gives the register of the mode's width at the same hardware number; in
            // mode 0 it is unknown.
            const TRegister want = bits == 16   ? static_cast<TRegister>(REG_AX + n)
                                   : bits == 32 ? static_cast<TRegister>(REG_EAX + n)
                                   : bits == 64 ? static_cast<TRegister>(REG_RAX + n)
                                                : REG_NONE;
            EXPECT_EQ(strToReg(gp), want) << gp << " @" << bits;
            EXPECT_EQ(strToReg(upperAscii(gp)), want) << gp << " @" << bits;
            names += bits == 0;
        }
    }
    // The operand model knows no other names.
    EXPECT_EQ(names, std::size(registerNames));
    // Every value from REG_RAX up to 255 must give empty text.
    for (int r = REG_RAX; r <= 255; ++r) EXPECT_EQ(regToStr(static_cast<TRegister>(r)), "") << r;
}

// A 32-bit register named in 16-bit code, where strToReg does not know it.
TEST(Operand, WideRegisterIn16BitCode) {
    const struct {
        const char* name;
        uint32_t bits;
        bool wide;
    } cases[] = {
        {"eax", 16, true},    {"EDI", 16, true},   {"Esp", 16, true}, {"eax", 32, false},
        {"eax", 64, false},   {"eax", 0, false},   {"ax", 16, false}, {"rax", 16, false},
        {"gp_ax", 16, false}, {"eaxx", 16, false}, {"ea", 16, false}, {"cs", 16, false},
    };
    for (const auto& c : cases) {
        BitsGuard g(c.bits);
        EXPECT_EQ(wideRegisterIn16(c.name), c.wide) << c.name << " @" << c.bits;
    }
}

// Reserved words are matched on their whole length: a zero byte after a
// name, or more letters after the longest, make another word.
TEST(Operand, WordsMatchOnTheirWholeLength) {
    // One mode for the whole test, so dword names are known.
    BitsGuard g(32);
    using namespace std::string_literals;
    // The s suffix keeps the zero byte in the string, so the text is three bytes long and must not
    // match al.
    EXPECT_EQ(strToReg("al\0"s), REG_NONE);
    EXPECT_EQ(strToReg("eax\0\0"s), REG_NONE);
    EXPECT_EQ(strToSeg("cs\0"s), SEG_NONE);
    EXPECT_EQ(TCurrentToken::findKeyword("if\0"s), keyNone);
    EXPECT_EQ(TTavAssembler::opcodeLookup("nop\0"s), nullptr);
    EXPECT_EQ(TCurrentToken::findKeyword("ISSIGNEDTYPE"), keyIsSignedType);  // the longest
    EXPECT_EQ(TCurrentToken::findKeyword("issignedtypes"), keyNone);
    EXPECT_NE(TTavAssembler::opcodeLookup("addsubpd"), nullptr);
    EXPECT_EQ(TTavAssembler::opcodeLookup("addsubpdx"), nullptr);
}

// A trailing colon or a partial name is not a segment.
TEST(Operand, SegmentNames) {
    const struct {
        const char* name;
        TSegment seg;
    } cases[] = {{"es", SEG_ES}, {"CS", SEG_CS},    {"ss", SEG_SS},  {"Ds", SEG_DS},  {"fs", SEG_FS},
                 {"GS", SEG_GS}, {"gs:", SEG_NONE}, {"g", SEG_NONE}, {"xs", SEG_NONE}};
    for (const auto& c : cases) EXPECT_EQ(strToSeg(c.name), c.seg) << c.name;
}

TEST(Operand, RegisterTextAndSize) {
    EXPECT_EQ(regToStr(REG_AL), "al");
    EXPECT_EQ(regToStr(REG_DI), "di");
    EXPECT_EQ(regToStr(REG_EDI), "edi");
    EXPECT_EQ(regToStr(REG_RAX), "");
    EXPECT_EQ(regToStr(REG_NONE), "");
    EXPECT_EQ(regSize(REG_BH), 1);
    EXPECT_EQ(regSize(REG_SP), 2);
    EXPECT_EQ(regSize(REG_ESP), 4);
    EXPECT_EQ(regSize(REG_RAX), 4);
    EXPECT_EQ(regSize(REG_NONE), 4);
    // hardware number and width class
    EXPECT_EQ(REG_EBP % 8, 5);
    EXPECT_EQ(REG_BH / 8, 0);
}

TEST(Operand, Setters) {
    BitsGuard g(32);
    TOperand o;
    o.setImm(-1, 4);
    EXPECT_EQ(o.hint, otImm);
    EXPECT_EQ(o.value, -1);  // signed: the encoder checks the value against its field
    EXPECT_EQ(o.size, 4u);

    int rec = 0, fn = 0;
    o.setPointer(otVar, &fn, &rec);
    EXPECT_EQ(o.hint, otVar);
    EXPECT_EQ(o.ptr, &fn);
    EXPECT_EQ(o.data, &rec);
    EXPECT_EQ(o.size, 4u);

    // The unsigned argument is kept as 4294967295, not turned into -1.
    o.setLabel(&fn, 0xFFFFFFFFu);
    EXPECT_EQ(o.hint, otLabel);
    EXPECT_EQ(o.value, 4294967295LL);

    o.setRegister(REG_CX);
    EXPECT_TRUE(o.isRegType());
    EXPECT_TRUE(o.isRegister(2));
    EXPECT_FALSE(o.isRegister(4));
    EXPECT_EQ(o.ptr, nullptr);

    o.size = 7;
    o.setSegment(SEG_GS);
    EXPECT_EQ(o.hint, otSegment);
    EXPECT_EQ(o.size, 7u);  // left as it was

    // Unlike setSegment, setIntType clears the size that was set to 7.
    o.setIntType(otXMM, 5);
    EXPECT_TRUE(o.isRegType());
    EXPECT_EQ(o.value, 5);
    EXPECT_EQ(o.size, 0u);
}

TEST(Operand, MemoryRegisterCount) {
    TOperand o;
    o.reg_base = REG_ESI;
    o.reg_index = REG_EDI;
    // With an empty list the count is 0, but the base and index from before stay in place.
    o.setMemory(4, -8, 0, {});
    EXPECT_EQ(o.hint, otMem);
    EXPECT_EQ(o.reg_count, 0);
    EXPECT_EQ(o.reg_base, REG_ESI);
    EXPECT_EQ(o.reg_index, REG_EDI);
    EXPECT_EQ(o.displacement, -8);

    // Only the first two registers of the list are taken, so the count is 2 and ECX is dropped.
    o.setMemory(2, 0, 4, {REG_EAX, REG_EBX, REG_ECX});
    EXPECT_EQ(o.reg_count, 2);
    EXPECT_EQ(o.reg_base, REG_EAX);
    EXPECT_EQ(o.reg_index, REG_EBX);
    EXPECT_EQ(o.scale, 4);
    EXPECT_EQ(o.size, 2u);

    // With one register only the base is written, so the index from the previous call, EBX,
    // remains.
    o.setMemory(1, 0, 0, {REG_EBP});
    EXPECT_EQ(o.reg_count, 1);
    EXPECT_EQ(o.reg_base, REG_EBP);
    EXPECT_EQ(o.reg_index, REG_EBX);
}

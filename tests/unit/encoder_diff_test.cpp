// Every row of the instruction table, in the operand shapes of its family,
// encoded by us and by `as --32`, decoded by objdump (see diff_harness.h).
#include <cstdio>
#include <set>

#include "../encoder/encoder_fixture.h"
#include "../encoder/diff_harness.h"

using namespace enctest;

namespace {

// Register names in encoding order 0 to 7 for each width, used to build the Intel-syntax text that
// objdump is expected to print.
const char* const names8[] = {"al", "cl", "dl", "bl", "ah", "ch", "dh", "bh"};
const char* const names16[] = {"ax", "cx", "dx", "bx", "sp", "bp", "si", "di"};
const char* const names32[] = {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi"};

// Relies on the register numbering: below 8 is a byte register, below 16 a word register, and
// above that a dword register chosen by the low three bits, so 16 + 3 gives "ebx".
std::string regName(TRegister r) {
    if (r < 8) return names8[r];
    if (r < 16) return names16[r - 8];
    return names32[(r - 16) & 7];
}

// Prints the value as unsigned hex; mem passes only values that are not negative, so no
// sign-extended 64-bit text appears.
std::string hexNum(int64_t v) {
    char b[32];
    std::snprintf(b, sizeof b, "0x%llx", (unsigned long long)v);
    return b;
}

// Gives the size keyword of an Intel-syntax memory operand. Size 0, which is used for lea, movq
// and SSE operands, and any other unlisted size add no keyword.
std::string sizeWord(uint32_t size) {
    switch (size) {
    case 1: return "BYTE PTR ";
    case 2: return "WORD PTR ";
    case 4: return "DWORD PTR ";
    case 8: return "QWORD PTR ";
    case 10: return "TBYTE PTR ";
    default: return "";
    }
}

// Each helper pairs the encoder's operand with its expected text; stack register 0 is written as
// plain "st".
Opnd reg(TRegister r) { return {R(r), regName(r)}; }
Opnd imm(int64_t v) { return {I(v), std::to_string(v)}; }
Opnd st(int i) { return {ST(i), i ? "st(" + std::to_string(i) + ")" : "st"}; }
Opnd mm(int i) { return {MM(i), "mm" + std::to_string(i)}; }
Opnd xmm(int i) { return {XMM(i), "xmm" + std::to_string(i)}; }

// One memory shape: no register, a base, a scaled index alone, or base and index.
struct Shape {
    // count picks the form: 0 is an absolute address from disp alone, 1 uses base (written with
    // "*scale" when scale is above 1), and 2 uses base and index. index is read only when count is
    // 2.
    int count;
    TRegister base, index;
    uint8_t scale;
    int32_t disp;
};

// Builds the operand and its text together. For {2, ebp, esi, 8, -0x80} at size 4 the text is
// "DWORD PTR [ebp+esi*8-0x80]"; with count 0 the displacement is written as an unsigned 32-bit
// address.
Opnd mem(uint32_t size, const Shape& s) {
    Opnd o;
    if (s.count == 0) o.op = M(size, s.disp, 0, {});
    else if (s.count == 1) o.op = M(size, s.disp, s.scale, {s.base});
    else o.op = M(size, s.disp, s.scale, {s.base, s.index});
    std::string t;
    if (s.count >= 1) t = regName(s.base);
    if (s.count == 1 && s.scale > 1) t += "*" + std::to_string(s.scale);
    if (s.count == 2) t += "+" + regName(s.index) + (s.scale ? "*" + std::to_string(s.scale) : "");
    if (s.count == 0) t = hexNum(uint32_t(s.disp));
    else if (s.disp > 0) t += "+" + hexNum(s.disp);
    else if (s.disp < 0) t += "-" + hexNum(-int64_t(s.disp));
    o.text = sizeWord(size) + "[" + t + "]";
    return o;
}

// The byte limits, and values whose low word alone would fit a byte.
const int32_t disps[] = {0, 0x7F, -0x7F, 0x80, -0x80, -0x81, 0x10000, 0x1007F, -0x10000, 0xFF80, 0x12345678};
// Immediates at the signed byte limits, plus the largest signed dword.
const int64_t imms[] = {0, 1, -1, 127, 128, -128, -129, 0x7FFFFFFF};

// Keeps the values that fit the width read as signed or as unsigned. Width 1 keeps 0, 1, -1, 127,
// 128 and -128 and drops -129 and 0x7FFFFFFF; width 4 keeps them all.
std::vector<int64_t> immsFor(uint32_t width) {
    std::vector<int64_t> v;
    for (int64_t i : imms)
        if (width == 4 || (width == 1 && i >= -128 && i <= 255) || (width == 2 && i >= -32768 && i <= 65535))
            v.push_back(i);
    return v;
}

// Counts from the first register of each width, so n is the register's encoding number 0 to 7.
TRegister r32(int n) { return TRegister(REG_EAX + n); }
TRegister r16(int n) { return TRegister(REG_AX + n); }
TRegister r8(int n) { return TRegister(REG_AL + n); }
// Any width other than 1 or 2 is taken as 32 bits.
TRegister rOf(uint32_t width, int n) { return width == 1 ? r8(n) : width == 2 ? r16(n) : r32(n); }

// Every 32-bit addressing form: esp and ebp bases, each scale, displacements
// around the byte limits.
std::vector<Shape> fullMatrix32() {
    // Builds 3 absolute addresses, 88 base-only shapes, 231 scaled-index shapes and 3080
    // base-plus-index shapes, 3402 in all.
    std::vector<Shape> v;
    for (int32_t d : {0x80, 0x1234, 0x12345678}) v.push_back({0, REG_EAX, REG_EAX, 0, d});
    // Every base, esp and ebp included, with every displacement.
    for (int b = 0; b < 8; ++b)
        for (int32_t d : disps) v.push_back({1, r32(b), REG_EAX, 0, d});
    // Encoding 4 is skipped because the SIB byte cannot name esp as an index.
    for (int i = 0; i < 8; ++i)
        if (i != 4)
            for (uint8_t sc : {2, 4, 8})
                for (int32_t d : disps) v.push_back({1, r32(i), REG_EAX, sc, d});
    // Scales 0 and 1 are both tried, since mem writes "*1" for one and nothing for the other.
    for (int b = 0; b < 8; ++b)
        for (int i = 0; i < 8; ++i)
            if (i != 4)
                for (uint8_t sc : {0, 1, 2, 4, 8})
                    for (int32_t d : disps) v.push_back({2, r32(b), r32(i), sc, d});
    return v;
}

// A few shapes for the rows that only need to show their ModRM works.
std::vector<Shape> someShapes32() {
    // Twelve shapes covering esp and ebp bases, scaled indexes, displacements at the byte limits
    // and an absolute address.
    return {
        {1, REG_EBX, REG_EAX, 0, 0},          {1, REG_EBP, REG_EAX, 0, 0},          {1, REG_ESP, REG_EAX, 0, 0},
        {1, REG_ESP, REG_EAX, 0, 0x80},       {1, REG_EBP, REG_EAX, 0, -0x80},      {2, REG_EAX, REG_ECX, 4, 0x7F},
        {2, REG_EBP, REG_ESI, 8, -0x80},      {2, REG_ESP, REG_EDI, 2, 0x12345678}, {1, REG_ECX, REG_EAX, 4, 8},
        {0, REG_EAX, REG_EAX, 0, 0x12345678}, {1, REG_EDI, REG_EAX, 0, 0x7F},       {1, REG_ESI, REG_EAX, 0, -0x7F}};
}

// 16-bit addressing allows bx, bp, si or di alone and bx or bp with si or di. This covers each of
// those with each displacement class, plus one absolute address, 49 shapes; there is no scale in
// this mode.
std::vector<Shape> matrix16() {
    std::vector<Shape> v;
    v.push_back({0, REG_AX, REG_AX, 0, 0x1234});
    for (TRegister b : {REG_BX, REG_BP, REG_SI, REG_DI})
        for (int32_t d : {0, 0x7F, -0x7F, 0x80, -0x80, 0x1234}) v.push_back({1, b, REG_AX, 0, d});
    for (TRegister b : {REG_BX, REG_BP})
        for (TRegister i : {REG_SI, REG_DI})
            for (int32_t d : {0, 0x7F, -0x7F, 0x80, -0x80, 0x1234}) v.push_back({2, b, i, 0, d});
    return v;
}

// Prefix rows are not instructions of their own, so they are left out of generation and of the
// coverage check.
bool isPrefixRow(std::string_view n) {
    return n == "rep" || n == "repe" || n == "repz" || n == "repne" || n == "repnz" || n == "repn" || n == "lock";
}

// Collects the cases for one batch. A non-empty text gives the expected disassembly outright.
// longer marks the cases, described where they are added, in which our encoding is expected to be
// longer than that of as.
class Gen {
public:
    std::vector<DiffCase> cases;
    void add(const std::string& mn, std::vector<Opnd> ops, std::string text = "", bool longer = false) {
        cases.push_back({mn, std::move(ops), std::move(text), longer});
    }
};

// A few 16-bit shapes for the rows that only need to show their ModRM works.
std::vector<Shape> someShapes16() {
    // Eight 16-bit shapes: each register alone or paired, displacements near the byte limits, and
    // an absolute address.
    return {{1, REG_BX, REG_AX, 0, 0},     {1, REG_BP, REG_AX, 0, 0},     {1, REG_SI, REG_AX, 0, 0x80},
            {1, REG_DI, REG_AX, 0, -0x80}, {2, REG_BX, REG_SI, 0, 0x7F},  {2, REG_BP, REG_DI, 0, -0x1234},
            {2, REG_BP, REG_SI, 0, 0},     {0, REG_AX, REG_AX, 0, 0x1234}};
}

// The integer rows. In 16-bit mode the dword forms take their 66 and the
// word forms lose it; push and pop of a dword register keep the plain
// opcode on purpose (see the table tests), so they are left out there.
void genInteger(Gen& g, uint32_t bits) {
    // The mode picks the shape lists; the 16-bit lists hold only 16-bit registers.
    const bool b16 = bits == 16;
    const auto full = b16 ? matrix16() : fullMatrix32();
    const auto some = b16 ? someShapes16() : someShapes32();
    // Visits each row once, and the row's group decides its operand shapes; groups not listed add
    // no cases.
    for (const TInstruction& row : instructions) {
        const std::string n(row.name);
        switch (row.group) {
        case igEMIT:
            // Prefix rows and 64-bit-only rows are skipped in both modes. In 16-bit mode, rows
            // flagged IF_MODE32 and the q-suffixed flag pushes are skipped as well.
            if (isPrefixRow(n) || (row.flags & IF_ONLY64)) break;
            if (b16 && ((row.flags & IF_MODE32) || n == "pushfq" || n == "popfq")) break;
            // Rows with IF_EMITIMM take one immediate, tried as 0x21, 0x80 and 0.
            if (row.flags & IF_EMITIMM) {
                for (int v : {0x21, 0x80, 0}) g.add(n, {imm(v)});
            } else if (n == "pushfq" || n == "popfq") {
                g.add(n, {}, n == "pushfq" ? "pushfd" : "popfd");
            } else {
                g.add(n, {});
            }
            break;
        case igALU:
            // For each width: all 64 register pairs, every fitting immediate, then memory as
            // source and as destination over the short shape list.
            for (uint32_t w : {1u, 2u, 4u}) {
                for (int a = 0; a < 8; ++a) {
                    for (int b = 0; b < 8; ++b) g.add(n, {reg(rOf(w, a)), reg(rOf(w, b))});
                    for (int64_t i : immsFor(w)) g.add(n, {reg(rOf(w, a)), imm(i)});
                }
                // Word and dword memory destinations with a signed-byte immediate are marked
                // longer, because the encoder uses 81 there while as uses 83, so only the meaning
                // can match.
                for (const Shape& s : some) {
                    g.add(n, {reg(rOf(w, 2)), mem(w, s)});
                    g.add(n, {mem(w, s), reg(rOf(w, 7))});
                    // A memory destination takes 81 with any immediate, where as uses 83.
                    for (int64_t i : immsFor(w)) g.add(n, {mem(w, s), imm(i)}, "", w != 1 && i >= -128 && i <= 127);
                }
            }
            break;
        case igLEA:
            if (b16) break;  // refused there
            // lea takes size 0, so its operand has no size keyword, and is tried with every 32-bit
            // shape. Then each destination is tried with some[5], which is [eax+ecx*4+0x7f].
            for (const Shape& s : full) g.add(n, {reg(REG_EDX), mem(0, s)});
            for (int a = 0; a < 8; ++a) g.add(n, {reg(r32(a)), mem(0, some[5])});
            break;
        case igPUSH:
        case igPOP:
            // Registers of the mode's width: word registers in 16-bit mode, dword registers
            // otherwise.
            for (int a = 0; a < 8; ++a) g.add(n, {reg(b16 ? r16(a) : r32(a))});
            // Only push takes immediates. In 16-bit mode those outside -32768..65535 are dropped,
            // which here is only 0x7FFFFFFF.
            if (row.group == igPUSH)
                for (int64_t i : imms)
                    if (!b16 || (i >= -32768 && i <= 65535)) g.add(n, {imm(i)});
            // pop into memory addressed from esp is skipped; the 16-bit shapes never use esp.
            for (const Shape& s : some)
                if (!(row.group == igPOP && s.count >= 1 && s.base == REG_ESP)) g.add(n, {mem(b16 ? 2 : 4, s)});
            break;
        case igCALL:
            // Through a word in memory; the label forms are placeholders (see the symbol tests).
            for (const Shape& s : some) g.add(n, {mem(b16 ? 2 : 4, s)});
            break;
        case igGOTO:
            // A far jump to segment 0x10: the immediate is the offset, the otSegLabel hint and
            // segstart carry the segment, and the offset width follows the mode.
            if (row.flags & IF_DIRECT) {
                Opnd far{I(b16 ? 0x1234 : 0x12345678), ""};
                far.op.hint = otSegLabel;
                far.op.segstart = 0x10;
                g.add(n, {far}, b16 ? "jmp 0x10:0x1234" : "jmp 0x10:0x12345678");
            }
            break;
        case igINCDEC:
        case igREGMEM:
            // Every register of every width; igREGMEM rows also take memory of each width.
            for (uint32_t w : {1u, 2u, 4u})
                for (int a = 0; a < 8; ++a) g.add(n, {reg(rOf(w, a))});
            if (row.group == igREGMEM)
                for (uint32_t w : {1u, 2u, 4u})
                    for (const Shape& s : some) g.add(n, {mem(w, s)});
            break;
        case igBT:
            // Bit tests have only word and dword forms. Register a is paired with 7 - a, and bit
            // numbers 0, 1, 15 and 31 are tried.
            for (uint32_t w : {2u, 4u}) {
                for (int a = 0; a < 8; ++a) {
                    g.add(n, {reg(rOf(w, a)), reg(rOf(w, 7 - a))});
                    for (int i : {0, 1, 15, 31}) g.add(n, {reg(rOf(w, a)), imm(i)});
                }
                for (const Shape& s : some) {
                    g.add(n, {mem(w, s), reg(rOf(w, 1))});
                    g.add(n, {mem(w, s), imm(5)});
                }
            }
            break;
        case igROT:
            // On every register of each width, counts 1, 4 and 31 as immediates and cl as a
            // register; memory gets 1, 7 and cl.
            for (uint32_t w : {1u, 2u, 4u}) {
                for (int a = 0; a < 8; ++a) {
                    for (int i : {1, 4, 31}) g.add(n, {reg(rOf(w, a)), imm(i)});
                    g.add(n, {reg(rOf(w, a)), reg(REG_CL)});
                }
                for (const Shape& s : some) {
                    g.add(n, {mem(w, s), imm(1)});
                    g.add(n, {mem(w, s), imm(7)});
                    g.add(n, {mem(w, s), reg(REG_CL)});
                }
            }
            break;
        case igRM_S:
            // These rows take only a byte operand.
            for (int a = 0; a < 8; ++a) g.add(n, {reg(r8(a))});
            for (const Shape& s : some) g.add(n, {mem(1, s)});
            break;
        case igMOVSX_MOVZX:
            // All 64 pairs for each of r32 from r8, r16 from r8 and r32 from r16, then byte and
            // word memory sources.
            for (int a = 0; a < 8; ++a)
                for (int b = 0; b < 8; ++b) {
                    g.add(n, {reg(r32(a)), reg(r8(b))});
                    g.add(n, {reg(r16(a)), reg(r8(b))});
                    g.add(n, {reg(r32(a)), reg(r16(b))});
                }
            for (const Shape& s : some) {
                g.add(n, {reg(REG_ESI), mem(1, s)});
                g.add(n, {reg(REG_ESI), mem(2, s)});
                g.add(n, {reg(REG_SI), mem(1, s)});
            }
            break;
        case igMOV:
            // Same-register pairs are skipped. Memory takes every fitting immediate, a load into
            // register 0 and a store from register 3.
            for (uint32_t w : {1u, 2u, 4u}) {
                for (int a = 0; a < 8; ++a) {
                    for (int b = 0; b < 8; ++b)
                        if (a != b) g.add(n, {reg(rOf(w, a)), reg(rOf(w, b))});
                    for (int64_t i : immsFor(w)) g.add(n, {reg(rOf(w, a)), imm(i)});
                }
                // Register 0 is al, ax or eax, the only register with a short address-only form,
                // so the loads from count-0 shapes are marked longer.
                for (const Shape& s : some) {
                    for (int64_t i : immsFor(w)) g.add(n, {mem(w, s), imm(i)});
                    // An address alone takes the ModRM form; as uses A0/A1.
                    g.add(n, {reg(rOf(w, 0)), mem(w, s)}, "", s.count == 0);
                    g.add(n, {mem(w, s), reg(rOf(w, 3))});
                }
            }
            // The full 32-bit matrix is run once as a dword load into ecx and once as a word store
            // from si.
            for (const Shape& s : full) g.add(n, {reg(REG_ECX), mem(4, s)});
            for (const Shape& s : full) g.add(n, {mem(2, s), reg(REG_SI)});
            // A wider register from a narrower one is movzx.
            g.add(n, {reg(REG_EAX), reg(REG_BL)}, "movzx eax, bl");
            g.add(n, {reg(REG_EDX), reg(REG_CX)}, "movzx edx, cx");
            // Each segment register except cs is loaded from bx or ebx. segNames is indexed by the
            // TSegment value, so its order must follow that enum, with SEG_FS at 4 giving "fs".
            for (TSegment sg : {SEG_ES, SEG_SS, SEG_DS, SEG_FS, SEG_GS}) {
                static const char* const segNames[] = {"es", "cs", "ss", "ds", "fs", "gs"};
                // The plain form of the mode: mov sreg, r32 (r16 in 16-bit mode).
                g.add(n, {Opnd{SEG(sg), segNames[sg]}, reg(b16 ? REG_BX : REG_EBX)},
                      std::string("mov ") + segNames[sg] + (b16 ? ", bx" : ", ebx"));
            }
            break;
        case igTEST:
            for (uint32_t w : {1u, 2u, 4u}) {
                for (int a = 0; a < 8; ++a) {
                    // Register a is paired with (a + 3) & 7, so 6 is paired with 1.
                    g.add(n, {reg(rOf(w, a)), reg(rOf(w, (a + 3) & 7))});
                    for (int64_t i : immsFor(w)) g.add(n, {reg(rOf(w, a)), imm(i)});
                }
                for (const Shape& s : some) {
                    g.add(n, {mem(w, s), reg(rOf(w, 2))});
                    g.add(n, {mem(w, s), imm(0x41)});
                }
            }
            break;
        case igRET:
            // retn with no operand reads back as ret; the other return rows take 16-bit immediates
            // up to 0xFFFF.
            if (n == "retn") g.add(n, {}, "ret");
            else
                for (int i : {1, 4, 8, 0x7FFF, 0xFFFF}) g.add(n, {imm(i)});
            break;
        case igXCHG:
            for (uint32_t w : {1u, 2u, 4u}) {
                // xchg includes same-register pairs, and memory is always paired with register 5.
                for (int a = 0; a < 8; ++a)
                    for (int b = 0; b < 8; ++b) g.add(n, {reg(rOf(w, a)), reg(rOf(w, b))});
                for (const Shape& s : some) g.add(n, {mem(w, s), reg(rOf(w, 5))});
            }
            break;
        case igIMUL:
            // One-operand forms for all widths; the two- and three-operand forms that follow exist
            // only for word and dword.
            for (uint32_t w : {1u, 2u, 4u})
                for (int a = 0; a < 8; ++a) g.add(n, {reg(rOf(w, a))});
            for (uint32_t w : {2u, 4u}) {
                for (int a = 0; a < 8; ++a) {
                    g.add(n, {reg(rOf(w, a)), reg(rOf(w, 7 - a))});
                    for (int64_t i : immsFor(w)) {
                        g.add(n, {reg(rOf(w, a)), imm(i)});
                        // Three-operand form: destination a, source register 3 and each fitting
                        // immediate.
                        g.add(n, {reg(rOf(w, a)), reg(rOf(w, 3)), imm(i)});
                    }
                }
                for (const Shape& s : some) {
                    g.add(n, {mem(w, s)});
                    g.add(n, {reg(rOf(w, 1)), mem(w, s)});
                    for (int64_t i : immsFor(w)) g.add(n, {reg(rOf(w, 1)), mem(w, s), imm(i)});
                }
            }
            break;
        case igREG_REGMEM:
            for (uint32_t w : {2u, 4u}) {
                // Register a is paired with (a + 5) & 7; memory is always the source, loaded into
                // register 6.
                for (int a = 0; a < 8; ++a) g.add(n, {reg(rOf(w, a)), reg(rOf(w, (a + 5) & 7))});
                for (const Shape& s : some) g.add(n, {reg(rOf(w, 6)), mem(w, s)});
            }
            break;
        default: break;
        }
    }
}

void genFloatVector(Gen& g, uint32_t bits) {
    // The shapes follow the mode as in genInteger, and each row's group decides its operand forms.
    const auto some = bits == 16 ? someShapes16() : someShapes32();
    for (const TInstruction& row : instructions) {
        const std::string n(row.name);
        switch (row.group) {
        case igX87_FPU:
            for (int i = 0; i < 8; ++i) {
                // Both directions with st(0), without adding st(0), st(0) a second time when i is
                // 0.
                g.add(n, {st(0), st(i)});
                if (i) g.add(n, {st(i), st(0)});
                // One stack register alone is the st(i), st(0) form (st(0), st(0) for i = 0).
                g.add(n, {st(i)}, n + " " + (i ? "st(" + std::to_string(i) + "), st" : "st, st"));
            }
            for (const Shape& s : some) {
                // Memory is tried as 4 and 8 bytes, the single and double precision widths.
                g.add(n, {mem(4, s)});
                g.add(n, {mem(8, s)});
            }
            break;
        case igX87_FPU_S:
            // Rows of this group take only a single stack register, and memory of 4 and 8 bytes.
            for (int i = 0; i < 8; ++i) g.add(n, {st(i)});
            for (const Shape& s : some) {
                g.add(n, {mem(4, s)});
                g.add(n, {mem(8, s)});
            }
            break;
        case igX87_MEM_STI:
        case igX87_MEM:
            // Memory widths come from the row's IF_M16 to IF_M80 flags, one case per allowed
            // width; igX87_MEM_STI rows also take every stack register.
            if (row.group == igX87_MEM_STI)
                for (int i = 0; i < 8; ++i) g.add(n, {st(i)});
            for (const Shape& s : some) {
                if (row.flags & IF_M16) g.add(n, {mem(2, s)});
                if (row.flags & IF_M32) g.add(n, {mem(4, s)});
                if (row.flags & IF_M64) g.add(n, {mem(8, s)});
                if (row.flags & IF_M80) g.add(n, {mem(10, s)});
            }
            break;
        case igMMU_MOVQ:
            // All 64 pairs of mm with mm and of xmm with xmm, plus the mixed pairs, which
            // disassemble as movq2dq and movdq2q.
            for (int a = 0; a < 8; ++a)
                for (int b = 0; b < 8; ++b) {
                    g.add(n, {mm(a), mm(b)});
                    g.add(n, {xmm(a), xmm(b)});
                    g.add(n, {xmm(a), mm(b)}, "movq2dq xmm" + std::to_string(a) + ", mm" + std::to_string(b));
                    g.add(n, {mm(a), xmm(b)}, "movdq2q mm" + std::to_string(a) + ", xmm" + std::to_string(b));
                }
            for (const Shape& s : some) {
                // Memory has size 0, so it has no size keyword, both as source and as destination.
                g.add(n, {mm(3), mem(0, s)});
                g.add(n, {xmm(3), mem(0, s)});
                g.add(n, {mem(0, s), mm(4)});
                g.add(n, {mem(0, s), xmm(4)});
            }
            break;
        case igSSE: {
            // Five register pairs, one of them the same register twice.
            const std::pair<int, int> pairs[] = {{0, 1}, {3, 7}, {7, 0}, {5, 5}, {2, 6}};
            // flags says which register kinds the destination can be, and flags2 which source
            // forms the row allows; each allowed destination kind is run on its own.
            for (uint32_t kind : {uint32_t(IF_MMX), uint32_t(IF_XMM)}) {
                if (!(row.flags & kind)) continue;
                auto r1 = [&](int i) { return kind == IF_MMX ? mm(i) : xmm(i); };
                for (auto [a, b] : pairs) {
                    // A source of the same kind as the destination.
                    if (row.flags2 & kind) g.add(n, {r1(a), kind == IF_MMX ? mm(b) : xmm(b)});
                    // An mm source for an xmm destination, only on rows that have no MMX
                    // destination form.
                    if (kind == IF_XMM && (row.flags2 & IF_MMX) && !(row.flags & IF_MMX)) g.add(n, {r1(a), mm(b)});
                    // Rows with an 8-bit immediate take 0, 1, 3 and 15.
                    if (row.flags2 & IF_IMM8)
                        for (int i : {0, 1, 3, 15}) g.add(n, {r1(a), imm(i)});
                }
                // Memory sources have size 0 and go into register 6.
                if (row.flags2 & IF_MEM)
                    for (const Shape& s : some) g.add(n, {r1(6), mem(0, s)});
            }
            break;
        }
        default: break;
        }
    }
}

class EncoderDiff : public EncoderTest {
protected:
    // Needs as and objdump. atLeast guards against a generator change that quietly yields far
    // fewer cases, and maxInsns lets a case expect more than one instruction, as the sequence
    // tests do with 8.
    void run(uint32_t bits, const std::vector<DiffCase>& cases, size_t atLeast, uint32_t maxInsns = 1) {
        REQUIRE_TOOL(toolAvailable("as") && toolAvailable("objdump"), "as or objdump (binutils)");
        ASSERT_GE(cases.size(), atLeast);
        DiffReport rep = runDiffBatch(bits, cases, *asmb, maxInsns);
        size_t shown = 0;
        // Only the first 40 differences are reported one by one; the expectation below still gives
        // the total.
        for (const std::string& f : rep.failures)
            if (shown++ < 40) ADD_FAILURE() << f;
        EXPECT_TRUE(rep.failures.empty()) << rep.failures.size() << " of " << rep.cases << " cases differ";
        // Summary of how many cases matched byte for byte and how many matched in meaning.
        std::printf("%zu cases: %zu same bytes, %zu same meaning\n", rep.cases, rep.sameBytes, rep.sameText);
    }
};

}  // namespace

TEST_F(EncoderDiff, IntegerFamiliesAgainstBinutils) {
    Gen g;
    genInteger(g, 32);
    run(32, g.cases, 10000);
}

TEST_F(EncoderDiff, FloatMmxSseAgainstBinutils) {
    Gen g;
    genFloatVector(g, 32);
    run(32, g.cases, 1000);
}

// Both generators run in 16-bit mode as one batch.
TEST_F(EncoderDiff, SixteenBitFormsAgainstBinutils) {
    Gen g;
    genInteger(g, 16);
    genFloatVector(g, 16);
    run(16, g.cases, 10000);
}

// The synthesised sequences, each against the instructions it stands for.
TEST_F(EncoderDiff, SequencesAgainstBinutils) {
    // m builds a memory operand with no text, since each case gives the whole expected sequence.
    // ref marks it otMemRef, which yields the address rather than the contents.
    auto m = [](uint32_t size, int32_t d, std::initializer_list<TRegister> regs, uint8_t scale = 0) {
        return Opnd{M(size, d, scale, regs), ""};
    };
    auto ref = [&](int32_t d, std::initializer_list<TRegister> regs, uint8_t scale = 0) {
        Opnd o = m(0, d, regs, scale);
        o.op.hint = otMemRef;
        return o;
    };
    Gen g;
    // Eight bytes go as two dword pushes, high dword first, so the low dword ends up at the lower
    // address.
    g.add("push", {m(8, 0, {REG_EBX})}, "push DWORD PTR [ebx+4]; push DWORD PTR [ebx]");
    // Twelve bytes at esp+8 are dwords at esp+8, esp+12 and esp+16. Each push lowers esp by 4, so
    // the same [esp+16] reaches the next lower dword every time.
    g.add("push", {m(12, 8, {REG_ESP})}, "push DWORD PTR [esp+16]; push DWORD PTR [esp+16]; push DWORD PTR [esp+16]");
    // Pops run low dword first, the reverse order of the pushes.
    g.add("pop", {m(8, 0, {REG_EBX})}, "pop DWORD PTR [ebx]; pop DWORD PTR [ebx+4]");
    g.add("pop", {m(8, 0, {REG_ESP})}, "pop DWORD PTR [esp+4]; pop DWORD PTR [esp+4]");
    g.add("pop", {m(12, -4, {REG_ESP})}, "pop DWORD PTR [esp+4]; pop DWORD PTR [esp+4]; pop DWORD PTR [esp+4]");
    // The zero word is pushed as 66 68 00 00, the address of a frame slot adjusted with 81.
    g.add("push", {m(2, 0, {REG_EBX})}, "pushw 0; push WORD PTR [ebx]", true);
    // A single byte is widened through eax, which is saved first and brought back by the exchange,
    // leaving the byte in the dword on top.
    g.add("push", {m(1, 0, {REG_EBX})}, "push eax; movzx eax, BYTE PTR [ebx]; xchg DWORD PTR [esp], eax");
    // Three bytes: push 0 makes room for a dword and eax is saved above it. The high byte and the
    // low word are then copied into the reserved slot at esp+4 before eax is restored.
    g.add("push", {m(3, 0, {REG_EBX})},
          "push 0; push eax; mov al, BYTE PTR [ebx+2]; mov BYTE PTR [esp+6], al; mov ax, WORD PTR [ebx]; "
          "mov WORD PTR [esp+4], ax; pop eax");
    // With an address built from eax, edx is the work register instead.
    g.add("push", {m(3, 0, {REG_EAX, REG_ECX})},
          "push 0; push edx; mov dl, BYTE PTR [eax+ecx+2]; mov BYTE PTR [esp+6], dl; mov dx, WORD PTR [eax+ecx]; "
          "mov WORD PTR [esp+4], dx; pop edx");
    // Five bytes are a byte push followed by a dword push. Both reach the source with esp 4 lower
    // than at the start: [esp+8] is the fifth byte and [esp+4] the first dword.
    g.add("push", {m(5, 0, {REG_ESP})},
          "push eax; movzx eax, BYTE PTR [esp+8]; xchg DWORD PTR [esp], eax; push DWORD PTR [esp+4]");
    // Six bytes: pushw 0 and a word push fill the high dword, then a dword push gives the low one.
    // The case is marked longer because of the 66 68 00 00 form.
    g.add("push", {m(6, 8, {REG_ESP})}, "pushw 0; push WORD PTR [esp+14]; push DWORD PTR [esp+12]", true);
    g.add("push", {m(7, 0, {REG_ESP})},
          "push 0; push eax; mov al, BYTE PTR [esp+14]; mov BYTE PTR [esp+6], al; mov ax, WORD PTR [esp+12]; "
          "mov WORD PTR [esp+4], ax; pop eax; push DWORD PTR [esp+4]");
    // Popping six bytes is a dword pop and a word pop, then lea releases the two bytes left of the
    // slot.
    g.add("pop", {m(6, 0, {REG_ESP})}, "pop DWORD PTR [esp+4]; pop WORD PTR [esp+6]; lea esp, [esp+2]");
    // Three bytes: the word and the byte are copied out through eax, which is saved and restored
    // around them, and lea drops the whole dword slot.
    g.add("pop", {m(3, 0, {REG_EBX})},
          "push eax; mov ax, WORD PTR [esp+4]; mov WORD PTR [ebx], ax; mov al, BYTE PTR [esp+6]; "
          "mov BYTE PTR [ebx+2], al; pop eax; lea esp, [esp+4]");
    g.add("pop", {m(5, 0, {REG_EBX})},
          "pop DWORD PTR [ebx]; push eax; mov al, BYTE PTR [esp+4]; mov BYTE PTR [ebx+4], al; pop eax; "
          "lea esp, [esp+4]");
    // Memory to memory goes through the stack: push the source, then pop into the destination.
    g.add("mov", {m(4, 0, {REG_EBX}), m(4, 4, {REG_ESI})}, "push DWORD PTR [esi+4]; pop DWORD PTR [ebx]");
    g.add("mov", {m(8, 0, {REG_ESP}), m(8, 8, {REG_ESP})},
          "push DWORD PTR [esp+12]; push DWORD PTR [esp+12]; pop DWORD PTR [esp+4]; pop DWORD PTR [esp+4]");
    // An 8-byte destination with an immediate gets the value in the low dword and 0 in the high
    // one.
    g.add("mov", {m(8, 0, {REG_EBX}), Opnd{I(7), ""}}, "mov DWORD PTR [ebx], 7; mov DWORD PTR [ebx+4], 0");
    // The address of a frame slot: push the base register, then adjust the pushed copy; the longer
    // flag follows from the 81 form.
    g.add("push", {ref(-8, {REG_EBP})}, "push ebp; sub DWORD PTR [esp], 8", true);
    g.add("push", {ref(16, {REG_ESP})}, "push esp; add DWORD PTR [esp], 16", true);
    // With a base and an index, the address is formed by lea into eax and then pushed.
    g.add("push", {ref(4, {REG_EBX, REG_ECX}, 2)}, "lea eax, [ebx+ecx*2+4]; push eax");
    run(32, g.cases, 10, 8);

    Gen g16;
    // In 16-bit mode a dword goes as two word pushes, high word first.
    g16.add("push", {m(4, 0, {REG_BX})}, "push WORD PTR [bx+2]; push WORD PTR [bx]");
    g16.add("pop", {m(4, 2, {REG_SI})}, "pop WORD PTR [si+2]; pop WORD PTR [si+4]");
    // 16-bit addressing cannot use sp as a base, so the exchange goes through bp, which is saved
    // and restored around it.
    g16.add("push", {m(1, 0, {REG_DI})},
            "push ax; movzx ax, BYTE PTR [di]; push bp; mov bp, sp; xchg WORD PTR [bp+2], ax; pop bp");
    g16.add("mov", {m(8, 0, {REG_BX}), Opnd{I(7), ""}}, "mov DWORD PTR [bx], 7; mov DWORD PTR [bx+4], 0");
    run(16, g16.cases, 4, 8);
}

// The forms with placeholders: the bytes around them must be whole
// instructions (the placeholders are zero, as the addresses of as below).
TEST_F(EncoderDiff, VariableFormsAgainstBinutils) {
    // Variables of 1, 2, 3, 4, 6 and 8 bytes. Their addresses are encoded as zero placeholders, so
    // the expected texts use ds:0.
    PVar one = addVar("one", 1), w = addVar("w", 2), three = addVar("three", 3), d = addVar("d", 4);
    PVar six = addVar("six", 6), q = addVar("q", 8);
    // var makes a variable operand of the given size. The kind defaults to otVar, and some cases
    // pass otVarRef instead.
    auto var = [&](PVar v, uint32_t size, TOperandType kind = otVar) { return Opnd{V(v, size, 0, kind), ""}; };
    auto r = [](TRegister x) { return Opnd{R(x), ""}; };
    auto i = [](int64_t v) { return Opnd{I(v), ""}; };
    // lbl is a label reference and k a pointer to a constant; both appear as zero placeholders in
    // the bytes.
    TOperand lbl;
    lbl.setLabel(fn, 3);
    lbl.hint = otLabelRef;
    PConst c = new TConst{};
    TOperand k;
    k.setPointer(otConst, fn, c);

    Gen g;
    // The 8-, 6-, 1- and 3-byte pushes follow the sequences of the previous test, with ds:0 in
    // place of the register-based address.
    g.add("push", {var(q, 8)}, "push DWORD PTR ds:0; push DWORD PTR ds:0");
    // The zero word is pushed as 66 68 00 00.
    g.add("push", {var(six, 6)}, "pushw 0; push WORD PTR ds:0; push DWORD PTR ds:0", true);
    g.add("push", {var(one, 1)}, "push eax; movzx eax, BYTE PTR ds:0; xchg DWORD PTR [esp], eax");
    g.add("push", {var(three, 3)},
          "push 0; push eax; mov al, BYTE PTR ds:0; mov BYTE PTR [esp+6], al; mov ax, WORD PTR ds:0; "
          "mov WORD PTR [esp+4], ax; pop eax");
    g.add("pop", {var(q, 8)}, "pop DWORD PTR ds:0; pop DWORD PTR ds:0");
    g.add("pop", {var(six, 6)}, "pop DWORD PTR ds:0; pop WORD PTR ds:0; lea esp, [esp+2]");
    g.add("pop", {var(three, 3)},
          "push eax; mov ax, WORD PTR [esp+4]; mov WORD PTR ds:0, ax; mov al, BYTE PTR [esp+6]; "
          "mov BYTE PTR ds:0, al; pop eax; lea esp, [esp+4]");
    g.add("pop", {var(one, 1)}, "push eax; mov al, BYTE PTR [esp+4]; mov BYTE PTR ds:0, al; pop eax; lea esp, [esp+4]");
    // Addresses are 4-byte placeholders, where as sees a zero that fits a byte.
    g.add("push", {var(d, 4, otVarRef)}, "push 0", true);
    g.add("push", {Opnd{lbl, ""}}, "push 0", true);
    g.add("push", {Opnd{k, ""}}, "push 0", true);
    // An immediate into an 8-byte variable writes the value, then 0 into the high dword.
    g.add("mov", {var(q, 8), i(7)}, "mov DWORD PTR ds:0, 7; mov DWORD PTR ds:0, 0");
    g.add("mov", {var(w, 2), i(7)}, "mov WORD PTR ds:0, 7");
    g.add("mov", {var(one, 1), i(7)}, "mov BYTE PTR ds:0, 7");
    g.add("mov", {var(d, 4), Opnd{lbl, ""}}, "mov DWORD PTR ds:0, 0");
    g.add("mov", {var(d, 4), r(REG_ECX)}, "mov DWORD PTR ds:0, ecx");
    g.add("mov", {var(w, 2), r(REG_AX)}, "mov WORD PTR ds:0, ax");
    g.add("mov", {var(one, 1), r(REG_BL)}, "mov BYTE PTR ds:0, bl");
    g.add("mov", {r(REG_EAX), var(d, 4)}, "mov eax, DWORD PTR ds:0");
    g.add("mov", {r(REG_DX), var(w, 2)}, "mov dx, WORD PTR ds:0");
    g.add("mov", {r(REG_CL), var(one, 1)}, "mov cl, BYTE PTR ds:0");
    g.add("mov", {r(REG_ESI), var(d, 4, otVarRef)}, "mov esi, 0");
    g.add("mov", {r(REG_EDI), Opnd{k, ""}}, "mov edi, 0");
    // Variable from memory also goes through a push and a pop.
    g.add("mov", {var(d, 4), Opnd{M(4, 4, 0, {REG_ESI}), ""}}, "push DWORD PTR [esi+4]; pop DWORD PTR ds:0");
    g.add("add", {var(d, 4), i(5)}, "add DWORD PTR ds:0, 5");
    g.add("sub", {var(d, 4), i(0x1000)}, "sub DWORD PTR ds:0, 0x1000");
    g.add("cmp", {var(w, 2), i(0x1000)}, "cmp WORD PTR ds:0, 0x1000");
    g.add("xor", {var(w, 2), i(-1)}, "xor WORD PTR ds:0, -1");
    g.add("and", {var(one, 1), i(0xF0)}, "and BYTE PTR ds:0, 0xF0");
    g.add("call", {var(d, 4)}, "call DWORD PTR ds:0");
    // For the x87 load and store rows, otVarRef still yields a memory operand of the variable's
    // size.
    g.add("fld", {var(q, 8, otVarRef)}, "fld QWORD PTR ds:0");
    g.add("fild", {var(w, 2, otVarRef)}, "fild WORD PTR ds:0");
    g.add("fistp", {var(d, 4, otVarRef)}, "fistp DWORD PTR ds:0");
    run(32, g.cases, 30, 8);

    Gen g16;
    // A 4-byte variable in 16-bit mode is pushed as two words.
    g16.add("push", {var(d, 4)}, "push WORD PTR ds:0; push WORD PTR ds:0");
    // Three bytes in 16-bit mode: the byte push goes through bp, followed by a word push.
    g16.add("push", {var(three, 3)},
            "push ax; movzx ax, BYTE PTR ds:0; push bp; mov bp, sp; xchg WORD PTR [bp+2], ax; pop bp; "
            "push WORD PTR ds:0");
    // Dword and 8-byte destinations keep their dword moves in 16-bit mode.
    g16.add("mov", {var(q, 8), i(7)}, "mov DWORD PTR ds:0, 7; mov DWORD PTR ds:0, 0");
    g16.add("mov", {var(d, 4), i(7)}, "mov DWORD PTR ds:0, 7");
    g16.add("mov", {var(d, 4), r(REG_EAX)}, "mov DWORD PTR ds:0, eax");
    g16.add("mov", {r(REG_BX), var(w, 2)}, "mov bx, WORD PTR ds:0");
    g16.add("mov", {r(REG_SI), Opnd{k, ""}}, "mov si, 0");
    g16.add("add", {var(d, 4), i(1000)}, "add DWORD PTR ds:0, 1000");
    g16.add("add", {var(w, 2), i(5)}, "add WORD PTR ds:0, 5");
    g16.add("call", {var(w, 2)}, "call WORD PTR ds:0");
    g16.add("fld", {var(d, 4, otVarRef)}, "fld DWORD PTR ds:0");
    run(16, g16.cases, 10, 8);
    // c is freed only after both batches have run, since k was set to point to it.
    delete c;
}

// Every row of the table takes part in one of the batches above.
TEST_F(EncoderDiff, CoversEveryRow) {
    // Only the 32-bit generators are consulted; a row counts as covered if its name appears in any
    // case.
    Gen g;
    genInteger(g, 32);
    genFloatVector(g, 32);
    std::set<std::string> seen;
    for (const DiffCase& c : g.cases) seen.insert(c.mn);
    for (const TInstruction& r : instructions) {
        std::string n(r.name);
        // Placeholders only: see the symbol tests.
        bool symbolic = r.group == igGOTO && !(r.flags & IF_DIRECT);
        // The rows skipped here are the ones the generators never produce: gotos without
        // IF_DIRECT, prefix rows and 64-bit-only rows.
        if (symbolic || isPrefixRow(n) || (r.flags & IF_ONLY64)) continue;
        EXPECT_TRUE(seen.count(n)) << n;
    }
}

// Numbers as jump targets that do not fit their field: refused with the
// range, also those `as` takes and cuts down without a word (marked so,
// and checked: `as` still takes them).
TEST_F(EncoderDiff, JumpNumbersOutOfRangeRefusedOnPurpose) {
    REQUIRE_TOOL(toolAvailable("as"), "as (binutils)");
    struct Case {
        uint32_t bits;
        int64_t offset;
        bool far;
        const char* gas;
        bool gasTakesIt;
    } cases[] = {
        {32, 0x100000000LL, false, "jmp 0x100000000", true},
        {32, -0x80000001LL, false, "jmp -2147483649", true},
        {32, 0x100000000LL, true, "jmp 5:0x100000000", true},
        {16, 0x10000, false, "jmp 0x10000", true},
        {16, -32769, false, "jmp -32769", true},
        {16, 0x10000, true, "jmp 5:0x10000", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gas);
        // Each case first switches the fixture to its mode.
        setBits(c.bits);
        TOperand t = I(0);
        t.value = c.offset;  // whole, as the operand parser leaves it
        // A far jump carries segment 5 through the otSegLabel hint, as in genInteger.
        if (c.far) {
            t.hint = otSegLabel;
            t.segstart = 5;
        }
        // The encoder refuses with error 1014. The message gives the value and the range of the
        // mode's offset field, from the signed minimum to the unsigned maximum, for example
        // -32768..65535 in 16-bit mode.
        EXPECT_EQ(enc("jmp", {t}), "error 1014");
        const std::string range = c.bits == 16 ? "-32768..65535" : "-2147483648..4294967295";
        EXPECT_EQ(last.message,
                  "Value " + std::to_string(c.offset) + " out of range " + range);
        // gasAccepts reports whether as takes the text; of these cases, only the 16-bit far jump
        // is one it refuses.
        EXPECT_EQ(gasAccepts(c.bits, {c.gas})[0], c.gasTakesIt);
    }
    // Puts the fixture back in 32-bit mode after the loop.
    setBits(32);
}

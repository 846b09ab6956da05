// The facts on the rows of the instruction table, against what objdump
// reads in each row's own bytes and the processor manual's lists: a row
// that moves the stack pointer says how and by how much, a row a prefix
// acts on says which prefix, and the prefixes say what they are. A row
// added or changed without its fact fails here.
// The harness first: its guard keeps glibc's register names out of the way.
#include "../encoder/diff_harness.h"

#include <set>

#include "../encoder/encoder_fixture.h"

namespace {

using namespace enctest;

// From the processor manual: what lock makes atomic, what rep repeats, and
// the two of those that compare (repe, repne).
const std::set<std::string> kLockable = {"add", "adc",     "and", "btc", "btr", "bts", "cmpxchg", "dec", "inc",
                                         "neg", "not",     "or",  "sbb", "sub", "xor", "xadd",    "xchg"};
const std::set<std::string> kString = {"movs", "stos", "lods", "cmps", "scas", "ins", "outs"};
const std::set<std::string> kCompares = {"cmps", "scas"};
// Of the instructions that may name a register first: those that leave it
// as it was, and those that write their second operand too.
const std::set<std::string> kReadsFirst = {"cmp", "test", "bt", "push", "call", "ret"};
const std::set<std::string> kWritesSecond = {"xchg", "xadd"};
const std::set<std::string> kPrefixes = {"lock", "rep", "repz", "repnz", "repe", "repne"};

// The groups whose first operand may be a general register.
bool generalFirst(TInstructionGroup g) {
    switch (g) {
    case igALU:
    case igLEA:
    case igPUSH:
    case igPOP:
    case igINCDEC:
    case igBT:
    case igROT:
    case igRM_S:
    case igMOVSX_MOVZX:
    case igMOV:
    case igTEST:
    case igREGMEM:
    case igXCHG:
    case igIMUL:
    case igREG_REGMEM: return true;
    default: return false;
    }
}

class EncoderFacts : public EncoderTest {
protected:
    // The row with operands of its usual form: memory where it has a memory
    // form (what lock and the string prefixes are about).
    std::vector<TOperand> usual(PInstruction r, bool b16) {
        const TRegister a = b16 ? REG_AX : REG_EAX, base = b16 ? REG_BX : REG_EBX;
        const uint32_t w = b16 ? 2 : 4;
        auto mem = [&](uint32_t size) { return M(size, 0, 0, {base}); };
        switch (r->group) {
        case igEMIT: return r->flags & IF_EMITIMM ? std::vector<TOperand>{I(3)} : std::vector<TOperand>{};
        case igALU: return {mem(w), I(4)};
        case igLEA: return {R(a), mem(0)};
        case igPUSH:
        case igPOP: return {R(a)};
        case igCALL: return {mem(w)};
        case igGOTO: return {I(5)};
        case igINCDEC:
        case igREGMEM:
        case igX87_FPU:
        case igX87_FPU_S: return {mem(r->group >= igX87_FPU_S ? 4 : w)};
        case igBT: return {mem(w), I(3)};
        case igROT: return {mem(w), I(1)};
        case igRM_S: return {mem(1)};
        case igMMU_MOVQ: return {MM(0), MM(1)};
        case igMOVSX_MOVZX: return {R(a), mem(1)};
        case igMOV:
        case igTEST:
        case igXCHG: return {mem(w), R(a)};
        case igRET: return r->maxpar ? std::vector<TOperand>{I(8)} : std::vector<TOperand>{};
        case igIMUL:
        case igREG_REGMEM: return {R(a), mem(w)};
        case igX87_MEM:
        case igX87_MEM_STI: return {mem(r->flags & IF_M32 ? 4 : 2)};
        case igSSE: {
            TOperand first = (r->flags & IF_XMM) ? XMM(0) : MM(0);
            if (r->flags2 & IF_MEM) return {first, mem(0)};
            if (r->flags2 & IF_IMM8) return {first, I(2)};
            return {first, (r->flags2 & IF_MMX) && !(r->flags2 & IF_XMM) ? MM(1) : XMM(1)};
        }
        default: return {};
        }
    }

    // The bytes of the row with ops in the bit mode; empty when refused.
    std::string bytes(PInstruction r, std::vector<TOperand> ops, uint32_t bits) {
        setBits(bits);
        const TOperand* p[3] = {nullptr, nullptr, nullptr};
        for (size_t i = 0; i < ops.size() && i < 3; ++i) p[i] = &ops[i];
        TEncoded out;
        const uint32_t e = asmb->assemble(bits, r, p[0], p[1], p[2], out);
        std::string code = asmb->popCode();
        setBits(32);
        return e ? std::string() : code;
    }

    // objdump's text of each piece of code, in 16-byte slots.
    static std::vector<std::string> decode(uint32_t bits, const std::vector<std::string>& codes) {
        std::string bin;
        for (const std::string& c : codes) {
            std::string slot = c.substr(0, 16);
            slot.resize(16, char(0x90));
            bin += slot;
        }
        namespace fs = std::filesystem;
        char tmpl[] = "/tmp/tavik_facts_XXXXXX";
        if (!mkdtemp(tmpl)) return {};
        const fs::path dir = tmpl;
        std::ofstream(dir / "c.bin", std::ios::binary) << bin;
        runShell(std::string("objdump -D -b binary -m ") + (bits == 16 ? "i8086" : "i386") +
                 " -M intel --insn-width=16 '" + (dir / "c.bin").string() + "' >'" + (dir / "od.txt").string() + "'");
        const std::map<uint32_t, Decoded> dec = parseObjdump(readFile(dir / "od.txt"));
        fs::remove_all(dir);
        std::vector<std::string> out;
        for (size_t k = 0; k < codes.size(); ++k) {
            auto d = dec.find(uint32_t(16 * k));
            out.push_back(d == dec.end() || codes[k].empty() ? std::string() : d->second.text);
        }
        return out;
    }

    // The mnemonic of a decoded text, after its prefixes; a prefix alone is itself.
    static std::string mnemonic(const std::string& text) {
        std::istringstream in(text);
        std::string word, first;
        while (in >> word) {
            if (first.empty()) first = word;
            if (!kPrefixes.count(word) && word.rfind("data", 0) != 0 && word.rfind("addr", 0) != 0) return word;
        }
        return first;
    }

    // The bytes a row moves the stack by, as its facts say (0: no fixed amount).
    static int32_t factBytes(PInstruction r, uint32_t bits) {
        const int32_t word = bits == 16 ? 2 : 4;
        if (r->stack == seFixed) return r->stackBytes;
        if (r->stack == seWords) return r->stackBytes * word;
        return 0;
    }

    // What objdump's name of a flags or all-registers push or pop moves:
    // the suffix w or d says the word (else the mode's), pusha moves eight.
    static int32_t manualBytes(const std::string& m, uint32_t bits) {
        const bool flags = m.rfind("pushf", 0) == 0 || m.rfind("popf", 0) == 0;
        const bool all = m.rfind("pusha", 0) == 0 || m.rfind("popa", 0) == 0;
        if (!flags && !all) return 0;
        const size_t stem = m[1] == 'u' ? 5 : 4;
        const std::string suffix = m.substr(stem);
        const int32_t word = suffix == "w" ? 2 : suffix == "d" ? 4 : bits == 16 ? 2 : 4;
        const int32_t n = (all ? 8 : 1) * word;
        return m[1] == 'u' ? n : -n;
    }

    void check(uint32_t bits) {
        REQUIRE_TOOL(toolAvailable("objdump"), "objdump (binutils)");
        const bool b16 = bits == 16;
        std::vector<PInstruction> rows;
        std::vector<std::string> usualCodes, stackCodes;
        for (const TInstruction& r : instructions) {
            if (r.group == igGOTO && !(r.flags & IF_DIRECT)) continue;  // a label's jump is a placeholder
            const std::string u = bytes(&r, usual(&r, b16), bits);
            if (u.empty()) continue;  // not in this mode
            rows.push_back(&r);
            usualCodes.push_back(u);
            // The stack pointer first, where a general register may stand.
            const TRegister sp = b16 ? REG_SP : REG_ESP;
            std::vector<TOperand> ops;
            if (r.group == igLEA) ops = {R(sp), M(0, 4, 0, {sp})};
            else if (r.group == igINCDEC || r.group == igPOP) ops = {R(sp)};
            else if (r.group == igALU) ops = {R(sp), I(4)};
            else if (r.group == igMOV) ops = {R(sp), R(b16 ? REG_AX : REG_EAX)};
            stackCodes.push_back(ops.empty() ? std::string() : bytes(&r, ops, bits));
        }
        ASSERT_GT(rows.size(), 300u);
        const std::vector<std::string> usualText = decode(bits, usualCodes), stackText = decode(bits, stackCodes);
        ASSERT_EQ(usualText.size(), rows.size());
        for (size_t k = 0; k < rows.size(); ++k) {
            const PInstruction r = rows[k];
            const std::string m = mnemonic(usualText[k]);
            SCOPED_TRACE(std::string(r->name) + " (" + usualText[k] + ")");
            ASSERT_FALSE(m.empty());
            // What moves the stack by itself.
            const int32_t moves = manualBytes(m, bits);
            TStackEffect want = seNone;
            if (m == "push") want = sePush;
            else if (m == "pop") want = sePop;
            else if (m == "call") want = seCall;
            else if (m == "ret") want = seReturn;
            else if (m == "leave") want = seLeave;
            if (moves) {
                EXPECT_TRUE(r->stack == seFixed || r->stack == seWords);
                EXPECT_EQ(factBytes(r, bits), moves);
            } else if (want != seNone) {
                EXPECT_EQ(r->stack, want);
            }
            // What moves the stack pointer when it stands first.
            const std::string s = mnemonic(stackText[k]);
            TStackEffect onSp = seNone;
            if (s == "add") onSp = seAdds;
            else if (s == "sub") onSp = seSubtracts;
            else if (s == "lea") onSp = seAddress;
            else if (s == "inc" || s == "dec") onSp = seStep;
            if (onSp != seNone) {
                EXPECT_EQ(r->stack, onSp) << stackText[k];
            }
            if (onSp == seStep) {
                EXPECT_EQ(r->stackBytes, s == "inc" ? -1 : 1);
            }
            if (!moves && want == seNone && onSp == seNone) {
                EXPECT_EQ(r->stack, seNone);
            }
            // What it reads and writes.
            if (generalFirst(r->group)) {
                EXPECT_EQ((r->facts & FX_READS_FIRST) != 0, kReadsFirst.count(m) != 0);
                EXPECT_EQ((r->facts & FX_WRITES_BOTH) != 0, kWritesSecond.count(m) != 0);
            }
            // The prefixes it takes, and the prefix it is.
            EXPECT_EQ((r->facts & FX_TAKES_REP) != 0, kString.count(m) != 0);
            EXPECT_EQ((r->facts & FX_TAKES_REPE) != 0, kCompares.count(m) != 0);
            EXPECT_EQ((r->facts & FX_TAKES_LOCK) != 0, kLockable.count(m) != 0);
            // The manual's prefix bytes, alone (objdump reads them with what follows).
            const std::string& code = usualCodes[k];
            const bool prefix = code.size() == 1 && (code[0] == '\xF0' || code[0] == '\xF2' || code[0] == '\xF3');
            const uint8_t kind = r->facts & FX_PREFIX;
            uint8_t wantKind = 0;
            if (prefix && code[0] == '\xF0') wantKind = FX_PREFIX_LOCK;
            if (prefix && code[0] == '\xF2') wantKind = FX_PREFIX_REPE;
            if (prefix && code[0] == '\xF3') {
                EXPECT_TRUE(kind == FX_PREFIX_REP || kind == FX_PREFIX_REPE);
                wantKind = kind;
            }
            EXPECT_EQ(kind, wantKind);
        }
    }
};

TEST_F(EncoderFacts, EveryRowAgainstItsBytes32) { check(32); }
TEST_F(EncoderFacts, EveryRowAgainstItsBytes16) { check(16); }

}  // namespace

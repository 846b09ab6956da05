// The operand rule as one table: every shape of operand in every encoder
// family, in both bit modes, as source text through the whole compiler. A
// row the compiler builds must give the bytes `as` gives for the same
// operands in the size the rule gives them; a row it refuses is refused by
// `as` too, or marked as refused on purpose (and then `as` must take it).
// The harness first: its guard keeps glibc's register names out of the way.
#include "../encoder/diff_harness.h"

#include "control_env.h"

namespace {

using control_test::Control;

// A shape of operand, as written in each bit mode (32-bit first) and as
// `as` reads it. A memory shape gets its size keyword in front for `as`.
struct Shape {
    char letter;
    const char* tav[2];
    const char* as[2];
    bool memory;
    uint32_t size[2];  // bytes; 0: memory without a size
};

// The variables are of the word of the mode: dwords in 32-bit code, words
// in 16-bit code. gsym and csym stand for the addresses the builder fills in.
const Shape kShapes[] = {
    {'r', {"ecx", "cx"}, {"ecx", "cx"}, false, {4, 2}},                                // register
    {'l', {"ld", "ld"}, {"[ebp-4]", "[bp-2]"}, true, {4, 2}},                          // local
    {'g', {"gd", "gd"}, {"gsym", "gsym"}, true, {4, 2}},                               // global
    {'m', {"lp.y", "lp.y"}, {"[ebp-8]", "[bp-4]"}, true, {4, 2}},                      // member of a block
    {'x', {"arr[2]", "arr[2]"}, {"gsym", "gsym"}, true, {4, 2}},                       // element of an array
    {'b', {"gd[1]", "gd[1]"}, {"gsym", "gsym"}, true, {1, 1}},                         // byte of a non-array
    {'t', {"ebx.y", "bx.y"}, {"[ebx+4]", "[bx+2]"}, true, {4, 2}},                     // member through a register
    {'s', {"dword [esi+8]", "word [si+8]"}, {"[esi+8]", "[si+8]"}, true, {4, 2}},      // memory with its size
    {'z', {"[esi+8]", "[si+8]"}, {"[esi+8]", "[si+8]"}, true, {0, 0}},                 // memory without a size
    {'i', {"5", "5"}, {"5", "5"}, false, {0, 0}},                                      // immediate
    {'k', {"K", "K"}, {"7", "7"}, false, {0, 0}},                                      // named constant
    {'q', {"'ab'", "'ab'"}, {"OFFSET csym", "OFFSET csym"}, false, {0, 0}},            // string constant
    {'a', {"@gd", "@gd"}, {"OFFSET gsym", "OFFSET gsym"}, false, {0, 0}},              // address of a global
    {'p', {"@ld", "@ld"}, {"OFFSET [ebp-4]", "OFFSET [bp-2]"}, false, {0, 0}},         // address of a local
};

// One form of an instruction with the shape in place of {S}; {R} is the
// accumulator of the shape's size, {A} the accumulator of the word.
struct Form {
    const char* tav;
    const char* as;
    const char* built[2];    // the shapes built, by mode
    const char* purpose[2];  // the shapes refused although `as` takes them
    uint32_t sizeless[2];    // the size the rule gives memory without one
    const char* longer = "";     // the shapes built longer than `as` builds them, on purpose
    const char* asBuilt = nullptr;  // what a built row stands for, when another instruction
};

// clang-format off
const Form kForms[] = {
    // igEMIT
    {"int {S}", "int {S}", {"ik", "ik"}, {"qa", "qa"}, {0, 0}},
    // igALU: a global meets a register only in mov, push and pop
    {"add {S}, {R}", "add {S}, {R}", {"rlmtsz", "rlmtsz"}, {"gxb", "gxb"}, {4, 2}},
    {"add {R}, {S}", "add {R}, {S}", {"rlmtszik", "rlmtszik"}, {"gxbqa", "gxbqa"}, {4, 2}},
    // (no sign-extended byte form for a memory destination)
    {"add {S}, 5", "add {S}, 5", {"rlgmxbtsz", "rlgmxbtsz"}, {"", ""}, {4, 2}, "lmtsz"},
    // igLEA: no lea in 16-bit code
    {"lea {A}, {S}", "lea {A}, {S}", {"lmtsz", ""}, {"gxb", "lgmxbtsz"}, {4, 2}},
    // igPUSH, igPOP
    {"push {S}", "push {S}", {"rlgmxbtszikqap", "rlgmxbtszikqap"}, {"", ""}, {4, 2}},
    {"pop {S}", "pop {S}", {"rlgmxbtsz", "rlgmxtsz"}, {"", ""}, {4, 2}},
    // igCALL: through memory of the word's size; no call through a register
    {"call {S}", "call {S}", {"lgmxtsz", "lgmxtsz"}, {"rikqa", "rikqa"}, {4, 2}},
    // igGOTO: a number is the displacement itself
    {"jmp {S}", "jmp {S}", {"ik", "ik"}, {"rlgmxtszqa", "rlgmxtszqa"}, {4, 2}},
    // igINCDEC
    {"inc {S}", "inc {S}", {"rlgmxbtsz", "rlgmxbtsz"}, {"", ""}, {4, 2}},
    // igBT
    {"bt {S}, 3", "bt {S}, 3", {"rlmtsz", "rlmtsz"}, {"gx", "gx"}, {4, 2}},
    // igROT
    {"shl {S}, 1", "shl {S}, 1", {"rlmtsz", "rlmtsz"}, {"gxb", "gxb"}, {4, 2}},
    // igRM_S: a byte
    {"sete {S}", "sete {S}", {"z", "z"}, {"b", "b"}, {1, 1}},
    // igMMU_MOVQ: a qword
    {"movq mm0, {S}", "movq mm0, {S}", {"z", "z"}, {"", ""}, {8, 8}},
    // igMOVSX_MOVZX: a narrower source; one of the same size is a mov
    {"movzx {A}, {S}", "movzx {A}, {S}", {"rlmts", "rlmts"}, {"b", "bgx"}, {0, 0}, "", "mov {A}, {S}"},
    // igMOV
    {"mov {S}, {R}", "mov {S}, {R}", {"rlgmxbtsz", "rlgmxbtsz"}, {"", ""}, {4, 2}},
    {"mov {R}, {S}", "mov {R}, {S}", {"rlgmxbtszikqap", "rlgmxbtszikqa"}, {"", ""}, {4, 2}},
    {"mov {S}, 5", "mov {S}, 5", {"rlgmxbtsz", "rlgmxbtsz"}, {"", ""}, {4, 2}},
    // igTEST
    {"test {S}, {R}", "test {S}, {R}", {"rlmtsz", "rlmtsz"}, {"gxb", "gxb"}, {4, 2}},
    {"test {S}, 5", "test {S}, 5", {"rlmtsz", "rlmtsz"}, {"gxb", "gxb"}, {4, 2}},
    // igREGMEM
    {"neg {S}", "neg {S}", {"rlmtsz", "rlmtsz"}, {"gxb", "gxb"}, {4, 2}},
    // igRET
    {"ret {S}", "ret {S}", {"ik", "ik"}, {"qa", "qa"}, {0, 0}},
    // igXCHG
    {"xchg {S}, {R}", "xchg {S}, {R}", {"rlmtsz", "rlmtsz"}, {"gxb", "gxb"}, {4, 2}},
    // igIMUL
    {"imul {S}", "imul {S}", {"rlmtsz", "rlmtsz"}, {"gxb", "gxb"}, {4, 2}},
    {"imul {A}, {S}", "imul {A}, {S}", {"rlmtszik", "rlmtszik"}, {"gxqa", "gxqa"}, {4, 2}},
    {"imul {A}, {S}, 3", "imul {A}, {S}, 3", {"rlmtsz", "rlmtsz"}, {"gx", "gx"}, {4, 2}},
    // igREG_REGMEM
    {"bsf {A}, {S}", "bsf {A}, {S}", {"rlmtsz", "rlmtsz"}, {"gx", "gx"}, {4, 2}},
    // igX87_FPU_S, igX87_FPU: a single or a double
    {"fcom {S}", "fcom {S}", {"lmtsz", ""}, {"gx", ""}, {4, 0}},
    {"fadd {S}", "fadd {S}", {"lmtsz", ""}, {"gx", ""}, {4, 0}},
    // igX87_MEM_STI, igX87_MEM: by the forms of the row; a variable by its address
    {"fld {S}", "fld {S}", {"lmtsza", ""}, {"gx", ""}, {4, 0}},
    {"fild {S}", "fild {S}", {"lmtsza", "lmtsza"}, {"gx", "gx"}, {4, 2}},
    // igSSE: the size the row reads
    {"addss xmm0, {S}", "addss xmm0, {S}", {"lmtsz", "z"}, {"gx", ""}, {4, 4}},
    {"paddd mm0, {S}", "paddd mm0, {S}", {"z", "z"}, {"", ""}, {8, 8}},
};
// clang-format on

// Forms whose bytes `as` writes from another text: a sequence, or the form
// the encoder stands for. longer: ours is longer on purpose.
struct Alias {
    const char* form;
    char letter;
    int mode;  // 0: 32-bit, 1: 16-bit
    const char* as;
    bool longer;
};
const Alias kAliases[] = {
    {"jmp {S}", 'i', 0, ".byte 0xE9; .long 5", false},
    {"jmp {S}", 'k', 0, ".byte 0xE9; .long 7", false},
    {"jmp {S}", 'i', 1, ".byte 0xE9; .word 5", false},
    {"jmp {S}", 'k', 1, ".byte 0xE9; .word 7", false},
    {"push {S}", 'p', 0, "push ebp; sub DWORD PTR [esp], 4", true},
    {"push {S}", 'p', 1, "push bp; push bp; mov bp, sp; sub WORD PTR [bp+2], 2; pop bp", true},
    {"push {S}", 'k', 0, "push 7", false},
    {"push {S}", 'k', 1, "push 7", false},
    {"push {S}", 'b', 0, "push eax; movzx eax, BYTE PTR gsym; xchg DWORD PTR [esp], eax", false},
    {"push {S}", 'b', 1, "push ax; movzx ax, BYTE PTR gsym; push bp; mov bp, sp; xchg WORD PTR [bp+2], ax; pop bp",
     false},
    {"pop {S}", 'b', 0,
     "push eax; mov al, BYTE PTR [esp+4]; mov BYTE PTR gsym, al; pop eax; lea esp, [esp+4]", false},
    {"mov {R}, {S}", 'p', 0, "lea eax, [ebp-4]", false},
    {"fld {S}", 'a', 0, "fld DWORD PTR gsym", false},
    {"fild {S}", 'a', 0, "fild DWORD PTR gsym", false},
    {"fild {S}", 'a', 1, "fild WORD PTR gsym", false},
};

class OperandRule : public Control {
protected:
    struct Row {
        std::string tav, as;
        bool built, purpose, longer;
        std::string what;  // for messages
    };

    static std::string fill(std::string t, const std::string& s, const std::string& r, const std::string& a) {
        for (const auto& [key, value] : {std::pair<std::string, std::string>{"{S}", s}, {"{R}", r}, {"{A}", a}})
            for (size_t p; (p = t.find(key)) != std::string::npos;) t.replace(p, key.size(), value);
        return t;
    }

    static const char* sizeWord(uint32_t bytes) {
        switch (bytes) {
        case 1: return "BYTE PTR ";
        case 2: return "WORD PTR ";
        case 4: return "DWORD PTR ";
        case 8: return "QWORD PTR ";
        case 16: return "XMMWORD PTR ";
        default: return "";
        }
    }

    std::vector<Row> rows(int mode) {
        const bool b16 = mode == 1;
        std::vector<Row> out;
        for (const Form& f : kForms)
            for (const Shape& s : kShapes) {
                const uint32_t size = s.size[mode] ? s.size[mode] : f.sizeless[mode];
                const char* r = size == 1 ? (b16 ? "al" : "al") : (b16 ? "ax" : "eax");
                const char* a = b16 ? "ax" : "eax";
                const std::string asOp = (s.memory ? std::string(sizeWord(size)) : std::string()) + s.as[mode];
                Row row;
                row.tav = fill(f.tav, s.tav[mode], r, a);
                row.built = std::strchr(f.built[mode], s.letter) != nullptr;
                row.as = fill(row.built && f.asBuilt ? f.asBuilt : f.as, asOp, r, a);
                row.purpose = std::strchr(f.purpose[mode], s.letter) != nullptr;
                row.longer = row.built && std::strchr(f.longer, s.letter) != nullptr;
                for (const Alias& al : kAliases)
                    if (al.letter == s.letter && al.mode == mode && std::string(al.form) == f.tav) {
                        row.as = al.as;
                        row.longer = al.longer;
                    }
                row.what = row.tav + " [" + (b16 ? "16" : "32") + "-bit, shape " + s.letter + "]";
                out.push_back(row);
            }
        return out;
    }

    std::string source(int mode, const std::string& line) const {
        const bool b16 = mode == 1;
        const std::string w = b16 ? "word" : "dword";
        return std::string(b16 ? "#set bits 16;\n" : "") + "block Pt { " + w + " x; " + w + " y; }\n" + w +
               " gd; " + w + " arr[4];\nconst K = 7;\nprocedure p() {\n  " + w + " ld; Pt lp;\n  " +
               (b16 ? "bx" : "ebx") + " as Pt;\n  " + line + "\n}\n";
    }

    // The bytes of the line in p: its code between the prologue (push ebp,
    // mov ebp, esp and the six bytes of the locals) and the epilogue.
    std::string lineBytes(int mode, const std::string& line, const std::string& empty) {
        freshSession();
        compile(source(mode, line));
        PFunction p = label("p");
        const std::string c = tavtest::codeOf(p);
        const size_t prologue = 9;
        const std::string tail = empty.substr(prologue);
        if (c.size() < prologue + tail.size() || c.compare(0, prologue, empty, 0, prologue) != 0) return "";
        if (line.rfind("ret ", 0) == 0) return c.substr(prologue + tail.size() - 1);  // the epilogue comes first
        if (c.compare(c.size() - tail.size(), tail.size(), tail) != 0) return "";
        return c.substr(prologue, c.size() - prologue - tail.size());
    }

    void check(int mode) {
        REQUIRE_TOOL(enctest::toolAvailable("as") && enctest::toolAvailable("objdump"), "as or objdump (binutils)");
        const uint32_t bits = mode == 1 ? 16 : 32;
        freshSession();
        compile(source(mode, ""));
        const std::string empty = tavtest::codeOf(label("p"));
        ASSERT_GE(empty.size(), 9u);

        std::vector<std::string> ours, texts, refusedTexts, refusedWhat;
        std::vector<bool> longer, purpose;
        size_t built = 0, refused = 0;
        for (const Row& row : rows(mode)) {
            if (row.built) {
                ++built;
                const std::string b = lineBytes(mode, row.tav + ";", empty);
                if (b.empty()) {
                    ADD_FAILURE() << row.what << ": no bytes";
                    continue;
                }
                ours.push_back(b);
                texts.push_back(row.as);
                longer.push_back(row.longer);
                continue;
            }
            ++refused;
            freshSession();
            const std::string out = failure(source(mode, row.tav + ";"));
            if (out.find("]: [9999] ") == std::string::npos)
                ADD_FAILURE() << row.what << ": not refused by the encoder:\n" << out;
            refusedTexts.push_back(row.as);
            refusedWhat.push_back(row.what);
            purpose.push_back(row.purpose);
        }
        // Every shape meets every family, each row built or refused.
        EXPECT_EQ(built + refused, std::size(kForms) * std::size(kShapes));

        enctest::DiffReport rep = enctest::compareWithBinutils(bits, ours, texts, 8, longer);
        for (const std::string& f : rep.failures) ADD_FAILURE() << f;
        const std::vector<bool> asTakes = enctest::gasAccepts(bits, refusedTexts);
        for (size_t k = 0; k < refusedTexts.size(); ++k)
            if (asTakes[k] != purpose[k])
                ADD_FAILURE() << refusedWhat[k] << " (" << refusedTexts[k] << "): "
                              << (asTakes[k] ? "as takes it; mark it refused on purpose"
                                             : "as refuses it too, marked as refused on purpose");
        std::printf("%zu rows: %zu built as as builds them, %zu refused\n", built + refused, built, refused);
    }
};

TEST_F(OperandRule, EveryShapeInEveryFamily32) { check(0); }
TEST_F(OperandRule, EveryShapeInEveryFamily16) { check(1); }

}  // namespace

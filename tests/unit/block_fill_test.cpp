// Lists that fill block variables through nested blocks, the order of the
// members they fill, blocks that would contain themselves, deep nestings of
// block types and the limit of an initial value.
#include "sys_regs_shim.h"
// clang-format off
#include <gtest/gtest.h>
// clang-format on

#include <cstring>
#include <string>
#include <vector>

#include "../encoder/diff_harness.h"
#include "classes/ident_manager.h"
#include "classes/shared_records.h"
#include "classes/var_manager.h"
#include "compile_env.h"
#include "global.h"

namespace {

class BlockFill : public tavtest::CompileEnv {
protected:
    std::string compile(const std::string& lines, bool* aborted = nullptr) {
        return compileProject(kHeader + lines, aborted);
    }
    std::string failure(const std::string& lines) { return failedProject(kHeader + lines); }

    static PVar var(const char* name) {
        PIdent id = Idents->findIdent(name);
        return id && id->type_ == itGlobalVar ? static_cast<PVar>(id->ptr) : nullptr;
    }
    static PVarType type(const char* name) {
        PIdent id = Idents->findIdent(name);
        return id && id->type_ == itType ? static_cast<PVarType>(id->ptr) : nullptr;
    }
    static std::string content(const TVar* v) {
        return enctest::hexBytes(std::string(reinterpret_cast<const char*>(v->content), tavCount(v->content)));
    }
    // The names of the members a list fills in t, space-separated.
    static std::string fillNames(const TVarType* t) {
        std::string out;
        for (uint32_t i : VarMan->fillMembers(t))
            out += (out.empty() ? "" : " ") + tavString(t->fields[i].variable.name);
        return out;
    }
};

// ---- the members a list fills ----

namespace fill_order_rows {
struct Case {
    const char* lines;
    const char* block;
    const char* members;
};
const Case cases[] = {
    {"block B { dword a; word c[2]; }", "b", "a c"},
    // A union by its first member; a method takes no value.
    {"block B { union { byte u; dword d; } procedure m(); dword z; }", "b", "u z"},
    // A nested block that takes no value is passed over: an empty one, one
    // of no elements; an array member of no elements still takes one.
    {"block E { } block P { dword x; } block B { E e1; P none[0]; byte pad[0]; P two[2]; }", "b", "pad two"},
    {"block E { } block F { E e1; E e2[3]; }", "f", ""},
    {"block E { } block F { E e1; } block G { F f1; dword x; }", "g", "x"},
    {"block P { dword x; } block B { union { P p1; dword d; } }", "b", "p1"},
    {"block B { }", "b", ""},
};
}  // namespace fill_order_rows

TAVIK_TABLE(BlockFill, BlockFillOrder, fill_order_rows, lines);

TEST_P(BlockFillOrder, MembersInOrder) {
    const fill_order_rows::Case& c = GetParam();
    SCOPED_TRACE(c.lines);
    compile(c.lines);
    ASSERT_NE(type(c.block), nullptr);
    EXPECT_EQ(fillNames(type(c.block)), c.members);
    EXPECT_TRUE(VarMan->fillMembers(type("dword")).empty());
}

// Records that hold each other, as no source can make them (a plug-in may
// damage records): the order is still worked out, and the block met again
// takes no value inside itself.
TEST_F(BlockFill, FillOrderOfRecordsThatHoldEachOther) {
    PVarType dw = type("dword");
    PVarType a = VarMan->addType("ta", 8, 0, 0, false, false);
    PVarType b = VarMan->addType("tb", 4, 0, 0, false, false);
    VarMan->addField(a, vftType, "x", dw, 1, 0, nullptr);
    VarMan->addField(a, vftType, "inb", b, 1, 4, nullptr);
    VarMan->addField(b, vftType, "ina", a, 1, 0, nullptr);
    EXPECT_EQ(fillNames(a), "x");
    EXPECT_EQ(fillNames(b), "");
    // A member added later is seen; the finished order of a stays, so the
    // walk through b ends in a.
    VarMan->addField(b, vftType, "y", dw, 1, 8, nullptr);
    EXPECT_EQ(fillNames(b), "ina y");
    EXPECT_EQ(fillNames(a), "x");
}

// ---- lists through nested blocks ----

const char* const nested =
    "block P { byte x; word y; }\n"
    "block Q { P ps[2]; byte t; }\n"
    "block E { }\n"
    "block H { E empty; P none[0]; union { P pair; dword d; } dword z; }\n"
    "block N { char s[3]; byte b; }\n"
    "block M { N ns[2]; }\n";

namespace nested_list_rows {
struct Case {
    const char* lines;
    const char* name;
    uint32_t multiplier;
    const char* content;
};
const Case cases[] = {
    {"Q one = [1, 2, 3, 4, 5];", "one", 1, "01 02 00 03 04 00 05"},
    {"Q one = [1, 2, 3];", "one", 1, "01 02 00 03 00 00 00"},
    {"Q two[2] = [1, 2, 3, 4, 5, 6];", "two", 2, "01 02 00 03 04 00 05 06 00 00 00 00 00 00"},
    // An open array grows by whole elements.
    {"Q all[] = [1, 2, 3, 4, 5, 6, 7];", "all", 2, "01 02 00 03 04 00 05 06 07 00 00 00 00 00"},
    // The empty block and the member of no elements take nothing; the
    // union's first member, a block, takes its members' values.
    {"H h1 = [8, 9, 10];", "h1", 1, "00 00 00 00 08 09 00 00 0a 00 00 00"},
    // A text fills the rest of an array member inside an array of blocks.
    {"M m1 = ['ab', 1, 'c', 2];", "m1", 1, "61 62 00 01 63 00 00 02"},
    {"M m1 = [1, 'b', 3];", "m1", 1, "01 62 00 03 00 00 00 00"},
};
}  // namespace nested_list_rows

TAVIK_TABLE(BlockFill, BlockNestedLists, nested_list_rows, lines);

TEST_P(BlockNestedLists, FillTheMembersInOrder) {
    const nested_list_rows::Case& c = GetParam();
    SCOPED_TRACE(c.lines);
    compile(std::string(nested) + c.lines);
    PVar v = var(c.name);
    ASSERT_NE(v, nullptr);
    EXPECT_TRUE(v->initialised);
    EXPECT_EQ(v->multiplier, c.multiplier);
    EXPECT_EQ(content(v), c.content);
}

namespace refusal_rows {
struct Case {
    const char* lines;
    const char* message;
};
const Case cases[] = {
    // Each names the member it stopped at, with the elements on its way.
    {"Q one = [1, 2, 3, 70000];", "[8,24]: [5325] Value 70000 out of range -32768..65535 for one.ps[1].y"},
    {"Q all[] = [1, 2, 3, 4, 5, 300];", "[5325] Value 300 out of range -128..255 for all[1].ps[0].x"},
    {"Q two[2] = [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11];", "[5327] More values than members of q in two"},
    {"H h1 = [1, 2, 3, 4];", "[8,19]: [5327] More values than members of h in h1"},
    {"M m1 = [1, 'abcd'];", "[5326] Text 'abcd' takes 4 bytes, more than the 2 of m1.ns[0].s[1]"},
    {"M m1 = [1, 2, 3, 4, 5, 6, 7, 8, 300];", "[5327] More values than members of m in m1"},
    {"M m1 = [1, 2, 3, 4, 5, 6, 7, 300];", "[5325] Value 300 out of range -128..255 for m1.ns[1].b"},
    // A block whose members take no value takes no list.
    {"E none = [1];", "[8,12]: [5327] More values than members of e in none"},
    {"E none[] = [1];", "[5327] More values than members of e in none"},
    {"Q zero[0] = [1];", "[5327] More values than members of q in zero"},
};
}  // namespace refusal_rows

TAVIK_TABLE(BlockFill, BlockListRefusals, refusal_rows, lines);

TEST_P(BlockListRefusals, NameTheMember) {
    const refusal_rows::Case& c = GetParam();
    SCOPED_TRACE(c.lines);
    const std::string out = failure(std::string(nested) + c.lines);
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
}

// ---- a block that would contain itself ----

namespace self_rows {
struct Case {
    const char* lines;
    const char* message;
};
const Case cases[] = {
    {"block Item { dword id; Item it; }", "[2,28]: [60010] Block \"Item\" cannot contain itself in [project.tav]"},
    {"block Item { Item it[0]; }", "[2,18]: [60010] Block \"Item\" cannot contain itself"},
    {"block Item { dword id; Item it[4]; }", "[60010] Block \"Item\" cannot contain itself"},
    {"block Item { union { dword d; item it; } }", "[2,35]: [60010] Block \"Item\" cannot contain itself"},
    {"block Item { dword id; Item* next; Item it; }", "[2,40]: [60010] Block \"Item\" cannot contain itself"},
};
}  // namespace self_rows

TAVIK_TABLE(BlockFill, BlockContainingItself, self_rows, lines);

TEST_P(BlockContainingItself, IsRefused) {
    const self_rows::Case& c = GetParam();
    SCOPED_TRACE(c.lines);
    const std::string out = failure(c.lines);
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
}

// A pointer to the block is a word, and the block is finished when the next
// one uses it.
TEST_F(BlockFill, PointerToItselfAndLaterUse) {
    compile(
        "block Item { dword id; Item* next; }\n"
        "block Pair { Item a; Item b; }\n"
        "Pair p = [1, 2, 3, 4];\n");
    EXPECT_EQ(type("item")->size, 8u);
    EXPECT_EQ(type("pair")->size, 16u);
    EXPECT_EQ(content(var("p")), "01 00 00 00 02 00 00 00 03 00 00 00 04 00 00 00");
}

// ---- deep nestings of block types ----

// A chain of blocks, each holding the one before, as deep as a source of a
// few megabytes makes it, and a list of a value for each of its members.
constexpr uint32_t kChain = 100000;
std::string chainOf(uint32_t extra) {
    std::string src = "block C0 { dword v0; }\n";
    for (uint32_t i = 1; i < kChain; ++i)
        src += "block C" + std::to_string(i) + " { C" + std::to_string(i - 1) + " inner; dword v" + std::to_string(i) +
               "; }\n";
    src += "C" + std::to_string(kChain - 1) + " last = [0";
    for (uint32_t i = 1; i < kChain + extra; ++i) src += ", " + std::to_string(i);
    return src + "];\n";
}

TEST_F(BlockFill, ChainOfNestedBlocksFilledWhole) {
    compile(chainOf(0));
    PVar v = var("last");
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(tavCount(v->content), 4 * kChain);
    bool inOrder = true;
    for (uint32_t i = 0; i < kChain && inOrder; ++i) {
        uint32_t got = 0;
        std::memcpy(&got, v->content + 4 * i, 4);
        inOrder = got == i;
    }
    EXPECT_TRUE(inOrder);
}

TEST_F(BlockFill, ChainOfNestedBlocksOneValueTooMany) {
    const std::string out = failure(chainOf(1));
    EXPECT_NE(out.find("[5327] More values than members of c99999 in last"), std::string::npos) << out.substr(0, 300);
}

// A wide tree of nested arrays: one value fills the first member of
// 2^20 cells, the rest stays zero.
TEST_F(BlockFill, OneValueForManyNestedElements) {
    compile(
        "block Cell { byte b; }\n"
        "block Row { Cell cells[1024]; }\n"
        "block Grid { Row rows[1024]; }\n"
        "Grid g = [7, 8];\n");
    PVar v = var("g");
    ASSERT_EQ(tavCount(v->content), 1u << 20);
    EXPECT_EQ(v->content[0], 7);
    EXPECT_EQ(v->content[1], 8);
    bool zero = true;
    for (uint32_t i = 2; i < (1u << 20) && zero; ++i) zero = v->content[i] == 0;
    EXPECT_TRUE(zero);
}

// ---- the limit of an initial value ----

// 64 pages of 4 MiB fill the limit exactly; the open array grows up to it.
TEST_F(BlockFill, InitialValueUpToTheLimit) {
    std::string list;
    for (int i = 0; i < 64; ++i) list += i ? ", 'p'" : "'p'";
    compile("block Page { byte bytes[4194304]; }\nPage pages[] = [" + list + "];\n");
    PVar v = var("pages");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->multiplier, 64u);
    EXPECT_EQ(tavCount(v->content), 268435456u);
    EXPECT_EQ(v->content[63u * 4194304u], 'p');
}

struct PastTheLimitRow {
    const char* lines;
    const char* message;
};
const PastTheLimitRow kPastTheLimit[] = {
    {"byte b[268435457] = 1;",
     "[2,20]: [5329] Variable b would take 268435457 bytes of initial value, more than the 268435456 allowed"},
    {"dword b[67108865] = [1];", "[5329] Variable b would take 268435460 bytes"},
    {"byte b[268435457] = 'x';", "[5329] Variable b would take 268435457 bytes"},
    {"byte a[] = [1], b[268435457] = 2;", "[2,31]: [5329] Variable b would take 268435457 bytes"},
};

using BlockFillPastTheLimit = tavtest::Table<BlockFill, PastTheLimitRow>;

TEST_P(BlockFillPastTheLimit, IsRefused) {
    const std::string out = failure(GetParam().lines);
    EXPECT_NE(out.find(GetParam().message), std::string::npos) << out;
}

TAVIK_ROWS(BlockFill, BlockFillPastTheLimit, kPastTheLimit, lines);

// Without an initial value a variable may be larger.
TEST_F(BlockFill, NoInitialValuePastTheLimit) { compile("byte b[268435457];\n"); }

}  // namespace

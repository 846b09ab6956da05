#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

// Encoding families; the row's group selects the routine of TTavAssembler::assemble.
enum TInstructionGroup : uint8_t {
    igEMIT = 0,
    igALU,
    igLEA,
    igPUSH,
    igPOP,
    igCALL,
    igGOTO,
    igINCDEC,
    igBT,
    igROT,
    igRM_S,
    igMMU_MOVQ,
    igMOVSX_MOVZX,
    igMOV,
    igTEST,
    igREGMEM,
    igRET,
    igXCHG,
    igIMUL,
    igREG_REGMEM,
    igX87_FPU_S,
    igX87_FPU,
    igX87_MEM_STI,
    igX87_MEM,
    igSSE,
    ig__TOTAL
};

// Row bits of TInstruction::flags (and, on igSSE rows, flags2).
enum : uint32_t {
    IF_EMIT2 = 0x1,   // igEMIT: opcode bytes 1 and 2
    IF_EMIT3 = 0x2,   // igEMIT: opcode bytes 1, 2 and 3
    IF_MODE32 = 0x4,  // tied to the 32- and 64-bit modes
    IF_ONLY64 = 0x8,  // exists only in 64-bit mode
    IF_XMM = 0x10,    // igSSE: an xmm register
    IF_R32 = 0x40,    // igSSE: a 32-bit general register
    IF_R64 = 0x80,    // igSSE: a 64-bit general register
    IF_MMX = 0x100,   // igSSE: an mm register
    IF_IMM8 = 0x200,  // igSSE: an 8-bit immediate
    IF_MEM = 0x800,   // igSSE: a memory operand
    IF_M16 = 0x2000,  // x87 memory forms by operand size; on igSSE flags2,
                      // IF_M32 or IF_M64: the size a scalar row reads
    IF_M32 = 0x4000,
    IF_M64 = 0x8000,
    IF_M80 = 0x10000,
    IF_EMITIMM = 0x20000,  // igEMIT: opcode byte 1 and one immediate byte
    // The operand size of an igEMIT row: a word row carries its 66 in byte 1,
    // which means the other size in 16-bit mode; a dword row needs 66 there.
    IF_OSZ16 = 0x100000,
    IF_OSZ32 = 0x200000,
    IF_DIRECT = 0x400000,  // igGOTO: also takes a number or a far target
};

// How an instruction moves the stack pointer; the push depth of a function
// follows it (the compiler reads it from the row, never from the name).
enum TStackEffect : uint8_t {
    seNone = 0,
    sePush,       // by the bytes its operand takes on the stack
    sePop,        // the same, back
    seCall,       // by what the callee removes of its parameters
    seReturn,     // leaves the function
    seLeave,      // back to the frame pointer, which is then popped
    seFixed,      // by stackBytes, whatever the bit mode (pushad 32)
    seWords,      // by stackBytes words of the bit mode (pushfq)
    seSubtracts,  // on the stack pointer: down by the immediate (sub)
    seAdds,       // on the stack pointer: up by the immediate (add)
    seAddress,    // on the stack pointer: to the address of its memory operand (lea)
    seStep,       // on the stack pointer: by stackBytes (inc -1, dec +1)
};

// Facts of a row beside its encoding.
enum : uint8_t {
    FX_READS_FIRST = 0x1,   // leaves its first operand as it was (cmp, test, push)
    FX_WRITES_BOTH = 0x2,   // writes its second operand too (xchg, xadd)
    FX_TAKES_REP = 0x4,     // a string instruction: rep repeats it
    FX_TAKES_REPE = 0x8,    // one that compares: repe and repne too
    FX_TAKES_LOCK = 0x10,   // a read-modify-write of memory that lock makes atomic
    FX_PREFIX_REP = 0x20,   // the row is the prefix rep
    FX_PREFIX_REPE = 0x40,  // the row is one of repe, repz, repne, repnz, repn
    FX_PREFIX_LOCK = 0x80,  // the row is the prefix lock
};
constexpr uint8_t FX_PREFIX = FX_PREFIX_REP | FX_PREFIX_REPE | FX_PREFIX_LOCK;

// The sizes a memory operand of a row may have, one bit each. A row whose
// forms take any size (moves through the stack) has MS_ANY; MS_WORD is the
// word of the bit mode.
enum : uint8_t {
    MS_1 = 0x1,
    MS_2 = 0x2,
    MS_4 = 0x4,
    MS_8 = 0x8,
    MS_10 = 0x10,
    MS_16 = 0x20,
    MS_WORD = 0x40,
    MS_ANY = 0x80,
};

// One row of the instruction table. An opcode column packs up to four
// bytes, byte 1 in bits 31-24 and byte 4 in bits 7-0; each family reads it
// its own way. Most write bytes 1-3 where they are not zero, then byte 4,
// so a short opcode stands in the low bytes (push 50, setcc 0F 9x, bt
// 0F A3, cmovcc 0F 4x, inc 40); the emitted rows keep their bytes from byte
// 1 on; the jumps hold a condition code, 16 for jmp.
struct TInstruction {
    std::string_view name;
    TInstructionGroup group;
    uint32_t flags;
    uint32_t flags2;
    uint8_t minpar;
    uint8_t maxpar;
    uint32_t opcode1;
    uint32_t opcode2;
    uint8_t opcode_r;
    TStackEffect stack = seNone;
    int8_t stackBytes = 0;  // seFixed: bytes; seWords: words; seStep: bytes
    uint8_t facts = 0;      // FX_ bits
};
using PInstruction = const TInstruction*;

constexpr size_t instructionCount = 369;

// Names are 2 to 8 letters long.
constexpr size_t minMnemonicLength = 2;
constexpr size_t maxMnemonicLength = 8;

#include "encoder/instruction_table.h"

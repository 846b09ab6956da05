#pragma once
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>

// glibc's <sys/ucontext.h> (reached through <csignal> under _GNU_SOURCE)
// declares REG_RAX .. REG_RDI at global scope. When it has not been seen yet,
// it is read here with those names moved aside, so the register names below
// stay ours whatever is included later.
#if defined(__linux__) && !defined(REG_RAX)
#  define REG_RAX tavik_ucontext_REG_RAX
#  define REG_RCX tavik_ucontext_REG_RCX
#  define REG_RDX tavik_ucontext_REG_RDX
#  define REG_RBX tavik_ucontext_REG_RBX
#  define REG_RSP tavik_ucontext_REG_RSP
#  define REG_RBP tavik_ucontext_REG_RBP
#  define REG_RSI tavik_ucontext_REG_RSI
#  define REG_RDI tavik_ucontext_REG_RDI
#  include <csignal>
#  undef REG_RAX
#  undef REG_RCX
#  undef REG_RDX
#  undef REG_RBX
#  undef REG_RSP
#  undef REG_RBP
#  undef REG_RSI
#  undef REG_RDI
#endif

// General registers in encoding order: the hardware number is the value
// mod 8, the width class the value div 8.
// clang-format off
enum TRegister : uint8_t {
    REG_AL = 0, REG_CL, REG_DL, REG_BL, REG_AH, REG_CH, REG_DH, REG_BH,
    REG_AX = 8, REG_CX, REG_DX, REG_BX, REG_SP, REG_BP, REG_SI, REG_DI,
    REG_EAX = 16, REG_ECX, REG_EDX, REG_EBX, REG_ESP, REG_EBP, REG_ESI, REG_EDI,
    REG_RAX = 24, REG_RCX, REG_RDX, REG_RBX, REG_RSP, REG_RBP, REG_RSI, REG_RDI,
    REG_NONE = 255
};
// clang-format on

// Segment registers by their x86 number.
enum TSegment : uint8_t { SEG_ES = 0, SEG_CS = 1, SEG_SS = 2, SEG_DS = 3, SEG_FS = 4, SEG_GS = 5, SEG_NONE = 255 };

enum TOperandType : uint8_t {
    otRegister = 0,
    otSegment = 1,
    otImm = 2,
    otVar = 3,
    otVarRef = 4,
    otMemRef = 5,
    otST = 6,
    otXMM = 7,
    otMem = 8,
    otLabel = 9,
    otSegLabel = 10,
    otLabelRef = 11,
    otConst = 12,
    otMMX = 13,  // an MMX register mm(i): the number i in value (st(i) is otST)
};

// One instruction operand. The setters leave some fields as they were;
// readers go by hint and reg_count.
struct TOperand {
    TOperandType hint = otRegister;
    uint32_t size = 0;  // bytes; 0 = not given
    TSegment seg = SEG_ES;
    TRegister reg_base = REG_AL;
    TRegister reg_index = REG_AL;
    uint8_t reg_count = 0;  // registers in use: 0, 1 or 2
    uint8_t scale = 0;      // 0 or 1 (none), 2, 4, 8
    int32_t displacement = 0;
    uint32_t segstart = 0;  // selector of a far target
    void* ptr = nullptr;    // function owning the label, variable or constant
    union {
        int64_t value = 0;  // immediate, st/xmm number, label index
        void* data;         // variable or constant record
    };

    void setNull();
    void setPointer(TOperandType hint_, void* ptr_, void* data_);
    void setLabel(void* ptr_, uint32_t index);
    void setImm(int32_t value_, uint32_t size_);
    void setRegister(TRegister reg);
    void setSegment(TSegment seg_);
    void setIntType(TOperandType hint_, int64_t value_);
    void setMemory(uint32_t size_, int32_t displacement_, uint8_t scale_, std::initializer_list<TRegister> regs);
    void setMemory(uint32_t size_, int32_t displacement_, uint8_t scale_, const TRegister* regs, size_t count);

    bool isRegType() const;
    bool isRegister(uint32_t size_) const;
    // The address is made with the register of number n (0 for eax, ax, al).
    bool addressUses(uint8_t n) const {
        return (reg_count >= 1 && (reg_base & 7) == n) || (reg_count == 2 && (reg_index & 7) == n);
    }

    // Operands come and go with every instruction: freed ones are kept for
    // the next (not in a sanitized build).
    static void* operator new(std::size_t n);
    static void operator delete(void* p) noexcept;
};
using POperand = TOperand*;

// How a register name reads in the bit mode of the code.
enum TRegisterClass : uint8_t {
    rcNone = 0,  // no register
    rcAlways,    // 8- and 16-bit registers: in every mode
    rc32,        // e-registers: 32-bit mode and above
    rc64,        // r-registers: 64-bit mode
    rcGp,        // gp_ names: the register of the mode's width
};

// A register name and the register it stands for; for a gp_ name the
// 16-bit one, widened by the mode.
struct TRegisterName {
    std::string_view name;
    TRegister reg;
    TRegisterClass cls;
};

// Every general register name: the first 32 in TRegister order, then the
// gp_ names.
// clang-format off
inline constexpr TRegisterName registerNames[] = {
    {"al", REG_AL, rcAlways},   {"cl", REG_CL, rcAlways},   {"dl", REG_DL, rcAlways},   {"bl", REG_BL, rcAlways},
    {"ah", REG_AH, rcAlways},   {"ch", REG_CH, rcAlways},   {"dh", REG_DH, rcAlways},   {"bh", REG_BH, rcAlways},
    {"ax", REG_AX, rcAlways},   {"cx", REG_CX, rcAlways},   {"dx", REG_DX, rcAlways},   {"bx", REG_BX, rcAlways},
    {"sp", REG_SP, rcAlways},   {"bp", REG_BP, rcAlways},   {"si", REG_SI, rcAlways},   {"di", REG_DI, rcAlways},
    {"eax", REG_EAX, rc32},     {"ecx", REG_ECX, rc32},     {"edx", REG_EDX, rc32},     {"ebx", REG_EBX, rc32},
    {"esp", REG_ESP, rc32},     {"ebp", REG_EBP, rc32},     {"esi", REG_ESI, rc32},     {"edi", REG_EDI, rc32},
    {"rax", REG_RAX, rc64},     {"rcx", REG_RCX, rc64},     {"rdx", REG_RDX, rc64},     {"rbx", REG_RBX, rc64},
    {"rsp", REG_RSP, rc64},     {"rbp", REG_RBP, rc64},     {"rsi", REG_RSI, rc64},     {"rdi", REG_RDI, rc64},
    {"gp_ax", REG_AX, rcGp},    {"gp_cx", REG_CX, rcGp},    {"gp_dx", REG_DX, rcGp},    {"gp_bx", REG_BX, rcGp},
    {"gp_sp", REG_SP, rcGp},    {"gp_bp", REG_BP, rcGp},    {"gp_si", REG_SI, rcGp},    {"gp_di", REG_DI, rcGp},
};
// clang-format on

// The segment register names.
struct TSegmentName {
    std::string_view name;
    TSegment seg;
};
inline constexpr TSegmentName segmentNames[] = {
    {"es", SEG_ES}, {"cs", SEG_CS}, {"ss", SEG_SS}, {"ds", SEG_DS}, {"fs", SEG_FS}, {"gs", SEG_GS},
};

namespace register_check {
// The width class of each name agrees with its register, and the first 32
// are in register order (regToStr reads them by number).
constexpr bool namesInOrder() {
    for (size_t i = 0; i < std::size(registerNames); ++i) {
        const TRegisterName& r = registerNames[i];
        const TRegisterClass want = i >= 32 ? rcGp : i < 16 ? rcAlways : i < 24 ? rc32 : rc64;
        if (r.cls != want) return false;
        if (i < 32 ? r.reg != i : (r.reg < REG_AX || r.reg > REG_DI)) return false;
    }
    return true;
}
static_assert(std::size(registerNames) == 40 && namesInOrder());
}  // namespace register_check

// The register a name of class c, standing for reg, names in the bit mode
// bits; REG_NONE when the mode has none.
constexpr TRegister registerIn(TRegisterClass c, TRegister reg, uint32_t bits) {
    switch (c) {
    case rcAlways: return reg;
    case rc32: return bits >= 32 ? reg : REG_NONE;
    case rc64: return bits >= 64 ? reg : REG_NONE;
    case rcGp:
        if (bits == 16) return reg;
        if (bits == 32) return static_cast<TRegister>(reg + 8);
        if (bits == 64) return static_cast<TRegister>(reg + 16);
        return REG_NONE;
    default: return REG_NONE;
    }
}

// Register names, numbers and sizes; strToReg depends on CompileFlags.cpu_bits.
// Names match without regard to ASCII case.
TRegister strToReg(std::string_view name);
// The word names a 32-bit register while the code is 16-bit, where strToReg
// does not know it.
bool wideRegisterIn16(std::string_view name);
TSegment strToSeg(std::string_view name);
std::string regToStr(TRegister reg);
std::string_view regNameView(TRegister reg);  // as regToStr, without a copy
uint8_t regSize(TRegister reg);
// The frame and stack registers of the bit mode: bp and sp in 16-bit code,
// ebp and esp otherwise.
TRegister frameRegister();
TRegister stackRegister();

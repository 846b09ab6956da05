/*
 * Manages instruction operands and the names of general and segment registers. TOperand's
 * class-specific new and delete recycle freed blocks through one global singly linked list, except
 * in a sanitized build. Register names resolve case-insensitively through the registerNames table,
 * and the register returned depends on CompileFlags.cpu_bits. Each setter starts from setNull and
 * then fills the fields of one operand kind, leaving other fields as they were.
 */
#include "encoder/operand.h"

#include <new>

#include "ascii.h"
#include "classes/record_arena.h"
#include "common.h"

namespace {
// Freed operands, linked through their first bytes.
struct FreeOperand {
    // The link overlays the first bytes of a freed operand, so the free list needs no storage of
    // its own.
    FreeOperand* next;
};
// The head of the list. It starts empty, so the first operands always come from the global
// operator new.
FreeOperand* g_freeOperands = nullptr;
}  // namespace

void* TOperand::operator new(std::size_t n) {
    // Only requests of exactly sizeof(TOperand) are served from the list. Sanitized builds always
    // take fresh memory, so the sanitizer sees each allocation and free.
    if (!kSanitizedBuild && n == sizeof(TOperand) && g_freeOperands) {
        FreeOperand* f = g_freeOperands;
        g_freeOperands = f->next;
        return f;
    }
    return ::operator new(n);
}

// Deleting null does nothing. Otherwise the block is either handed to the global delete (sanitized
// builds) or pushed on the free list, where it is kept for reuse rather than returned.
void TOperand::operator delete(void* p) noexcept {
    if (!p) return;
    if (kSanitizedBuild) {
        ::operator delete(p);
        return;
    }
    auto* f = static_cast<FreeOperand*>(p);
    f->next = g_freeOperands;
    g_freeOperands = f;
}

namespace {
// A case-insensitive linear search of registerNames; the first match wins, and nullptr means no
// such name.
const TRegisterName* registerNamed(std::string_view name) {
    for (const TRegisterName& r : registerNames)
        if (ascii::equalNoCase(name, r.name)) return &r;
    return nullptr;
}
}  // namespace

TRegister strToReg(std::string_view name) {
    const TRegisterName* r = registerNamed(name);
    // registerIn applies the bit mode. For example, "gp_ax" in 32-bit code gives REG_AX + 8 =
    // REG_EAX, while "eax" in 16-bit code gives REG_NONE.
    return r ? registerIn(r->cls, r->reg, CompileFlags.cpu_bits) : REG_NONE;
}

bool wideRegisterIn16(std::string_view name) {
    if (CompileFlags.cpu_bits != 16) return false;
    const TRegisterName* r = registerNamed(name);
    // For example, "ecx" with cpu_bits 16 gives true, "cx" gives false, and any name in 32-bit
    // code gives false.
    return r && r->cls == rc32;
}

TSegment strToSeg(std::string_view name) {
    for (const TSegmentName& s : segmentNames)
        if (ascii::equalNoCase(name, s.name)) return s.seg;
    return SEG_NONE;
}

std::string regToStr(TRegister reg) { return std::string(regNameView(reg)); }
// Only values below REG_RAX index registerNames, which covers the first 24 entries; the
// r-registers and REG_NONE get an empty view.
std::string_view regNameView(TRegister reg) { return reg < REG_RAX ? registerNames[reg].name : ""; }

TRegister frameRegister() { return CompileFlags.cpu_bits == 16 ? REG_BP : REG_EBP; }

TRegister stackRegister() { return CompileFlags.cpu_bits == 16 ? REG_SP : REG_ESP; }

// The size comes from the width class (value div 8): below 8 is a byte register and below 16 a
// word. Every other value, including the r-registers and REG_NONE, gives 4.
uint8_t regSize(TRegister reg) {
    if (reg < 8) return 1;
    if (reg < 16) return 2;
    return 4;
}

void TOperand::setNull() {
    hint = otRegister;
    ptr = nullptr;
    // Only the low 32 bits of value are cleared, and because value shares storage with data, the
    // high half survives. Fields other than hint, ptr and value keep their previous contents.
    value = static_cast<int64_t>(static_cast<uint64_t>(value) & 0xFFFFFFFF00000000ull);
}

void TOperand::setPointer(TOperandType hint_, void* ptr_, void* data_) {
    setNull();
    hint = hint_;
    displacement = 0;
    ptr = ptr_;
    data = data_;
    // The size is a pointer of the bit mode: 2 bytes in 16-bit code, 4 in 32-bit and 8 in 64-bit.
    size = CompileFlags.cpu_bits / 8;
}

void TOperand::setLabel(void* ptr_, uint32_t index) {
    setNull();
    hint = otLabel;
    displacement = 0;
    ptr = ptr_;
    // The label index is stored in value; ptr holds the owner passed in.
    value = static_cast<int64_t>(index);
    size = CompileFlags.cpu_bits / 8;
}

void TOperand::setImm(int32_t value_, uint32_t size_) {
    setNull();
    hint = otImm;
    displacement = 0;
    value = value_;
    size = size_;
}

void TOperand::setRegister(TRegister reg) {
    setNull();
    hint = otRegister;
    displacement = 0;
    size = regSize(reg);
    reg_base = reg;
}

void TOperand::setSegment(TSegment seg_) {
    setNull();
    hint = otSegment;
    displacement = 0;
    seg = seg_;
}

void TOperand::setIntType(TOperandType hint_, int64_t value_) {
    setNull();
    hint = hint_;
    displacement = 0;
    size = 0;
    value = value_;
}

void TOperand::setMemory(uint32_t size_, int32_t displacement_, uint8_t scale_, const TRegister* regs, size_t count) {
    setNull();
    // At most two registers are recorded, as base and index; any further entries in regs are
    // ignored. With count 0 both registers keep their old values, and reg_count 0 tells readers to
    // ignore them.
    reg_count = static_cast<uint8_t>(count > 2 ? 2 : count);
    if (count >= 1) reg_base = regs[0];
    if (count >= 2) reg_index = regs[1];
    hint = otMem;
    size = size_;
    displacement = displacement_;
    scale = scale_;
}

void TOperand::setMemory(uint32_t size_, int32_t displacement_, uint8_t scale_, std::initializer_list<TRegister> regs) {
    setMemory(size_, displacement_, scale_, regs.begin(), regs.size());
}

bool TOperand::isRegType() const { return hint == otRegister || hint == otST || hint == otMMX || hint == otXMM; }

bool TOperand::isRegister(uint32_t size_) const { return hint == otRegister && size == size_; }

// x87, MMX and SSE families.
#include "encoder/tav_assembler.h"

using namespace tavasm;

namespace {
// True only for a non-null x87 stack operand whose index is 0..7.
bool stackReg(const TOperand* p) { return p && p->hint == otST && p->value >= 0 && p->value <= 7; }
}  // namespace

// A stack register goes in the second byte as an addend: st(0),st(3) emits B(op,1) then B(op,3)+3,
// and st(2),st(0) emits B(op,2) then B(op,4)+2. A lone st(i) counts as st(i),st(0), so with i
// nonzero it takes the second pair. Memory operands take a ModRM with the row's digit.
uint32_t TTavAssembler::doX87_FPU(PInstruction row, const TOperand* p1, const TOperand* p2) {
    const uint32_t op = row->opcode1;
    if (p1->hint == otST) {
        if (!stackReg(p1)) return asmOperand1Invalid;
        uint8_t i = uint8_t(p1->value);
        if (row->group == igX87_FPU_S) {  // fcom st(i) is D8 D0+i
            addByte(B(op, 1));
            addByte(uint8_t(B(op, 3) + i));
            return asmOK;
        }
        uint8_t j = 0;
        if (p2) {
            if (!stackReg(p2)) return asmInvalidOperands;
            j = uint8_t(p2->value);
        }
        if (i == 0) {
            addByte(B(op, 1));
            addByte(uint8_t(B(op, 3) + j));
        } else if (j == 0) {
            addByte(B(op, 2));
            addByte(uint8_t(B(op, 4) + i));
        } else {
            return asmInvalidOperands;  // one of the two must be st(0)
        }
        return asmOK;
    }
    if (isMem(p1)) {
        if (p2) return asmOperand2Invalid;
        // A dword picks byte 1; every other size falls back to byte 2.
        addByte(p1->size == 4 ? B(op, 1) : B(op, 2));
        return emitModRM(row->opcode_r, p1);
    }
    return asmUsageNotSupported;
}

// The stack form is open only to igX87_MEM_STI rows. For memory, the size and the row's IF_M*
// flags pick the opcode and digit: 16- and 32-bit forms use opcode_r, while 64- and 80-bit forms
// carry their own digit in the opcode bytes.
uint32_t TTavAssembler::doX87_MEM(PInstruction row, const TOperand* p1) {
    if (row->group == igX87_MEM_STI && p1->hint == otST) {
        if (!stackReg(p1)) return asmOperand1Invalid;
        addByte(B(row->opcode2, 1));
        addByte(uint8_t(B(row->opcode2, 2) + p1->value));
        return asmOK;
    }
    if (p1->hint != otMem && p1->hint != otVarRef) return asmOperand1Invalid;
    const uint32_t size = p1->size;  // a variable's address: the variable's size
    uint8_t opc = 0, digit = 0;
    if (size == 2 && (row->flags & IF_M16)) {
        opc = B(row->opcode1, 1), digit = row->opcode_r;
    } else if (size == 4 && (row->flags & IF_M32)) {
        opc = B(row->opcode1, 2), digit = row->opcode_r;
    } else if (size == 8 && (row->flags & IF_M64)) {
        opc = B(row->opcode1, 3), digit = B(row->opcode1, 4);
    } else if (size == 10 && (row->flags & IF_M80)) {  // a wider block is no tbyte
        opc = B(row->opcode2, 3), digit = B(row->opcode2, 4);
    }
    // Either no size and flag matched, or the chosen opcode byte is zero.
    if (opc == 0) return asmOperand1Invalid;
    addByte(opc);
    // A variable's address is not known yet, so a placeholder of the address size, with the
    // displacement, is left after the ModRM.
    if (p1->hint == otVarRef) {
        varModRM(digit);
        placeholder(ftVar, p1, 0, p1->data, addrSize(), uint32_t(p1->displacement));
        return asmOK;
    }
    return emitModRM(digit, p1);
}

// The register number of one side goes into ModRM.reg, and the other operand is handed over as
// r/m. For example, movq mm, xmm uses F2 0F D6, and movq xmm, mm uses F3 0F D6.
uint32_t TTavAssembler::doMOVQ(const TOperand* p1, const TOperand* p2) {
    auto mm = [](const TOperand* p) { return p->hint == otMMX && p->value >= 0 && p->value <= 7; };
    auto xmm = [](const TOperand* p) { return p->hint == otXMM && p->value >= 0 && p->value <= 7; };
    auto num = [](const TOperand* p) { return uint8_t(p->value & 7); };
    if (mm(p1)) {
        if (mm(p2) || isMem(p2)) return emitMMU(0x0F6F, 0, p2, num(p1));
        if (xmm(p2)) return emitMMU(0xF20FD6, 0, p2, num(p1));
    } else if (isMem(p1)) {
        if (mm(p2)) return emitMMU(0x0F7F, 0, p1, num(p2));
        if (xmm(p2)) return emitMMU(0x660FD6, 0, p1, num(p2));
    } else if (xmm(p1)) {
        if (xmm(p2) || isMem(p2)) return emitMMU(0xF30F7E, 0, p2, num(p1));
        if (mm(p2)) return emitMMU(0xF30FD6, 0, p2, num(p1));
    }
    return asmUsageNotSupported;
}

namespace {
// The permission bit an operand needs, 0 when no bit can admit it.
uint32_t permissionOf(const TOperand* p) {
    switch (p->hint) {
    case otMMX: return p->value >= 0 && p->value <= 7 ? uint32_t(IF_MMX) : 0u;
    case otXMM: return p->value >= 0 && p->value <= 7 ? uint32_t(IF_XMM) : 0u;
    // Only 32- and 64-bit general registers are admitted.
    case otRegister: return p->size == 4 ? uint32_t(IF_R32) : p->size == 8 ? uint32_t(IF_R64) : 0u;
    case otMem: return IF_MEM;
    // Any immediate asks for IF_IMM8; its value is checked later by fits.
    case otImm: return IF_IMM8;
    default: return 0;
    }
}
uint8_t numberOf(const TOperand* p) { return p->hint == otRegister ? regNum(p->reg_base) : uint8_t(p->value & 7); }
}  // namespace

// flags lists what operand 1 may be, and flags2 what operand 2 may be.
uint32_t TTavAssembler::doSSE(PInstruction row, const TOperand* p1, const TOperand* p2) {
    const uint32_t f = row->flags, g = row->flags2;
    if (f == 0) return refuse(asmInternal, "FLAGS NOT SET");
    if (p1->hint != otRegister && p1->hint != otMMX && p1->hint != otXMM) return asmInvalidOperands;
    uint32_t need1 = permissionOf(p1);
    if (!need1 || !(f & need1)) return asmOperand1Invalid;
    uint32_t need2 = permissionOf(p2);
    if (!need2 || !(g & need2)) return asmOperand2Invalid;

    const uint32_t MX = IF_MMX | IF_XMM;
    // A row that admits both register kinds works on one kind at a time.
    if ((f & MX) == MX && (need2 & MX) && need2 != need1) return asmTypeMismatch;
    uint8_t prefix = 0;
    // In a row open to both kinds, XMM is told apart by 0x66 merged into byte 1.
    if ((need1 == IF_XMM && (f & MX) == MX) || (need2 == IF_XMM && (g & MX) == MX)) prefix = 0x66;

    const bool imm = need2 == IF_IMM8;
    if (imm)
        if (uint32_t r = fits(p2, 1)) return r;
    const uint32_t op = imm ? row->opcode2 : row->opcode1;
    // Byte 1 is emitted only when it is nonzero after the merge, so the MMX form of a shared row
    // starts at byte 2.
    if (uint8_t b1 = B(op, 1) | prefix) addByte(b1);
    addByte(B(op, 2));
    addByte(B(op, 3));
    if (B(op, 4)) addByte(B(op, 4));
    if (imm) {
        // In the immediate form the row's digit fills ModRM.reg and operand 1 is r/m.
        emitModR(row->opcode_r, numberOf(p1));
        addBytes(uint32_t(p2->value), 1);
        return asmOK;
    }
    if (p2->hint == otMem) return emitModRM(numberOf(p1), p2);  // the digit belongs to the immediate form
    // Register to register: operand 1 in reg, operand 2 in r/m.
    emitModR(numberOf(p1), numberOf(p2));
    return asmOK;
}

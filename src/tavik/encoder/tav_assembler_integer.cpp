// The integer families without symbol operands.
#include "encoder/tav_assembler.h"

using namespace tavasm;

// With IF_EMITIMM the row takes one immediate byte after its opcode. Otherwise the row's opcode
// parts are written with no operand, and the operand-size handling for 16-bit code is decided by
// the IF_OSZ16 and IF_OSZ32 flags.
uint32_t TTavAssembler::doEMIT(PInstruction row, const TOperand* p1) {
    uint32_t op = row->opcode1;
    if (row->flags & IF_EMITIMM) {
        if (!isImm(p1)) return asmOperand1Invalid;
        if (uint32_t r = range(p1, 0, 255)) return r;  // the vector number
        addByte(B(op, 1));
        addByte(uint8_t(p1->value));
        return asmOK;
    }
    // n is the number of opcode parts written: 3 with IF_EMIT3, else 2 with IF_EMIT2, else 1.
    // IF_EMIT3 wins when both flags are set.
    uint32_t n = (row->flags & IF_EMIT3) ? 3 : (row->flags & IF_EMIT2) ? 2 : 1;
    uint32_t first = 1;
    if (bits() == 16 && (row->flags & IF_OSZ16)) first = 2;  // the word form is the default there
    // In 16-bit code a row flagged IF_OSZ32 gets the 0x66 operand-size prefix before its opcode,
    // so the dword form is executed.
    if (bits() == 16 && (row->flags & IF_OSZ32)) addByte(0x66);
    for (uint32_t i = first; i <= n; ++i) addByte(B(op, i));
    return asmOK;
}

// Dispatches on the destination in a fixed order: an 8-byte memory or variable operand, then
// register, memory and variable. base itself and base+1 store into r/m (byte and word forms);
// base+2 and base+3 load into a register. opcode_r is the /digit used with immediates.
uint32_t TTavAssembler::doALU(PInstruction row, const TOperand* p1, const TOperand* p2) {
    uint8_t base = B(row->opcode1, 1);
    uint8_t digit = row->opcode_r;
    // Only an immediate source can be split into two dword operations. Any other source with an
    // 8-byte destination is refused here.
    if ((isMem(p1) || p1->hint == otVar) && p1->size == 8) {
        if (isImm(p2)) return aluQword(row, p1, p2);
        return refuseWide(8);
    }
    if (isReg(p1)) {
        uint32_t sz = regClass(p1->reg_base);
        if (isReg(p2)) {
            // Both registers must be of one class: mixing al with ebx is refused, not narrowed.
            if (regClass(p2->reg_base) != sz) return asmSizeMismatch;
            addPrefixFor(sz);
            addByte(uint8_t(base + (sz == 1 ? 2 : 3)));
            emitModR(regNum(p1->reg_base), regNum(p2->reg_base));
            return asmOK;
        }
        if (isImm(p2)) {
            if (uint32_t r = fits(p2, sz)) return r;
            if (sz == 1) {
                // With AL (register number 0), the accumulator form digit*8+4 needs no ModRM. For
                // example, add (digit 0) gives 0x04 and cmp (digit 7) gives 0x3C.
                if (regNum(p1->reg_base) == 0) {
                    addByte(uint8_t(digit * 8 + 4));
                } else {
                    addByte(0x80);
                    emitModR(digit, regNum(p1->reg_base));
                }
                addBytes(uint32_t(p2->value), 1);
                return asmOK;
            }
            addPrefixFor(sz);
            // When isImm8 accepts the value, 0x83 sign-extends one immediate byte instead of
            // writing sz bytes, so it is tried before the accumulator form.
            if (isImm8(sz, p2->value)) {
                addByte(0x83);
                emitModR(digit, regNum(p1->reg_base));
                addBytes(uint32_t(p2->value), 1);
                return asmOK;
            }
            // AX or EAX takes digit*8+5 with a full immediate and no ModRM. For example, sub eax,
            // 1000 (digit 5) starts with 0x2D.
            if (regNum(p1->reg_base) == 0) {
                addByte(uint8_t(digit * 8 + 5));
            } else {
                addByte(0x81);
                emitModR(digit, regNum(p1->reg_base));
            }
            addBytes(uint32_t(p2->value), sz);
            return asmOK;
        }
        if (isMem(p2)) {  // of the register's size (settled)
            addPrefixFor(sz);
            addByte(uint8_t(base + (sz == 1 ? 2 : 3)));
            return emitModRM(regNum(p1->reg_base), p2);
        }
        return asmSizeMismatch;
    }
    if (isMem(p1)) {
        if (isReg(p2)) {
            uint32_t sz = regClass(p2->reg_base);
            addPrefixFor(sz);
            // A register source sets the size alone. The store direction is base for a byte
            // register and base+1 otherwise.
            addByte(uint8_t(base + (sz == 1 ? 0 : 1)));
            return emitModRM(regNum(p2->reg_base), p1);
        }
        if (isImm(p2)) {
            // The immediate's width follows the memory operand's size; this branch has no 0x83
            // short form, so a dword destination carries four immediate bytes.
            const uint32_t sz = p1->size;
            if (uint32_t r = fits(p2, sz)) return r;
            addPrefixFor(sz);
            addByte(sz == 1 ? 0x80 : 0x81);
            // The immediate follows the ModRM bytes, so a failure from emitModRM returns before
            // the immediate is written.
            uint32_t r = emitModRM(digit, p1);
            if (r) return r;
            addBytes(uint32_t(p2->value), sz);
            return asmOK;
        }
        return asmSizeMismatch;
    }
    // The address of a variable is unknown here: varModRM writes the ModRM, and a ftVar
    // placeholder of addrSize bytes records the variable with its field displacement. The
    // immediate comes after that placeholder.
    if (p1->hint == otVar) {
        if (isImm(p2)) {
            const uint32_t vs = p1->size;
            if (uint32_t r = fits(p2, vs)) return r;
            // width is the number of immediate bytes: 1 for a byte variable (0x80) or an isImm8
            // value (0x83), else vs with 0x81. For example, a dword variable with 300 takes 0x81
            // and four bytes if isImm8 rejects 300.
            const uint32_t width = (vs == 1 || isImm8(vs, p2->value)) ? 1 : vs;
            addPrefixFor(vs);
            if (width == 1) addByte(vs == 1 ? 0x80 : 0x83);
            else addByte(0x81);
            varModRM(digit);
            placeholder(ftVar, p1, 0, p1->data, addrSize(), uint32_t(p1->displacement));
            addBytes(uint32_t(p2->value), width);
            return asmOK;
        }
        // A register source into a variable is refused in this routine.
        if (isReg(p2)) return asmUsageNotSupported;
        return asmSizeMismatch;
    }
    return asmUsageNotSupported;
}

// A qword destination as two dword operations, the low dword first; the
// high one of add and sub takes the carry or borrow (adc, sbb). cmp cannot
// be split: the flags of its high half would ignore the low one.
uint32_t TTavAssembler::aluQword(PInstruction row, const TOperand* p1, const TOperand* p2) {
    const uint8_t digit = row->opcode_r;
    // Digit 7 (cmp) is refused like any 8-byte source that is not an immediate.
    if (digit == 7) return refuseWide(8);
    // The halves are copies of the operands. hi addresses the 4 bytes above lo, and the immediate
    // is cut into 32-bit halves: 0x100000002 gives 2 for the low half and 1 for the high half.
    TOperand lo = *p1, hi = *p1, loImm = *p2, hiImm = *p2;
    lo.size = hi.size = 4;
    hi.displacement = int32_t(uint32_t(p1->displacement) + 4);
    loImm.value = int64_t(uint32_t(p2->value));
    hiImm.value = int64_t(uint32_t(uint64_t(p2->value) >> 32));
    // The low half goes through doALU as an ordinary 4-byte destination. An error there returns
    // before anything of the high half is written.
    if (uint32_t r = doALU(row, &lo, &loImm)) return r;
    // add's high half uses adc so that the carry from the low half is counted; sub's uses sbb for
    // the borrow. The other digits repeat the row's own operation on the high half.
    if (digit == 0) return inner(rowOf("adc"), &hi, &hiImm);
    if (digit == 5) return inner(rowOf("sbb"), &hi, &hiImm);
    return doALU(row, &hi, &hiImm);
}

uint32_t TTavAssembler::doLEA(const TOperand* p1, const TOperand* p2) {
    if (bits() == 16) return asmUsageNotSupported;
    // For a register, size is its class, so lea ax with an unsized address fails here. A 2-byte
    // register with a 4-byte address passes this check and fails the next one, so only a 4-byte
    // register reaches the encoding and no prefix is written.
    if (p1->size != 4 && p2->size != 4) return asmSizeMismatch;
    if (!isReg(p1)) return asmTypeMismatch;
    if (p2->size != 0 && p2->size != p1->size) return asmSizeMismatch;
    if (isImm(p2)) return asmOperand2Invalid;  // an address needs a memory operand
    if (!isMem(p2)) return asmUsageNotSupported;
    addByte(0x8D);
    return emitModRM(regNum(p1->reg_base), p2);
}

// Having no operand and having a count of 0 both give the one-byte 0xC3. Counts 1 to 0xFFFF give
// 0xC2 followed by the count in two bytes.
uint32_t TTavAssembler::doRET(const TOperand* p1) {
    if (!p1) {
        addByte(0xC3);
        return asmOK;
    }
    if (!isImm(p1)) return asmOperand1Invalid;
    if (uint32_t r = range(p1, 0, 0xFFFF)) return r;  // the count has two bytes
    uint64_t n = uint64_t(p1->value);
    if (n == 0) {
        addByte(0xC3);
        return asmOK;
    }
    addByte(0xC2);
    addBytes(uint32_t(n), 2);
    return asmOK;
}

// Three forms are tried in order: r/m with a register (0x84/0x85); the accumulator with an
// immediate (0xA8/0xA9, no ModRM); and any r/m with an immediate (0xF6/0xF7 /0).
uint32_t TTavAssembler::doTEST(const TOperand* p1, const TOperand* p2) {
    if (isRM(p1) && isReg(p2)) {
        uint32_t sz = regClass(p2->reg_base);
        uint32_t s1 = isReg(p1) ? regClass(p1->reg_base) : p1->size;
        if (s1 != sz) return asmSizeMismatch;
        addPrefixFor(sz);
        addByte(sz == 1 ? 0x84 : 0x85);
        return emitModRM(regNum(p2->reg_base), p1);
    }
    // Register number 0 (AL, AX or EAX) takes the shorter form without a ModRM byte.
    if (isReg(p1) && isImm(p2) && regNum(p1->reg_base) == 0) {
        uint32_t sz = regClass(p1->reg_base);
        if (uint32_t r = fits(p2, sz)) return r;
        addPrefixFor(sz);
        addByte(sz == 1 ? 0xA8 : 0xA9);
        addBytes(uint32_t(p2->value), sz);
        return asmOK;
    }
    if (isRM(p1) && isImm(p2)) {
        const uint32_t sz = isReg(p1) ? regClass(p1->reg_base) : p1->size;
        if (uint32_t r = fits(p2, sz)) return r;
        addPrefixFor(sz);
        addByte(sz == 1 ? 0xF6 : 0xF7);
        uint32_t r = emitModRM(0, p1);
        if (r) return r;
        addBytes(uint32_t(p2->value), sz);
        return asmOK;
    }
    return asmUsageNotSupported;
}

uint32_t TTavAssembler::doREGMEM(PInstruction row, const TOperand* p1) {
    if (wideSize(p1)) return regmemWide(row, p1);
    if (!isRM(p1)) return asmInvalidOperands;
    uint32_t sz = isReg(p1) ? regClass(p1->reg_base) : p1->size;
    // The byte form is opcode1 and the word and dword forms are opcode1+1. needs66 decides the
    // prefix, and opcode_r goes in the reg field.
    return emitX86RM(sz == 1 ? row->opcode1 : row->opcode1 + 1, needs66(sz), 0, p1, row->opcode_r);
}

uint32_t TTavAssembler::doROT(PInstruction row, const TOperand* p1, const TOperand* p2) {
    if (wideSize(p1)) return rotWide(row, p1, p2);
    // The count is either an immediate or the CL register; any other register is refused.
    bool byCL = isReg(p2) && p2->reg_base == REG_CL;
    if (!isRM(p1) || !(isImm(p2) || byCL)) return asmInvalidOperands;
    if (isImm(p2))
        if (uint32_t r = fits(p2, 1)) return r;  // the count has one byte
    uint32_t sz = isReg(p1) ? regClass(p1->reg_base) : p1->size;
    bool one = isImm(p2) && p2->value == 1;
    // A count of 1 uses 0xD0, other immediates 0xC0 and CL 0xD2, each +1 for word sizes. For
    // example, shl eax, 4 gives 0xC1 and shl ax, cl gives 0xD3.
    uint8_t op = (isImm(p2) && !one) ? 0xC0 : 0xD0;
    if (sz != 1) op += 1;
    if (byCL) op += 2;
    addPrefixFor(sz);  // word memory destinations too
    addByte(op);
    uint32_t r = emitModRM(row->opcode_r, p1);
    if (r) return r;
    // Only the 0xC0/0xC1 forms carry the count byte; 0xD0 implies 1 and 0xD2 reads CL.
    if (op == 0xC0 || op == 0xC1) addBytes(uint32_t(p2->value), 1);
    return asmOK;
}

uint32_t TTavAssembler::doBT(PInstruction row, const TOperand* p1, const TOperand* p2) {
    if (!isRM(p1)) return asmOperand1Invalid;
    uint32_t sz = isReg(p1) ? regClass(p1->reg_base) : p1->size;
    // The bit operations have no byte form, so a byte register or byte memory operand is refused.
    if (sz == 1) return asmOperand1Invalid;
    if (isReg(p2)) {
        // The immediate's size says nothing about the operand: only a register is compared.
        if (regClass(p2->reg_base) != sz) return asmSizeMismatch;
        addPrefixFor(sz);
        addOpcode(row->opcode1);
        return emitModRM(regNum(p2->reg_base), p1);
    }
    if (isImm(p2)) {
        // The immediate form, opcode2 with opcode_r as the /digit, accepts only 2- or 4-byte
        // destinations and takes the bit number as one byte.
        if (sz != 2 && sz != 4) return asmSizeMismatch;
        if (uint32_t r = fits(p2, 1)) return r;  // the bit number has one byte
        addPrefixFor(sz);
        addOpcode(row->opcode2);
        uint32_t r = emitModRM(row->opcode_r, p1);
        if (r) return r;
        addBytes(uint32_t(p2->value), 1);
        return asmOK;
    }
    return asmOperand2Invalid;
}

uint32_t TTavAssembler::doRM_S(PInstruction row, const TOperand* p1) {
    if (!isRM(p1)) return asmInvalidOperands;
    // setcc writes one byte (memory settled as one).
    if (isReg(p1) && regClass(p1->reg_base) != 1) return asmOperand1Invalid;
    addOpcode(row->opcode1);
    // The reg field carries 0; the destination goes in r/m.
    return emitModRM(0, p1);
}

uint32_t TTavAssembler::doINCDEC(PInstruction row, const TOperand* p1) {
    // A memory or variable operand takes the ModRM form. Its size comes from the operand, and the
    // +1 picks the word form.
    if (isMem(p1) || p1->hint == otVar) {
        // FE /digit for a byte, FF /digit for a word or dword.
        const uint32_t sz = p1->size;
        addPrefixFor(sz);
        addByte(uint8_t(B(row->opcode2, 4) + (sz == 1 ? 0 : 1)));
        if (isMem(p1)) return emitModRM(row->opcode_r, p1);
        varModRM(row->opcode_r);
        placeholder(ftVar, p1, 0, p1->data, addrSize(), uint32_t(p1->displacement));
        return asmOK;
    }
    if (!isReg(p1)) return asmInvalidOperands;
    uint32_t sz = regClass(p1->reg_base);
    addPrefixFor(sz);
    if (sz != 1) {
        for (uint32_t n = 1; n <= 3; ++n)
            if (B(row->opcode1, n)) addByte(B(row->opcode1, n));
        // Word and dword registers use the one-byte form, with the register number added to the
        // last opcode byte. Byte registers fall through to the ModRM form of opcode2.
        addByte(uint8_t(B(row->opcode1, 4) + regNum(p1->reg_base)));
        return asmOK;
    }
    addByte(B(row->opcode2, 4));
    emitModR(row->opcode_r, regNum(p1->reg_base));
    return asmOK;
}

uint32_t TTavAssembler::doREG_REGMEM(PInstruction row, const TOperand* p1, const TOperand* p2) {
    if (!isReg(p1) || !isRM(p2)) return asmInvalidOperands;
    uint32_t sz = regClass(p1->reg_base);
    if (sz == 1) return asmOperand1Invalid;
    uint32_t s2 = isReg(p2) ? regClass(p2->reg_base) : p2->size;
    // A source size of 0 (unstated) is accepted and takes the register's size. Byte destinations
    // were refused above.
    if (s2 != 0 && s2 != sz) return asmSizeMismatch;
    addPrefixFor(sz);
    addOpcode(row->opcode1);
    return emitModRM(regNum(p1->reg_base), p2);
}

uint32_t TTavAssembler::doMOVSX(PInstruction row, const TOperand* p1, const TOperand* p2) {
    if (!isReg(p1) || !isRM(p2)) return asmUsageNotSupported;
    uint32_t s1 = regClass(p1->reg_base);
    uint32_t s2 = isReg(p2) ? regClass(p2->reg_base) : p2->size;
    // Equal sizes are encoded as mov, so movzx ax, bx stays valid. doMOV also sends a move from a
    // narrower register to a wider one here.
    if (s1 == s2) return inner(rowOf("mov"), p1, p2);
    if (s1 == 1) return asmOperand1Invalid;
    // A byte source uses opcode1 and a word source into a dword uses opcode1+1; the prefix follows
    // the destination. For example, movzx ax, bl takes opcode1 with needs66(2).
    if (s2 == 1 || (s2 == 2 && s1 == 4)) {
        return emitX86RM(s2 == 1 ? row->opcode1 : row->opcode1 + 1, needs66(s1), 0, p2, regNum(p1->reg_base));
    }
    return asmOperand2Invalid;
}

uint32_t TTavAssembler::doXCHG(PInstruction row, const TOperand* p1, const TOperand* p2) {
    if (!isRM(p1) || !isReg(p2)) return asmUsageNotSupported;
    uint32_t sz = regClass(p2->reg_base);
    uint32_t s1 = isReg(p1) ? regClass(p1->reg_base) : p1->size;
    if (s1 != 0 && s1 != sz) return asmSizeMismatch;
    if (row->opcode1) {
        // xadd and cmpxchg: the byte form's opcode is one below the word form's.
        return emitX86RM(sz == 1 ? row->opcode1 - 1 : row->opcode1, needs66(sz), 0, p1, regNum(p2->reg_base));
    }
    addPrefixFor(sz);
    // When one of two word or dword registers is the accumulator, the one-byte 0x90+other form is
    // used: xchg eax, ecx gives 0x91. Byte registers always take 0x86.
    if (isReg(p1) && sz >= 2 && (regNum(p1->reg_base) == 0 || regNum(p2->reg_base) == 0)) {
        uint8_t other = regNum(p1->reg_base) == 0 ? regNum(p2->reg_base) : regNum(p1->reg_base);
        addByte(uint8_t(0x90 + other));
        return asmOK;
    }
    addByte(sz == 1 ? 0x86 : 0x87);
    return emitModRM(regNum(p2->reg_base), p1);
}

uint32_t TTavAssembler::doIMUL(const TOperand* p1, const TOperand* p2, const TOperand* p3) {
    if (!p2) {
        if (!isRM(p1)) return asmUsageNotSupported;
        uint32_t sz = isReg(p1) ? regClass(p1->reg_base) : p1->size;
        // The one-operand form is F6/F7 /5, which multiplies the accumulator by the operand.
        return emitX86RM(sz == 1 ? 0xF6 : 0xF7, needs66(sz), 0, p1, 5);
    }
    if (!isReg(p1)) return asmUsageNotSupported;
    uint32_t sz = regClass(p1->reg_base);
    uint8_t r1 = regNum(p1->reg_base);
    const TOperand *rm = nullptr, *imm = nullptr;
    if (!p3) {
        if (isRM(p2)) {
            if (sz == 1) return asmOperand1Invalid;
            uint32_t s2 = isReg(p2) ? regClass(p2->reg_base) : p2->size;
            if (s2 != 0 && s2 != sz) return asmSizeMismatch;
            return emitX86RM(0x0FAF, needs66(sz), 0, p2, r1);
        }
        if (!isImm(p2)) return asmUsageNotSupported;
        // imul reg, imm is encoded as the three-operand form, with the register as both
        // destination and source.
        rm = p1;
        imm = p2;
    } else {
        if (!isRM(p2) || !isImm(p3)) return asmUsageNotSupported;
        rm = p2;
        imm = p3;
    }
    if (sz == 1) return asmOperand1Invalid;
    uint32_t s2 = isReg(rm) ? regClass(rm->reg_base) : rm->size;
    if (s2 != 0 && s2 != sz) return asmSizeMismatch;
    if (uint32_t r = fits(imm, sz)) return r;
    // If isImm8 accepts the value, 0x6B takes one immediate byte; otherwise 0x69 takes sz bytes.
    // For example, imul eax, ebx, 10 is 0x6B with the byte 10.
    bool short8 = isImm8(sz, imm->value);
    uint32_t r = emitX86RM(short8 ? 0x6B : 0x69, needs66(sz), 0, rm, r1);
    if (r) return r;
    addBytes(uint32_t(imm->value), short8 ? 1 : sz);
    return asmOK;
}

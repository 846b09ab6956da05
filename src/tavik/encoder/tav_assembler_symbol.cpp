// mov, push, pop, call and the jumps: symbol operands with their fixups, and
// the sequences for forms the machine has no single instruction for.
#include "classes/shared_records.h"
#include "encoder/tav_assembler.h"

using namespace tavasm;

namespace {

TOperand regOp(TRegister r) {
    TOperand t;
    t.hint = otRegister;
    t.reg_base = r;
    t.reg_count = 0;
    t.size = regClass(r);
    return t;
}

TOperand immOp(int64_t v, uint32_t size) {
    TOperand t;
    t.hint = otImm;
    t.value = v;
    t.size = size;
    return t;
}

// [esp + d] (or [sp + d], never encodable, in 16-bit mode).
TOperand stackOp(uint32_t bits, int32_t d, uint32_t size) {
    TOperand t;
    t.hint = otMem;
    t.reg_count = 1;
    t.reg_base = bits == 16 ? REG_SP : REG_ESP;
    t.displacement = d;
    t.size = size;
    return t;
}

// The accumulator the sequences use: the register of the word size.
TRegister acc(uint32_t bits) { return bits == 16 ? REG_AX : REG_EAX; }

// Is the stack pointer the base of the memory operand (so that pushes and
// pops made by a sequence move what it addresses)?
bool espBased(const TOperand* op) {
    if (op->reg_count == 0 || (op->reg_count == 1 && op->scale > 1)) return false;
    return op->reg_base == REG_ESP || op->reg_base == REG_RSP;
}

const char* varName(const TOperand* op) {
    const TVar* v = static_cast<const TVar*>(op->data);
    return v && v->name ? v->name : "";
}

}  // namespace

uint32_t TTavAssembler::pushBytes(const TOperand* op, uint32_t word) {
    const uint32_t P = word;
    if (op->hint != otVar && op->hint != otMem) return P;
    const uint32_t size = op->size ? op->size : P;  // the operand rule's word
    return (size + P - 1) / P * P;
}

uint32_t TTavAssembler::doCALL(const TOperand* p1) {
    if (p1->hint == otLabel) {
        addByte(0xE8);
        placeholder(ftLabel, p1, uint32_t(p1->value), nullptr, uint8_t(word()), 0);
        return asmOK;
    }
    if (p1->hint == otVar) {
        addByte(0xFF);
        varModRM(2);
        // The field offset counts: a call through a member of a block variable.
        placeholder(ftVar, p1, 0, p1->data, addrSize(), uint32_t(p1->displacement));
        return asmOK;
    }
    if (p1->hint == otMem) {
        // Through a word in memory: a function pointer in a frame slot.
        addByte(0xFF);
        return emitModRM(2, p1);
    }
    return asmUsageNotSupported;
}

uint32_t TTavAssembler::doGOTO(PInstruction row, const TOperand* p1) {
    if (p1->hint == otLabel) {
        // Seven bytes the builder fills with the jump's short or near form.
        F_Out->fixups.push_back({ftJmp, static_cast<PFunction>(p1->ptr), uint32_t(p1->value), nullptr, F_curPosition,
                                 7, 0, TJmpType(row->opcode1)});
        static const uint8_t nops[7] = {0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90};
        addBytes(nops, 7);
        return asmOK;
    }
    if (!(row->flags & IF_DIRECT)) return asmUsageNotSupported;
    // A number is written in a field of the word size, as any immediate.
    const uint32_t field = word() > 4 ? 4 : word();
    if (p1->hint == otImm) {
        if (uint32_t r = fits(p1, field)) return r;
        addByte(0xE9);
        addBytes(uint32_t(p1->value), word());
        return asmOK;
    }
    if (p1->hint == otSegLabel) {
        if (!p1->ptr)
            if (uint32_t r = fits(p1, field)) return r;
        addByte(0xEA);
        if (p1->ptr) placeholder(ftRelative, p1, uint32_t(p1->value), nullptr, uint8_t(word()), word() + 3);
        else addBytes(uint32_t(p1->value), word());
        addBytes(p1->segstart, 2);
        return asmOK;
    }
    return asmUsageNotSupported;
}

uint32_t TTavAssembler::doPUSHPOP(PInstruction row, const TOperand* p1) {
    bool push = row->group == igPUSH;
    switch (p1->hint) {
    case otRegister: {
        const uint32_t c = regClass(p1->reg_base);
        if (c == 1) return asmInvalidOperands;
        if (!push && c == 2 && bits() != 16) {
            // A word register of 32-bit code was pushed as its whole
            // register, one slot: the slot is taken whole and the high half
            // of the register kept (66 pop, then the other two bytes dropped).
            if (regNum(p1->reg_base) == 4) return asmOperand1Invalid;  // sp would lose esp's high half
            addByte(0x66);
            addByte(uint8_t(B(row->opcode1, 4) + regNum(p1->reg_base)));
            TOperand sp = regOp(REG_ESP), rest = stackOp(bits(), 2, 4);
            return inner(rowOf("lea"), &sp, &rest);
        }
        addByte(uint8_t(B(row->opcode1, 4) + regNum(p1->reg_base)));
        return asmOK;
    }
    case otImm:
        if (!push) return asmInvalidOperands;
        if (uint32_t r = fits(p1, word() > 4 ? 4 : word())) return r;
        if (isImm8(word(), p1->value)) {
            addByte(0x6A);
            addBytes(uint32_t(p1->value), 1);
        } else {
            addByte(0x68);
            addBytes(uint32_t(p1->value), word());
        }
        return asmOK;
    case otVarRef:
    case otLabelRef:
    case otConst:
        if (!push) return asmInvalidOperands;
        addByte(0x68);
        if (p1->hint == otVarRef) placeholder(ftVar, p1, 0, p1->data, uint8_t(word()), uint32_t(p1->displacement));
        else if (p1->hint == otConst) placeholder(ftConst, p1, 0, p1->data, uint8_t(word()), 0);
        else placeholder(ftLabelAbs, p1, uint32_t(p1->value), nullptr, uint8_t(word()), 0);
        return asmOK;
    case otVar: return push ? pushVar(row, p1) : popVar(row, p1);
    case otMem: return push ? pushMem(row, p1) : popMem(row, p1);
    case otMemRef:
        if (!push) return asmInvalidOperands;  // an address is no place to pop into
        return pushMemRef(p1);
    default: return asmUsageNotSupported;
    }
}

// A variable by value: the remainder below a whole word first (zero-extended
// to a word), then the whole words from the highest down, so that the lowest
// word ends on top.
uint32_t TTavAssembler::pushVar(PInstruction row, const TOperand* op) {
    const uint32_t P = word();
    const uint32_t s = op->size;
    if (s == 0) return asmSizeMismatch;
    const uint32_t rem = s % P;
    const uint8_t A = addrSize();
    const uint32_t d = uint32_t(op->displacement);
    if (rem) {
        F_Out->warnings.push_back(std::string("[666] ") + varName(op) +
                                  " passed by value to stack unaligned, consider passing by ref");
        // Every register and the flags stay as they were: an argument pushed
        // before may be the accumulator itself.
        const TRegister a = acc(bits());
        TOperand reg = regOp(a);
        uint32_t r;
        switch (rem) {
        case 1: {
            if ((r = inner(rowOf("push"), &reg))) return r;
            addBytes(0xB60F, 2);  // movzx eax, byte [var + s - 1]
            varModRM(regNum(a));
            placeholder(ftVar, op, 0, op->data, A, s + d - 1);
            if ((r = xchgTop(a))) return r;
            break;
        }
        case 2: {
            static const uint8_t zeroWord[4] = {0x66, 0x68, 0x00, 0x00};
            addBytes(zeroWord, 4);
            addByte(0x66), addByte(0xFF), addByte(0x35);  // push word [var + s - 2]
            placeholder(ftVar, op, 0, op->data, A, s + d - 2);
            break;
        }
        case 3: {
            TOperand zero = immOp(0, 4);
            if ((r = inner(rowOf("push"), &zero))) return r;
            if ((r = inner(rowOf("push"), &reg))) return r;
            addByte(0xA0);  // mov al, [var + s - 1]
            placeholder(ftVar, op, 0, op->data, A, s + d - 1);
            TOperand al = regOp(REG_AL), ax = regOp(REG_AX);
            TOperand byte2 = stackOp(bits(), int32_t(P) + 2, 1), word0 = stackOp(bits(), int32_t(P), 2);
            if ((r = inner(rowOf("mov"), &byte2, &al))) return r;
            addByte(0x66), addByte(0xA1);  // mov ax, [var + s - 3]
            placeholder(ftVar, op, 0, op->data, A, s + d - 3);
            if ((r = inner(rowOf("mov"), &word0, &ax))) return r;
            if ((r = inner(rowOf("pop"), &reg))) return r;
            break;
        }
        default: return refuse(asmInternal, "Unexpected error");
        }
    }
    for (int64_t w = int64_t(s) - rem - P; w >= 0; w -= P) {
        addByte(B(row->opcode2, 4));
        varModRM(row->opcode_r);
        placeholder(ftVar, op, 0, op->data, A, uint32_t(w) + d);
    }
    return asmOK;
}

// The reverse of pushVar: the lowest word first, then the slot of the
// remainder (popRemainder).
uint32_t TTavAssembler::popVar(PInstruction row, const TOperand* op) {
    const uint32_t P = word();
    const uint32_t s = op->size;
    if (s == 0) return asmSizeMismatch;
    const uint32_t rem = s % P;
    const uint8_t A = addrSize();
    const uint32_t d = uint32_t(op->displacement);
    if (rem > 3) return refuse(asmInternal, "Unexpected error");
    for (uint32_t w = 0; w < s - rem; w += P) {
        addByte(B(row->opcode2, 4));
        varModRM(row->opcode_r);
        placeholder(ftVar, op, 0, op->data, A, w + d);
    }
    if (!rem) return asmOK;
    auto part = [&](uint32_t ofs, uint32_t size, uint32_t) {
        TOperand t = *op;
        t.size = size;
        t.displacement = int32_t(d + ofs);
        return t;
    };
    auto popWord = [&]() {
        addByte(0x66);
        addByte(B(row->opcode2, 4));
        varModRM(row->opcode_r);
        placeholder(ftVar, op, 0, op->data, A, s + d - 2);
        return asmOK;
    };
    return popRemainder(op, s, popWord, part);
}

// The slot that holds the last rem (1 to 3) bytes of a pop destination of
// size s, as pushVar and pushMem push it: the value in its low bytes. It is
// taken off the stack whole, and no register or flag changes: a word is
// popped with 66 8F and the other two bytes dropped with lea; a byte or
// three go through a scratch register that is saved and restored around
// them. A 16-bit slot holds a byte only, and 16-bit code has no lea
// through sp: refused there.
uint32_t TTavAssembler::popRemainder(const TOperand* op, uint32_t s, const std::function<uint32_t()>& popWord,
                                     const std::function<TOperand(uint32_t, uint32_t, uint32_t)>& part) {
    const uint32_t rem = s % word();
    if (bits() == 16) return asmUsageNotSupported;
    uint32_t r;
    TOperand sp = regOp(REG_ESP);
    auto drop = [&](int32_t n) {
        TOperand slot = stackOp(bits(), n, 4);
        return inner(rowOf("lea"), &sp, &slot);
    };
    if (rem == 2) {
        if ((r = popWord())) return r;
        return drop(2);
    }
    // The first of eax, ecx, edx, ebx that the destination does not use.
    uint8_t n = 0;
    while (n < 3 && op->hint == otMem && op->addressUses(n)) ++n;
    TOperand save = regOp(TRegister(REG_EAX + n)), low = regOp(TRegister(REG_AL + n)),
             word = regOp(TRegister(REG_AX + n));
    if ((r = inner(rowOf("push"), &save))) return r;
    if (rem == 3) {
        TOperand src = stackOp(bits(), 4, 2), dst = part(s - 3, 2, 4);
        if ((r = inner(rowOf("mov"), &word, &src)) || (r = inner(rowOf("mov"), &dst, &word))) return r;
    }
    TOperand src = stackOp(bits(), rem == 3 ? 6 : 4, 1), dst = part(s - 1, 1, 4);
    if ((r = inner(rowOf("mov"), &low, &src)) || (r = inner(rowOf("mov"), &dst, &low))) return r;
    if ((r = inner(rowOf("pop"), &save))) return r;
    return drop(4);
}

// Exchanges register r with the word on top of the stack. 16-bit addressing
// has no [sp]: the word is reached through bp, which is kept meanwhile.
uint32_t TTavAssembler::xchgTop(TRegister r) {
    TOperand reg = regOp(r);
    if (bits() != 16) {
        TOperand top = stackOp(bits(), 0, word());
        return inner(rowOf("xchg"), &top, &reg);
    }
    TOperand bp = regOp(REG_BP), sp = regOp(REG_SP), slot;
    slot.hint = otMem;
    slot.reg_count = 1;
    slot.reg_base = REG_BP;
    slot.displacement = 2;
    slot.size = 2;
    uint32_t e;
    if ((e = inner(rowOf("push"), &bp)) || (e = inner(rowOf("mov"), &bp, &sp)) || (e = inner(rowOf("xchg"), &slot, &reg))) return e;
    return inner(rowOf("pop"), &bp);
}

uint32_t TTavAssembler::pushMem(PInstruction row, const TOperand* op) {
    const uint32_t P = word();
    const uint32_t s = op->size;
    const uint32_t rem = s % P;
    const bool esp = espBased(op);
    uint32_t pushed = 0;  // bytes the sequence has pushed so far
    auto at = [&](int64_t ofs, uint32_t size) {
        TOperand t = *op;
        t.hint = otMem;
        t.size = size;
        t.displacement = int32_t(op->displacement + ofs + (esp ? pushed : 0));
        return t;
    };
    uint32_t r;
    if (rem) {
        // As for a variable, no register or flag changes. The byte goes
        // through the accumulator, which an address that uses it still
        // finds unchanged; three bytes go through a register the address
        // does not use.
        switch (rem) {
        case 1: {
            TOperand a = regOp(acc(bits()));
            if ((r = inner(rowOf("push"), &a))) return r;
            pushed += P;
            TOperand src = at(s - 1, 1);
            if ((r = inner(rowOf("movzx"), &a, &src))) return r;
            if ((r = xchgTop(acc(bits())))) return r;
            break;
        }
        case 2: {
            static const uint8_t zeroWord[4] = {0x66, 0x68, 0x00, 0x00};
            addBytes(zeroWord, 4);
            pushed += 2;
            TOperand src = at(s - 2, 2);
            addByte(0x66);
            addByte(B(row->opcode2, 4));
            if ((r = emitModRM(row->opcode_r, &src))) return r;
            pushed += 2;
            break;
        }
        case 3: {
            uint8_t n = 0;
            while (op->addressUses(n)) ++n;
            TOperand full = regOp(TRegister(REG_EAX + n)), low = regOp(TRegister(REG_AL + n)),
                     word = regOp(TRegister(REG_AX + n));
            TOperand zero = immOp(0, 4);
            if ((r = inner(rowOf("push"), &zero))) return r;
            if ((r = inner(rowOf("push"), &full))) return r;
            pushed += 2 * P;
            TOperand src = at(s - 1, 1);
            if ((r = inner(rowOf("mov"), &low, &src))) return r;
            TOperand byte2 = stackOp(bits(), int32_t(P) + 2, 1);
            if ((r = inner(rowOf("mov"), &byte2, &low))) return r;
            TOperand srcw = at(s - 3, 2);
            if ((r = inner(rowOf("mov"), &word, &srcw))) return r;
            TOperand word0 = stackOp(bits(), int32_t(P), 2);
            if ((r = inner(rowOf("mov"), &word0, &word))) return r;
            if ((r = inner(rowOf("pop"), &full))) return r;
            pushed -= P;
            break;
        }
        default: return refuse(asmInternal, "Unexpected error");
        }
    }
    for (int64_t w = int64_t(s) - rem - P; w >= 0; w -= P) {
        TOperand t = at(w, P);
        addByte(B(row->opcode2, 4));
        if ((r = emitModRM(row->opcode_r, &t))) return r;
        pushed += P;
    }
    return asmOK;
}

// Pops as many bytes as pushMem pushes, lowest word first. An ESP-based
// destination addresses the stack as it is after the whole sequence (for one
// word that is what the processor does).
uint32_t TTavAssembler::popMem(PInstruction row, const TOperand* op) {
    const uint32_t P = word();
    const uint32_t s = op->size;
    const uint32_t rem = s % P;
    if (rem > 3) return refuse(asmInternal, "Unexpected error");
    const uint32_t total = s - rem + (rem ? P : 0);
    const bool esp = espBased(op);
    uint32_t popped = 0;  // including the pop being encoded
    auto at = [&](int64_t ofs, uint32_t size) {
        TOperand t = *op;
        t.hint = otMem;
        t.size = size;
        t.displacement = int32_t(op->displacement + ofs + (esp ? int64_t(total) - popped : 0));
        return t;
    };
    uint32_t r;
    for (uint32_t w = 0; w < s - rem; w += P) {
        popped += P;
        TOperand t = at(w, P);
        addByte(B(row->opcode2, 4));
        if ((r = emitModRM(row->opcode_r, &t))) return r;
    }
    if (!rem) return asmOK;
    // extra: bytes pushed on top of the slot when the part is written.
    auto part = [&](uint32_t ofs, uint32_t size, uint32_t extra) {
        TOperand t = at(ofs, size);
        if (esp) t.displacement += int32_t(extra);
        return t;
    };
    auto popWord = [&]() {
        popped += 2;
        TOperand t = at(s - 2, 2);
        addByte(0x66);
        addByte(B(row->opcode2, 4));
        return emitModRM(row->opcode_r, &t);
    };
    return popRemainder(op, s, popWord, part);
}

uint32_t TTavAssembler::pushMemRef(const TOperand* op) {
    uint32_t r;
    if (op->reg_count == 1 && op->scale <= 1 && bits() == 16) {
        // 16-bit addressing has no [sp]: the pushed word is reached through
        // bp, which is kept meanwhile.
        TOperand base = regOp(op->reg_base), bp = regOp(REG_BP), sp = regOp(REG_SP), slot;
        slot.hint = otMem;
        slot.reg_count = 1;
        slot.reg_base = REG_BP;
        slot.displacement = 2;
        slot.size = 2;
        const int64_t d = op->displacement;
        TOperand amount = immOp(d < 0 ? -d : d, 2);
        if ((r = inner(rowOf("push"), &base)) || (r = inner(rowOf("push"), &bp)) || (r = inner(rowOf("mov"), &bp, &sp)) ||
            (r = inner(d < 0 ? rowOf("sub") : rowOf("add"), &slot, &amount)))
            return r;
        return inner(rowOf("pop"), &bp);
    }
    if (op->reg_count == 1 && op->scale <= 1) {
        TOperand base = regOp(op->reg_base);
        if ((r = inner(rowOf("push"), &base))) return r;
        TOperand top = stackOp(bits(), 0, 4);
        int64_t d = op->displacement;
        TOperand amount = immOp(d < 0 ? -d : d, 4);
        return inner(d < 0 ? rowOf("sub") : rowOf("add"), &top, &amount);
    }
    TOperand t = *op;
    t.hint = otMem;
    t.size = word();
    TOperand a = regOp(acc(bits()));
    if ((r = inner(rowOf("lea"), &a, &t))) return r;
    return inner(rowOf("push"), &a);
}

// Sizes settled: the two are of one size.
uint32_t TTavAssembler::moveThroughStack(const TOperand* dst, const TOperand* src) {
    uint32_t r = inner(rowOf("push"), src);
    if (r) return r;
    return inner(rowOf("pop"), dst);
}

uint32_t TTavAssembler::movVarImm(const TOperand* var, const TOperand* imm) {
    uint32_t vs = var->size;
    uint32_t d = uint32_t(var->displacement);
    if (vs == 8) {  // two dword stores, the low one first
        for (uint32_t half = 0; half < 2; ++half) {
            addPrefixFor(4);
            addByte(0xC7);
            varModRM(0);
            placeholder(ftVar, var, 0, var->data, addrSize(), d + 4 * half);
            addBytes(uint32_t(uint64_t(imm->value) >> (32 * half)), 4);
        }
        return asmOK;
    }
    if (vs != 1 && vs != 2 && vs != 4) return asmSizeMismatch;
    if (uint32_t r = fits(imm, vs)) return r;
    addPrefixFor(vs);
    addByte(vs == 1 ? 0xC6 : 0xC7);
    varModRM(0);
    placeholder(ftVar, var, 0, var->data, addrSize(), d);
    addBytes(uint32_t(imm->value), vs);
    return asmOK;
}

// Sizes settled: the register and the variable are of one size.
uint32_t TTavAssembler::movVarReg(const TOperand* var, const TOperand* reg) {
    return movRegAndVar(0xA2, 0x88, regClass(reg->reg_base), regNum(reg->reg_base), var);
}

uint32_t TTavAssembler::movRegVar(const TOperand* reg, const TOperand* var) {
    return movRegAndVar(0xA0, 0x8A, regClass(reg->reg_base), regNum(reg->reg_base), var);
}

// A move between register n of size rs and a variable: the short
// accumulator form with the address alone, else ModRM; +1 for word sizes.
uint32_t TTavAssembler::movRegAndVar(uint8_t accOpcode, uint8_t opcode, uint32_t rs, uint8_t n, const TOperand* var) {
    const uint8_t wide = rs == 1 ? 0 : 1;
    addPrefixFor(rs);
    if (n == 0) {
        addByte(uint8_t(accOpcode + wide));
    } else {
        addByte(uint8_t(opcode + wide));
        varModRM(n);
    }
    placeholder(ftVar, var, 0, var->data, addrSize(), uint32_t(var->displacement));
    return asmOK;
}

uint32_t TTavAssembler::movMemImm(const TOperand* mem, const TOperand* imm) {
    uint32_t s = mem->size;
    uint32_t r;
    if (s == 8) {  // two dword stores, the low one first
        for (uint32_t half = 0; half < 2; ++half) {
            TOperand t = *mem;
            t.size = 4;
            t.displacement = mem->displacement + int32_t(4 * half);
            addPrefixFor(4);
            addByte(0xC7);
            if ((r = emitModRM(0, &t))) return r;
            addBytes(uint32_t(uint64_t(imm->value) >> (32 * half)), 4);
        }
        return asmOK;
    }
    if (s != 1 && s != 2 && s != 4) return asmSizeMismatch;
    if (uint32_t r = fits(imm, s)) return r;
    addPrefixFor(s);
    addByte(s == 1 ? 0xC6 : 0xC7);
    if ((r = emitModRM(0, mem))) return r;
    addBytes(uint32_t(imm->value), s);
    return asmOK;
}

uint32_t TTavAssembler::doMOV(const TOperand* p1, const TOperand* p2) {
    switch (p1->hint) {
    case otSegment: {
        if (p1->seg == SEG_CS || p1->seg > SEG_GS) return asmOperand1Invalid;  // cs is loaded by far jumps only
        if (!isReg(p2) || regClass(p2->reg_base) == 1) return asmUsageNotSupported;
        addPrefixFor(regClass(p2->reg_base));
        addByte(0x8E);
        emitModR(p1->seg, regNum(p2->reg_base));
        return asmOK;
    }
    case otVar:
        switch (p2->hint) {
        case otImm: return movVarImm(p1, p2);
        case otLabelRef:
            if (p1->size != addrSize()) return asmSizeMismatch;
            addByte(0xC7);
            varModRM(0);
            placeholder(ftVar, p1, 0, p1->data, addrSize(), uint32_t(p1->displacement));
            placeholder(ftLabelAbs, p2, uint32_t(p2->value), nullptr, addrSize(), 0);
            return asmOK;
        case otMem: return moveThroughStack(p1, p2);
        case otRegister: return movVarReg(p1, p2);
        default: return asmOperand2Invalid;
        }
    case otMem:
        switch (p2->hint) {
        case otImm: return movMemImm(p1, p2);
        case otRegister: {
            uint32_t rs = regClass(p2->reg_base);
            addPrefixFor(rs);
            addByte(rs == 1 ? 0x88 : 0x89);
            return emitModRM(regNum(p2->reg_base), p1);
        }
        case otMem:
        case otVar: return moveThroughStack(p1, p2);  // a global into a local, as the other way round
        default: return asmOperand2Invalid;
        }
    case otRegister: {
        uint32_t rs = regClass(p1->reg_base);
        uint8_t n = regNum(p1->reg_base);
        switch (p2->hint) {
        case otRegister:
            if (p2->reg_base == p1->reg_base) return asmOK;  // nothing to emit
            // A wider register takes a narrower one zero-extended; a
            // narrower one cannot take a wider one.
            if (regClass(p2->reg_base) < rs) return inner(rowOf("movzx"), p1, p2);
            if (regClass(p2->reg_base) != rs) return asmSizeMismatch;
            addPrefixFor(rs);
            addByte(rs == 1 ? 0x8A : 0x8B);
            emitModR(n, regNum(p2->reg_base));
            return asmOK;
        case otMem:
            addPrefixFor(rs);
            addByte(rs == 1 ? 0x8A : 0x8B);
            return emitModRM(n, p2);
        case otImm:
            if (uint32_t r = fits(p2, rs)) return r;
            addPrefixFor(rs);
            addByte(uint8_t((rs == 1 ? 0xB0 : 0xB8) + n));
            addBytes(uint32_t(p2->value), rs);
            return asmOK;
        case otConst:
        case otVarRef:
            // An address fills a register of the address size only.
            if (rs != addrSize()) return asmSizeMismatch;
            addByte(uint8_t(0xB8 + n));
            placeholder(p2->hint == otConst ? ftConst : ftVar, p2, 0, p2->data, addrSize(), uint32_t(p2->displacement));
            return asmOK;
        case otVar: return movRegVar(p1, p2);
        case otMemRef: {
            TOperand t = *p2;
            t.hint = otMem;
            t.size = word();
            return inner(rowOf("lea"), p1, &t);
        }
        default: return asmUsageNotSupported;
        }
    }
    default: return asmUsageNotSupported;
    }
}

// The operand rule: the size of every operand of an instruction, decided in
// one place before any family encodes it. The families then read the
// settled copies and decide nothing about sizes.
#include "classes/shared_records.h"
#include "encoder/tav_assembler.h"

using namespace tavasm;

namespace {

// The word of the bit mode: what a memory operand without a size is, when
// nothing else tells.
uint32_t modeWord(uint32_t bits) { return bits == 16 ? 2 : 4; }

uint8_t sizeBit(uint32_t size) {
    switch (size) {
    case 1: return MS_1;
    case 2: return MS_2;
    case 4: return MS_4;
    case 8: return MS_8;
    case 10: return MS_10;
    case 16: return MS_16;
    default: return 0;
    }
}

bool accepts(uint8_t sizes, uint32_t size, uint32_t word) {
    if (size == 0) return false;
    if (sizes & MS_ANY) return true;
    if ((sizes & MS_WORD) && size == word) return true;
    return (sizes & sizeBit(size)) != 0;
}

// The one size a row has for a memory operand, 0 when it has several.
uint32_t onlySize(uint8_t sizes, uint32_t word) {
    if (sizes == MS_WORD) return word;
    switch (sizes) {
    case MS_1: return 1;
    case MS_2: return 2;
    case MS_4: return 4;
    case MS_8: return 8;
    case MS_10: return 10;
    case MS_16: return 16;
    default: return 0;
    }
}

// The families that take a variable of the program (a global) as an
// operand; the others refuse it by its kind.
bool takesVariables(TInstructionGroup g) {
    return g == igALU || g == igMOV || g == igPUSH || g == igPOP || g == igCALL || g == igINCDEC;
}

// The sizes a memory operand of the row may have, beside the other operands;
// 0 when the row has no memory form (its family refuses the operand).
uint8_t memorySizes(PInstruction row, const TOperand* const op[3]) {
    switch (row->group) {
    case igALU:
    case igROT:
    case igREGMEM: return MS_1 | MS_2 | MS_4 | MS_8;  // qwords by the sequences that exist
    case igINCDEC:
    case igTEST:
    case igXCHG:
    case igIMUL: return MS_1 | MS_2 | MS_4;
    case igBT:
    case igREG_REGMEM: return MS_2 | MS_4;
    case igRM_S: return MS_1;
    case igCALL: return MS_WORD;
    case igMOV:
        // An immediate is stored in 1, 2 or 4 bytes, or as two dwords.
        if (op[1] && (op[1]->hint == otImm || op[1]->hint == otLabelRef)) return MS_1 | MS_2 | MS_4 | MS_8;
        return MS_ANY;  // memory to memory moves through the stack
    case igPUSH:
    case igPOP: return MS_ANY;  // any size, in whole slots
    case igMOVSX_MOVZX:
        // A source narrower than the destination, or of its size (a mov).
        if (isReg(op[0])) {
            const uint32_t c = regClass(op[0]->reg_base);
            return c == 4 ? MS_1 | MS_2 | MS_4 : c == 2 ? MS_1 | MS_2 : MS_1;
        }
        return MS_1 | MS_2;
    case igMMU_MOVQ: return MS_8;
    case igX87_FPU:
    case igX87_FPU_S: return MS_4 | MS_8;
    case igX87_MEM:
    case igX87_MEM_STI: {
        uint8_t m = 0;
        if (row->flags & IF_M16) m |= MS_2;
        if (row->flags & IF_M32) m |= MS_4;
        if (row->flags & IF_M64) m |= MS_8;
        if (row->flags & IF_M80) m |= MS_10;
        return m;
    }
    case igSSE:
        if (row->flags2 & IF_M32) return MS_4;
        if (row->flags2 & IF_M64) return MS_8;
        return op[0] && op[0]->hint == otMMX ? MS_8 : MS_16;
    default: return 0;
    }
}

// What a size outside the row's forms is refused with.
uint32_t sizeFault(PInstruction row, uint32_t size) {
    switch (row->group) {
    case igX87_FPU:
    case igX87_FPU_S: return asmExpectedSingleDouble;
    case igX87_MEM:
    case igX87_MEM_STI:
    case igRM_S: return asmOperand1Invalid;
    case igMOVSX_MOVZX: return asmOperand2Invalid;
    case igBT: return size == 1 ? asmOperand1Invalid : asmSizeMismatch;
    case igMMU_MOVQ:
    case igSSE:
    case igCALL:
    case igREG_REGMEM: return asmSizeMismatch;
    default: return asmNoQwordForm;  // the text names the size
    }
}

// Where the size of the source is what the instruction is about, memory
// without a size is not read as a word.
bool defaultsToWord(TInstructionGroup g) { return g != igMOVSX_MOVZX; }

// A global variable or an address where the instruction has no form for
// it: the rule the operands break, 0 when none.
uint32_t symbolRefused(PInstruction row, const TOperand* const op[3]) {
    int var = -1;
    bool reg = false, imm = false, address = false;
    for (int i = 0; i < 3; ++i) {
        if (!op[i]) continue;
        switch (op[i]->hint) {
        case otVar: var = i; break;
        case otRegister: reg = true; break;
        case otImm: imm = true; break;
        case otVarRef:
        case otLabelRef:
        case otConst:
        case otMemRef: address = true; break;
        default: break;
        }
    }
    const TInstructionGroup g = row->group;
    const bool x87 = g == igX87_FPU || g == igX87_FPU_S || g == igX87_MEM || g == igX87_MEM_STI;
    if (var >= 0) {
        switch (g) {
        case igMOV:
        case igPUSH:
        case igPOP:
        case igCALL:
        case igINCDEC: break;
        case igLEA: return asmGlobalAddressLoad;
        case igALU:
            if (imm) break;
            return reg ? asmGlobalWithRegister : asmGlobalOperand;
        default:
            if (x87) return asmGlobalByAddress;
            return reg ? asmGlobalWithRegister : asmGlobalOperand;
        }
    }
    // An address is loaded (mov, lea through mov), pushed, or read by an
    // x87 load or store (a variable's).
    if (address && g != igMOV && g != igPUSH && g != igPOP && !(x87 && op[0] && op[0]->hint == otVarRef))
        return asmAddressOperand;
    return 0;
}

// The operand whose size a memory operand at position i must have: a
// general register it meets (for mov also another memory operand).
const TOperand* partnerOf(PInstruction row, const TOperand* const op[3], int i) {
    switch (row->group) {
    case igALU:
    case igTEST:
    case igXCHG:
    case igMOV: return i <= 1 ? op[1 - i] : nullptr;
    case igBT: return i == 0 && isReg(op[1]) ? op[1] : nullptr;
    case igIMUL:
    case igREG_REGMEM: return i == 1 ? op[0] : nullptr;
    default: return nullptr;
    }
}

// The size a partner gives, 0 when it gives none.
uint32_t partnerSize(PInstruction row, const TOperand* p) {
    if (!p) return 0;
    if (p->hint == otRegister) return regClass(p->reg_base);
    if (row->group == igMOV && (p->hint == otMem || p->hint == otVar)) return p->size;
    return 0;
}

}  // namespace

uint32_t TTavAssembler::settleOperands(uint32_t bits, PInstruction row, const TOperand* const in[3], TOperand out[3],
                                      std::string& text) {
    const uint32_t word = modeWord(bits);
    const TOperand* op[3] = {nullptr, nullptr, nullptr};
    for (int i = 0; i < 3; ++i)
        if (in[i]) {
            out[i] = *in[i];
            op[i] = &out[i];
        }
    if (uint32_t e = symbolRefused(row, op)) return e;
    // The address of a variable loaded by an x87 row is the variable in its
    // type's size.
    const bool x87Mem = row->group == igX87_MEM || row->group == igX87_MEM_STI;
    if (x87Mem && op[0] && op[0]->hint == otVarRef) {
        const TVar* v = static_cast<const TVar*>(op[0]->data);
        out[0].size = v && v->type_ ? v->type_->size : 0;
    }
    // lea reads no memory: its operand is an address of any size.
    if (row->group == igLEA) return asmOK;
    const uint8_t sizes = memorySizes(row, op);
    if (sizes == 0) return asmOK;
    for (int i = 0; i < 3; ++i) {
        TOperand* o = op[i] ? &out[i] : nullptr;
        if (!o) continue;
        const bool memory = o->hint == otMem || (x87Mem && o->hint == otVarRef);
        const bool variable = o->hint == otVar && takesVariables(row->group);
        if (!memory && !variable) continue;
        const uint32_t given = partnerSize(row, partnerOf(row, op, i));
        if (o->size == 0) {
            if (variable) return asmSizeMismatch;  // a variable of no size
            if (uint32_t only = onlySize(sizes, word)) o->size = only;
            else if (given) o->size = given;
            else if (defaultsToWord(row->group) && accepts(sizes, word, word)) o->size = word;
            else return asmSizeNotGiven;
        }
        if (!accepts(sizes, o->size, word)) {
            const uint32_t fault = sizeFault(row, o->size);
            if (fault == asmNoQwordForm) text = wideText(o->size);
            return fault;
        }
        if (given && given != o->size) return asmSizeMismatch;
    }
    return asmOK;
}

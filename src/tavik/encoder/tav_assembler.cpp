/*
 * Encodes one instruction into a small byte buffer. assemble binds the bit mode and the result
 * record for one request. encodeOne checks the row against the mode and the operand count, settles
 * operand sizes on copies, and dispatches to the family routine for the row's group. The families
 * build bytes through addByte/addBytes, addOpcode and emitModM, which picks the ModRM, SIB and
 * displacement forms for 16-bit or 32-bit addressing. Refusals return a code, and through refuse
 * also a text, which lands in the result only while it has none. placeholder writes its fixups
 * into the record assemble set, so it is used only inside a request.
 */
#include "encoder/tav_assembler.h"

#include <cstring>
#include <stdexcept>

#include "common.h"
#include "encoder/instruction_table.h"
#include "exceptions.h"

using namespace tavasm;

// Both bounds are inclusive. For a byte field, checkImm passes -128..255, so both readings of a
// byte fit: 200 and -1 pass, 256 fails.
uint32_t TTavAssembler::checkRange(const TOperand* imm, int64_t lo, int64_t hi, std::string* text) {
    if (imm->value >= lo && imm->value <= hi) return asmOK;
    if (text) *text = rangeText(imm->value, lo, hi);
    return asmValueOutOfRange;
}

// Any n other than 1, 2 or 4 (such as 8) is accepted without a check.
uint32_t TTavAssembler::checkImm(const TOperand* imm, uint32_t n, std::string* text) {
    switch (n) {
    case 1: return checkRange(imm, -128, 255, text);
    case 2: return checkRange(imm, -32768, 65535, text);
    case 4: return checkRange(imm, INT32_MIN, UINT32_MAX, text);
    default: return asmOK;
    }
}

// The first text wins. A refusal from an inner instruction of a sequence keeps its text over later
// ones, and assemble adds the generic text only when none was set.
uint32_t TTavAssembler::refuse(uint32_t code, const std::string& text) {
    if (F_Out && F_Out->message.empty()) F_Out->message = text;
    return code;
}

// Same check as checkRange, but a failure's text goes to the result record.
uint32_t TTavAssembler::range(const TOperand* imm, int64_t lo, int64_t hi) {
    std::string text;
    const uint32_t r = checkRange(imm, lo, hi, &text);
    return r ? refuse(r, text) : asmOK;
}

uint32_t TTavAssembler::fits(const TOperand* imm, uint32_t n) {
    std::string text;
    const uint32_t r = checkImm(imm, n, &text);
    return r ? refuse(r, text) : asmOK;
}

// Codes not listed here, such as asmInternal, give an empty string. Those refusals set their own
// text through refuse.
std::string TTavAssembler::errorCodeToString(uint32_t code, uint32_t bits) {
    switch (code) {
    case asmOK: return "Assemble OK!";
    case asmInvalidOperands: return "Invalid operand(s)";
    case asmSizeMismatch: return "Operand size mismatch!";
    case asmExpectedSingleDouble: return "Expected single or double";
    case asmOperand1Invalid: return "Operand 1 is invalid";
    case asmOperand2Invalid: return "Operand 2 is invalid";
    case asmOperand3Invalid: return "Operand 3 is invalid";
    case asmNotEnoughParams: return "Not enough parameters!";
    case asmTooManyParams: return "Too many parameters!";
    case asmTypeMismatch: return "Operand type mismatch!";
    case asmNotInMode: return "Instruction not available in " + std::to_string(bits) + " bit" + " mode!";
    case asmUnknownInstruction: return "Unknown instruction";
    case asmInstructionRequired: return "Instruction required!";
    case asmUsageNotSupported: return "Instruction usage is not supported!";
    case asmValueOutOfRange: return "Value out of range";
    // This text names 8 bytes. settleOperands passes wideText for the actual size when it refuses
    // with this code.
    case asmNoQwordForm: return wideText(8);
    case asmSizeNotGiven: return "Operand size not given!";
    case asmGlobalWithRegister:
        return "A global variable meets a register only in mov, push and pop: load it into a register first";
    case asmGlobalOperand:
        return "A global variable is an operand only of mov, push, pop, inc, dec, and of add, adc, sub, sbb, and, or, "
               "xor and cmp with a number: load it into a register first";
    case asmGlobalByAddress:
        return "An x87 instruction takes a global variable by its address: write @ before its name";
    case asmGlobalAddressLoad: return "The address of a global variable is loaded with mov and @: mov eax, @name";
    case asmAddressOperand:
        return "An address (@name, a string) is an operand of mov and push only: load it into a register first";
    default: return "";
    }
}

PInstruction TTavAssembler::opcodeLookup(std::string_view mnemonic) { return findRow(mnemonic); }

// The overflow test runs before the addition, so F_curPosition + len cannot wrap. For example, at
// position 46 with len 4, n is 50 > 48: F_spill first takes the 46 inline bytes and then the new
// 4, and code() shows F_spill from then on.
bool TTavAssembler::addBytes(const uint8_t* bytes, uint32_t len) {
    if (len == 0) return true;
    if (len > 0xFFFFFFFFu - F_curPosition) throw std::length_error("instruction longer than 4 GiB");
    const uint32_t n = F_curPosition + len;
    if (n <= kInline) {
        std::memcpy(F_bytes + F_curPosition, bytes, len);
    } else {
        // Only on the first crossing are the inline bytes copied. After that, F_spill already
        // holds every byte and is only appended to.
        if (F_curPosition <= kInline) F_spill.assign(F_bytes, F_curPosition);
        F_spill.append(reinterpret_cast<const char*>(bytes), len);
    }
    F_curPosition = n;
    return true;
}

bool TTavAssembler::addBytes(uint32_t bytes, uint32_t len) {
    // Only four bytes exist in the value, so a larger len is capped.
    if (len > 4) len = 4;
    // The fast path writes all four bytes, so it needs room for four inside F_bytes. Bytes beyond
    // len lie past F_curPosition and are overwritten later. For example, 0x1234 with len 2 at
    // position 10 writes 34 12 00 00 and leaves the position at 12.
    if (F_curPosition + 4 <= kInline) {
        // All four are written; those past len are not counted.
        auto* p = reinterpret_cast<uint8_t*>(F_bytes) + F_curPosition;
        for (uint32_t i = 0; i < 4; ++i) p[i] = uint8_t(bytes >> (8 * i));
        F_curPosition += len;
        return true;
    }
    uint8_t b[4];
    for (uint32_t i = 0; i < 4; ++i) b[i] = uint8_t((bytes >> (8 * i)) & 0xFF);
    return addBytes(b, len);
}

// The bytes are copied first, because code() is a view of the buffer that dropCode resets.
std::string TTavAssembler::popCode() {
    std::string s(code());
    dropCode();
    return s;
}

// F_bytes is left as it is. A position of 0 makes code() an empty view of it.
void TTavAssembler::dropCode() {
    F_spill.clear();
    F_curPosition = 0;
}

// n counts from the top byte. For 0x000F38F0, n 2 gives 0x0F and n 4 gives 0xF0.
uint8_t TTavAssembler::B(uint32_t op, uint32_t n) {
    if (n < 1 || n > 4) throw EInternalError("[124783] Notify developers");
    return uint8_t(op >> (8 * (4 - n)));
}

// The value is first truncated to the operand's width and read as signed, since an imm8 is
// sign-extended to that width. With width 2, 0xFFFF is -1 and fits; with width 4, 0xFFFFFF80 is
// -128 and fits. A width-1 field always fits.
bool TTavAssembler::isImm8(uint32_t width, int64_t value) {
    switch (width) {
    case 1: return true;
    case 2: {
        int16_t v = int16_t(uint16_t(uint64_t(value)));
        return v >= -128 && v <= 127;
    }
    case 4: {
        int32_t v = int32_t(uint32_t(uint64_t(value)));
        return v >= -128 && v <= 127;
    }
    default: return value >= -128 && value <= 127;
    }
}

// reg and rm are masked to three bits each. mod is not masked, and callers pass 0..3.
void TTavAssembler::emitMOD(uint8_t mod, uint8_t reg, uint8_t rm) {
    addByte(uint8_t((mod << 6) | ((reg << 3) & 0x38) | (rm & 7)));
}

// Scale 0 and 1 both encode as ss 0. Any other scale throws.
void TTavAssembler::emitSIB(uint8_t scale, uint8_t index, uint8_t base) {
    uint8_t ss;
    switch (scale) {
    case 0:
    case 1: ss = 0; break;
    case 2: ss = 1; break;
    case 4: ss = 2; break;
    case 8: ss = 3; break;
    default: throw EInternalError("[124784] Notify developers");
    }
    addByte(uint8_t((ss << 6) | ((index & 7) << 3) | (base & 7)));
}

// A register number above 31 gets rm 0. immSize is not used here.
uint32_t TTavAssembler::emitModRM(uint8_t reg, const TOperand* op, uint32_t immSize) {
    (void)immSize;
    if (op->hint == otRegister) {
        emitModR(reg, op->reg_base > 31 ? 0 : regNum(op->reg_base));
        return asmOK;
    }
    if (op->hint == otMem)
        return emitModM(0, op->reg_count, op->scale, op->displacement, op->reg_index, op->reg_base, reg);
    return asmInvalidOperands;
}

namespace {
// An addressing register must be of the mode's address width: no 67 prefix
// is ever emitted.
bool addressReg(uint32_t bits, TRegister r) {
    // In 16-bit mode only the 16-bit registers can address; in 64-bit mode the range from EAX to
    // RDI; otherwise the 32-bit registers.
    if (bits == 16) return r >= REG_AX && r <= REG_DI;
    if (bits == 64) return r >= REG_EAX && r <= REG_RDI;
    return r >= REG_EAX && r <= REG_EDI;
}
}  // namespace

// offset is added to the reg field before encoding. The base and index must be address registers
// of the current mode.
uint32_t TTavAssembler::emitModM(uint8_t offset, uint8_t regCount, uint8_t scale, int64_t displacement, TRegister index,
                                 TRegister base, uint8_t reg) {
    reg = uint8_t(reg + offset);
    if (regCount > 2) return asmInvalidOperands;
    if (regCount >= 1 && !addressReg(bits(), base)) return asmInvalidOperands;
    if (regCount == 2 && !addressReg(bits(), index)) return asmInvalidOperands;
    uint8_t b = regNum(base), i = regNum(index);

    // 16-bit addressing has no scale or SIB. Only the eight fixed rm combinations of bx, bp, si
    // and di exist.
    if (bits() == 16) {
        if (scale > 1) return asmInvalidOperands;
        // A 16-bit address has a 16-bit displacement: a wider one is not cut.
        if (displacement < -32768 || displacement > 65535)
            return refuse(asmValueOutOfRange,
                          "Displacement " + std::to_string(displacement) + " out of range -32768..65535");
        if (regCount == 0) {  // direct address
            emitMOD(0, reg, 6);
            addBytes(uint32_t(displacement), 2);
            return asmOK;
        }
        uint8_t rm;
        bool bp;
        // A lone bp cannot use mod 0, because mod 0 with rm 6 means a direct address. The bp flag
        // therefore forces a displacement.
        if (regCount == 1) {
            switch (b) {
            case 3: rm = 7; break;  // bx
            case 5: rm = 6; break;  // bp
            case 6: rm = 4; break;  // si
            case 7: rm = 5; break;  // di
            default: return asmInvalidOperands;
            }
            bp = b == 5;
        } else {
            if ((b != 3 && b != 5) || (i != 6 && i != 7)) return asmInvalidOperands;
            // Gives bx+si 0, bx+di 1, bp+si 2 and bp+di 3. For example, bp+di: 2+1 = 3.
            rm = uint8_t((b == 5 ? 2 : 0) + (i == 7 ? 1 : 0));
            bp = false;  // bp+si and bp+di have a mod-0 form
        }
        // For example, [bp] becomes mod 1 with a zero displacement byte, while [si] becomes mod 0
        // with rm 4.
        if (displacement == 0 && !bp) {
            emitMOD(0, reg, rm);
        } else if (isImm8(2, displacement)) {
            emitMOD(1, reg, rm);
            addBytes(uint32_t(displacement), 1);
        } else {
            emitMOD(2, reg, rm);
            addBytes(uint32_t(displacement), 2);
        }
        return asmOK;
    }

    if (scale != 0 && scale != 1 && scale != 2 && scale != 4 && scale != 8) return asmInvalidOperands;
    // mod 0 with rm 5 is a bare disp32, with no register.
    if (regCount == 0) {  // absolute 32-bit address
        emitMOD(0, reg, 5);
        addBytes(uint32_t(displacement), 4);
        return asmOK;
    }
    // SIB base 5 under mod 0 means no base, so the disp32 is emitted even when it is zero. esp (4)
    // cannot serve as an index.
    if (regCount == 1 && scale > 1) {
        // A scaled register alone is an index without base: SIB base 5, disp32.
        if (b == 4) return asmInvalidOperands;
        emitMOD(0, reg, 4);
        emitSIB(scale, b, 5);
        addBytes(uint32_t(displacement), 4);
        return asmOK;
    }
    // esp alone is accepted only with scale 0, and goes through the SIB byte 0x24 below.
    if (regCount == 1 && b == 4 && scale > 0) return asmInvalidOperands;
    // An index of 4 in a SIB byte means no index, so esp can never be the index.
    if (regCount == 2 && i == 4) return asmInvalidOperands;

    uint8_t mod;
    // Base ebp (5) under mod 0 would mean disp32 with no base, so [ebp] takes mod 1 with a zero
    // byte. [eax+200] falls outside -128..127 and takes mod 2 with a disp32.
    if (displacement == 0 && b != 5) mod = 0;
    else if (isImm8(4, displacement)) mod = 1;
    else mod = 2;
    if (regCount == 1 && b != 4) {
        emitMOD(mod, reg, b);
    } else if (regCount == 1) {
        emitMOD(mod, reg, 4);
        // SIB ss 0, index 4 (none) and base 4 (esp): 00 100 100.
        addByte(0x24);
    } else {
        emitMOD(mod, reg, 4);
        emitSIB(scale, i, b);
    }
    if (mod == 1) addBytes(uint32_t(displacement), 1);
    else if (mod == 2) addBytes(uint32_t(displacement), 4);
    return asmOK;
}

// Leading zero bytes are dropped and byte 4 is always written. For example, 0x00000FAF emits 0F
// AF.
void TTavAssembler::addOpcode(uint32_t op) {
    for (uint32_t n = 1; n <= 3; ++n)
        if (B(op, n)) addByte(B(op, n));
    addByte(B(op, 4));
}

// In 16-bit mode a dword needs 66; in the other modes a word does.
void TTavAssembler::addPrefixFor(uint32_t size) {
    if (needs66(size)) addByte(0x66);
}

// Emits in order: the operand-size prefix, the opcode bytes, then the ModRM of the operand.
uint32_t TTavAssembler::emitX86RM(uint32_t opcode, bool opsize, uint32_t immSize, const TOperand* op, uint8_t reg) {
    if (opsize) addByte(0x66);
    addOpcode(opcode);
    return emitModRM(reg, op, immSize);
}

// Bytes 1 and 2 are emitted only when non-zero; bytes 3 and 4 always. A register operand takes its
// rm from the low three bits of its value. Any other operand kind is refused as asmInternal.
uint32_t TTavAssembler::emitMMU(uint32_t opcode, uint32_t immSize, const TOperand* op, uint8_t reg) {
    (void)immSize;
    if (B(opcode, 1)) addByte(B(opcode, 1));
    if (B(opcode, 2)) addByte(B(opcode, 2));
    addByte(B(opcode, 3));
    addByte(B(opcode, 4));
    if (op->hint == otMem)
        return emitModM(0, op->reg_count, op->scale, op->displacement, op->reg_index, op->reg_base, reg);
    if (op->hint == otMMX || op->hint == otXMM) {
        emitModR(reg, uint8_t(op->value & 7));
        return asmOK;
    }
    return refuse(asmInternal, "54452");
}

// rm is 6 in 16-bit mode and 5 otherwise. The address bytes follow, typically reserved by
// placeholder.
void TTavAssembler::varModRM(uint8_t reg) { emitMOD(0, reg, bits() == 16 ? 6 : 5); }

void TTavAssembler::placeholder(uint8_t ft, const TOperand* op, uint32_t index, void* data, uint8_t size,
                                uint32_t offset, uint16_t jt) {
    // The position is taken before the zero bytes are added, so it points at the bytes to patch.
    // The index is kept only when data is nil.
    F_Out->fixups.push_back({TFixupType(ft), static_cast<PFunction>(op->ptr), data ? 0u : index, data, F_curPosition,
                             size, offset, TJmpType(jt)});
    addBytes(0u, size);
}

// Encodes an inner instruction of a sequence into the same buffer and result record. Nothing is
// cleared, so its bytes append.
uint32_t TTavAssembler::inner(PInstruction row, const TOperand* a, const TOperand* b) {
    return encodeOne(row, a, b, nullptr);
}

uint32_t TTavAssembler::assemble(uint32_t bits, PInstruction row, const TOperand* opPAR1, const TOperand* opPAR2,
                                 const TOperand* opPAR3, TEncoded& out) {
    out.clear();
    F_Bits = bits;
    F_Out = &out;
    const uint32_t status = encodeOne(row, opPAR1, opPAR2, opPAR3);
    // On failure, the text set by refuse stays; otherwise the code's generic text is used. On
    // success any text set along the way is cleared.
    if (status != asmOK && out.message.empty()) out.message = errorCodeToString(status, bits);
    if (status == asmOK) out.message.clear();
    // Resetting F_Out makes refuse outside a request write nothing.
    F_Out = nullptr;
    return status;
}

uint32_t TTavAssembler::encodeOne(PInstruction row, const TOperand* opPAR1, const TOperand* opPAR2,
                                  const TOperand* opPAR3) {
    if (!row) return asmInstructionRequired;
    // The mode flags are checked before the operand counts. IF_MODE32 accepts both 32 and 64.
    if ((row->flags & IF_ONLY64) && bits() != 64) return asmNotInMode;
    if ((row->flags & IF_MODE32) && bits() != 32 && bits() != 64) return asmNotInMode;

    int count = (opPAR1 != nullptr) + (opPAR2 != nullptr) + (opPAR3 != nullptr);
    if (count > row->maxpar) return asmTooManyParams;
    if (count < row->minpar) return asmNotEnoughParams;
    // Operands are positional: a gap (nil before a given one) is not an instruction.
    if ((!opPAR1 && (opPAR2 || opPAR3)) || (!opPAR2 && opPAR3)) return asmInvalidOperands;
    // The group is bounded before settleOperands and the dispatch switch read it.
    if (row->group >= ig__TOTAL) return asmUnknownInstruction;

    const TOperand* const given[3] = {opPAR1, opPAR2, opPAR3};
    TOperand settled[3];
    std::string text;
    // Only a wide-size refusal fills text, and it goes to the result through refuse. Other codes
    // return bare, and assemble supplies their text.
    if (uint32_t e = settleOperands(bits(), row, given, settled, text)) return text.empty() ? e : refuse(e, text);
    // The families see the copies with settled sizes; absent operands stay nil.
    if (opPAR1) opPAR1 = &settled[0];
    if (opPAR2) opPAR2 = &settled[1];
    if (opPAR3) opPAR3 = &settled[2];

    uint32_t r;
    switch (row->group) {
    case igEMIT: r = doEMIT(row, opPAR1); break;
    case igALU: r = doALU(row, opPAR1, opPAR2); break;
    case igLEA: r = doLEA(opPAR1, opPAR2); break;
    case igPUSH:
    case igPOP: r = doPUSHPOP(row, opPAR1); break;
    case igCALL: r = doCALL(opPAR1); break;
    case igGOTO: r = doGOTO(row, opPAR1); break;
    case igINCDEC: r = doINCDEC(row, opPAR1); break;
    case igBT: r = doBT(row, opPAR1, opPAR2); break;
    case igROT: r = doROT(row, opPAR1, opPAR2); break;
    case igRM_S: r = doRM_S(row, opPAR1); break;
    case igMMU_MOVQ: r = doMOVQ(opPAR1, opPAR2); break;
    case igMOVSX_MOVZX: r = doMOVSX(row, opPAR1, opPAR2); break;
    case igMOV: r = doMOV(opPAR1, opPAR2); break;
    case igTEST: r = doTEST(opPAR1, opPAR2); break;
    case igREGMEM: r = doREGMEM(row, opPAR1); break;
    case igRET: r = doRET(opPAR1); break;
    case igXCHG: r = doXCHG(row, opPAR1, opPAR2); break;
    case igIMUL: r = doIMUL(opPAR1, opPAR2, opPAR3); break;
    case igREG_REGMEM: r = doREG_REGMEM(row, opPAR1, opPAR2); break;
    case igX87_FPU_S:
    case igX87_FPU: r = doX87_FPU(row, opPAR1, opPAR2); break;
    case igX87_MEM_STI:
    case igX87_MEM: r = doX87_MEM(row, opPAR1); break;
    case igSSE: r = doSSE(row, opPAR1, opPAR2); break;
    default: return asmUnknownInstruction;
    }
    return r;
}

#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "encoder/instructions.h"
#include "tavik/plugin_api.h"
#include "encoder/operand.h"

// Error codes of the encoder (0 = success).
enum : uint32_t {
    asmOK = 0,
    asmInvalidOperands = 0x1000,
    asmSizeMismatch = 0x1001,
    asmExpectedSingleDouble = 0x1002,
    asmOperand1Invalid = 0x1003,
    asmOperand2Invalid = 0x1004,
    asmOperand3Invalid = 0x1005,
    asmNotEnoughParams = 0x1010,
    asmTooManyParams = 0x1011,
    asmTypeMismatch = 0x1012,
    asmNotInMode = 0x1013,
    asmValueOutOfRange = 0x1014,  // the text names the value and the range
    asmNoQwordForm = 0x1015,
    asmSizeNotGiven = 0x1016,
    asmGlobalWithRegister = 0x1017,  // the texts name the rule the operands break
    asmGlobalOperand = 0x1018,
    asmGlobalByAddress = 0x1019,
    asmGlobalAddressLoad = 0x101A,
    asmAddressOperand = 0x101B,
    asmUnknownInstruction = 0x10000000,
    asmInstructionRequired = 0x10000001,
    asmUsageNotSupported = 0x10000002,
    asmInternal = 0x10000003,  // a fault of the table or the encoder: its message says which
};

// A fixup an encoded instruction asks for. The caller records it for the
// function the bytes go to; position counts from the instruction's first
// byte (the fixup manager adds the function's code length).
struct TFixupRequest {
    TFixupType hint;
    PFunction parent;
    uint32_t index;  // a label's or function's index, when data is nil
    void* data;      // the variable or constant record
    uint32_t position;
    uint8_t size;
    uint32_t offset;
    TJmpType jmp;
};

// What one instruction came out as, beside its bytes (TTavAssembler::code)
// and the status assemble returns.
struct TEncoded {
    std::string message;  // a refusal's text, with its details
    std::vector<TFixupRequest> fixups;
    std::vector<std::string> warnings;  // for the log

    void clear() {
        message.clear();
        fixups.clear();
        warnings.clear();
    }
};

// The instruction encoder: a function of its inputs. Given the bit mode, a
// row and const operands, it leaves the instruction's bytes in its buffer
// and says what else came of it (TEncoded): the fixups to record, the
// warnings to log, a refusal with its message. It reads and writes nothing
// else.
class TTavAssembler {
public:
    TTavAssembler() = default;
    TTavAssembler(const TTavAssembler&) = delete;
    TTavAssembler& operator=(const TTavAssembler&) = delete;

    // The text of an error code; bits names the mode of asmNotInMode.
    static std::string errorCodeToString(uint32_t code, uint32_t bits);
    static PInstruction opcodeLookup(std::string_view mnemonic);

    bool addBytes(const uint8_t* bytes, uint32_t len);
    bool addBytes(uint32_t bytes, uint32_t len);  // low len bytes, least significant first
    std::string getCode() const { return std::string(code()); }
    std::string popCode();
    // The bytes of the last instruction, valid until the next one; dropCode
    // empties the buffer and keeps its room.
    std::string_view code() const {
        return F_curPosition <= kInline ? std::string_view(F_bytes, F_curPosition) : std::string_view(F_spill);
    }
    // The in-place buffer code() shows while the bytes fit; kInline bytes to read.
    const char* inlineBytes() const { return F_bytes; }
    void dropCode();

    static uint8_t B(uint32_t op, uint32_t n);  // byte n (1 = most significant) of a packed opcode
    static bool isImm8(uint32_t width, int64_t value);
    // asmOK when the immediate lies in lo..hi, else asmValueOutOfRange; text
    // (when given) then names the value and the range.
    static uint32_t checkRange(const TOperand* imm, int64_t lo, int64_t hi, std::string* text = nullptr);
    // An immediate for a field of n bytes (1, 2 or 4; 8 takes any value),
    // read as a signed or an unsigned number.
    static uint32_t checkImm(const TOperand* imm, uint32_t n, std::string* text = nullptr);
    // The text of asmNoQwordForm for an operand of size bytes.
    static std::string wideText(uint32_t size);
    // The bytes a push or pop of op moves the stack by: a value in memory
    // whole words (a last part word zero-extended), anything else one word
    // (a word register of 32-bit code takes its whole slot).
    static uint32_t pushBytes(const TOperand* op, uint32_t word);

    void emitMOD(uint8_t mod, uint8_t reg, uint8_t rm);
    void emitSIB(uint8_t scale, uint8_t index, uint8_t base);
    void emitModR(uint8_t reg, uint8_t rm) { emitMOD(3, reg, rm); }
    uint32_t emitModRM(uint8_t reg, const TOperand* op, uint32_t immSize = 0);
    uint32_t emitModM(uint8_t offset, uint8_t regCount, uint8_t scale, int64_t displacement, TRegister index,
                      TRegister base, uint8_t reg);
    // General form: opsize adds the operand-size prefix, then the opcode
    // bytes (1-3 when non-zero, 4 always) and the ModRM of the operand.
    uint32_t emitX86RM(uint32_t opcode, bool opsize, uint32_t immSize, const TOperand* op, uint8_t reg);
    uint32_t emitMMU(uint32_t opcode, uint32_t immSize, const TOperand* op, uint8_t reg);

    // Encodes row with its operands (nil where absent) in the bit mode
    // bits: the bytes in the buffer (code), the rest in out; its status is
    // the result. The operands are read, never changed: the sizes the
    // families encode are decided first, on copies (settleOperands).
    uint32_t assemble(uint32_t bits, PInstruction row, const TOperand* opPAR1, const TOperand* opPAR2,
                      const TOperand* opPAR3, TEncoded& out);
    // The size of every operand of row, decided once for every family: a
    // memory operand without a size takes the one size the row has for it,
    // else the size of the register it meets, else the word of the bit mode
    // (or it is refused); a size no form of the row has is refused; a
    // register and a variable or memory operand it meets must be of one
    // size, for globals and locals alike. out holds the settled copies;
    // text names the size of a refusal that needs it.
    static uint32_t settleOperands(uint32_t bits, PInstruction row, const TOperand* const in[3], TOperand out[3],
                                   std::string& text);

    uint32_t position() const { return F_curPosition; }

private:
    // The bytes being built: in place up to kInline of them, all in F_spill
    // beyond; F_curPosition counts them.
    static constexpr uint32_t kInline = 48;
    char F_bytes[kInline] = {};
    std::string F_spill;
    uint32_t F_curPosition = 0;
    // The request being encoded: its bit mode, and where its fixups,
    // warnings and refusal text go.
    uint32_t F_Bits = 32;
    TEncoded* F_Out = nullptr;

    uint32_t bits() const { return F_Bits; }
    uint32_t word() const { return F_Bits / 8; }  // the stack slot and address size of the mode
    uint8_t addrSize() const { return F_Bits == 16 ? 2 : 4; }
    // The operand-size prefix is needed for a size other than the mode's own.
    bool needs66(uint32_t size) const { return F_Bits == 16 ? size == 4 : size == 2; }
    // A refusal whose text names its details.
    uint32_t refuse(uint32_t code, const std::string& text);
    uint32_t range(const TOperand* imm, int64_t lo, int64_t hi);
    uint32_t fits(const TOperand* imm, uint32_t n);
    uint32_t refuseWide(uint32_t size) { return refuse(asmNoQwordForm, wideText(size)); }

    void addByte(uint8_t b) { addBytes(b, 1); }
    void addOpcode(uint32_t op);       // bytes 1-3 when non-zero, byte 4 always
    void addPrefixFor(uint32_t size);  // 66 when the size differs from the mode's
    uint32_t inner(PInstruction row, const TOperand* a, const TOperand* b = nullptr);
    // The entry checks, the operand rule and the family of one instruction,
    // in the request being encoded (an inner one of a sequence too).
    uint32_t encodeOne(PInstruction row, const TOperand* a, const TOperand* b, const TOperand* c);
    void placeholder(uint8_t ft, const TOperand* op, uint32_t indexOrZero, void* data, uint8_t size, uint32_t offset,
                     uint16_t jt = 16);
    void varModRM(uint8_t reg);  // mod 0 and the direct-address rm of the mode

    uint32_t doEMIT(PInstruction row, const TOperand* p1);
    uint32_t doALU(PInstruction row, const TOperand* p1, const TOperand* p2);
    uint32_t aluQword(PInstruction row, const TOperand* p1, const TOperand* p2);
    uint32_t rotWide(PInstruction row, const TOperand* p1, const TOperand* p2);
    uint32_t regmemWide(PInstruction row, const TOperand* p1);
    uint32_t doLEA(const TOperand* p1, const TOperand* p2);
    uint32_t doPUSHPOP(PInstruction row, const TOperand* p1);
    uint32_t doCALL(const TOperand* p1);
    uint32_t doGOTO(PInstruction row, const TOperand* p1);
    uint32_t doINCDEC(PInstruction row, const TOperand* p1);
    uint32_t doBT(PInstruction row, const TOperand* p1, const TOperand* p2);
    uint32_t doROT(PInstruction row, const TOperand* p1, const TOperand* p2);
    uint32_t doRM_S(PInstruction row, const TOperand* p1);
    uint32_t doMOVQ(const TOperand* p1, const TOperand* p2);
    uint32_t doMOVSX(PInstruction row, const TOperand* p1, const TOperand* p2);
    uint32_t doMOV(const TOperand* p1, const TOperand* p2);
    uint32_t doTEST(const TOperand* p1, const TOperand* p2);
    uint32_t doREGMEM(PInstruction row, const TOperand* p1);
    uint32_t doRET(const TOperand* p1);
    uint32_t doXCHG(PInstruction row, const TOperand* p1, const TOperand* p2);
    uint32_t doIMUL(const TOperand* p1, const TOperand* p2, const TOperand* p3);
    uint32_t doREG_REGMEM(PInstruction row, const TOperand* p1, const TOperand* p2);
    uint32_t doX87_FPU(PInstruction row, const TOperand* p1, const TOperand* p2);
    uint32_t doX87_MEM(PInstruction row, const TOperand* p1);
    uint32_t doSSE(PInstruction row, const TOperand* p1, const TOperand* p2);

    // Synthesised sequences.
    uint32_t pushVar(PInstruction row, const TOperand* op);
    uint32_t popVar(PInstruction row, const TOperand* op);
    uint32_t pushMem(PInstruction row, const TOperand* op);
    uint32_t popMem(PInstruction row, const TOperand* op);
    uint32_t popRemainder(const TOperand* op, uint32_t s, const std::function<uint32_t()>& popWord,
                          const std::function<TOperand(uint32_t, uint32_t, uint32_t)>& part);
    uint32_t pushMemRef(const TOperand* op);
    uint32_t xchgTop(TRegister r);
    uint32_t movVarImm(const TOperand* var, const TOperand* imm);
    uint32_t movVarReg(const TOperand* var, const TOperand* reg);
    uint32_t movRegVar(const TOperand* reg, const TOperand* var);
    uint32_t movRegAndVar(uint8_t accOpcode, uint8_t opcode, uint32_t rs, uint8_t n, const TOperand* var);
    uint32_t movMemImm(const TOperand* mem, const TOperand* imm);
    uint32_t moveThroughStack(const TOperand* dst, const TOperand* src);
};

// Small helpers shared by the family routines.
namespace tavasm {
inline uint8_t regNum(uint8_t r) { return r & 7; }
inline uint32_t regClass(uint8_t r) { return r < 8 ? 1 : r < 16 ? 2 : 4; }
inline bool isReg(const TOperand* p) { return p && p->hint == otRegister; }
inline bool isMem(const TOperand* p) { return p && p->hint == otMem; }
inline bool isRM(const TOperand* p) { return isReg(p) || isMem(p); }
inline bool isImm(const TOperand* p) { return p && p->hint == otImm; }
// The size of a value in memory wider than a dword, else 0.
inline uint32_t wideSize(const TOperand* p) {
    return p && (p->hint == otMem || p->hint == otVar) && p->size > 4 ? p->size : 0;
}
}  // namespace tavasm

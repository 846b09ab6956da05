// Symbol operands: placeholders with their fixup records, and the
// synthesised sequences of push, pop and mov.
#include "../encoder/encoder_fixture.h"

using namespace enctest;

namespace {

// Expected fixup, compared field by field with the recorded one. position is the byte index of the
// placeholder in the encoded bytes, for example 1 after E8 and 2 after FF 15. size is the
// placeholder width: 4 here, 2 in 16-bit code. offset is the displacement carried into the record.
// jmp is 16 in every row except jne (5) and jnae (2).
struct Fx {
    TFixupType hint;
    uint32_t position;
    uint8_t size;
    uint32_t offset;
    uint16_t jmp;
};

class EncoderSymbols : public EncoderTest {
protected:
    // The bytes, and every fixup recorded for them, in order.
    void expect(const char* mn, std::vector<TOperand> ops, const char* bytes, std::vector<Fx> fixups,
                const void* target = nullptr, int64_t index = -1) {
        // Fixups pile up across calls within one test, so only the records added after this point
        // belong to this instruction.
        uint32_t before = fixupCount();
        EXPECT_EQ(enc(mn, ops), bytes) << mn;
        // ASSERT stops the loop from reading records that were never added. Error rows pass {} and
        // so require that nothing is recorded.
        ASSERT_EQ(fixupCount() - before, fixups.size()) << mn << " " << bytes;
        for (size_t i = 0; i < fixups.size(); ++i) {
            // Fixup indices count over the whole test, so each one is offset by the count taken
            // before encoding.
            PFixup f = fixup(before + uint32_t(i));
            SCOPED_TRACE(std::string(mn) + " fixup " + std::to_string(i));
            EXPECT_EQ(f->hint, fixups[i].hint);
            EXPECT_EQ(f->position, fixups[i].position);
            EXPECT_EQ(f->size, fixups[i].size);
            EXPECT_EQ(f->offset, fixups[i].offset);
            EXPECT_EQ(f->jmp, fixups[i].jmp);
            EXPECT_EQ(f->parentfunc, fn);
            // Labels pass no target and are checked through their index instead.
            if (target) {
                EXPECT_EQ(f->data, target);
            }
            if (index >= 0) {
                EXPECT_EQ(f->index, uint32_t(index));
            }
        }
    }
    // The same label index can become a plain label, an address (otLabelRef) or a far target
    // (otSegLabel) through kind.
    TOperand label(uint32_t index, TOperandType kind = otLabel) {
        TOperand o;
        o.setLabel(fn, index);
        o.hint = kind;
        return o;
    }
};

}  // namespace

TEST_F(EncoderSymbols, CallsAndJumps) {
    PVar v = addVar("handler", 4);
    // A call to a label leaves a 4-byte relative placeholder after E8. A call through a variable
    // uses FF 15 with the placeholder at 2, and V's third argument becomes the fixup offset (8 in
    // the next row).
    expect("call", {label(5)}, "E8 00 00 00 00", {{ftLabel, 1, 4, 0, 16}}, nullptr, 5);
    expect("call", {V(v, 4)}, "FF 15 00 00 00 00", {{ftVar, 2, 4, 0, 16}}, v);
    expect("call", {V(v, 4, 8)}, "FF 15 00 00 00 00", {{ftVar, 2, 4, 8, 16}}, v);
    expect("call", {R(REG_EAX)}, "error 10000002", {});
    // A jump to a label reserves seven 90 bytes. Its fixup starts at 0 and covers all 7, so the
    // whole instruction is written later.
    expect("jne", {label(3)}, "90 90 90 90 90 90 90", {{ftJmp, 0, 7, 0, 5}}, nullptr, 3);
    expect("jmp", {label(3)}, "90 90 90 90 90 90 90", {{ftJmp, 0, 7, 0, 16}}, nullptr, 3);
    expect("goto", {label(4)}, "90 90 90 90 90 90 90", {{ftJmp, 0, 7, 0, 16}}, nullptr, 4);
    expect("jnae", {label(4)}, "90 90 90 90 90 90 90", {{ftJmp, 0, 7, 0, 2}});
    // A numeric target is encoded at once, little-endian, with no fixup. Only jmp allows this;
    // goto and je refuse it.
    expect("jmp", {I(0x1234)}, "E9 34 12 00 00", {});
    expect("goto", {I(0x1234)}, "error 10000002", {});
    expect("je", {I(0x1234)}, "error 10000002", {});
    TOperand far = label(6, otSegLabel);
    far.segstart = 8;
    // Far jump: EA, a 4-byte placeholder, then segstart 8 as the word 08 00.
    expect("jmp", {far}, "EA 00 00 00 00 08 00", {{ftRelative, 1, 4, 7, 16}}, nullptr, 6);
    TOperand farNum = I(0x12345678);
    farNum.hint = otSegLabel;
    farNum.segstart = 0x10;
    // A number hinted as otSegLabel is encoded in full: 0x12345678 as 78 56 34 12 and segment 0x10
    // as 10 00, with no fixup.
    expect("jmp", {farNum}, "EA 78 56 34 12 10 00", {});
    expect("jne", {far}, "error 10000002", {});
    expect("jmp", {R(REG_EAX)}, "error 10000002", {});
}

TEST_F(EncoderSymbols, AddressPushes) {
    PVar v = addVar("counter", 4);
    // The fixup's data is compared with this pointer. It is deleted only after its last use at the
    // end of the test.
    PConst c = new TConst{};
    // Addresses of variables, labels and constants are pushed as a 68 immediate with the
    // placeholder at 1. A label address records ftLabelAbs rather than ftLabel.
    expect("push", {V(v, 4, 0, otVarRef)}, "68 00 00 00 00", {{ftVar, 1, 4, 0, 16}}, v);
    expect("push", {label(9, otLabelRef)}, "68 00 00 00 00", {{ftLabelAbs, 1, 4, 0, 16}}, nullptr, 9);
    TOperand k;
    k.setPointer(otConst, fn, c);
    expect("push", {k}, "68 00 00 00 00", {{ftConst, 1, 4, 0, 16}}, c);
    expect("pop", {V(v, 4, 0, otVarRef)}, "error 1000", {});
    expect("pop", {k}, "error 1000", {});
    // mov of an address uses B8+register (EAX B8, ESI BE). It accepts only a 32-bit register, so
    // AH and AX give 1001.
    expect("mov", {R(REG_EAX), k}, "B8 00 00 00 00", {{ftConst, 1, 4, 0, 16}}, c);
    expect("mov", {R(REG_ESI), V(v, 4, 0, otVarRef)}, "BE 00 00 00 00", {{ftVar, 1, 4, 0, 16}}, v);
    expect("mov", {R(REG_AH), V(v, 4, 0, otVarRef)}, "error 1001", {});
    expect("mov", {R(REG_AX), k}, "error 1001", {});
    delete c;
}

TEST_F(EncoderSymbols, VariablesByValue) {
    PVar q = addVar("q", 8);
    PVar six = addVar("six", 6);
    PVar one = addVar("one", 1);
    PVar three = addVar("three", 3);
    uint32_t warnings = Log->WarningCount();
    // Two dword pushes, high dword first (offset 4 at 2, then offset 0 at 8), leave the low dword
    // lowest on the stack. Eight bytes raise no warning.
    expect("push", {V(q, 8)}, "FF 35 00 00 00 00 FF 35 00 00 00 00", {{ftVar, 2, 4, 4, 16}, {ftVar, 8, 4, 0, 16}}, q);
    EXPECT_EQ(Log->WarningCount(), warnings);
    testing::internal::CaptureStdout();
    // 66 68 00 00 pushes a zero word as padding, then 66 FF 35 pushes the word at offset 4
    // (placeholder at 4+3=7), then FF 35 pushes the dword at offset 0 (placeholder at 11+2=13).
    // The 8-byte slot triggers the warning checked below.
    expect("push", {V(six, 6)}, "66 68 00 00 66 FF 35 00 00 00 00 FF 35 00 00 00 00",
           {{ftVar, 7, 4, 4, 16}, {ftVar, 13, 4, 0, 16}}, six);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[666] six passed by value to stack unaligned, consider passing by ref"), std::string::npos)
        << out;
    EXPECT_EQ(Log->WarningCount(), warnings + 1);
    // push eax, then movzx eax with the byte (placeholder at 1+3=4), then xchg with [esp]. eax
    // gets its value back and the zero-extended byte stays in the slot.
    expect("push", {V(one, 1)}, "50 0F B6 05 00 00 00 00 87 04 24", {{ftVar, 4, 4, 0, 16}}, one);
    // push 0 makes a zero slot and push eax saves eax, so the slot sits at esp+4. al from offset 2
    // goes to esp+6 and ax from offset 0 goes to esp+4. The top byte stays 0, and pop eax restores
    // eax.
    expect("push", {V(three, 3)}, "6A 00 50 A0 00 00 00 00 88 44 24 06 66 A1 00 00 00 00 66 89 44 24 04 58",
           {{ftVar, 4, 4, 2, 16}, {ftVar, 14, 4, 0, 16}}, three);
    expect("push", {V(q, 8, 16)}, "FF 35 00 00 00 00 FF 35 00 00 00 00", {{ftVar, 2, 4, 20, 16}, {ftVar, 8, 4, 16, 16}},
           q);
    // Pops write the lowest word first, then take the remainder's slot whole.
    expect("pop", {V(q, 8)}, "8F 05 00 00 00 00 8F 05 00 00 00 00", {{ftVar, 2, 4, 0, 16}, {ftVar, 8, 4, 4, 16}}, q);
    // The dword at offset 0 comes first, then 66 8F 05 pops the word at offset 4 (placeholder at
    // 6+3=9), then lea esp,[esp+2] drops the padding word.
    expect("pop", {V(six, 6)}, "8F 05 00 00 00 00 66 8F 05 00 00 00 00 8D 64 24 02",
           {{ftVar, 2, 4, 0, 16}, {ftVar, 9, 4, 4, 16}}, six);
    // eax is saved, the byte is read from esp+4 and stored with A2 (placeholder at 6), eax is
    // popped, and lea drops the 4-byte slot.
    expect("pop", {V(one, 1)}, "50 8A 44 24 04 A2 00 00 00 00 58 8D 64 24 04", {{ftVar, 6, 4, 0, 16}}, one);
    // ax from esp+4 goes to offset 0 (placeholder at 1+5+2=8) and al from esp+6 goes to offset 2
    // (placeholder at 12+4+1=17), then the slot is dropped as for one byte.
    expect("pop", {V(three, 3)}, "50 66 8B 44 24 04 66 A3 00 00 00 00 8A 44 24 06 A2 00 00 00 00 58 8D 64 24 04",
           {{ftVar, 8, 4, 0, 16}, {ftVar, 17, 4, 2, 16}}, three);
}

TEST_F(EncoderSymbols, MovesWithVariables) {
    PVar d = addVar("d", 4);
    PVar w = addVar("w", 2);
    PVar b = addVar("b", 1);
    PVar q = addVar("q", 8);
    // These are the placeholder positions for the common forms: 2 after a two-byte opcode, 1 after
    // a short A1/A2/A3 form, 3 when a 66 prefix comes first.
    const Fx at2{ftVar, 2, 4, 0, 16}, at1{ftVar, 1, 4, 0, 16}, at3{ftVar, 3, 4, 0, 16};
    expect("mov", {V(d, 4), I(7)}, "C7 05 00 00 00 00 07 00 00 00", {at2}, d);
    expect("mov", {V(w, 2), I(7)}, "66 C7 05 00 00 00 00 07 00", {at3}, w);
    expect("mov", {V(b, 1), I(7)}, "C6 05 00 00 00 00 07", {at2}, b);
    // A qword takes two dword moves, low then high. The second placeholder is at 10+2=12 with
    // offset 4.
    expect("mov", {V(q, 8), I(-1)}, "C7 05 00 00 00 00 FF FF FF FF C7 05 00 00 00 00 FF FF FF FF",
           {{ftVar, 2, 4, 0, 16}, {ftVar, 12, 4, 4, 16}}, q);
    expect("mov", {V(addVar("odd", 3), 3), I(7)}, "error 1015", {});
    // Both the variable (at 2) and the label address (at 6, ftLabelAbs) get placeholders, so no
    // single target is passed.
    expect("mov", {V(d, 4), label(2, otLabelRef)}, "C7 05 00 00 00 00 00 00 00 00",
           {{ftVar, 2, 4, 0, 16}, {ftLabelAbs, 6, 4, 0, 16}});
    expect("mov", {V(w, 2), label(2, otLabelRef)}, "error 1001", {});
    // EAX and AL take the short A3/A2 forms with the placeholder at 1. Other registers take 89/88
    // with ModRM and the placeholder at 2.
    expect("mov", {V(d, 4), R(REG_EAX)}, "A3 00 00 00 00", {at1}, d);
    expect("mov", {V(d, 4, 12), R(REG_ECX)}, "89 0D 00 00 00 00", {{ftVar, 2, 4, 12, 16}}, d);
    expect("mov", {V(w, 2), R(REG_BX)}, "66 89 1D 00 00 00 00", {at3}, w);
    // A global meets a register of its own size only, as a local does: no
    // part of a wider register is stored, nor part of a wider global read.
    expect("mov", {V(b, 1), R(REG_AL)}, "A2 00 00 00 00", {at1}, b);
    expect("mov", {V(b, 1), R(REG_BL)}, "88 1D 00 00 00 00", {at2}, b);
    expect("mov", {V(b, 1), R(REG_EAX)}, "error 1001", {});
    expect("mov", {V(b, 1), R(REG_EBX)}, "error 1001", {});
    expect("mov", {V(w, 2), R(REG_ESI)}, "error 1001", {});
    expect("mov", {V(b, 1), R(REG_ESI)}, "error 1001", {});
    expect("mov", {V(d, 4), R(REG_BL)}, "error 1001", {});
    expect("mov", {R(REG_EAX), V(d, 4)}, "A1 00 00 00 00", {at1}, d);
    expect("mov", {R(REG_DX), V(w, 2)}, "66 8B 15 00 00 00 00", {at3}, w);
    expect("mov", {R(REG_CL), V(d, 4)}, "error 1001", {});
    expect("mov", {R(REG_AX), V(d, 4)}, "error 1001", {});
    expect("mov", {R(REG_EAX), V(q, 8)}, "error 1001", {});
    expect("mov", {R(REG_EAX), V(b, 1)}, "error 1001", {});
    // There is no memory-to-memory mov, so push [esi+4] (FF 76 04) is followed by pop into the
    // variable (placeholder at 3+2=5). Memory of size 0 or 4 is accepted; size 2 is refused.
    expect("mov", {V(d, 4), M(0, 4, 0, {REG_ESI})}, "FF 76 04 8F 05 00 00 00 00", {{ftVar, 5, 4, 0, 16}}, d);
    expect("mov", {V(d, 4), M(2, 4, 0, {REG_ESI})}, "error 1001", {});
    expect("mov", {V(d, 4), V(d, 4)}, "error 1004", {});
    // Memory from a variable goes through the stack too, in the variable's size.
    expect("mov", {M(4, 0, 0, {REG_EBX}), V(d, 4)}, "FF 35 00 00 00 00 8F 03", {at2}, d);
    expect("mov", {M(0, -4, 0, {REG_EBP}), V(d, 4)}, "FF 35 00 00 00 00 8F 45 FC", {at2}, d);
    expect("mov", {M(4, 0, 0, {REG_ESP}), V(d, 4)}, "FF 35 00 00 00 00 8F 04 24", {at2}, d);
    expect("mov", {M(2, 0, 0, {REG_EBX}), V(d, 4)}, "error 1001", {});
}

TEST_F(EncoderSymbols, ArithmeticOnVariables) {
    PVar d = addVar("d", 4);
    PVar w = addVar("w", 2);
    PVar b = addVar("b", 1);
    const Fx at2{ftVar, 2, 4, 0, 16}, at3{ftVar, 3, 4, 0, 16};
    // 5 fits in a signed byte and takes the 83 form. 0x1000 needs 81 with a full immediate, 00 10
    // 00 00, or 00 10 after a 66 prefix for a word.
    expect("add", {V(d, 4), I(5)}, "83 05 00 00 00 00 05", {at2}, d);
    expect("add", {V(d, 4), I(0x1000)}, "81 05 00 00 00 00 00 10 00 00", {at2}, d);
    expect("sub", {V(w, 2), I(5)}, "66 83 2D 00 00 00 00 05", {at3}, w);
    expect("cmp", {V(w, 2), I(0x1000)}, "66 81 3D 00 00 00 00 00 10", {at3}, w);
    expect("and", {V(b, 1), I(0xF0)}, "80 25 00 00 00 00 F0", {at2}, b);
    expect("add", {V(d, 4, 8), I(1)}, "83 05 00 00 00 00 01", {{ftVar, 2, 4, 8, 16}}, d);
    // A qword variable: both dwords, the high one with the carry or borrow.
    PVar q = addVar("q", 8);
    // add to the low dword, then 83 15 adds the carry into the high dword with a zero byte. Its
    // placeholder is at 10+2=12, offset 4.
    expect("add", {V(q, 8), I(0x1000)}, "81 05 00 00 00 00 00 10 00 00 83 15 00 00 00 00 00",
           {at2, {ftVar, 12, 4, 4, 16}}, q);
    // -1 fits in a byte, so sub and sbb both use 83 with FF. The second placeholder is at 7+2=9.
    expect("sub", {V(q, 8), I(-1)}, "83 2D 00 00 00 00 FF 83 1D 00 00 00 00 FF", {at2, {ftVar, 9, 4, 4, 16}}, q);
    expect("cmp", {V(q, 8), I(1)}, "error 1015", {});
    // A variable without size gives the immediate no width.
    expect("add", {V(addVar("none", 0), 0), I(0x1000)}, "error 1001", {});
    // A global meets a register only in mov; arithmetic takes it with a number.
    expect("add", {V(d, 4), R(REG_EAX)}, "error 1017", {});
    expect("add", {R(REG_EAX), V(d, 4)}, "error 1017", {});
    expect("add", {V(d, 4), M(4, 0, 0, {REG_EBX})}, "error 1018", {});
}

TEST_F(EncoderSymbols, FloatVariables) {
    PVar dbl = addVar("dbl", 8);
    PVar sgl = addVar("sgl", 4);
    // V's size is 4 in every row, yet dbl loads with DD and sgl stores with D9. The width follows
    // the variable's declared size.
    expect("fld", {V(dbl, 4, 0, otVarRef)}, "DD 05 00 00 00 00", {{ftVar, 2, 4, 0, 16}}, dbl);
    expect("fstp", {V(sgl, 4, 0, otVarRef)}, "D9 1D 00 00 00 00", {{ftVar, 2, 4, 0, 16}}, sgl);
    expect("fild", {V(dbl, 4, 0, otVarRef)}, "DF 2D 00 00 00 00", {{ftVar, 2, 4, 0, 16}}, dbl);
    expect("fld", {V(sgl, 4)}, "error 1019", {});  // by its address only
}

TEST_F(EncoderSymbols, PositionsCountFromTheBufferAndTheFunction) {
    PVar d = addVar("d", 4);
    // Three bytes already sit in the function before anything is assembled into the buffer.
    appendCode(fn, "\x90\x90\x90", 3);
    ASSERT_EQ(assemble(TTavAssembler::opcodeLookup("nop")), 0u);
    TOperand v = V(d, 4), e = R(REG_EAX);
    ASSERT_EQ(assemble(TTavAssembler::opcodeLookup("mov"), &v, &e), 0u);
    // popCode returns only what was assembled here, not the three bytes appended earlier.
    EXPECT_EQ(hex(asmb->popCode()), "90 A3 00 00 00 00");
    ASSERT_EQ(fixupCount(), 1u);
    // position counts from the start of the function: 3 earlier bytes, plus the nop and the A3
    // opcode in the buffer, gives 5.
    EXPECT_EQ(fixup(0)->position, 3u + 2u);
}

TEST_F(EncoderSymbols, SixteenBitVariables) {
    setBits(16);
    PVar w = addVar("w", 2);
    PVar b = addVar("b", 1);
    PConst c = new TConst{};
    TOperand k;
    k.setPointer(otConst, fn, c);
    // In 16-bit code placeholders shrink to 2 bytes. AX keeps the short A1 form; other registers
    // use ModRM 06 with a bare disp16.
    expect("mov", {R(REG_AX), V(w, 2)}, "A1 00 00", {{ftVar, 1, 2, 0, 16}}, w);
    expect("mov", {R(REG_BX), V(w, 2)}, "8B 1E 00 00", {{ftVar, 2, 2, 0, 16}}, w);
    expect("mov", {V(b, 1), R(REG_DL)}, "88 16 00 00", {{ftVar, 2, 2, 0, 16}}, b);
    expect("mov", {V(w, 2), I(5)}, "C7 06 00 00 05 00", {{ftVar, 2, 2, 0, 16}}, w);
    expect("add", {V(w, 2), I(5)}, "83 06 00 00 05", {{ftVar, 2, 2, 0, 16}}, w);
    expect("push", {V(w, 2)}, "FF 36 00 00", {{ftVar, 2, 2, 0, 16}}, w);
    expect("pop", {V(w, 2)}, "8F 06 00 00", {{ftVar, 2, 2, 0, 16}}, w);
    PVar q = addVar("q", 8);
    // Each dword half needs a 66 prefix. The placeholders are at 3 and at 9+3=12, with offset 4 on
    // the high half.
    expect("mov", {V(q, 8), I(7)}, "66 C7 06 00 00 07 00 00 00 66 C7 06 00 00 00 00 00 00",
           {{ftVar, 3, 2, 0, 16}, {ftVar, 12, 2, 4, 16}}, q);
    expect("mov", {R(REG_SI), k}, "BE 00 00", {{ftConst, 1, 2, 0, 16}}, c);
    expect("mov", {R(REG_SI), V(w, 2, 0, otVarRef)}, "BE 00 00", {{ftVar, 1, 2, 0, 16}}, w);
    expect("push", {k}, "68 00 00", {{ftConst, 1, 2, 0, 16}}, c);
    expect("call", {label(1)}, "E8 00 00", {{ftLabel, 1, 2, 0, 16}});
    delete c;
}

/*
 * Exercises TCurrentToken as a value the reader fills in: a default token, the static keyword and
 * name lookups, the setters that set a kind together with its text, value and size fields, the
 * message text built from those fields, and copying with setCurToken. The keyword tests check
 * findKeyword and Key2String against each other and against a table written out here, so a change
 * to the word list or to the numbering fails here. The float test pins how setFloat turns any long
 * double into an int64, including values that have no integer form.
 */
#include "reader/cur_token.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

// A default token reads as end of input, with the first register and segment, no keyword, no ident
// kind and no operand record. getTokenStr then gives only the kind name, because there is no text
// to append.
TEST(CurToken, FreshTokenIsEof) {
    TCurrentToken t;
    EXPECT_EQ(t.F_Type, ttEOF);
    EXPECT_EQ(t.F_Register, REG_EAX);
    EXPECT_EQ(t.F_Segment, SEG_CS);
    EXPECT_EQ(t.F_Keyword, keyNone);
    EXPECT_EQ(t.F_IdentType, itNone);
    EXPECT_EQ(t.F_Operand, nullptr);
    EXPECT_EQ(t.getTokenStr(), "EOF");
}

TEST(CurToken, EveryKeywordInAnyLetterCase) {
    // Walks every value from keyProgram up to key__TOTAL, not including it. Each value must spell
    // to a non-empty word, and findKeyword must map that word back to the same value in lower
    // case, in upper case and with even positions raised, so "while" is also tried as "WHILE" and
    // "WhIlE".
    for (int k = keyProgram; k < key__TOTAL; ++k) {
        const std::string word = TCurrentToken::Key2String(static_cast<TKeyword>(k));
        ASSERT_FALSE(word.empty()) << k;
        std::string upper = word, mixed = word;
        for (size_t i = 0; i < word.size(); ++i) {
            upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[i])));
            if (i % 2 == 0) mixed[i] = upper[i];
        }
        for (const std::string& w : {word, upper, mixed}) EXPECT_EQ(TCurrentToken::findKeyword(w), k) << w;
    }
    // Both ends outside the keyword range spell as empty text.
    EXPECT_EQ(TCurrentToken::Key2String(keyNone), "");
    EXPECT_EQ(TCurrentToken::Key2String(key__TOTAL), "");
    // Lookup matches whole words only: added or dropped letters, the empty string, a trailing
    // space and the bound's own name all give keyNone.
    for (const char* w : {"whiles", "", "x", "iff", "els", "key__total", "procedures", "issignedtypes", "if "})
        EXPECT_EQ(TCurrentToken::findKeyword(w), keyNone) << w;
}

// Fixes the values of a few keywords so that inserting or reordering entries shows up; key__TOTAL
// is one past keyExitIf at 32.
TEST(CurToken, KeywordNumbering) {
    EXPECT_EQ(TCurrentToken::findKeyword("program"), 1);
    EXPECT_EQ(TCurrentToken::findKeyword("tokentype"), 19);
    EXPECT_EQ(TCurrentToken::findKeyword("ORD"), 24);
    EXPECT_EQ(TCurrentToken::findKeyword("ExitIf"), 32);
    EXPECT_EQ(key__TOTAL, 33);
}

// Every keyword with its fixed value and spelling, written out apart from
// the list they are built from: word -> keyword -> name -> word, for each.
TEST(CurToken, EveryKeywordKeepsItsValueAndSpelling) {
    const struct {
        TKeyword key;
        int value;
        const char* word;
    } cases[] = {
        {keyProgram, 1, "program"},
        {keyConst, 2, "const"},
        {keyImports, 3, "imports"},
        {keyProcedure, 4, "procedure"},
        {keyFunction, 5, "function"},
        {keyStdcall, 6, "stdcall"},
        {keyIf, 7, "if"},
        {keyElseif, 8, "elseif"},
        {keyElse, 9, "else"},
        {keyRepeat, 10, "repeat"},
        {keyUntil, 11, "until"},
        {keyWhile, 12, "while"},
        {keyContinue, 13, "continue"},
        {keyBreak, 14, "break"},
        {keyBlock, 15, "block"},
        {keyReturn, 16, "return"},
        {keyUses, 17, "uses"},
        {keyInline, 18, "inline"},
        {keyTokenType, 19, "tokentype"},
        {keyType, 20, "type"},
        {keyAs, 21, "as"},
        {keyEnum, 22, "enum"},
        {keyUnion, 23, "union"},
        {keyOrd, 24, "ord"},
        {keyExports, 25, "exports"},
        {keyEntry, 26, "entry"},
        {keySizeOf, 27, "sizeof"},
        {keyTokenText, 28, "tokentext"},
        {keyCastType, 29, "casttype"},
        {keyIsPtrType, 30, "isptrtype"},
        {keyIsSignedType, 31, "issignedtype"},
        {keyExitIf, 32, "exitif"},
    };
    // The table lists every keyword except keyNone, so 32 rows plus one must equal key__TOTAL, and
    // a keyword added without a row fails here first.
    ASSERT_EQ(std::size(cases) + 1, size_t(key__TOTAL));
    for (const auto& c : cases) {
        // Each row gets four checks: the enum value, word to keyword, keyword back to word, and
        // the full round trip starting from the enum.
        EXPECT_EQ(int(c.key), c.value) << c.word;
        const TKeyword k = TCurrentToken::findKeyword(c.word);
        EXPECT_EQ(k, c.key) << c.word;
        EXPECT_EQ(TCurrentToken::Key2String(k), c.word) << c.value;
        EXPECT_EQ(TCurrentToken::findKeyword(TCurrentToken::Key2String(c.key)), c.key) << c.word;
    }
}

// Token2String names a token by its kind, and for ttIdent by the ident kind as well. The "This"
// variants share the plain function and procedure names, the two var pointer kinds share one name,
// and ttNone or an ident kind with no name gives a "<ERR n>" text.
TEST(CurToken, KindNamesForMessages) {
    const struct {
        TTavToken id;
        TIdentType vt;
        const char* name;
    } cases[] = {
        {ttNone, itNone, "<ERR 1000>"},
        {ttEOF, itNone, "EOF"},
        {ttSymbol, itNone, "symbol"},
        {ttNumber, itNone, "number"},
        {ttFloat, itNone, "float"},
        {ttSegment, itNone, "segment"},
        {ttRegister, itNone, "register"},
        {ttSTreg, itNone, "x87 register"},
        {ttXMMreg, itNone, "XMM register"},
        {ttBaseExp, itNone, "expression"},
        {ttAnsiString, itNone, "ansi string"},
        {ttWideString, itNone, "wide string"},
        {ttIdent, itNone, "ident"},
        {ttIdent, itReservedKeyword, "reserved keyword"},
        {ttIdent, itConst, "const"},
        {ttIdent, itType, "data type"},
        {ttIdent, itGlobalVar, "global variable"},
        {ttIdent, itLocalVar, "local variable/parameter"},
        {ttIdent, itFunc, "function"},
        {ttIdent, itFuncThis, "function"},
        {ttIdent, itProc, "procedure"},
        {ttIdent, itProcThis, "procedure"},
        {ttIdent, itLabel, "label"},
        {ttIdent, itDefine, "definition"},
        {ttIdent, itMacro, "macro"},
        {ttIdent, itGlobalVarPtr, "var pointer"},
        {ttIdent, itLocalVarPtr, "var pointer"},
        {ttIdent, itMacroParam, "<ERR 2000>"},
        {ttIdent, itBaseExpPtr, "<ERR 2000>"},
    };
    // Unary plus prints the ident kind as a number when a check fails.
    for (const auto& c : cases) EXPECT_EQ(TCurrentToken::Token2String(c.id, c.vt), c.name) << c.id << "/" << +c.vt;
}

// getTokenStr joins the kind name and the text with a space; ansi strings are wrapped in single
// quotes and wide strings in double quotes.
TEST(CurToken, TokenTextsInMessages) {
    TCurrentToken t;
    t.setText("abc", ttAnsiString);
    EXPECT_EQ(t.getTokenStr(), "ansi string 'abc'");
    t.setText("abc", ttWideString);
    EXPECT_EQ(t.getTokenStr(), "wide string \"abc\"");
    t.setRegister(REG_EAX, "eax");
    EXPECT_EQ(t.getTokenStr(), "register eax");
    t.setSymbol(';');
    EXPECT_EQ(t.getTokenStr(), "symbol ;");
    t.setInteger(4, "12", 12);
    EXPECT_EQ(t.getTokenStr(), "number 12");
    // setNull clears the token, so the ident kind and text set by hand are its only state, which
    // gives "label start".
    t.setNull();
    t.F_Type = ttIdent;
    t.F_IdentType = itLabel;
    t.F_String = "start";
    EXPECT_EQ(t.getTokenStr(), "label start");
}

TEST(CurToken, Setters) {
    TCurrentToken t;
    // Even an empty ansi string counts as one byte, or 8 bits.
    t.setText("", ttAnsiString);
    EXPECT_EQ(t.F_ByteCount, 1);
    EXPECT_EQ(t.F_BitCount, 8);

    // The first argument is the byte count, so 4 gives 32 bits; the value is also kept as a long
    // double.
    t.setInteger(4, "-3", -3);
    EXPECT_EQ(t.F_Type, ttNumber);
    EXPECT_EQ(t.F_Extended, -3.0L);
    EXPECT_EQ(t.F_BitCount, 32);

    // The width comes from the register itself (AX is 2 bytes), and the register number goes to
    // F_Integer.
    t.setRegister(REG_AX, "AX");
    EXPECT_EQ(t.F_Type, ttRegister);
    EXPECT_EQ(t.F_ByteCount, 2);
    EXPECT_EQ(t.F_Integer, REG_AX);

    // The segment number goes to F_Integer (SEG_FS is 4), and a segment gets no byte count.
    t.setSegment(SEG_FS, "fs");
    EXPECT_EQ(t.F_Segment, SEG_FS);
    EXPECT_EQ(t.F_Integer, 4);
    EXPECT_EQ(t.F_ByteCount, 0);

    t.setType(ttSTreg, 0, "st3", 3);
    EXPECT_EQ(t.F_Type, ttSTreg);
    EXPECT_EQ(t.F_Integer, 3);
}

// Out-of-range floats give the x87 integer indefinite instead of undefined behaviour.
TEST(CurToken, FloatTruncation) {
    // setFloat truncates toward zero, so -2.7 gives -2, and it keeps 2^63 - 1024 exact. Values
    // outside the int64 range, both infinities and NaN give INT64_MIN. -2^63 also gives INT64_MIN,
    // which is its true value.
    const long double inf = std::numeric_limits<long double>::infinity();
    const struct {
        long double v;
        int64_t i;
    } cases[] = {
        {-2.7L, -2},
        {2.7L, 2},
        {9223372036854775807.0L, INT64_MAX},  // exact in 64 mantissa bits
        {9223372036854775808.0L, INT64_MIN},
        {9223372036854774784.0L, 9223372036854774784LL},
        {-9223372036854775808.0L, INT64_MIN},
        {1e30L, INT64_MIN},
        {-1e30L, INT64_MIN},
        {inf, INT64_MIN},
        {-inf, INT64_MIN},
        {std::numeric_limits<long double>::quiet_NaN(), INT64_MIN},
    };
    TCurrentToken t;
    for (const auto& c : cases) {
        EXPECT_EQ(t.setFloat("f", c.v), ttFloat);
        EXPECT_EQ(t.F_Integer, c.i) << static_cast<double>(c.v);
        // A float token takes 10 bytes, or 80 bits, whatever its value.
        EXPECT_EQ(t.F_ByteCount, 10);
        EXPECT_EQ(t.F_BitCount, 80);
    }
}

// The arguments read here as a number shown in parentheses, then the register count, base, index,
// displacement and scale. With two registers the text is "(0) [eax+ebx*4+8]".
TEST(CurToken, BaseExpressionText) {
    TCurrentToken t;
    t.setBaseExp(0, 2, REG_EAX, REG_EBX, 8, 4);
    EXPECT_EQ(t.F_String, "(0) [eax+ebx*4+8]");
    // With one register only the base is written; the displacement -4 is left out of the text but
    // still stored.
    t.setBaseExp(0, 1, REG_EAX, REG_EAX, -4, 0);
    EXPECT_EQ(t.F_String, "(0) [eax]");
    EXPECT_EQ(t.F_Extra.Displacement, -4);
    t.setBaseExp(4, 1, REG_EBP, REG_EAX, 0, 0);
    EXPECT_EQ(t.F_String, "(4) [ebp]");
    EXPECT_EQ(t.F_BitCount, 32);
}

// setSymbol sets Scale and Displacement back to 0 but leaves Register_2 as the base expression set
// it.
TEST(CurToken, ResetKeepsTheSecondRegister) {
    TCurrentToken t;
    t.setBaseExp(0, 2, REG_EAX, REG_ESI, 4, 2);
    t.setSymbol('x');
    EXPECT_EQ(t.F_Extra.Register_2, REG_ESI);
    EXPECT_EQ(t.F_Extra.Scale, 0);
    EXPECT_EQ(t.F_Extra.Displacement, 0);
}

// setCurToken copies the text, the extra fields and the def name, and gives the copy its own
// operand record with the same contents rather than sharing the pointer.
TEST(CurToken, CopyDuplicatesTheOperandRecord) {
    TCurrentToken a, b;
    a.setBaseExp(2, 2, REG_EBX, REG_ECX, 16, 8);
    a.F_DefName = "$p";
    a.newOperand()->setRegister(REG_ECX);
    b.setCurToken(a);
    EXPECT_EQ(b.F_String, a.F_String);
    EXPECT_EQ(b.F_Extra.Register_2, REG_ECX);
    EXPECT_EQ(b.F_Extra.Scale, 8);
    EXPECT_EQ(b.F_DefName, "$p");
    ASSERT_NE(b.F_Operand, nullptr);
    EXPECT_NE(b.F_Operand, a.F_Operand);
    EXPECT_EQ(b.F_Operand->reg_base, REG_ECX);
    // copying a token without an operand drops the one held
    TCurrentToken c;
    b.setCurToken(c);
    EXPECT_EQ(b.F_Operand, nullptr);
    // The test asks only that copying a token onto itself completes.
    b.setCurToken(b);
}

// mo2str gives signed and unsigned variants the same text and writes both lower-or-equal forms as
// "=<". moNone, moATrue, moAFalse and the raw value 28 all give empty text.
TEST(CurToken, OperatorTexts) {
    const struct {
        TMathOp mo;
        const char* text;
    } cases[] = {
        {moNone, ""},
        {moATrue, ""},
        {moAFalse, ""},
        {moAssign, "="},
        {moIsEqual, "=="},
        {moNotEqual, "!="},
        {moAdd, "+"},
        {moSub, "-"},
        {moMulU, "*"},
        {moMulS, "*"},
        {moDivU, "/"},
        {moDivS, "/"},
        {moAddBy, "+="},
        {moSubBy, "-="},
        {moMulByU, "*="},
        {moMulByS, "*="},
        {moInc, "++"},
        {moDec, "--"},
        {moLowerS, "<"},
        {moHigherS, ">"},
        {moLowerSEqual, "=<"},
        {moHigherSEqual, ">="},
        {moLowerU, "<"},
        {moHigherU, ">"},
        {moLowerUEqual, "=<"},
        {moHigherUEqual, ">="},
        {moShiftLeft, "<<"},
        {moShiftRight, ">>"},
        {static_cast<TMathOp>(28), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(mo2str(c.mo), c.text) << +c.mo;
}

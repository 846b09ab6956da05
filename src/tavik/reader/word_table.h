#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "common.h"
#include "reader/cur_token.h"
#include "encoder/instructions.h"
#include "encoder/operand.h"

// The reserved words of every kind in one table, built once: keywords (the
// reader's list), general and segment registers (the operand model's names),
// mnemonics (the instruction table). Words match without regard to ASCII case
// and are looked up straight from a slice of the source.
struct TWord {
    TKeyword keyword = keyNone;
    TRegisterClass regClass = rcNone;  // a general register: how it reads in the bit mode
    TRegister reg = REG_NONE;
    TSegment segment = SEG_NONE;
    PInstruction mnemonic = nullptr;
    // Set once an identifier of this name has been declared (cleared only by
    // forgetDeclared): until then the identifier table cannot hold the word.
    mutable bool declared = false;
};

namespace words {

// The entry of a word; nullptr when it is none of them. hadUpper (when
// given) tells whether the word held capitals.
const TWord* find(std::string_view word, bool* hadUpper = nullptr);
// The same for the n bytes at p, letters, digits and "_" only, when
// sixteen bytes from p can be read.
const TWord* findPadded(const char* p, size_t n);
// The entry of a word of letters, digits and "_" held in a string (whose
// storage holds sixteen bytes at least when it is short).
inline const TWord* findIn(const std::string& s) {
    return s.size() <= 15 && s.capacity() >= 15 ? findPadded(s.data(), s.size()) : find(s);
}
// The entry of a word of letters, digits and "_" lying at from in a text of length len.
inline const TWord* findInText(const char* text, uint32_t len, uint32_t from, uint32_t n) {
    return uint64_t(from) + 16 <= len ? findPadded(text + from, n) : find(std::string_view(text + from, n));
}

// Notes that an identifier named like a reserved word (if it is one) was declared.
void noteDeclared(std::string_view name);
// Clears every such note, as before the first compilation of the process.
void forgetDeclared();

// The register a word stands for in the current bit mode; REG_NONE if none.
inline TRegister registerOf(const TWord* w) {
    return w ? registerIn(w->regClass, w->reg, CompileFlags.cpu_bits) : REG_NONE;
}

}  // namespace words

// Data declarations: type aliases, variables, block types, constants and
// enumerations. They emit no code; they fill the identifier table, the
// constant pool and the type and variable manager, and locals reserve room
// in the current function's frame.
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ascii.h"
#include "reader/afile.h"
#include "classes/const_manager.h"
#include "classes/ident_manager.h"
#include "classes/shared_records.h"
#include "classes/var_manager.h"
#include "common.h"
#include "compiler.h"
#include "exceptions.h"
#include "global.h"
#include "handlers/handlers.h"
#include "log.h"

namespace {

// No variable, frame or block may exceed this many bytes: displacements and
// image offsets are signed 32-bit.
constexpr uint64_t kMaxDataBytes = 0x7FFFFFFF;

// An initial value is held whole while compiling and written whole into the
// image: no initialised variable takes more than 256 MiB.
constexpr uint32_t kMaxInitialBytes = uint32_t(1) << 28;

bool isSymbol(const char* s) { return tok()->F_Type == ttSymbol && tok()->F_String == s; }

// The current token names a type (a keyword never does).
PVarType currentType() {
    TCurrentToken* t = tok();
    if (t->F_Type != ttIdent || t->F_Keyword != keyNone || t->F_IdentType != itType) return nullptr;
    return static_cast<PVarType>(t->F_Pointer);
}

// Takes a peeked character.
void takePeek() { src()->commitPeekPosition(); }

// Reads the token that stands where a character was expected and reports it.
[[noreturn]] void unexpectedNext(const char* code) {
    src()->moveNextToken();
    Log->FatalUnexpectedToken(code);
}

// The name of a variable being declared: a "[" after it starts its count.
TTavToken readName() {
    struct NameOnly {
        NameOnly() { Compiler->F_NameOnly = true; }
        ~NameOnly() { Compiler->F_NameOnly = false; }
    } scope;
    return Compiler->ExpectToken({ttIdent});
}

// "[n]" dimensions after a name; the element count. A "[]" ends the list when
// emptyEnds, else it is refused like any missing number.
uint32_t readDimensions(bool emptyEnds, const char* noNumber, const char* noClose, const char* tooLarge,
                        bool* open = nullptr) {
    uint64_t m = 1;
    while (src()->peekNextRealChar(true) == '[') {
        takePeek();
        if (emptyEnds && src()->peekNextRealChar(true) == ']') {
            takePeek();
            if (open) *open = true;
            break;
        }
        if (Compiler->ExpectToken({ttNumber}) == ttNone) Log->FatalUnexpectedToken(noNumber);
        const int64_t n = tok()->F_Integer;
        // A count must not wrap: a[65536][65536] is no array of 0 elements.
        if (n < 0 || uint64_t(n) > 0xFFFFFFFFull || (n != 0 && m > 0xFFFFFFFFull / uint64_t(n)))
            Log->FatalError(std::string("[") + tooLarge + "] Array size out of range", true);
        m *= uint64_t(n);
        if (!Compiler->ExpectSymbol("]")) Log->FatalUnexpectedToken(noClose);
    }
    return static_cast<uint32_t>(m);
}

// Bytes of count elements of t, refused beyond the data limit.
uint32_t dataBytes(const TVarType* t, uint32_t count, const char* tooLarge) {
    const uint64_t bytes = uint64_t(t ? t->size : 0) * count;
    if (bytes > kMaxDataBytes) Log->FatalError(std::string("[") + tooLarge + "] Array size out of range", true);
    return static_cast<uint32_t>(bytes);
}

// The binary form of a value in a float type of size bytes.
std::string floatBytes(long double v, uint32_t size) {
    std::string out;
    if (size == 4) {
        // Beyond the largest single (and its rounding margin) the value is infinite.
        const long double limit = static_cast<long double>(FLT_MAX) + std::ldexp(1.0L, 103);
        float f = std::isfinite(v) && std::fabs(v) >= limit ? (v < 0 ? -INFINITY : INFINITY) : static_cast<float>(v);
        out.assign(reinterpret_cast<const char*>(&f), 4);
    } else if (size == 8) {
        const long double limit = static_cast<long double>(DBL_MAX) + std::ldexp(1.0L, 970);
        double d = std::isfinite(v) && std::fabs(v) >= limit ? (v < 0 ? -HUGE_VAL : HUGE_VAL) : static_cast<double>(v);
        out.assign(reinterpret_cast<const char*>(&d), 8);
    } else {
        const TAVEXT e = toTavExt(v);
        out.assign(reinterpret_cast<const char*>(e.bytes), sizeof e.bytes);
    }
    return out;
}

// UTF-8 text as UTF-16 code units, little-endian; a malformed byte becomes U+FFFD.
std::string utf16Bytes(const std::string& s) {
    std::string out;
    auto unit = [&out](uint32_t u) {
        out.push_back(static_cast<char>(u & 0xFF));
        out.push_back(static_cast<char>(u >> 8));
    };
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        uint32_t cp = 0xFFFD;
        size_t len = 1;
        if (c < 0x80) {
            cp = c;
        } else {
            const size_t need = c >= 0xF0 && c < 0xF5 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
            bool ok = need != 0 && i + need <= s.size();
            uint32_t v = need == 4 ? c & 0x07 : need == 3 ? c & 0x0F : c & 0x1F;
            for (size_t k = 1; ok && k < need; ++k) {
                const auto d = static_cast<unsigned char>(s[i + k]);
                ok = (d & 0xC0) == 0x80;
                v = (v << 6) | (d & 0x3F);
            }
            const uint32_t least = need == 4 ? 0x10000 : need == 3 ? 0x800 : 0x80;
            if (ok && v >= least && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF)) {
                cp = v;
                len = need;
            }
        }
        if (cp >= 0x10000) {
            unit(0xD800 + ((cp - 0x10000) >> 10));
            unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            unit(cp);
        }
        i += len;
    }
    return out;
}

bool isText(const TCurrentToken* t) { return t->F_Type == ttAnsiString || t->F_Type == ttWideString; }

// The bytes of the current text token for elements of type tp, with its
// zero: UTF-16 for a wide text and for 2-byte elements, else the bytes.
std::string textBytes(const TVarType* tp) {
    const TCurrentToken* t = tok();
    const bool wide = t->F_Type == ttWideString || (tp && tp->size == 2 && tp->vt != dtFloat);
    std::string bytes = wide ? utf16Bytes(t->F_String) : t->F_String;
    bytes.append(wide ? 2 : 1, '\0');
    return bytes;
}

std::string quoted(const TCurrentToken* t) {
    const char q = t->F_Type == ttWideString ? '"' : '\'';
    return q + t->F_String + q;
}

// A value that does not fit n bytes, by the rule for immediates: signed
// or unsigned, -128..255 for a byte. what() names the room.
template <class What>
void checkFits(int64_t value, uint32_t n, const What& what) {
    if (n == 0 || n >= 8) return;
    const int64_t lo = -(int64_t(1) << (8 * n - 1));
    const int64_t hi = (int64_t(1) << (8 * n)) - 1;
    if (value >= lo && value <= hi) return;
    Log->FatalError("[5325] " + rangeText(value, lo, hi) + " for " + what(), true);
}

// Stores the current token (number, float or text) as a value of type tp
// into n bytes of v's content from offset on; what the value does not cover
// stays as it is. A number must fit tp, a text (its zero byte may be left
// out) the n bytes. what() names the room, for a refusal only.
template <class What>
void storeValue(PVar v, const TVarType* tp, uint32_t offset, uint32_t n, const What& what) {
    const TCurrentToken* t = tok();
    std::string bytes;
    if (isText(t)) {
        bytes = textBytes(tp);
        const bool wide = t->F_Type == ttWideString || (tp && tp->size == 2 && tp->vt != dtFloat);
        const size_t need = bytes.size() - (wide ? 2 : 1);
        if (need > n)
            Log->FatalError("[5326] Text " + quoted(t) + " takes " + std::to_string(need) + " bytes" +
                                (wide ? " as UTF-16" : "") + ", more than the " + std::to_string(n) + " of " + what(),
                            true);
    } else if (tp && tp->vt == dtFloat) {
        bytes = floatBytes(t->F_Extended, tp->size);
    } else {
        // An integer takes a float only when nothing of it would be lost.
        if (t->F_Type == ttFloat && t->F_Extended != std::trunc(t->F_Extended))
            Log->FatalError(
                "[5328] Value " + t->F_String + " has a fraction, which the integer " + what() + " cannot hold", true);
        checkFits(t->F_Integer, tp ? tp->size : 0, what);
        const auto u = static_cast<uint64_t>(t->F_Integer);
        for (int b = 0; b < 8; ++b) bytes.push_back(static_cast<char>(u >> (8 * b)));
    }
    const uint32_t have = tavCount(v->content);
    if (offset >= have) return;
    uint64_t len = std::min<uint64_t>(bytes.size(), n);
    len = std::min<uint64_t>(len, have - offset);
    std::memcpy(v->content + offset, bytes.data(), static_cast<size_t>(len));
}

// Bytes of count elements of t as an initial value of the variable name,
// refused past the limit of initial values.
uint32_t initialBytes(const TVarType* t, uint32_t count, const std::string& name) {
    const uint32_t bytes = dataBytes(t, count, "5323");
    if (bytes > kMaxInitialBytes)
        Log->FatalError("[5329] Variable " + name + " would take " + std::to_string(bytes) +
                            " bytes of initial value, more than the " + std::to_string(kMaxInitialBytes) + " allowed",
                        true);
    return bytes;
}

// The members a list fills, in order, through one element of a block
// variable, those of nested blocks in their place. The nested blocks are
// an explicit stack, so a deep nesting of types costs no recursion; each
// one entered holds a member to fill.
class TMemberCursor {
public:
    // Starts over at the element at offset base.
    void start(const TVarType* block, uint32_t base) {
        F_Stack.clear();
        F_Stack.push_back({block, &VarMan->fillMembers(block), 0, base, nullptr, 0});
    }

    // The next member to fill and its offset in the variable; nil when the
    // element is full.
    const TVar* next(uint32_t& offset) {
        while (!F_Stack.empty()) {
            TLevel& l = F_Stack.back();
            if (l.at == l.members->size()) {
                // The next element of an array member, or back out.
                const TLevel done = l;
                F_Stack.pop_back();
                if (done.member && done.index + 1 < done.member->multiplier)
                    F_Stack.push_back(
                        {done.type, done.members, 0, done.base + done.type->size, done.member, done.index + 1});
                continue;
            }
            const TVar& m = l.type->fields[(*l.members)[l.at++]].variable;
            const uint32_t at = l.base + m.address;
            if (hasMembers(m.type_)) {
                F_Stack.push_back({m.type_, &VarMan->fillMembers(m.type_), 0, at, &m, 0});
                continue;
            }
            offset = at;
            return &m;
        }
        return nullptr;
    }

    // The path of member m (the last that next gave) below the element:
    // ".it.nm", with the index of each nested block of an array member.
    std::string path(const TVar* m) const {
        std::string out;
        for (size_t i = 1; i < F_Stack.size(); ++i) {
            out += "." + tavString(F_Stack[i].member->name);
            if (F_Stack[i].member->multiplier > 1) out += "[" + std::to_string(F_Stack[i].index) + "]";
        }
        return out + "." + tavString(m->name);
    }

private:
    struct TLevel {
        const TVarType* type;
        const std::vector<uint32_t>* members;  // the fill order of type
        size_t at;                             // the next of them
        uint32_t base;                         // offset of this block in the variable
        const TVar* member;                    // the member it is, nil for the element
        uint32_t index;                        // its element in that member
    };
    std::vector<TLevel> F_Stack;
};

// "[a, b, ...]" for a block variable (m elements, or as many as the list
// fills when open): the values fill the members in order, each checked
// against its member; a text fills what is left of an array member. (A
// single value fills the block's bytes, as for any other type.) Time and
// memory go with the values and the variable's size.
void readBlockList(PVar v, uint32_t m, bool open) {
    const TVarType* tp = v->type_;
    const std::string name = tavString(v->name);
    const bool fills = !VarMan->fillMembers(tp).empty();
    TMemberCursor cursor;
    uint32_t elements = open ? 1 : m;
    uint32_t e = 0;              // the element being filled
    bool started = false;        // e is begun
    const TVar* slot = nullptr;  // the member being filled, nil between members
    uint32_t slotAt = 0;         // its offset in the variable
    uint32_t k = 0;              // its next element
    do {
        takePeek();  // "[" or ","
        if (Compiler->ExpectToken({ttNumber, ttFloat, ttAnsiString, ttWideString}) == ttNone)
            Log->FatalUnexpectedToken("106");
        if (!slot && started) slot = cursor.next(slotAt);
        if (!slot) {
            // The next element.
            const uint64_t next = started ? uint64_t(e) + 1 : 0;
            if (!fills || next >= elements) {
                if (!open || !fills)
                    Log->FatalError("[5327] More values than members of " + tavString(tp->name) + " in " + name, true);
                elements += 1;
                tavArrayResize(v->content, initialBytes(tp, elements, name));
            }
            e = static_cast<uint32_t>(next);
            started = true;
            cursor.start(tp, e * tp->size);
            slot = cursor.next(slotAt);
        }
        const uint32_t count = slot->multiplier;
        const uint32_t esize = slot->type_ ? slot->type_->size : 0;
        const bool whole = isText(tok()) && k == 0;
        auto what = [&] {
            return name + (elements > 1 || open ? "[" + std::to_string(e) + "]" : "") + cursor.path(slot) +
                   (count > 1 && !whole ? "[" + std::to_string(k) + "]" : "");
        };
        const uint32_t at = slotAt + k * esize;
        if (isText(tok())) {
            // A text fills what is left of its member.
            storeValue(v, slot->type_, at, (count - k) * esize, what);
            k = count;
        } else {
            storeValue(v, slot->type_, at, esize, what);
            ++k;
        }
        if (k >= count) {
            slot = nullptr;
            k = 0;
        }
    } while (src()->peekNextRealChar(true) == ',');
    v->multiplier = elements;
    if (src()->peekNextRealChar(true) != ']') unexpectedNext("6542");
    Compiler->ExpectSymbol("]");
}

// "= init" of a global; returns after the token that ends the item ("," or ";").
// open: the count was written "[]", to be taken from the initial value.
void readInitialiser(PVar v, uint32_t m, bool open) {
    v->initialised = 1;
    const TVarType* tp = v->type_;
    const uint32_t size = tp ? tp->size : 0;
    const std::string name = tavString(v->name);
    tavArrayResize(v->content, initialBytes(tp, m, name));
    if (hasMembers(tp) && src()->peekNextRealChar(true) == '[') {
        readBlockList(v, m, open);
    } else if (src()->peekNextRealChar(true) == '[') {
        uint32_t i = 0;
        do {
            if (m != 1 && uint64_t(i) + 1 > m) Log->FatalError("[5322] Array out of bounds", true);
            takePeek();  // "[" or ","
            if (Compiler->ExpectToken({ttNumber, ttFloat, ttAnsiString, ttWideString}) == ttNone)
                Log->FatalUnexpectedToken("106");
            if (m == 1 && i > 0) {
                // An open array grows with its list.
                tavArrayResize(v->content, initialBytes(tp, i + 1, name));
            }
            storeValue(v, tp, i * size, size, [&] { return name + "[" + std::to_string(i) + "]"; });
            ++i;
        } while (src()->peekNextRealChar(true) == ',');
        v->multiplier = (m == 1 && i > 1) ? i : m;
        if (src()->peekNextRealChar(true) != ']') unexpectedNext("6542");
        Compiler->ExpectSymbol("]");
    } else {
        if (Compiler->ExpectToken({ttNumber, ttFloat, ttAnsiString, ttWideString}) == ttNone)
            Log->FatalUnexpectedToken("104");
        if (open && isText(tok()) && size > 0) {
            // The count is what the text and its zero take.
            const uint64_t count = (textBytes(tp).size() + size - 1) / size;
            if (count > 0xFFFFFFFFull) Log->FatalError("[5323] Array size out of range", true);
            v->multiplier = static_cast<uint32_t>(count);
            tavArrayResize(v->content, initialBytes(tp, v->multiplier, name));
        }
        storeValue(v, tp, 0, tavCount(v->content), [&] { return name; });
    }
    const char c = src()->peekNextRealChar(true);
    if (c != ',' && c != ';') unexpectedNext("63542");
    src()->moveNextToken();
}

// One data member of a block (or of a union in it) at offset; its size.
uint32_t addDataMember(PVarType block, PVarType type, const std::string& name, uint32_t count, uint32_t offset) {
    const uint32_t bytes = dataBytes(type, count, "60008");
    VarMan->addField(block, vftType, name, type, count, offset, nullptr);
    if (bytes > block->largestfield) block->largestfield = bytes;
    // Only so that a second member of this name is refused; it names nothing.
    Idents->addIdent(itReservedKeyword, name, nullptr);
    return bytes;
}

// A member name that is not free: a second member of the name is said to
// be one, anything else is the unexpected token it is.
[[noreturn]] void memberNameTaken(PVarType block, const std::string& written, const char* code) {
    if (tok()->F_Type == ttIdent && tok()->F_Keyword == keyNone && findField(block, tok()->F_String))
        Log->FatalError(
            "[" + std::string(code) + "] Duplicate member \"" + tok()->F_String + "\" in block \"" + written + "\"",
            true);
    Log->FatalUnexpectedToken(code);
}

// The blocks whose members are being read, innermost last, with their
// names as written.
struct TOpenBlock {
    const TVarType* type;
    std::string written;
};
std::vector<TOpenBlock> g_OpenBlocks;

struct TOpenBlockScope {
    TOpenBlockScope(const TVarType* type, const std::string& written) { g_OpenBlocks.push_back({type, written}); }
    ~TOpenBlockScope() { g_OpenBlocks.pop_back(); }
    TOpenBlockScope(const TOpenBlockScope&) = delete;
    TOpenBlockScope& operator=(const TOpenBlockScope&) = delete;
};

// A member whose type is a block still being read would hold that block
// inside itself, without end.
void refuseOpenBlock(const TVarType* type) {
    for (const TOpenBlock& b : g_OpenBlocks)
        if (b.type == type) Log->FatalError("[60010] Block \"" + b.written + "\" cannot contain itself", true);
}

// The block's size grown by bytes, refused beyond the data limit.
uint32_t growBlock(PVarType block, uint32_t offset, uint32_t bytes) {
    if (uint64_t(offset) + bytes > kMaxDataBytes) Log->FatalError("[60009] Block too large", true);
    block->size = offset + bytes;
    return offset + bytes;
}

}  // namespace

void handle_TYPE() {
    if (!Compiler->ExpectFreeIdent()) Log->FatalRedeclared();
    const std::string name = lowerAscii(tok()->F_String);
    if (!Compiler->ExpectSymbol("=")) Log->FatalUnexpectedToken("561");
    Compiler->ExpectIdentType({itType});
    PVarType t = currentType();
    if (!t) Log->FatalUnexpectedToken("64");
    if (!Compiler->ExpectSymbol(";")) Log->FatalUnexpectedToken("562");
    Idents->addIdent(itType, name, t);
}

void handle_VARTYPE() {
    const PVarType tp = static_cast<PVarType>(tok()->F_Pointer);
    if (!tp) throw EInternalError("Variable declaration without a type");
    PFunction fn = Compiler->F_CurFunc;
    const bool local = fn && fn->FuncIndex != 0;
    for (;;) {
        if (readName() == ttNone) {
            // A define or a constant under that name stands for its value.
            if (const std::string name = src()->nameBeforeCursor(); !name.empty()) {
                if (const PIdent id = Idents->findIdent(name))
                    Log->FatalError("[100] " + name + " names " + describeIdent(id) +
                                        ": a declaration takes a name of its own (names match without regard to "
                                        "case)",
                                    true);
            }
            Log->FatalUnexpectedToken("100");
        }
        if (tok()->F_IdentType != itNone || tok()->F_Keyword != keyNone) Log->FatalRedeclared();
        const std::string name = tok()->F_String;
        bool open = false;
        const uint32_t m = readDimensions(true, "105", "106", "5323", &open);
        const uint32_t bytes = dataBytes(tp, m, "5323");
        src()->moveNextToken();

        PVar v;
        if (local) {
            // Every local takes whole stack slots, so the frame stays aligned
            // with what the prologue reserves and the epilogue releases.
            const uint32_t word = ptrSize ? ptrSize : 4;
            const uint64_t slots = (uint64_t(bytes) + word - 1) / word * word;
            if (uint64_t(fn->LocalSize) + slots + 4 > kMaxDataBytes)
                Log->FatalError("[5324] Local variables too large", true);
            // Addressed as frame register + address + word size: it ends
            // where the locals before it begin.
            v = VarMan->addVar(vmLocal, name, tp, m, static_cast<uint32_t>(-int64_t(fn->LocalSize + bytes + word)));
            fn->LocalSize += static_cast<uint32_t>(slots);
            fn->LocalCount += 1;
        } else {
            v = VarMan->addVar(vmGlobal, name, tp, m, 0);
        }

        if (tok()->F_Type != ttSymbol) Log->FatalUnexpectedToken("102");
        const char c = tok()->F_String.empty() ? '\0' : tok()->F_String[0];
        if (c == ',') continue;
        if (c == ';') return;
        if (c != '=') Log->FatalUnexpectedToken("101");
        if (local) Log->FatalError("[4891] Local variables can not be initialized", true);
        readInitialiser(v, m, open && m == 1);
        if (isSymbol(";")) return;
    }
}

void handle_BLOCK() {
    if (!Compiler->ExpectFreeIdent()) Log->FatalUnexpectedToken("60002");
    const std::string written = tok()->F_String;
    PVarType block = VarMan->addType(lowerAscii(written), 0, int64_t(0), int64_t(0), false, false);
    const TOpenBlockScope open(block, written);
    if (!Compiler->ExpectSymbol("{")) Log->FatalUnexpectedToken("122");
    uint32_t offset = 0;

    src()->moveNextToken();
    if (!isSymbol("}")) {
        Idents->upScope();
        while (!isSymbol("}")) {
            const TKeyword key = tok()->F_Keyword;
            if (key == keyProcedure || key == keyFunction) {
                if (src()->peekNextToken() == ttIdent && Compiler->F_PeekToken->F_Keyword == keyNone &&
                    findField(block, Compiler->F_PeekToken->F_String)) {
                    src()->moveLastPeek();
                    memberNameTaken(block, written, "586483");
                }
                PFunction f = handle_FUNCDECL(-1, true);
                const std::string member = lowerAscii(tavView(f->Name));
                VarMan->addField(block, vftFunc, member, nullptr, 0, 0, f);
                Idents->addIdent(itReservedKeyword, member, nullptr);
                tavAssign(f->Name, written + "$" + tavString(f->Name));
                tavAssign(f->ImportName, written + "$" + tavString(f->ImportName));
                src()->moveNextToken();
            } else if (key == keyUnion) {
                if (!Compiler->ExpectSymbol("{")) Log->FatalUnexpectedToken("34");
                uint32_t u = 0;
                src()->moveNextToken();
                while (!isSymbol("}")) {
                    PVarType type = currentType();
                    if (!type) Log->FatalUnexpectedToken("8490");
                    refuseOpenBlock(type);
                    if (!Compiler->ExpectFreeIdent()) memberNameTaken(block, written, "75345");
                    const std::string name = lowerAscii(tok()->F_String);
                    const uint32_t count = readDimensions(false, "7558", "425634", "60008");
                    u = std::max(u, addDataMember(block, type, name, count, offset));
                    if (!Compiler->ExpectSymbol(";")) Log->FatalUnexpectedToken("5845");
                    src()->moveNextToken();
                }
                offset = growBlock(block, offset, u);
                src()->moveNextToken();
            } else {
                PVarType type = currentType();
                if (!type) Log->FatalUnexpectedToken("342543");
                refuseOpenBlock(type);
                if (!Compiler->ExpectFreeIdent()) memberNameTaken(block, written, "586483");
                const std::string name = lowerAscii(tok()->F_String);
                const uint32_t count = readDimensions(false, "60006", "60007", "60008");
                offset = growBlock(block, offset, addDataMember(block, type, name, count, offset));
                if (!Compiler->ExpectSymbol(";")) Log->FatalUnexpectedToken("60003");
                src()->moveNextToken();
            }
        }
        Idents->deleteScope();
    }

    if (offset == 0) {
        // A block always has room for at least a pointer.
        VarMan->addField(block, vftType, "", VarMan->F_PtrType, 1, 0, nullptr);
        block->largestfield = ptrSize;
        block->size = ptrSize;
    }
}

void handle_CONST() {
    if (Compiler->ExpectToken({ttIdent}) == ttNone || tok()->F_Keyword != keyNone) Log->FatalUnexpectedToken("");
    const std::string name = tok()->F_String;
    if (!Compiler->ExpectSymbol("=")) Log->FatalUnexpectedToken("");
    handle_MACROVAR_tokens();
    TCurrentToken* t = tok();
    switch (t->F_Type) {
    case ttNumber: Consts->addConst(name, t->F_Integer, ctValue); break;
    case ttAnsiString: Consts->addConst(name, t->F_String, ctAnsiString); break;
    case ttWideString: Consts->addConst(name, t->F_String, ctWideString); break;
    default: Log->FatalUnexpectedToken("5311");
    }
    if (!Compiler->ExpectSymbol(";")) Log->FatalUnexpectedToken("");
}

void handle_ENUM() {
    if (!Compiler->ExpectFreeIdent()) Log->FatalReservedToken("352");
    if (!Compiler->ExpectSymbol(":")) Log->FatalUnexpectedToken("43");
    Compiler->ExpectIdentType({itType});
    const PVarType tp = currentType();
    if (!tp) Log->FatalUnexpectedToken("243");
    if (!Compiler->ExpectSymbol("{")) Log->FatalUnexpectedToken("12");

    // An item without a value follows the previous one; the first starts at 0.
    uint64_t value = 0;
    bool first = true;
    if (src()->peekNextRealChar(true) != '}') {
        for (;;) {
            if (!Compiler->ExpectFreeIdent()) Log->FatalRedeclared();
            const std::string name = tok()->F_String;
            if (src()->peekNextRealChar(true) == '=') {
                if (!Compiler->ExpectSymbol("=")) Log->FatalUnexpectedToken("64");
                handle_MACROVAR_tokens();
                if (tok()->F_Type != ttNumber) Log->FatalUnexpectedToken("53421");
                value = static_cast<uint64_t>(tok()->F_Integer);
            } else if (!first) {
                // Counting on past the 64-bit end would wrap to the other end of the range.
                if (value == (tp->signed_ ? uint64_t(INT64_MAX) : UINT64_MAX))
                    Log->FatalError("[324] Value is out of bounds", true);
                value += 1;
            }
            first = false;
            const bool out = tp->signed_ ? (int64_t(value) < tp->int_lower || int64_t(value) > tp->int_upper)
                                         : (value < uint64_t(tp->int_lower) || value > uint64_t(tp->int_upper));
            if (out) Log->FatalError("[324] Value is out of bounds", true);
            Consts->addConst(name, int64_t(value), ctValue);
            const char c = src()->peekNextRealChar(true);
            if (c == ',') {
                takePeek();
                continue;
            }
            if (c == '}') break;
            unexpectedNext("654");
        }
    }
    if (!Compiler->ExpectSymbol("}")) Log->FatalUnexpectedToken("13");
}

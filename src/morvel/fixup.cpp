// One routine for the fixups of both image builders. S is the address of
// what a fixup names, A its addend, P the end of its field (where a call or
// jump counts from):
//
//   ftLabel                    S + A - P
//   ftJmpShort, ftJmpFar       S + A - P, the field after the opcode
//   ftLabelAbs, ftConst, ftVar S + A
//   ftRelative                 S (a far jump: its offset is the instruction's
//                              length, not an addend); for an import thunk
//                              the slot in place + the image base
//   ftCodeRVA                  the value in place + the code RVA
//   ftLocals                   nothing (the layout filled it)
//   ftJmp                      fatal: the layout turns every one into a jump
//
// A value field is 16 bits wide when the fixup's size is 2 and 32 bits
// otherwise; a short jump's is 8 bits, a near jump's that of the code it sits
// in. A 16-bit field holds an address up to 0xFFFF or a displacement of
// -0xFFFF to 0xFFFF (the instruction pointer wraps within its 64 KiB
// segment, so a jump of 0x9000 lands where one of -0x7000 does), an 8-bit
// one a displacement of -128 to 127; anything else is an error, never cut.
// 32-bit fields take the value modulo 2^32.
#include "fixup.h"

#include <string>

#include "host.h"
#include "layout.h"
#include "pe_support.h"

// A kind added to the enumeration and missing from a switch below does not build.
#pragma GCC diagnostic error "-Wswitch"

namespace morvel {

namespace {

std::string hex(uint64_t v) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    do {
        s.insert(s.begin(), digits[v & 15]);
        v >>= 4;
    } while (v);
    return s;
}

std::string signedHex(int64_t v) { return v < 0 ? "-0x" + hex(uint64_t(-v)) : "0x" + hex(uint64_t(v)); }

uint32_t load(const uint8_t* f, uint32_t width) {
    uint32_t v = 0;
    for (uint32_t i = width; i-- > 0;) v = v << 8 | f[i];
    return v;
}

void store(uint8_t* f, uint32_t width, uint64_t v) {
    for (uint32_t i = 0; i < width; ++i) f[i] = uint8_t(v >> (8 * i));
}

// A fixup in the code of fn, with what it names checked before use.
struct Site {
    PFunction fn;
    PFixup fx;

    // The len bytes at `at` in fn's code; beyond its end is fatal.
    uint8_t* field(uint64_t at, uint32_t len) const {
        if (at + len > fn->BufLen) fatal("Fixup outside the code of " + funcName(fn));
        return reinterpret_cast<uint8_t*>(fn->Buffer) + at;
    }

    // The function or label referred to, which must be in the code.
    PFunction target() const {
        PFunction t = host.Func_Get(fx->index);
        if (!t) fatal("Reference from " + funcName(fn) + " to a function that does not exist");
        if (!inCode(t)) fatal("Reference from " + funcName(fn) + " to " + funcName(t) + ", which has no code");
        return t;
    }

    PConst constant() const {
        auto* c = static_cast<PConst>(fx->data);
        if (!c) fatal("Constant reference without a constant in " + funcName(fn));
        return c;
    }

    // The variable referred to, which must be a global one in the image.
    PVar variable() const {
        auto* v = static_cast<PVar>(fx->data);
        if (!v || !isGlobalActive(v))
            fatal("Reference from " + funcName(fn) + " to a variable that is not in the image");
        return v;
    }

    // An address into a field of width bytes.
    void address(uint8_t* f, uint32_t width, int64_t v) const {
        if (width < 4 && (v < 0 || v > 0xFFFF))
            fatal("Address " + signedHex(v) + " does not fit in 16 bits in " + funcName(fn));
        store(f, width, uint64_t(v));
    }

    // S + A - P into the field of width bytes at `at`, P its end.
    void displacement(uint64_t at, uint32_t width) const {
        uint8_t* f = field(at, width);
        PFunction t = target();
        const int64_t d = int64_t(targetAddress(t)) + int32_t(fx->offset) - int64_t(fn->Address + at + width);
        if (width == 1 && (d < -0x80 || d > 0x7F)) fatal("Short jump out of range in " + funcName(fn));
        if (width == 2 && (d < -0xFFFF || d > 0xFFFF))
            fatal("Displacement " + std::to_string(d) + " to " + funcName(t) + " does not fit in 16 bits in " +
                  funcName(fn));
        store(f, width, uint64_t(d));
    }
};

// A fixup without owner that patches the output (an export's or a relocation
// block's address), not code.
bool patchesOutput(PFixup fx) { return !fx->parentfunc && fx->hint == ftCodeRVA; }

// The fixups without owner sit in the first function's list; their position
// is in the output, which holds everything before the code by now.
void resolveImageFixups(uint32_t codeRva) {
    PFunction first = host.Func_Get(0);
    if (!first) return;
    for (uint32_t k = 0, n = host.Fixup_Count(first); k < n; ++k) {
        PFixup fx = host.Fixup_Get(first, k);
        if (!patchesOutput(fx)) continue;
        if (uint64_t(fx->position) + 4 > host.File_Len()) fatal("Image fixup outside the image");
        uint8_t le[4];
        store(le, 4, uint64_t(load(host.file_getbuf() + fx->position, 4)) + codeRva);
        host.File_ReplaceBytes(fx->position + 1, le, 4);
    }
}

}  // namespace

bool isFixupKind(uint8_t kind) {
    switch (TFixupType(kind)) {
    case ftLabel:
    case ftRelative:
    case ftJmp:
    case ftJmpShort:
    case ftJmpFar:
    case ftConst:
    case ftVar:
    case ftLocals:
    case ftCodeRVA:
    case ftLabelAbs: return true;
    }
    return false;
}

bool movesWithImage(TFixupType kind) {
    switch (kind) {
    case ftRelative:
    case ftConst:
    case ftVar:
    case ftLabelAbs: return true;
    case ftLabel:
    case ftJmp:
    case ftJmpShort:
    case ftJmpFar:
    case ftLocals:
    case ftCodeRVA: return false;
    }
    return false;
}

void applyFixup(PFunction fn, PFixup fx, const FixupBases& b) {
    if (!isFixupKind(fx->hint)) {
        message("Warning: Unknown fixup type");
        return;
    }
    const Site s{fn, fx};
    const uint64_t p = fx->position;
    const int64_t A = int32_t(fx->offset);
    const uint32_t width = fx->size == 2 ? 2 : 4;
    switch (fx->hint) {
    case ftLabel: s.displacement(p, width); break;
    case ftJmpShort: s.displacement(p + 1, 1); break;
    case ftJmpFar: s.displacement(p + 1, nearJumpWidth(fx, b.nearWidth)); break;
    case ftLabelAbs: {
        uint8_t* f = s.field(p, width);
        s.address(f, width, int64_t(b.code) + targetAddress(s.target()) + A);
        break;
    }
    case ftConst: {
        uint8_t* f = s.field(p, width);
        s.address(f, width, int64_t(b.consts) + s.constant()->address + A);
        break;
    }
    case ftVar: {
        uint8_t* f = s.field(p, width);
        PVar v = s.variable();
        s.address(f, width, int64_t(v->initialised ? b.data : b.bss) + v->address + A);
        break;
    }
    case ftRelative: {
        uint8_t* f = s.field(p, width);
        if (fn->DLLIndex >= 0) s.address(f, width, int64_t(load(f, width)) + b.image);
        else s.address(f, width, int64_t(b.code) + targetAddress(s.target()));
        break;
    }
    case ftCodeRVA: {
        if (!b.hasCodeRva) {
            message("Warning: Unknown fixup type");
            break;
        }
        uint8_t* f = s.field(p, width);
        s.address(f, width, int64_t(load(f, width)) + b.codeRva);
        break;
    }
    case ftLocals: break;
    case ftJmp: fatal(b.placeholderLeft);
    }
}

void resolveFixups(const FixupBases& b) {
    if (b.hasCodeRva) resolveImageFixups(b.codeRva);
    for (uint32_t i = 0, n = host.Func_Count(); i < n; ++i) {
        PFunction fn = host.Func_Get(i);
        if (!isReachable(fn)) continue;
        for (uint32_t k = 0, m = host.Fixup_Count(fn); k < m; ++k) {
            PFixup fx = host.Fixup_Get(fn, k);
            if (b.hasCodeRva && patchesOutput(fx)) continue;  // in the output already
            applyFixup(fn, fx, b);
        }
        if (fn->BufLen && host.File_WriteCode(fn->FuncIndex) == 0) fatal("Code of " + funcName(fn) + " not written");
    }
}

}  // namespace morvel

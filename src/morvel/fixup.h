#pragma once
// The fixups of the laid-out code, resolved the same way by both image
// builders. Each kind has one formula over S (the address of what it names),
// A (its addend) and P (the end of its field), and a field narrower than 32
// bits takes only a value that fits it.
#include <cstdint>

#include "tavik/plugin_api.h"

namespace morvel {

// Where the image's blocks are, as the running program sees them.
struct FixupBases {
    uint32_t image = 0;   // added to an import thunk's slot (the PE image base)
    uint32_t code = 0;    // the code block
    uint32_t consts = 0;  // the constant block
    uint32_t data = 0;    // the initialised variables
    uint32_t bss = 0;     // the uninitialised variables
    // The code block's offset from the image base; a raw image has none and
    // warns of ftCodeRVA as of a kind it does not know.
    bool hasCodeRva = false;
    uint32_t codeRva = 0;
    uint32_t nearWidth = 4;            // displacement bytes of a near jump whose fixup does not tell
    const char* placeholderLeft = "";  // fatal message for a jump placeholder the layout left
};

// A kind of the enumeration; a host's record may hold any byte.
bool isFixupKind(uint8_t kind);

// A kind whose field holds an absolute address, which moves with the image.
bool movesWithImage(TFixupType kind);

// Patches fx in the laid-out code of fn.
void applyFixup(PFunction fn, PFixup fx, const FixupBases& b);

// Every reachable function's fixups in list order, then its code appended
// to the output. With a code RVA, the fixups without owner (ftCodeRVA in the
// first function's list) add it to the output itself first.
void resolveFixups(const FixupBases& b);

}  // namespace morvel

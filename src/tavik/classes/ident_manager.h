#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "ascii.h"
#include "classes/hash_slots.h"
#include "classes/record_arena.h"

class TAFile;

// What a name denotes. Only itConst .. itMacro are stored in the table; the
// others classify tokens.
enum TIdentType : uint8_t {
    itNone = 0,
    itReservedKeyword = 1,
    itConst = 2,      // TConst
    itType = 3,       // TVarType
    itGlobalVar = 4,  // TVar
    itLocalVar = 5,   // TVar
    itFunc = 6,       // TFunction
    itProc = 7,       // TFunction
    itLabel = 8,      // TFunction
    itDefine = 9,     // the define's TCurrentToken
    itMacro = 10,     // TMacro
    itMacroParam = 11,
    itFuncThis = 12,
    itProcThis = 13,
    itGlobalVarPtr = 14,
    itLocalVarPtr = 15,
    itBaseExpPtr = 16,
};

struct TIdent {
    TIdentType type_ = itNone;
    uint32_t scope = 0;
    std::string name;     // as written
    void* ptr = nullptr;  // not owned
    // Where it was declared: the source read then and its position (none
    // for what the compiler declares itself).
    const TAFile* file = nullptr;
    uint32_t line = 0, column = 0;
    // The table's index: the hash of the lower-cased name, and the newest
    // earlier identifier of that hash (its index plus one; 0 for none).
    uint32_t hash = 0;
    uint32_t prevSame = 0;
};
using PIdent = TIdent*;

// Scoped identifier table; names match without regard to ASCII case, the
// innermost declaration wins.
class TIdentManager {
public:
    static constexpr uint32_t CURRENT_SCOPE = 0xFFFFFFFFu;

    TIdentManager() = default;
    ~TIdentManager();
    TIdentManager(const TIdentManager&) = delete;
    TIdentManager& operator=(const TIdentManager&) = delete;

    uint32_t upScope();
    // Removes the identifiers of scope sc and above (-1: the current scope) and
    // leaves the current scope. Leaving the global scope is an internal error.
    void deleteScope(uint32_t sc = CURRENT_SCOPE);
    int32_t addIdent(TIdentType ty, const std::string& strName, void* data);
    PIdent findIdent(std::string_view strName, uint32_t scope_) const;
    PIdent findIdent(std::string_view strName) const { return findIdent(strName, F_CurrentScope); }

    // Every identifier gone and its room given back; the scope stays.
    void clear();

    uint32_t Count() const { return static_cast<uint32_t>(F_Idents.size()); }
    PIdent getIdent(uint32_t index) const;  // nil out of range

    uint32_t F_CurrentScope = 0;

private:
    void index(uint32_t at);
    void unindexLast();

    // The records in order of declaration; a scope leaves from the end.
    TChunkStore<TIdent, 64> F_Idents;
    THashSlots F_Index;  // by the hash of the lower-cased name: the newest identifier
};

// What an identifier names and where it was declared, for messages: "the
// constant ADD, declared at [2,7] in [x.tav]".
std::string describeIdent(const TIdent* id);
// ", declared at [2,7] in [x.tav]", or "" where that is not known.
std::string declaredAt(const TIdent* id);

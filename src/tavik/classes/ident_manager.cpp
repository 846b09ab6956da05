#include "classes/ident_manager.h"

#include <cstring>

#include "classes/super_string_list.h"
#include "exceptions.h"
#include "log.h"
#include "platform/platform.h"
#include "reader/afile.h"
#include "reader/word_table.h"

TIdentManager::~TIdentManager() = default;

uint32_t TIdentManager::upScope() {
    if (F_CurrentScope == 0xFFFFFFFEu) throw EInternalError("Too many nested scopes");
    return ++F_CurrentScope;
}

void TIdentManager::deleteScope(uint32_t sc) {
    if (F_CurrentScope == 0) throw EInternalError("The global scope cannot be left");
    if (sc == CURRENT_SCOPE) sc = F_CurrentScope;
    // Scopes never decrease along the list (an identifier's scope is the
    // current one when it is added, and closing a scope removes everything at
    // or above it), so the identifiers to remove are exactly the tail.
    while (!F_Idents.empty() && F_Idents.back().scope >= sc) {
        unindexLast();
        F_Idents.pop_back();
    }
    --F_CurrentScope;
}

namespace {
// The hash of a name lower-cased, as the index keeps it.
uint32_t foldedHash(std::string_view name) {
    uint32_t h = 0;
    for (const char c : name) h = HashStep(h, static_cast<unsigned char>(ascii::toLower(c)));
    return h;
}
}  // namespace

// The identifier at `at`, the newest, becomes the tail of its hash's chain.
void TIdentManager::index(uint32_t at) {
    TIdent& id = F_Idents[at];
    if (THashSlots::Slot* s = F_Index.find(id.hash)) {
        id.prevSame = s->tail;
        s->tail = at + 1;
        return;
    }
    id.prevSame = 0;
    F_Index.add(id.hash, at + 1);
}

// The newest identifier leaves the index: it is its chain's tail.
void TIdentManager::unindexLast() {
    const TIdent& id = F_Idents.back();
    THashSlots::Slot* s = F_Index.find(id.hash);
    if (!s || s->tail != F_Idents.size()) throw EInternalError("Identifier index out of step with its records");
    s->tail = id.prevSame;
    if (!s->tail) F_Index.remove(s);
}

void TIdentManager::clear() {
    F_Idents.clear();
    F_Index = THashSlots();
}

int32_t TIdentManager::addIdent(TIdentType ty, const std::string& strName, void* data) {
    if (F_Idents.size() >= 0x7FFFFFFFu) throw EInternalError("Too many identifiers");
    words::noteDeclared(strName);
    TIdent& id = F_Idents.emplace_back(TIdent{ty, F_CurrentScope, strName, data});
    if (const TAFile* f = LogHooks.currentFile ? LogHooks.currentFile() : nullptr) {
        id.file = f;
        id.line = f->CurLine;
        id.column = f->CurLineChar;
    }
    id.hash = foldedHash(strName);
    const auto at = static_cast<uint32_t>(F_Idents.size() - 1);
    try {
        index(at);
    } catch (...) {
        F_Idents.pop_back();
        throw;
    }
    return static_cast<int32_t>(at);
}

PIdent TIdentManager::findIdent(std::string_view strName, uint32_t scope_) const {
    const THashSlots::Slot* s = F_Index.find(foldedHash(strName));
    if (!s) return nullptr;
    for (uint32_t at = s->tail; at;) {
        const TIdent& id = F_Idents[at - 1];
        // Mostly written as declared: the same bytes first.
        if (id.scope <= scope_ && id.name.size() == strName.size() &&
            (std::memcmp(id.name.data(), strName.data(), strName.size()) == 0 || ascii::equalNoCase(id.name, strName)))
            return const_cast<PIdent>(&id);
        at = id.prevSame;
    }
    return nullptr;
}

PIdent TIdentManager::getIdent(uint32_t index) const {
    return index < F_Idents.size() ? const_cast<PIdent>(&F_Idents[index]) : nullptr;
}

std::string describeIdent(const TIdent* id) {
    if (!id) return std::string();
    const char* kind = "name";
    switch (id->type_) {
    case itConst: kind = "constant"; break;
    case itType: kind = "type"; break;
    case itGlobalVar: kind = "global variable"; break;
    case itLocalVar: kind = "local variable"; break;
    case itFunc: kind = "function"; break;
    case itProc: kind = "procedure"; break;
    case itLabel: kind = "label"; break;
    case itDefine: kind = "define"; break;
    case itMacro: kind = "macro"; break;
    default: break;
    }
    return std::string("the ") + kind + " " + id->name + declaredAt(id);
}

std::string declaredAt(const TIdent* id) {
    TLogSource src;
    if (!id || !id->file || !LogHooks.describe || !LogHooks.describe(id->file, src)) return std::string();
    return ", declared at [" + std::to_string(id->line) + "," + std::to_string(id->column) + "] in [" +
           platform::ExtractFileName(src.fileName) + "]";
}

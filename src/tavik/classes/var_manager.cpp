/*
 * Keeps the records of built-in and declared types and of variables. The constructor turns a table
 * of built-ins into types, and addType, addVar and addField create heap records that the
 * destructor frees along with their texts and fields. Each new type or variable also gets an
 * identifier when Idents exists. resizeVarTypes sets every type marked dyn to the pointer width.
 * fillMembers works out which fields a list of initial values fills, per block type, and caches
 * the result under the type's address together with the fieldcount it saw, so a type that later
 * gains fields is worked out again.
 */
#include "classes/var_manager.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_set>

#include "classes/ident_manager.h"
#include "classes/shared_records.h"
#include "common.h"
#include "global.h"

namespace {
// One built-in type: lower and upper are read only for integer rows, and dyn marks the rows that
// resizeVarTypes resizes.
struct TBuiltin {
    const char* name;
    uint32_t size;
    int64_t lower, upper;
    bool isFloat, isPtr, dyn;
};

// Its lower bound is 0, so addType still marks qword unsigned even though this upper value is
// negative as an int64.
constexpr int64_t kAllBits = -1;  // qword upper bound: all 64 bits set

// Rows become types in this order, ahead of any declared type. Float rows carry 0 bounds and the
// constructor passes 0.0L for them. The rows pointer, sysint and sysword start at 4 bytes and are
// the dyn ones.
const TBuiltin kBuiltins[] = {
    {"byte", 1, 0, 255, false, false, false},
    {"char", 1, 0, 255, false, false, false},
    {"widechar", 2, 0, 65535, false, false, false},
    {"wchar", 2, 0, 65535, false, false, false},
    {"word", 2, 0, 65535, false, false, false},
    {"pointer", 4, 0, 4294967295LL, false, true, true},
    {"dword", 4, 0, 4294967295LL, false, false, false},
    {"qword", 8, 0, kAllBits, false, false, false},
    {"boolean", 4, 0, 4294967295LL, false, false, false},
    {"sbyte", 1, -128, 127, false, false, false},
    {"short", 2, -32768, 32767, false, false, false},
    {"int16", 2, -32768, 32767, false, false, false},
    {"int32", 4, -2147483648LL, 2147483647LL, false, false, false},
    {"int64", 8, INT64_MIN, INT64_MAX, false, false, false},
    {"sysint", 4, -2147483648LL, 2147483647LL, false, false, true},
    {"sysword", 4, 0, 4294967295LL, false, false, true},
    {"real4", 4, 0, 0, true, false, false},
    {"real8", 8, 0, 0, true, false, false},
    {"real10", 10, 0, 0, true, false, false},
    {"single", 4, 0, 0, true, false, false},
    {"double", 8, 0, 0, true, false, false},
    {"extended", 10, 0, 0, true, false, false},
};

// Frees only what the record points to; the caller deletes the record.
void freeVarContents(TVar& v) {
    tavFree(v.name);
    tavArrayFree(v.content);
}
}  // namespace

// isFloat picks the overload. The three word-sized rows are also kept in F_PtrType, F_IntType and
// F_UIntType, found by comparing names.
TVarManager::TVarManager() {
    for (const TBuiltin& b : kBuiltins) {
        PVarType t = b.isFloat ? addType(b.name, b.size, 0.0L, 0.0L, b.dyn, b.isPtr)
                               : addType(b.name, b.size, b.lower, b.upper, b.dyn, b.isPtr);
        const std::string n = b.name;
        if (n == "pointer") F_PtrType = t;
        else if (n == "sysint") F_IntType = t;
        else if (n == "sysword") F_UIntType = t;
    }
}

// Variables first, then each type together with the embedded variables of its fields.
TVarManager::~TVarManager() {
    for (PVar v : F_Vars) {
        freeVarContents(*v);
        delete v;
    }
    for (PVarType t : F_VarTypes) {
        for (uint32_t i = 0; i < tavCount(t->fields); ++i) freeVarContents(t->fields[i].variable);
        tavArrayFree(t->fields);
        tavFree(t->name);
        delete t;
    }
}

// Shared by both addType forms; the type is registered under strName as given, and its ident
// number is stored only when Idents exists.
PVarType TVarManager::newType(const std::string& strName, uint32_t intSize, bool dyanamicSize, bool isPtr) {
    auto* t = new TVarType{};
    tavAssign(t->name, strName);
    t->size = intSize;
    t->isPointer = isPtr;
    t->dynSize = dyanamicSize;
    F_VarTypes.push_back(t);
    if (Idents) t->ident = static_cast<uint32_t>(Idents->addIdent(itType, strName, t));
    return t;
}

PVarType TVarManager::addType(const std::string& strName, uint32_t intSize, int64_t lower, int64_t upper,
                              bool dyanamicSize, bool isPtr) {
    PVarType t = newType(strName, intSize, dyanamicSize, isPtr);
    t->int_lower = lower;
    t->int_upper = upper;
    // Signedness follows the lower bound alone: sbyte (-128) is signed, word (0) is not.
    t->signed_ = lower < 0;
    t->vt = dtInteger;
    return t;
}

PVarType TVarManager::addType(const std::string& strName, uint32_t intSize, long double lower, long double upper,
                              bool dyanamicSize, bool isPtr) {
    PVarType t = newType(strName, intSize, dyanamicSize, isPtr);
    // Both bounds are stored in the extended form that typeRealLower and typeRealUpper read back.
    t->real_lower = toTavExt(lower);
    t->real_upper = toTavExt(upper);
    t->signed_ = lower < 0;
    t->vt = dtFloat;
    return t;
}

PVar TVarManager::addVar(TVarMode md, const std::string& strName, PVarType tp, uint32_t mult, uint32_t addr) {
    // Multiplied in 64 bits so the check sees the true size: 65536 elements of a 65536-byte type
    // give 2^32, which is refused. A null type counts as size 0.
    const uint64_t bytes = uint64_t(mult) * (tp ? tp->size : 0);
    if (bytes > 0xFFFFFFFFull) throw std::length_error("variable larger than 4 GiB");
    auto* v = new TVar{};
    v->address = addr;
    tavAssign(v->name, strName);
    v->mode = md;
    v->type_ = tp;
    v->multiplier = mult;
    // No content until an initial value needs it: a large uninitialised
    // array costs nothing here.
    F_Vars.push_back(v);
    // The identifier uses the ASCII-lowered name, local or global by mode.
    if (Idents)
        v->ident =
            static_cast<uint32_t>(Idents->addIdent(md == vmLocal ? itLocalVar : itGlobalVar, lowerAscii(strName), v));
    return v;
}

PVar TVarManager::getVar(uint32_t i) const { return i < F_Vars.size() ? F_Vars[i] : nullptr; }

PVarType TVarManager::getVarType(uint32_t i) const { return i < F_VarTypes.size() ? F_VarTypes[i] : nullptr; }

TVarField* TVarManager::addField(PVarType t, TFieldType ft, const std::string& name, PVarType fieldType, uint32_t mult,
                                 uint32_t offset, PFunction func) {
    TVarField f{};
    f.ft = ft;
    f.func = func;
    // Returns the stored copy, not f; fieldcount is then reset from the array's own count.
    TVarField* r = tavArrayAppend(t->fields, f);
    tavAssign(r->variable.name, name);
    r->variable.type_ = fieldType;
    r->variable.multiplier = mult;
    r->variable.address = offset;
    t->fieldcount = tavCount(t->fields);
    return r;
}

void TVarManager::resizeVarTypes() {
    if (ptrSize == 0 || ptrSize > 8) return;  // no word size to follow
    // Bit width of a word: ptrSize 2 gives n = 16, so a signed type gets -32768..32767 and an
    // unsigned one 0..65535.
    const uint32_t n = 8 * ptrSize;
    for (PVarType t : F_VarTypes) {
        if (!t->dynSize) continue;
        t->size = ptrSize;
        if (t->signed_) {
            // n == 64 is handled apart because shifting a 64-bit value by 64 is undefined.
            t->int_lower = n == 64 ? INT64_MIN : -(int64_t(1) << (n - 1));
            t->int_upper = n == 64 ? INT64_MAX : (int64_t(1) << (n - 1)) - 1;
        } else {
            t->int_lower = 0;
            t->int_upper = n == 64 ? kAllBits : int64_t((uint64_t(1) << n) - 1);
        }
    }
}

// Needs both a positive fieldcount and a field array.
bool hasMembers(const TVarType* t) { return t && t->fieldcount > 0 && t->fields; }

namespace {

// Calls take(index, member) for each data member a list reaches: named,
// and past the members of a union before it (which share its offset).
template <class Take>
void listedMembers(const TVarType* t, const Take& take) {
    // The smaller count is used, so a fieldcount above the array's size is never read past.
    const uint32_t n = std::min(t->fieldcount, tavCount(t->fields));
    uint32_t end = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const TVarField& f = t->fields[i];
        if (f.ft != vftType || !f.variable.name || !*f.variable.name) continue;
        const TVar& m = f.variable;
        // A member that starts inside the last one taken overlaps it: two members at offset 0 of
        // size 4 give end = 4, so the second is skipped.
        if (m.address < end) continue;
        end = m.address + (m.type_ ? m.type_->size : 0) * m.multiplier;
        take(i, m);
    }
}
}  // namespace

const std::vector<uint32_t>& TVarManager::fillMembers(const TVarType* t) {
    static const std::vector<uint32_t> none;
    if (!hasMembers(t)) return none;
    auto ready = [this](const TVarType* b) {
        auto it = F_FillOrders.find(b);
        return it != F_FillOrders.end() && it->second.fieldcount == b->fieldcount;
    };
    if (ready(t)) return F_FillOrders.find(t)->second.members;
    // The member blocks first, without recursion: a chain of blocks, each
    // holding the one before, is as deep as the source is long. A block met
    // again while its own members are still open would contain itself: it
    // takes no value there.
    std::vector<const TVarType*> todo{t};
    std::unordered_set<const TVarType*> opened;
    // An explicit stack. On its first visit, a block pushes the member blocks that are neither
    // ready nor open and waits for them. When it comes back, or when nothing was pushed, its order
    // is built. For A holding B, which holds only scalars, B is worked out first and then A lists
    // B's index.
    while (!todo.empty()) {
        const TVarType* b = todo.back();
        if (ready(b)) {
            todo.pop_back();
            continue;
        }
        if (opened.insert(b).second) {
            const size_t before = todo.size();
            listedMembers(b, [&](uint32_t, const TVar& m) {
                if (hasMembers(m.type_) && m.multiplier > 0 && !ready(m.type_) && !opened.count(m.type_))
                    todo.push_back(m.type_);
            });
            if (todo.size() != before) continue;
        }
        TFillOrder order{b->fieldcount, {}};
        listedMembers(b, [&](uint32_t i, const TVar& m) {
            if (hasMembers(m.type_)) {
                // A nested block is left out when it has multiplier 0, when it is still open (it
                // would contain itself) or when its own order is empty.
                if (m.multiplier == 0 || !ready(m.type_) || F_FillOrders.find(m.type_)->second.members.empty()) return;
            }
            order.members.push_back(i);
        });
        F_FillOrders[b] = std::move(order);
        todo.pop_back();
    }
    return F_FillOrders.find(t)->second.members;
}

TVarField* findField(const TVarType* t, const std::string& strName) {
    if (!t || t->fieldcount == 0 || !t->fields) return nullptr;
    // Only the key is lowered; stored names are compared as they stand, and the first match in
    // field order wins.
    const std::string key = lowerAscii(strName);
    const uint32_t n = std::min(t->fieldcount, tavCount(t->fields));
    for (uint32_t i = 0; i < n; ++i)
        if (tavView(t->fields[i].variable.name) == key) return &t->fields[i];
    return nullptr;
}

long double typeRealLower(const TVarType* t) { return fromTavExt(t->real_lower); }
long double typeRealUpper(const TVarType* t) { return fromTavExt(t->real_upper); }

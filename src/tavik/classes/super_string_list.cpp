/*
 * Keeps a string list whose items live in F_Room, addressed by place and reused through F_Free,
 * while F_List holds those places in list order. Each item gets a sequence number from F_NextSeq
 * and is chained, oldest to newest, with the other items of its hash under a THashSlots slot whose
 * tail is the newest place plus one. Case-sensitive lookups walk that chain, and case-insensitive
 * ones scan F_List. positionOf uses the sequence number directly until the first removal and after
 * that searches F_List. Any change of text, and any removal, unlinks the item from its chain
 * first.
 */
#include "classes/super_string_list.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "ascii.h"

uint32_t HashStringA(std::string_view value) {
    uint32_t h = 0;
    // The hash runs over the raw bytes, so it depends on case and only case-sensitive lookups can
    // use the index.
    for (unsigned char b : value) h = HashStep(h, b);
    return h;
}

TSuperStringList::~TSuperStringList() {
    // Only items reachable from F_List are ended; freed places were already ended by freeItem. The
    // room's memory goes with F_Room.
    for (uint32_t at : F_List) item(at)->~TSSLItem();
}

uint32_t TSuperStringList::newItem() {
    uint32_t at;
    if (!F_Free.empty()) {
        // The most recently freed place is reused first.
        at = F_Free.back();
        F_Free.pop_back();
    } else {
        // The room is capped so that every place fits in 32 bits.
        if (F_Room.size() == 0xFFFFFFFFu) throw EInternalError("Too many list items");
        at = static_cast<uint32_t>(F_Room.size());
        F_Room.extend();
    }
    new (item(at)) TSSLItem{};
    return at;
}

void TSuperStringList::freeItem(uint32_t at) {
    item(at)->~TSSLItem();
    F_Free.push_back(at);
}

void TSuperStringList::Add(const std::string& strValue, uint32_t scope_) { Add(strValue, nullptr, scope_); }

int32_t TSuperStringList::Add(const std::string& strValue, void* obj, uint32_t scope_) {
    // The list slot is pushed first, so a failure in the push leaves no item behind. On a later
    // failure the item, if it was made, is freed and the slot popped. The sequence number advances
    // only on success.
    F_List.push_back(0);
    uint32_t at = 0xFFFFFFFFu;
    try {
        at = newItem();
        TSSLItem* it = item(at);
        it->scope = scope_;
        it->hash = HashStringA(strValue);
        it->text = strValue;
        it->item = obj;
        it->seq = F_NextSeq;
        indexInsert(at);
    } catch (...) {
        if (at != 0xFFFFFFFFu) freeItem(at);
        F_List.pop_back();
        throw;
    }
    ++F_NextSeq;
    F_List.back() = at;
    return static_cast<int32_t>(F_List.size() - 1);
}

void TSuperStringList::indexInsert(uint32_t at) {
    TSSLItem* it = item(at);
    THashSlots::Slot* s = F_Index.find(it->hash);
    if (!s) {
        it->prevSame = it->nextSame = 0;
        F_Index.add(it->hash, at + 1);
        return;
    }
    // keep each chain in order of addition
    uint32_t next = 0, after = s->tail;
    // The walk goes back from the tail past newer items, so an item put back in by SetString lands
    // at its place by sequence. For example, with a chain of seqs 2, 5, 9, inserting seq 7 passes
    // 9, stops at 5 and links 5, 7, 9, and the tail stays at 9.
    while (after && item(after - 1)->seq > it->seq) {
        next = after;
        after = item(after - 1)->prevSame;
    }
    it->prevSame = after;
    it->nextSame = next;
    if (after) item(after - 1)->nextSame = at + 1;
    if (next) item(next - 1)->prevSame = at + 1;
    else s->tail = at + 1;
}

void TSuperStringList::indexRemove(uint32_t at) {
    TSSLItem* it = item(at);
    THashSlots::Slot* s = F_Index.find(it->hash);
    // With no slot, the item is not in the index and there is nothing to unlink.
    if (!s) return;
    if (it->prevSame) item(it->prevSame - 1)->nextSame = it->nextSame;
    if (it->nextSame) item(it->nextSame - 1)->prevSame = it->prevSame;
    else s->tail = it->prevSame;
    it->prevSame = it->nextSame = 0;
    // The slot is freed once its chain is empty.
    if (!s->tail) F_Index.remove(s);
}

namespace {

// Equal texts; a short one is compared in place, without a call.
inline bool sameText(const std::string& a, std::string_view b) {
    const size_t n = b.size();
    if (a.size() != n) return false;
    const char* p = a.data();
    const char* q = b.data();
    // Texts longer than 16 bytes are compared with memcmp.
    if (n > 16) return std::memcmp(p, q, n) == 0;
    for (size_t i = 0; i < n; ++i)
        if (p[i] != q[i]) return false;
    return true;
}

}  // namespace

PSSLItem TSuperStringList::findNewest(std::string_view key, uint32_t hash, uint32_t scope_) const {
    const THashSlots::Slot* s = F_Index.find(hash);
    if (!s) return nullptr;
    // The walk goes from the tail back, so the first match is the newest item whose scope is at
    // most scope_.
    for (uint32_t at = s->tail; at;) {
        PSSLItem i = item(at - 1);
        if (i->scope <= scope_ && sameText(i->text, key)) return i;
        at = i->prevSame;
    }
    return nullptr;
}

PSSLItem TSuperStringList::findOldest(std::string_view key, uint32_t scope_) const {
    const THashSlots::Slot* s = F_Index.find(HashStringA(key));
    if (!s) return nullptr;
    // chains are short: walk from the newest, keep the last match
    PSSLItem found = nullptr;
    for (uint32_t at = s->tail; at;) {
        PSSLItem i = item(at - 1);
        // Each later match overwrites found, so the oldest match by sequence is the one kept.
        if (i->scope <= scope_ && sameText(i->text, key)) found = i;
        at = i->prevSame;
    }
    return found;
}

uint32_t TSuperStringList::positionOf(const TSSLItem* it) const {
    if (!F_Removed) return static_cast<uint32_t>(it->seq);
    // F_List stays in sequence order, because Add appends with growing numbers and removals keep
    // the order, so lower_bound finds the item's position.
    auto pos = std::lower_bound(F_List.begin(), F_List.end(), it->seq,
                                [this](uint32_t x, uint64_t s) { return item(x)->seq < s; });
    return static_cast<uint32_t>(pos - F_List.begin());
}

void* TSuperStringList::ItemIndexOf(std::string_view strValue, bool caseSensitive, uint32_t scope_) const {
    if (!caseSensitive) {
        // The hash depends on case, so a case-insensitive lookup scans everything. It scans newest
        // first, which returns the newest match, while IndexOf scans oldest first.
        for (auto i = F_List.rbegin(); i != F_List.rend(); ++i) {
            const TSSLItem* it = item(*i);
            if (it->scope <= scope_ && ascii::equalNoCase(it->text, strValue)) return it->item;
        }
        return nullptr;
    }
    PSSLItem it = findNewest(strValue, HashStringA(strValue), scope_);
    return it ? it->item : nullptr;
}

int32_t TSuperStringList::IndexOf(std::string_view strValue, bool caseSensitive, uint32_t scope_) const {
    if (!caseSensitive) {
        for (size_t i = 0; i < F_List.size(); ++i) {
            const TSSLItem* it = item(F_List[i]);
            if (it->scope <= scope_ && ascii::equalNoCase(it->text, strValue)) return static_cast<int32_t>(i);
        }
        return -1;
    }
    PSSLItem it = findOldest(strValue, scope_);
    return it ? static_cast<int32_t>(positionOf(it)) : -1;
}

void TSuperStringList::checkIndex(uint32_t index) const {
    // The index is shown as signed, so a -1 passed in appears as -1.
    if (index >= F_List.size())
        throw EListError("List index out of bounds (" + std::to_string(static_cast<int32_t>(index)) + ")");
}

void TSuperStringList::Delete(uint32_t index) {
    checkIndex(index);
    const uint32_t at = F_List[index];
    indexRemove(at);
    // After any removal, positions can no longer be taken from sequence numbers.
    F_Removed = true;
    F_List.erase(F_List.begin() + index);
    freeItem(at);
}

void TSuperStringList::DeleteIf(const std::function<bool(const TSSLItem&)>& pred) {
    // Compacts in one pass and keeps the survivors in their order.
    size_t out = 0;
    for (size_t i = 0; i < F_List.size(); ++i) {
        const uint32_t at = F_List[i];
        if (pred(*item(at))) {
            indexRemove(at);
            F_Removed = true;
            freeItem(at);
        } else {
            F_List[out++] = at;
        }
    }
    F_List.resize(out);
}

const std::string& TSuperStringList::GetString(uint32_t index) const {
    checkIndex(index);
    return item(F_List[index])->text;
}

void TSuperStringList::SetString(uint32_t index, const std::string& value) {
    checkIndex(index);
    const uint32_t at = F_List[index];
    // The hash changes with the text, so the item leaves its old chain and joins the new one at
    // its place by sequence, not as the newest.
    indexRemove(at);
    PSSLItem it = item(at);
    it->text = value;
    it->hash = HashStringA(value);
    indexInsert(at);
}

void* TSuperStringList::GetItem(uint32_t index) const {
    checkIndex(index);
    return item(F_List[index])->item;
}

void TSuperStringList::SetItem(uint32_t index, void* value) {
    checkIndex(index);
    // The text is unchanged, so the index is left alone.
    item(F_List[index])->item = value;
}

PSSLItem TSuperStringList::GetSSLItem(uint32_t index) const {
    checkIndex(index);
    return item(F_List[index]);
}

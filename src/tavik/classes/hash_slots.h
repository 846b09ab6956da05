#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// An index by a 32-bit hash: one slot per hash in use, holding a place of
// the owner's (plus one) where the chain of that hash starts. Open
// addressing with linear probing in a power of two of slots, at most half
// of them used; a freed slot moves the later ones of its run back, so no
// probe stops early.
class THashSlots {
public:
    struct Slot {
        uint32_t hash = 0;
        uint32_t tail = 0;  // place plus one; 0: the slot is free
    };

    const Slot* find(uint32_t hash) const {
        if (used_ == 0) return nullptr;
        const size_t mask = slots_.size() - 1;
        for (size_t i = home(hash);; i = (i + 1) & mask) {
            const Slot& s = slots_[i];
            if (!s.tail) return nullptr;
            if (s.hash == hash) return &s;
        }
    }
    Slot* find(uint32_t hash) { return const_cast<Slot*>(static_cast<const THashSlots*>(this)->find(hash)); }

    // A new slot for a hash that has none, holding tail (not 0).
    void add(uint32_t hash, uint32_t tail) {
        if ((used_ + 1) * 2 > slots_.size()) grow();
        const size_t mask = slots_.size() - 1;
        size_t i = home(hash);
        while (slots_[i].tail) i = (i + 1) & mask;
        slots_[i] = Slot{hash, tail};
        ++used_;
    }

    // Frees s, a slot of this index.
    void remove(Slot* s) {
        --used_;
        const size_t mask = slots_.size() - 1;
        size_t hole = static_cast<size_t>(s - slots_.data());
        for (size_t j = (hole + 1) & mask; slots_[j].tail; j = (j + 1) & mask) {
            // j may move into the hole when its home is not in (hole, j]
            const size_t h = home(slots_[j].hash);
            if (((j - h) & mask) >= ((j - hole) & mask)) {
                slots_[hole] = slots_[j];
                hole = j;
            }
        }
        slots_[hole] = Slot{};
    }

private:
    size_t home(uint32_t hash) const { return static_cast<size_t>((hash * 0x9E3779B97F4A7C15ull) >> (64 - bits_)); }
    void grow() {
        bits_ = bits_ ? bits_ + 1 : 4;
        std::vector<Slot> old(size_t{1} << bits_);
        slots_.swap(old);
        const size_t mask = slots_.size() - 1;
        for (const Slot& s : old) {
            if (!s.tail) continue;
            size_t i = home(s.hash);
            while (slots_[i].tail) i = (i + 1) & mask;
            slots_[i] = s;
        }
    }

    std::vector<Slot> slots_;
    uint32_t bits_ = 0;
    size_t used_ = 0;
};

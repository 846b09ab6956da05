#pragma once
#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "encoder/instructions.h"
#include "encoder/operand.h"

// The encoder is a function of the bit mode, the row and the operands: an
// instruction written alike again comes out as the same bytes. The memo
// keeps the bytes of the last few instructions whose operands name no
// record (registers, numbers, memory by registers and displacement) and
// that came out with no fixup and no warning, by what was asked.
class TEncodingMemo {
public:
    // Operands that can be kept: none names a label, variable or constant.
    static bool keepable(PInstruction row, const TOperand* const ops[3]) {
        if (row->group == igCALL || row->group == igGOTO) return false;
        for (int i = 0; i < 3; ++i) {
            const TOperand* o = ops[i];
            if (!o) continue;
            switch (o->hint) {
            case otRegister:
            case otSegment:
            case otImm:
            case otMem:
            case otST:
            case otXMM:
            case otMMX:
                if (o->ptr) return false;
                break;
            default: return false;
            }
        }
        return true;
    }

    // The bytes kept for the request; empty when none are.
    std::string_view find(uint32_t bits, PInstruction row, const TOperand* const ops[3]) const {
        const Entry& e = entries_[slot(bits, row, ops)];
        if (e.row != row || e.bits != bits) return {};
        for (int i = 0; i < 3; ++i) {
            if ((ops[i] != nullptr) != e.given[i]) return {};
            if (ops[i] && !same(*ops[i], e.ops[i])) return {};
        }
        return std::string_view(e.bytes, e.len);
    }

    void keep(uint32_t bits, PInstruction row, const TOperand* const ops[3], std::string_view bytes) {
        if (bytes.empty() || bytes.size() > sizeof(Entry::bytes)) return;
        Entry& e = entries_[slot(bits, row, ops)];
        e.row = row;
        e.bits = bits;
        for (int i = 0; i < 3; ++i) {
            e.given[i] = ops[i] != nullptr;
            e.ops[i] = ops[i] ? *ops[i] : TOperand{};
        }
        e.len = static_cast<uint8_t>(bytes.size());
        std::memcpy(e.bytes, bytes.data(), bytes.size());
    }

private:
    struct Entry {
        PInstruction row = nullptr;
        uint32_t bits = 0;
        bool given[3] = {};
        TOperand ops[3];
        uint8_t len = 0;
        char bytes[16];
    };
    static constexpr size_t kEntries = 256;

    // Every field an encoding may read.
    static bool same(const TOperand& a, const TOperand& b) {
        return a.hint == b.hint && a.size == b.size && a.seg == b.seg && a.reg_base == b.reg_base &&
               a.reg_index == b.reg_index && a.reg_count == b.reg_count && a.scale == b.scale &&
               a.displacement == b.displacement && a.segstart == b.segstart && a.ptr == b.ptr && a.value == b.value;
    }
    static size_t slot(uint32_t bits, PInstruction row, const TOperand* const ops[3]) {
        uint64_t h = reinterpret_cast<uintptr_t>(row) ^ bits;
        for (int i = 0; i < 3; ++i) {
            const TOperand* o = ops[i];
            if (!o) continue;
            h = h * 0x100000001B3ull ^ (uint64_t(o->hint) | uint64_t(o->reg_base) << 8 | uint64_t(o->reg_index) << 16 |
                                        uint64_t(o->size) << 24 | uint64_t(uint32_t(o->displacement)) << 32);
            h = h * 0x100000001B3ull ^ uint64_t(o->value);
        }
        return static_cast<size_t>((h * 0x9E3779B97F4A7C15ull) >> 56) & (kEntries - 1);
    }

    std::array<Entry, kEntries> entries_{};
};

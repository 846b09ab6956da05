#pragma once
#include <cstdint>

#include "common.h"

// The bit mode set for one scope, and the one before it back at its end.
struct BitsGuard {
    explicit BitsGuard(uint32_t bits) : saved(CompileFlags.cpu_bits) { CompileFlags.cpu_bits = bits; }
    ~BitsGuard() { CompileFlags.cpu_bits = saved; }
    BitsGuard(const BitsGuard&) = delete;
    BitsGuard& operator=(const BitsGuard&) = delete;
    uint32_t saved;
};

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The x86-64 micro-architecture level of this processor (1 to 4), judged as the loader judges
// it for its glibc-hwcaps subfolders: each level needs every instruction set the level before
// it needs and its own, and the wide vector ones count only when the kernel saves their
// registers. Read from CPUID and XCR0, so that either compiler builds it.

#include <cstdint>

// What the judgement reads: three CPUID words and the register states the kernel enables.
struct TProcessorFeatures {
    std::uint32_t Leaf1Ecx = 0;          // CPUID 1, ECX
    std::uint32_t Leaf7Ebx = 0;          // CPUID 7 (subleaf 0), EBX
    std::uint32_t ExtendedLeaf1Ecx = 0;  // CPUID 0x80000001, ECX
    std::uint64_t EnabledStates = 0;     // XCR0; 0 unless the kernel enables XSAVE (OSXSAVE)
};

TProcessorFeatures ReadProcessorFeatures();

int X86_64Level(const TProcessorFeatures& features);

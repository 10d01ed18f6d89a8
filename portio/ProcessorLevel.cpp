// SPDX-License-Identifier: GPL-3.0-or-later
#include "ProcessorLevel.h"

#include <cpuid.h>

namespace {

constexpr std::uint32_t Bit(int n)
{
    return std::uint32_t{1} << n;
}

// CPUID 1, ECX
constexpr std::uint32_t Sse3 = Bit(0), Ssse3 = Bit(9), Fma = Bit(12), Cmpxchg16b = Bit(13), Sse4_1 = Bit(19),
                        Sse4_2 = Bit(20), Movbe = Bit(22), Popcnt = Bit(23), OsXsave = Bit(27), Avx = Bit(28),
                        F16c = Bit(29);
// CPUID 7, EBX
constexpr std::uint32_t Bmi1 = Bit(3), Avx2 = Bit(5), Bmi2 = Bit(8), Avx512f = Bit(16), Avx512dq = Bit(17),
                        Avx512cd = Bit(28), Avx512bw = Bit(30), Avx512vl = Bit(31);
// CPUID 0x80000001, ECX
constexpr std::uint32_t LahfSahf = Bit(0), Lzcnt = Bit(5);
// XCR0: the SSE and AVX registers; the AVX-512 mask and upper registers.
constexpr std::uint64_t AvxStates = 0x06, Avx512States = 0xE0;

bool Has(std::uint32_t word, std::uint32_t bits)
{
    return (word & bits) == bits;
}

bool Enabled(std::uint64_t states, std::uint64_t bits)
{
    return (states & bits) == bits;
}

std::uint64_t ReadEnabledStates()
{
    std::uint32_t low = 0;
    std::uint32_t high = 0;
    asm volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return std::uint64_t{high} << 32 | low;
}

}  // namespace

TProcessorFeatures ReadProcessorFeatures()
{
    TProcessorFeatures features;
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) != 0)
        features.Leaf1Ecx = c;
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d) != 0)
        features.Leaf7Ebx = b;
    if (__get_cpuid(0x80000001, &a, &b, &c, &d) != 0)
        features.ExtendedLeaf1Ecx = c;
    if (Has(features.Leaf1Ecx, OsXsave))
        features.EnabledStates = ReadEnabledStates();
    return features;
}

int X86_64Level(const TProcessorFeatures& features)
{
    const bool v2 = Has(features.Leaf1Ecx, Sse3 | Ssse3 | Sse4_1 | Sse4_2 | Popcnt | Cmpxchg16b) &&
                    Has(features.ExtendedLeaf1Ecx, LahfSahf);
    const bool avxUsable = Has(features.Leaf1Ecx, OsXsave | Avx) && Enabled(features.EnabledStates, AvxStates);
    const bool v3 = v2 && avxUsable && Has(features.Leaf1Ecx, Fma | Movbe | F16c) &&
                    Has(features.Leaf7Ebx, Avx2 | Bmi1 | Bmi2) && Has(features.ExtendedLeaf1Ecx, Lzcnt);
    const bool v4 = v3 && Enabled(features.EnabledStates, Avx512States) &&
                    Has(features.Leaf7Ebx, Avx512f | Avx512dq | Avx512cd | Avx512bw | Avx512vl);
    return v4 ? 4 : v3 ? 3 : v2 ? 2 : 1;
}

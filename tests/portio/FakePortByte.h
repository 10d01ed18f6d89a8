// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the fake port library's byte read returns, so that a test can tell its read apart.

#include <cstdint>

constexpr std::uint8_t FakePortByte(std::uint32_t port)
{
    return static_cast<std::uint8_t>((port & 0xFF) ^ 0xA5);
}

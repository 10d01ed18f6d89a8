// SPDX-License-Identifier: GPL-3.0-or-later
// The ten wider and buffered entry points of a port library, composed of its byte read and
// byte write. Both libraries build this file; each supplies DlPortReadPortUchar and
// DlPortWritePortUchar of its own.
//
//   DlPortReadPortUshort / Ulong      bytes at port, port+1 (, port+2, port+3), low byte first
//   DlPortWritePortUshort / Ulong     the same bytes written, low byte first
//   DlPortReadPortBuffer{Uchar,Ushort,Ulong}   `count` reads of the same port, in order
//   DlPortWritePortBuffer{Uchar,Ushort,Ulong}  `count` writes to the same port, in order

#include <cstddef>

#include "portio/DLPortIO.h"

namespace {

template <typename Value>
Value ReadComposed(uint32_t port)
{
    Value value = 0;
    for (std::size_t i = 0; i < sizeof(Value); ++i)
        value = static_cast<Value>(value | Value{DlPortReadPortUchar(port + static_cast<uint32_t>(i))} << (8 * i));
    return value;
}

template <typename Value>
void WriteComposed(uint32_t port, Value value)
{
    for (std::size_t i = 0; i < sizeof(Value); ++i)
        DlPortWritePortUchar(port + static_cast<uint32_t>(i), static_cast<uint8_t>(value >> (8 * i)));
}

template <typename Value>
void ReadBuffer(uint32_t port, Value* buffer, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
        buffer[i] = ReadComposed<Value>(port);
}

template <typename Value>
void WriteBuffer(uint32_t port, const Value* buffer, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
        WriteComposed<Value>(port, buffer[i]);
}

}  // namespace

extern "C" {

uint16_t DlPortReadPortUshort(uint32_t port)
{
    return ReadComposed<uint16_t>(port);
}
uint32_t DlPortReadPortUlong(uint32_t port)
{
    return ReadComposed<uint32_t>(port);
}
void DlPortWritePortUshort(uint32_t port, uint16_t value)
{
    WriteComposed(port, value);
}
void DlPortWritePortUlong(uint32_t port, uint32_t value)
{
    WriteComposed(port, value);
}

void DlPortReadPortBufferUchar(uint32_t port, uint8_t* buffer, uint32_t count)
{
    ReadBuffer(port, buffer, count);
}
void DlPortReadPortBufferUshort(uint32_t port, uint16_t* buffer, uint32_t count)
{
    ReadBuffer(port, buffer, count);
}
void DlPortReadPortBufferUlong(uint32_t port, uint32_t* buffer, uint32_t count)
{
    ReadBuffer(port, buffer, count);
}
void DlPortWritePortBufferUchar(uint32_t port, const uint8_t* buffer, uint32_t count)
{
    WriteBuffer(port, buffer, count);
}
void DlPortWritePortBufferUshort(uint32_t port, const uint16_t* buffer, uint32_t count)
{
    WriteBuffer(port, buffer, count);
}
void DlPortWritePortBufferUlong(uint32_t port, const uint32_t* buffer, uint32_t count)
{
    WriteBuffer(port, buffer, count);
}

}  // extern "C"

// SPDX-License-Identifier: GPL-3.0-or-later
#include "PortInputs.h"

#include <cstdio>

namespace {

constexpr std::uint8_t DirectionBit = 0x20;
constexpr std::uint8_t ControlLineBits = 0x0F;
constexpr std::uint8_t ControlLinesReleased = 0x04;

std::string Hex(std::uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

// Why the groups asked for cannot be read, from what the library says of the base; empty
// when they can.
std::string WhyNot(const std::optional<std::uint32_t>& inputs, std::uint32_t base, TInputGroups groups)
{
    if (!inputs)
        return "the port library cannot tell whether the data and control lines can be read as inputs";
    if (*inputs == 0)
        return "the port library holds no port at " + Hex(base);
    std::string why;
    const auto add = [&why](const std::string& sentence) { why += (why.empty() ? "" : "; ") + sentence; };
    if (groups.Data && (*inputs & VantrelInputsData) == 0)
        add("the data lines cannot be read at " + Hex(base) +
            ": the port is not bidirectional and reads back its own data latch; set the parallel port's mode "
            "in the BIOS setup to PS/2 (bidirectional), EPP or ECP");
    if (groups.Control && (*inputs & VantrelInputsControl) == 0)
        add("the control lines cannot be read at " + Hex(base) +
            std::string((*inputs & VantrelInputsKernelCopy) != 0
                            ? " through ppdev (/dev/parportN), which gives back the kernel's copy of the control "
                              "register, not the pins"
                            : "") +
            "; direct I/O (as root, or with the capability cap_sys_rawio) reads them");
    return why;
}

}  // namespace

TPortInputs::TPortInputs(const TDLPortIO& port, std::uint32_t base, TInputGroups groups)
{
    if (!groups.Data && !groups.Control)
        return;
    const std::uint32_t asked = (groups.Data ? VantrelInputsData : 0) | (groups.Control ? VantrelInputsControl : 0);
    refusal_ = WhyNot(port.InputsAt(base, asked), base, groups);
    if (!refusal_.empty())
        return;
    write_ = port.WritePortUchar();
    control_ = base + 2;
    controlAtStart_ = port.ReadPortUchar()(control_);
    std::uint8_t value = controlAtStart_;
    if (groups.Data)
        value |= DirectionBit;
    if (groups.Control)
        value = static_cast<std::uint8_t>((value & ~ControlLineBits) | ControlLinesReleased);
    write_(control_, value);
    toRestore_.store(true);
}

void TPortInputs::Restore()
{
    if (toRestore_.exchange(false))
        write_(control_, controlAtStart_);
}

// SPDX-License-Identifier: GPL-3.0-or-later
// A port library for the component's tests. It appends what happens to it to the file named
// by VANTREL_FAKE_PORT_LOG, one word a line: LOAD when the loader runs its constructor,
// OPEN and CLOSE when access is asked for and given back (OPEN 0x378 for one block alone). Built with
// FAKE_PORT_GRANTS=0 it refuses access. Its byte read returns FakePortByte(port). At the open it also records the
// capabilities it holds (see CapabilityRecord.h) as "port-open". VantrelPortInputs answers
// the number in VANTREL_FAKE_PORT_INPUTS (0 when unset), whatever was asked, and records
// "INPUTS 0x378 3" (the base and the groups asked).

#include <cstdio>
#include <cstdlib>

#include "portio/DLPortIO.h"
#include "tests/portio/FakePortByte.h"
#include "tests/support/CapabilityRecord.h"

#ifndef FAKE_PORT_GRANTS
#define FAKE_PORT_GRANTS 1
#endif

namespace {

void Record(const char* event)
{
    const char* path = std::getenv("VANTREL_FAKE_PORT_LOG");
    if (path == nullptr)
        return;
    if (FILE* log = std::fopen(path, "a")) {
        std::fprintf(log, "%s\n", event);
        std::fclose(log);
    }
}

__attribute__((constructor)) void RecordLoad()
{
    Record("LOAD");
}

}  // namespace

extern "C" {

int VantrelPortOpen(void)
{
    Record("OPEN");
    RecordCapabilities("port-open");
    return FAKE_PORT_GRANTS;
}

int VantrelPortOpenBase(uint32_t base)
{
    char event[32];
    std::snprintf(event, sizeof event, "OPEN 0x%X", base);
    Record(event);
    RecordCapabilities("port-open");
    return FAKE_PORT_GRANTS;
}

void VantrelPortClose(void)
{
    Record("CLOSE");
}

int VantrelPortPresent(void)
{
    Record("PRESENT");
    return 1;
}

uint32_t VantrelPortInputs(uint32_t base, uint32_t asked)
{
    char event[32];
    std::snprintf(event, sizeof event, "INPUTS 0x%X %u", base, asked);
    Record(event);
    const char* inputs = std::getenv("VANTREL_FAKE_PORT_INPUTS");
    return inputs == nullptr ? 0 : static_cast<uint32_t>(std::strtoul(inputs, nullptr, 0));
}

uint8_t DlPortReadPortUchar(uint32_t port)
{
    return FakePortByte(port);
}

void DlPortWritePortUchar(uint32_t, uint8_t) {}

}  // extern "C"

// SPDX-License-Identifier: GPL-3.0-or-later
#include "SimPortSupport.h"

#include <cstdlib>

#include <dlfcn.h>

namespace {

template <typename Function>
void Resolve(void* library, const char* name, Function& function)
{
    function = reinterpret_cast<Function>(dlsym(library, name));
}

}  // namespace

TSimulatedEntryPoints::TSimulatedEntryPoints(int flags)
{
    Library = dlopen(SimulatedLibrary.c_str(), RTLD_NOW | RTLD_LOCAL | flags);
    if (Library == nullptr)
        return;
    Resolve(Library, "VantrelPortOpen", Open);
    Resolve(Library, "VantrelPortClose", Close);
    Resolve(Library, "DlPortReadPortUchar", ReadUchar);
    Resolve(Library, "DlPortReadPortUshort", ReadUshort);
    Resolve(Library, "DlPortReadPortUlong", ReadUlong);
    Resolve(Library, "DlPortWritePortUchar", WriteUchar);
    Resolve(Library, "DlPortWritePortUshort", WriteUshort);
    Resolve(Library, "DlPortWritePortUlong", WriteUlong);
    Resolve(Library, "DlPortReadPortBufferUchar", ReadBufferUchar);
    Resolve(Library, "DlPortReadPortBufferUshort", ReadBufferUshort);
    Resolve(Library, "DlPortReadPortBufferUlong", ReadBufferUlong);
    Resolve(Library, "DlPortWritePortBufferUchar", WriteBufferUchar);
    Resolve(Library, "DlPortWritePortBufferUshort", WriteBufferUshort);
    Resolve(Library, "DlPortWritePortBufferUlong", WriteBufferUlong);
}

TSimulatedEntryPoints::~TSimulatedEntryPoints()
{
    if (Library != nullptr)
        dlclose(Library);
}

void SimulatedPortTest::SetUp()
{
    for (const char* variable : {"VANTREL_SIM_STATUS", "VANTREL_SIM_DATA", "VANTREL_SIM_CONTROL", "VANTREL_SIM_MODES"})
        unsetenv(variable);
    unsetenv("VANTREL_SIM_BASE");
    unsetenv("VANTREL_SIM_LOG");
}

std::string SimulatedPortTest::UseScript(const std::string& text)
{
    std::string script = scratch.File("status.txt");
    WriteFile(script, text);
    Set("VANTREL_SIM_STATUS", script);
    return script;
}

void SimulatedPortTest::Set(const char* variable, const std::string& value)
{
    setenv(variable, value.c_str(), 1);
}

std::unique_ptr<TDLPortIO> SimulatedPortTest::OpenSimulatedPort()
{
    auto port = std::make_unique<TDLPortIO>();
    port->DriverPath = VANTREL_DEMO_DIR;
    port->OpenDriver();
    return port;
}

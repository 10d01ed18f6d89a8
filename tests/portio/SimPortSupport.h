// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The simulated port library as the tests reach it: opened through the component the way the
// program opens it, with its settings given through the environment, and its other entry
// points resolved from the same loaded copy.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "portio/DLPortIO.h"
#include "portio/TDLPortIO.h"
#include "tests/portio/PortTestSupport.h"

inline const std::string SimulatedLibrary = std::string(VANTREL_DEMO_DIR) + "/DLPortIO.so";

// The fourteen entry points of the simulated library that every test uses, from a reference of this object's own
// to it; `flags` RTLD_NOLOAD takes the copy already loaded.
struct TSimulatedEntryPoints {
    explicit TSimulatedEntryPoints(int flags = 0);
    ~TSimulatedEntryPoints();
    TSimulatedEntryPoints(const TSimulatedEntryPoints&) = delete;
    TSimulatedEntryPoints& operator=(const TSimulatedEntryPoints&) = delete;

    void* Library = nullptr;
    decltype(&VantrelPortOpen) Open = nullptr;
    decltype(&VantrelPortClose) Close = nullptr;
    decltype(&DlPortReadPortUchar) ReadUchar = nullptr;
    decltype(&DlPortReadPortUshort) ReadUshort = nullptr;
    decltype(&DlPortReadPortUlong) ReadUlong = nullptr;
    decltype(&DlPortWritePortUchar) WriteUchar = nullptr;
    decltype(&DlPortWritePortUshort) WriteUshort = nullptr;
    decltype(&DlPortWritePortUlong) WriteUlong = nullptr;
    decltype(&DlPortReadPortBufferUchar) ReadBufferUchar = nullptr;
    decltype(&DlPortReadPortBufferUshort) ReadBufferUshort = nullptr;
    decltype(&DlPortReadPortBufferUlong) ReadBufferUlong = nullptr;
    decltype(&DlPortWritePortBufferUchar) WriteBufferUchar = nullptr;
    decltype(&DlPortWritePortBufferUshort) WriteBufferUshort = nullptr;
    decltype(&DlPortWritePortBufferUlong) WriteBufferUlong = nullptr;
};

// Clears the simulated port's settings before each test and gives them per test.
class SimulatedPortTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override { SetUp(); }

    // Writes `text` to a script file and names it in VANTREL_SIM_STATUS; returns its path.
    std::string UseScript(const std::string& text);
    static void Set(const char* variable, const std::string& value);

    // A component that has opened the simulated library.
    static std::unique_ptr<TDLPortIO> OpenSimulatedPort();
    // Opens it expecting the open to fail; returns the lines written on standard error meanwhile.
    static std::vector<std::string> FailedOpenMessage();

    TScratchDir scratch;
};

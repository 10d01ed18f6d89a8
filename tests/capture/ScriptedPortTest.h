// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The fixture of the tests that run vantrel-capture on a scripted simulated port: the status
// script and the port's log in one scratch folder, the outputs in another.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "tests/capture/CaptureFiles.h"
#include "tests/capture/CaptureProcess.h"

class TScriptedPortTest : public ::testing::Test {
protected:
    // The environment in which the simulated port plays `script` and logs every event;
    // with `base`, it answers only at that base address.
    std::map<std::string, std::string> Port(const std::string& script, const std::string& base = "")
    {
        WriteFile(port.File("status.txt"), script);
        std::map<std::string, std::string> environment = {{"VANTREL_SIM_STATUS", port.File("status.txt")},
                                                          {"VANTREL_SIM_LOG", Log()}};
        if (!base.empty())
            environment["VANTREL_SIM_BASE"] = base;
        return environment;
    }
    std::string Log() const { return port.File("port.log"); }
    std::string Out(const std::string& name) const { return out.File(name); }

    TScratchDir port;
    TScratchDir out;
};

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A main window built for a test beside the simulated port library, shown and active, with
// helpers that drive it as the operator does: clicks, typing, pasting. The simulated port
// plays a status script and logs every read, so a test sees what a run did at the port.
//
// SamplerThread and PortBase are process-wide: each test leaves them as the process starts.

#include <gtest/gtest.h>

#include <QString>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/app/BoxRecorder.h"
#include "tests/support/WaitUntil.h"
#include "ui/u1.h"

class QAbstractButton;
class QLineEdit;

class FormTest : public testing::Test {
public:
    // One port read as the simulated port logs it.
    struct TPortRead {
        std::uint32_t Address;
        std::uint8_t Value;
        std::int64_t TimeNs;
    };

    // A left click in the middle of the control, as the mouse gives it.
    static void Click(QWidget* control);
    // Clicks into the field and replaces its text by typing `keys`.
    static void Type(TSpinEdit* field, const QString& keys);
    // Clicks into the field and replaces its text by pasting `text`.
    static void Paste(TSpinEdit* field, const QString& text);
    static QLineEdit* Edit(TSpinEdit* field);

protected:
    void SetUp() override;
    void TearDown() override;

    // The status bytes the port returns, in order, the last one repeating (the simulated
    // port's script). Takes effect at the next OpenForm.
    void SetStatusScript(const std::string& tokens);

    // Builds the window (its FormCreate opens the port), shows it and waits until it is active.
    TForm1& OpenForm();

    // The port reads since the port was opened, in order: all of them, or the first
    // `atMost`, which stays cheap while a wait polls and its log grows fast.
    std::vector<TPortRead> PortReads(std::size_t atMost = SIZE_MAX) const;

    // The four buttons as the idle state has them, and the run over.
    bool Idle() const;
    bool WaitUntilIdle()
    {
        return WaitUntil([this] { return Idle(); });
    }

    // The folder of the test's files, also the current directory while the test runs.
    const std::filesystem::path& Folder() const { return folder_; }

    std::unique_ptr<TForm1> form;
    TBoxRecorder boxes;

private:
    std::filesystem::path folder_;
    std::filesystem::path startDirectory_;
};

// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/ui/FormFixture.h"

#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "sampling/SampleBuffer.h"
#include "sampling/TThreadMy.h"
#include "widgets/TSpinEdit.h"

namespace fs = std::filesystem;

// The environment is filled in before OpenForm, because the window opens the port as it is built.
// Every test gets its own folder, so its script, log and dump stay apart from those of a test
// process running beside it.
void FormTest::SetUp()
{
    const auto* test = testing::UnitTest::GetInstance()->current_test_info();
    // One folder, not a tree: a parameterised test's names hold "/".
    std::string name = "vantrel-ui-" + std::to_string(getpid()) + "-" + test->test_suite_name() + "-" + test->name();
    std::replace(name.begin(), name.end(), '/', '-');
    folder_ = fs::temp_directory_path() / name;
    // An old folder of the same name would bring its port.log along; a missing one is no error
    // here.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    startDirectory_ = fs::current_path();
    fs::current_path(folder_);  // where a dump lands
    SetStatusScript("0x08");
    setenv("VANTREL_SIM_LOG", (folder_ / "port.log").c_str(), 1);
    unsetenv("VANTREL_SIM_BASE");
}

// Order matters: the window goes while its folder and variables still exist, the process leaves
// the folder before it is removed, and the boxes are checked last, so one shown while closing
// counts too. front() is evaluated only when the check fails.
void FormTest::TearDown()
{
    form.reset();  // abandons a run still going
    SamplerThread.reset();
    PortBase = LptBase278;
    unsetenv("VANTREL_SIM_STATUS");
    unsetenv("VANTREL_SIM_LOG");
    fs::current_path(startDirectory_);
    fs::remove_all(folder_);
    EXPECT_TRUE(boxes.Boxes.empty()) << "a box was shown: " << boxes.Boxes.front().Text;
}

void FormTest::SetStatusScript(const std::string& tokens)
{
    std::ofstream(folder_ / "status") << tokens << '\n';
    setenv("VANTREL_SIM_STATUS", (folder_ / "status").c_str(), 1);
}

TForm1& FormTest::OpenForm()
{
    form = std::make_unique<TForm1>();
    form->show();
    form->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(form.get()));
    return *form;
}

// Each log line holds an event, a hexadecimal address and value, and a decimal time. Lines with a
// field missing or another event are skipped, and a missing log gives an empty list.
std::vector<FormTest::TPortRead> FormTest::PortReads(std::size_t atMost) const
{
    std::vector<TPortRead> reads;
    std::ifstream log(folder_ / "port.log");
    // The count is tested before the next line is fetched, so PortReads(11) stops after the
    // eleventh read.
    for (std::string line; reads.size() < atMost && std::getline(log, line);) {
        std::istringstream fields(line);
        std::string event, address, value;
        std::int64_t time = 0;
        if (fields >> event >> address >> value >> time && event == "R")
            reads.push_back({static_cast<std::uint32_t>(std::stoul(address, nullptr, 16)),
                             static_cast<std::uint8_t>(std::stoul(value, nullptr, 16)), time});
    }
    return reads;
}

// False before the first run too, since SamplerThread is still null then. Needs an open form.
bool FormTest::Idle() const
{
    return form->Button1->isEnabled() && form->Button4->isEnabled() && form->Button3->isEnabled() &&
           !form->Button2->isEnabled() && SamplerThread && SamplerThread->Finished();
}

void FormTest::Click(QWidget* control)
{
    QTest::mouseClick(control, Qt::LeftButton, Qt::NoModifier, control->rect().center());
}

void FormTest::Type(TSpinEdit* field, const QString& keys)
{
    Click(Edit(field));
    // Select all and Backspace empty the field even when `keys` is empty.
    QTest::keyClick(Edit(field), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(Edit(field), Qt::Key_Backspace);
    QTest::keyClicks(Edit(field), keys);
}

void FormTest::Paste(TSpinEdit* field, const QString& text)
{
    QGuiApplication::clipboard()->setText(text);
    Click(Edit(field));
    QTest::keyClick(Edit(field), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(Edit(field), Qt::Key_V, Qt::ControlModifier);
}

QLineEdit* FormTest::Edit(TSpinEdit* field)
{
    return field->findChild<QLineEdit*>();
}

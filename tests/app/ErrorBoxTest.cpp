// SPDX-License-Identifier: GPL-3.0-or-later
// The two error boxes: what each shows, and what becomes of the program after it.

#include <dlfcn.h>

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <stdexcept>
#include <thread>

#include "runtime/Dispatcher.h"
#include "runtime/Exceptions.h"
#include "runtime/TThread.h"
#include "tests/app/BoxRecorder.h"
#include "ui/u1.h"
#include "widgets/TApplication.h"

namespace {

using testing::ExitedWithCode;

// A death test's child that outlives this bound has failed to end the program.
constexpr int DeathTestLoopBoundMs = 10000;

[[gnu::noinline]] void RaiseChartError()
{
    throw EChartError("Interface not supported");
}

std::uintptr_t OffsetInImage(const void* address)
{
    Dl_info image{};
    EXPECT_NE(dladdr(address, &image), 0);
    return reinterpret_cast<std::uintptr_t>(address) - reinterpret_cast<std::uintptr_t>(image.dli_fbase);
}

std::string ExecutableFileName()
{
    return std::filesystem::read_symlink("/proc/self/exe").filename().string();
}

// The line TBoxPrinter writes for the last-resort box of EChartError("Interface not supported").
std::string ChartErrorLastResortPattern()
{
    return LiteralPattern("BOX Application Error|Exception EChartError in module " + ExecutableFileName() + " at ") +
           "[0-9A-F]{8}" + LiteralPattern(".\\nInterface not supported.\n");
}

// --- the handler box's text ---

struct FullStopCase {
    const char* Message;
    const char* Shown;
};

class HandlerBoxText : public testing::TestWithParam<FullStopCase> {};

TEST_P(HandlerBoxText, GetsAFullStopWhenItsLastCharacterSortsAfterOne)
{
    EXPECT_EQ(HandlerErrorText(QString::fromUtf8(GetParam().Message)).toStdString(), GetParam().Shown);
}

INSTANTIATE_TEST_SUITE_P(Table, HandlerBoxText,
                         testing::Values(FullStopCase{"abc", "abc."}, FullStopCase{"abc.", "abc."},
                                         FullStopCase{"abc!", "abc!"}, FullStopCase{"abc?", "abc?."},
                                         FullStopCase{"", ""}, FullStopCase{"(abc)", "(abc)"}, FullStopCase{"a-", "a-"},
                                         FullStopCase{"a/", "a/."}, FullStopCase{"I/O error 5", "I/O error 5."},
                                         FullStopCase{"Odmowa dostępu", "Odmowa dostępu."},
                                         FullStopCase{"zażółć", "zażółć."}));

// --- the last-resort box's text ---

struct LastResortCase {
    const char* ClassName;
    const char* Message;
    std::uintptr_t Address;
    const char* Shown;
};

class LastResortBoxText : public testing::TestWithParam<LastResortCase> {};

TEST_P(LastResortBoxText, NamesClassModuleAndAddressAndEndsTheMessageWithAFullStop)
{
    const LastResortCase& c = GetParam();
    const TErrorDescription error{QString::fromUtf8(c.ClassName), QString::fromUtf8(c.Message), c.Address};
    EXPECT_EQ(LastResortText(error, QStringLiteral("vantrel")).toStdString(), c.Shown);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LastResortBoxText,
    testing::Values(LastResortCase{"EChartError", "Interface not supported", 0x1A2B,
                                   "Exception EChartError in module vantrel at 00001A2B.\nInterface not supported."},
                    LastResortCase{"EInOutError", "File access denied.", 0xABCDEF12,
                                   "Exception EInOutError in module vantrel at ABCDEF12.\nFile access denied."},
                    LastResortCase{"std::runtime_error", "abc!", 0,
                                   "Exception std::runtime_error in module vantrel at 00000000.\nabc!."},
                    LastResortCase{"int", "", 0, "Exception int in module vantrel at 00000000.\n."}));

// --- what an error is called and where it came from ---

TEST(ErrorDescription, OurOwnErrorGivesItsClassNameTextAndWhereItWasRaised)
{
    const TErrorDescription error = [] {
        try {
            RaiseChartError();
        } catch (...) {
            return DescribeError(std::current_exception());
        }
        return TErrorDescription{};
    }();
    EXPECT_EQ(error.ClassName.toStdString(), "EChartError");
    EXPECT_EQ(error.Message.toStdString(), "Interface not supported");
    const std::uintptr_t raiser = OffsetInImage(reinterpret_cast<const void*>(&RaiseChartError));
    EXPECT_GT(error.Address, raiser);
    EXPECT_LT(error.Address, raiser + 1024) << "the address lies in the raising function";
}

TEST(ErrorDescription, AnotherErrorGivesItsCxxTypeAndNoAddress)
{
    const auto describe = [](auto raise) {
        try {
            raise();
        } catch (...) {
            return DescribeError(std::current_exception());
        }
        return TErrorDescription{};
    };
    const TErrorDescription standard = describe([] { throw std::out_of_range("index 7"); });
    EXPECT_EQ(standard.ClassName.toStdString(), "std::out_of_range");
    EXPECT_EQ(standard.Message.toStdString(), "index 7");
    EXPECT_EQ(standard.Address, 0u);

    const TErrorDescription other = describe([] { throw 42; });
    EXPECT_EQ(other.ClassName.toStdString(), "int");
    EXPECT_TRUE(other.Message.isEmpty());
    EXPECT_EQ(other.Address, 0u);
}

// --- the handler box: shown, and the program goes on ---

class HandlerErrorBox : public testing::Test {
protected:
    void SetUp() override { Application->SetTitle(QString::fromUtf8(ApplicationTitle)); }

    TBoxRecorder boxes;
};

class TRaisingObject : public QObject {
public:
    static inline const auto RaiseEvent = static_cast<QEvent::Type>(QEvent::User + 1);

protected:
    bool event(QEvent* event) override
    {
        if (event->type() == RaiseEvent)
            throw EInOutError(5, "Odmowa dostępu");
        return QObject::event(event);
    }
};

TEST_F(HandlerErrorBox, AnErrorInAnEventHandlerIsShownWithTheTitleAndTheLoopGoesOn)
{
    TRaisingObject raising;
    QCoreApplication::postEvent(&raising, new QEvent(TRaisingObject::RaiseEvent));
    QCoreApplication::postEvent(&raising, new QEvent(TRaisingObject::RaiseEvent));
    bool ranAfterwards = false;
    QMetaObject::invokeMethod(
        Application,
        [&ranAfterwards] {
            ranAfterwards = true;
            Application->exit(0);
        },
        Qt::QueuedConnection);

    EXPECT_EQ(Application->exec(), 0);
    EXPECT_TRUE(ranAfterwards);
    ASSERT_EQ(boxes.Boxes.size(), 2u);
    for (const TShownBox& box : boxes.Boxes) {
        EXPECT_EQ(box.Caption, "Vantrel <Kelmora>");
        EXPECT_EQ(box.Text, "Odmowa dostępu.");
    }
}

TEST_F(HandlerErrorBox, AButtonsHandlerErrorIsShownOverItsWindowAndTheButtonStillWorks)
{
    QPushButton button(QStringLiteral("Zrzuć bufor do pliku"));
    int clicks = 0;
    QObject::connect(&button, &QPushButton::clicked, Handler([&clicks] {
        ++clicks;
        throw EInOutError(101, "Disk full");
    }));
    button.show();
    button.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&button));

    QTest::mouseClick(&button, Qt::LeftButton);
    QTest::mouseClick(&button, Qt::LeftButton);

    EXPECT_EQ(clicks, 2);
    ASSERT_EQ(boxes.Boxes.size(), 2u);
    EXPECT_EQ(boxes.Boxes[1].Caption, "Vantrel <Kelmora>");
    EXPECT_EQ(boxes.Boxes[1].Text, "Disk full.");
    EXPECT_EQ(boxes.Boxes[1].Owner, &button);
}

// --- the last-resort box: shown, then exit code 1 ---

class TFormThatCannotBeBuilt : public QWidget {
public:
    TFormThatCannotBeBuilt() { RaiseChartError(); }
};

TEST(LastResortBoxDeathTest, AnErrorWhileTheMainWindowIsBuiltShowsItAndExitsWith1)
{
    EXPECT_EXIT(
        {
            TBoxPrinter printer;
            TFormThatCannotBeBuilt* form = nullptr;
            Application->CreateForm(form);
        },
        ExitedWithCode(1), ChartErrorLastResortPattern());
}

TEST(LastResortBoxDeathTest, AnErrorInAWorkersRequestShowsItNotTheHandlerBoxAndExitsWith1)
{
    EXPECT_EXIT(
        {
            TBoxPrinter printer;
            QObject window;
            Application->InstallRequestDispatcher(&window);
            std::thread worker([] { Dispatch([] { RaiseChartError(); }); });
            worker.join();
            QTimer::singleShot(DeathTestLoopBoundMs, Application, [] { Application->exit(0); });
            Application->exec();
        },
        ExitedWithCode(1), ChartErrorLastResortPattern());
}

class TFailingThread : public TThread {
protected:
    void Execute() override { RaiseChartError(); }
};

TEST(LastResortBoxDeathTest, AnErrorEscapingAWorkerThreadShowsItAndExitsWith1)
{
    EXPECT_EXIT(
        {
            TBoxPrinter printer;
            QObject window;
            Application->InstallRequestDispatcher(&window);
            TFailingThread worker;
            worker.Resume();
            QTimer::singleShot(DeathTestLoopBoundMs, Application, [] { Application->exit(0); });
            Application->exec();
        },
        ExitedWithCode(1), ChartErrorLastResortPattern());
}

}  // namespace

// SPDX-License-Identifier: GPL-3.0-or-later
// The tray icon in a real X session (Xvfb, openbox, trayer), driven with real clicks sent
// by xdotool and checked on the X server: whether the icon is embedded in trayer's panel,
// whether the window is mapped and on the window manager's client list (its taskbar entry).
//
// Suite TrayIcon runs in the shared session with its tray host; suite TrayIconWithoutHost
// runs in a session without one and starts and ends a tray host of its own where it needs one.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QImage>
#include <QMenu>
#include <QPixmap>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QStyleHints>
#include <QTest>
#include <QTimer>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/Exceptions.h"
#include "tests/support/PrivateRuntimeDir.h"
#include "tests/support/WaitUntil.h"
#include "widgets/TSwTrayIcon.h"

namespace {

const QColor MainIconColour(200, 30, 40);

// Stands where the program's application object stands: an error that leaves a handler is
// caught at notify() and kept, as the handler error box would show it.
class HandlerErrorCatcher : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override
    {
        try {
            return QApplication::notify(receiver, event);
        } catch (const Exception& error) {
            caught.push_back(error.what());
            return false;
        }
    }
    std::vector<std::string> caught;
};

HandlerErrorCatcher& App()
{
    return *static_cast<HandlerErrorCatcher*>(qApp);
}

struct ToolResult {
    int exitCode;
    QString output;
};

// Runs a tool to its end while the event loop goes on, as it would with the operator's
// hands on the mouse.
ToolResult Run(const QString& program, const QStringList& arguments)
{
    QProcess tool;
    tool.start(program, arguments);
    EXPECT_TRUE(tool.waitForStarted(5000)) << program.toStdString();
    EXPECT_TRUE(WaitUntil([&] { return tool.state() == QProcess::NotRunning; }, 20000)) << program.toStdString();
    return {tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1,
            QString::fromLocal8Bit(tool.readAllStandardOutput())};
}

void Xdotool(const QStringList& arguments)
{
    EXPECT_EQ(Run("xdotool", arguments).exitCode, 0) << "xdotool " << arguments.join(' ').toStdString();
}

// What an X query tool prints. A window that goes away while the tool walks the tree makes
// it fail; it is asked again.
QString Query(const QString& program, const QStringList& arguments)
{
    for (int attempt = 0; attempt < 20; ++attempt) {
        const ToolResult result = Run(program, arguments);
        if (result.exitCode == 0)
            return result.output;
    }
    ADD_FAILURE() << program.toStdString() << " " << arguments.join(' ').toStdString() << " keeps failing";
    return {};
}

QString WindowId(WId id)
{
    return QString::number(id);
}

// Where this process's window stands inside trayer's panel, on the screen; nothing when no
// window of this process is embedded there. Read from the X server's window tree.
std::optional<QRect> EmbeddedIcon()
{
    const QStringList lines = Query("xwininfo", {"-root", "-tree"}).split('\n');
    const QString ours = "(\"" + QCoreApplication::applicationName() + "\" ";
    static const QRegularExpression absoluteGeometry(R"((\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)\s*$)");
    auto indent = [](const QString& line) { return line.size() - line.trimmed().size(); };
    for (qsizetype panel = 0; panel < lines.size(); ++panel) {
        if (!lines[panel].contains("(\"panel\" \"trayer\")"))
            continue;
        for (qsizetype i = panel + 1; i < lines.size() && indent(lines[i]) > indent(lines[panel]); ++i) {
            const QRegularExpressionMatch place = absoluteGeometry.match(lines[i]);
            if (lines[i].contains(ours) && place.hasMatch())
                return QRect(place.captured(3).toInt(), place.captured(4).toInt(), place.captured(1).toInt(),
                             place.captured(2).toInt());
        }
    }
    return std::nullopt;
}

// The window manager's list of managed windows, from which taskbars take their entries.
bool OnClientList(WId window)
{
    const QString list = Query("xprop", {"-root", "_NET_CLIENT_LIST"});
    return list.contains(QRegularExpression("\\b0x" + QString::number(window, 16) + "\\b"));
}

bool Viewable(WId window)
{
    // Fails for a window that is gone, which is not viewable either.
    return Run("xwininfo", {"-id", WindowId(window)}).output.contains("Map State: IsViewable");
}

// The main window as the window manager and the taskbar see it.
bool ShownOnDesktop(QWidget& window)
{
    return window.isVisible() && !window.isMinimized() && Viewable(window.winId()) && OnClientList(window.winId());
}

bool HiddenFromDesktop(QWidget& window)
{
    return !window.isVisible() && !Viewable(window.winId()) && !OnClientList(window.winId());
}

// Commands after a move go in the same xdotool run, so that the X server takes them in order.
// (Its --sync waits for a move and hangs when the mouse is already there.)
QStringList MouseTo(QPoint point)
{
    return {"mousemove", QString::number(point.x()), QString::number(point.y())};
}

// Two clicks of `button` (1 left, 2 middle, 3 right) well within the double-click interval.
void DoubleClickAt(QPoint point, int button)
{
    Xdotool(MouseTo(point) + QStringList{"click", "--repeat", "2", "--delay", "60", QString::number(button)});
}

void ClickAt(QPoint point, int button)
{
    Xdotool(MouseTo(point) + QStringList{"click", QString::number(button)});
}

QStringList ActionTexts(const QMenu& menu)
{
    QStringList texts;
    for (const QAction* action : menu.actions())
        texts << action->text();
    return texts;
}

QAction* ActionNamed(const QMenu& menu, const char* text)
{
    for (QAction* action : menu.actions())
        if (action->text() == QString::fromLatin1(text))
            return action;
    return nullptr;
}

// A main window that counts how often its own close handling ran.
class MainWindow : public QWidget {
public:
    MainWindow()
    {
        setWindowTitle("tray icon test");
        resize(320, 200);
    }
    int closeEvents = 0;

protected:
    void closeEvent(QCloseEvent* event) override
    {
        ++closeEvents;
        QWidget::closeEvent(event);
    }
};

// openbox announces itself on the root window a moment before it takes windows on, and a
// window mapped in between is never managed: one that stays unmanaged is mapped again.
std::unique_ptr<MainWindow> ShowMainWindow()
{
    auto window = std::make_unique<MainWindow>();
    for (int attempt = 0; attempt < 10 && !ShownOnDesktop(*window); ++attempt) {
        window->hide();
        window->show();
        WaitUntil([&] { return ShownOnDesktop(*window); }, 1000);
    }
    EXPECT_TRUE(ShownOnDesktop(*window)) << "the window manager did not take the window on";
    return window;
}

// The window as the program builds it: shown, with its icon in the tray.
class TrayIcon : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(WaitUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); })) << "no tray host";
        window = ShowMainWindow();
        tray = new TSwTrayIcon(window.get());
        ASSERT_TRUE(WaitUntil([&] { return IconPlace().has_value(); })) << "the icon was not embedded";
    }

    void TearDown() override
    {
        window.reset();
        EXPECT_TRUE(WaitUntil([] { return !EmbeddedIcon(); })) << "the icon outlived its window";
    }

    // Where the icon is, once it stands in the panel and Qt knows it there too.
    std::optional<QRect> IconPlace() const
    {
        const std::optional<QRect> place = EmbeddedIcon();
        return place && tray->Icon().geometry() == *place ? place : std::nullopt;
    }

    // The window's minimise as openbox carries it out, and the program settled after it: the
    // window gone from the desktop and the program no longer active. (Qt makes a program
    // inactive a moment after its last window loses the focus; a menu opened before that
    // closes when it happens.)
    void MinimiseFromTheWindowManager() const
    {
        Xdotool({"windowminimize", WindowId(window->winId())});
        ASSERT_TRUE(WaitUntil([&] { return HiddenFromDesktop(*window); }));
        ASSERT_TRUE(WaitUntil([] { return QGuiApplication::applicationState() != Qt::ApplicationActive; }));
    }

    bool IconRemoved() const { return !tray->Icon().isVisible() && !EmbeddedIcon(); }

    // Presses the right button on the icon, holds it until the menu stands, and lets go, as
    // a hand does. (A press and release that reach Qt together, as from a fast tool on a slow
    // machine, make its pointer grab for the menu fail; with no window of the program
    // focused, Qt then closes the menu at once.)
    void PressRightButtonOn(QPoint icon) const
    {
        Xdotool(MouseTo(icon) + QStringList{"mousedown", "3"});
        EXPECT_TRUE(WaitUntil([&] { return MenuOnScreen(); })) << "no menu at the press";
        Xdotool({"mouseup", "3"});
    }

    bool MenuOnScreen() const
    {
        const QMenu& menu = tray->PopupMenu();
        return menu.isVisible() && Viewable(menu.winId());
    }

    // Points at the menu's command, waits until the menu shows it under the mouse, clicks it.
    void ChooseFromMenu(const char* command) const
    {
        const QMenu& menu = tray->PopupMenu();
        QAction* action = ActionNamed(menu, command);
        Xdotool(MouseTo(menu.mapToGlobal(menu.actionGeometry(action).center())));
        EXPECT_TRUE(WaitUntil([&] { return menu.activeAction() == action; })) << command << " not under the mouse";
        Xdotool({"click", "1"});
    }

    std::unique_ptr<MainWindow> window;
    TSwTrayIcon* tray = nullptr;  // owned by the window
};

TEST_F(TrayIcon, StandsInTheTrayFromStartWithTheMainIconAndNoTooltip)
{
    EXPECT_TRUE(ShownOnDesktop(*window));
    EXPECT_TRUE(tray->Icon().isVisible());
    EXPECT_TRUE(tray->Icon().toolTip().isEmpty());
    EXPECT_EQ(tray->Icon().icon().cacheKey(), QApplication::windowIcon().cacheKey());
    const QRect place = *IconPlace();
    ASSERT_TRUE(WaitUntil([&] {
        const QImage shown = QGuiApplication::primaryScreen()
                                 ->grabWindow(0, place.x(), place.y(), place.width(), place.height())
                                 .toImage();
        return shown.pixelColor(shown.rect().center()) == MainIconColour;
    })) << "the tray does not show the main icon";
}

TEST_F(TrayIcon, ItsMenuHoldsCloseThenRestore)
{
    EXPECT_EQ(ActionTexts(tray->PopupMenu()), QStringList({"Close", "Restore"}));
}

class TrayIconDoubleClick : public TrayIcon, public ::testing::WithParamInterface<int> {};

// Restoring while the window is already visible removes the icon all the same.
TEST_P(TrayIconDoubleClick, RightAfterStartRemovesTheIconAndLeavesNoMenuOpen)
{
    DoubleClickAt(IconPlace()->center(), GetParam());
    EXPECT_TRUE(WaitUntil([&] { return IconRemoved(); }));
    EXPECT_FALSE(tray->PopupMenu().isVisible());
    EXPECT_TRUE(ShownOnDesktop(*window));
}

TEST_P(TrayIconDoubleClick, RestoresTheWindowHiddenByAMinimise)
{
    MinimiseFromTheWindowManager();
    DoubleClickAt(IconPlace()->center(), GetParam());
    EXPECT_TRUE(WaitUntil([&] { return ShownOnDesktop(*window); }));
    EXPECT_TRUE(WaitUntil([&] { return IconRemoved(); }));
    EXPECT_FALSE(tray->PopupMenu().isVisible());
}

INSTANTIATE_TEST_SUITE_P(Buttons, TrayIconDoubleClick, ::testing::Values(1, 2, 3), [](const auto& button) {
    return std::string(button.param == 1 ? "Left" : button.param == 2 ? "Middle" : "Right");
});

TEST_F(TrayIcon, AMinimiseAddsTheAbsentIconAndHidesTheWindowAndItsTaskbarEntry)
{
    tray->Restore();
    ASSERT_TRUE(WaitUntil([&] { return IconRemoved(); }));
    window->showMinimized();
    EXPECT_TRUE(WaitUntil([&] { return HiddenFromDesktop(*window); }));
    EXPECT_TRUE(WaitUntil([&] { return IconPlace().has_value(); }));
    EXPECT_TRUE(App().caught.empty());
}

TEST_F(TrayIcon, SingleClicksDoNothing)
{
    const QPoint icon = IconPlace()->center();
    const int apart = QGuiApplication::styleHints()->mouseDoubleClickInterval() + 100;
    for (const int button : {1, 2}) {
        ClickAt(icon, button);
        QTest::qWait(apart);
    }
    EXPECT_TRUE(IconPlace().has_value());
    EXPECT_TRUE(ShownOnDesktop(*window));
    EXPECT_FALSE(tray->PopupMenu().isVisible());
}

TEST_F(TrayIcon, TheRightButtonsPressOpensTheMenuAtTheMouse)
{
    const QPoint icon = IconPlace()->center();
    PressRightButtonOn(icon);
    // The menu is placed with a corner at the mouse, turned to fit on the screen.
    const QRect menu = tray->PopupMenu().geometry();
    EXPECT_TRUE(menu.adjusted(-2, -2, 2, 2).contains(icon)) << "menu at " << menu.x() << "," << menu.y();
    QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 100);
    EXPECT_TRUE(tray->PopupMenu().isVisible()) << "the release closed the menu";
    EXPECT_TRUE(IconPlace().has_value());
    Xdotool({"key", "Escape"});
    EXPECT_TRUE(WaitUntil([&] { return !tray->PopupMenu().isVisible(); }));
}

TEST_F(TrayIcon, TheMenusRestoreRestoresTheWindow)
{
    MinimiseFromTheWindowManager();
    PressRightButtonOn(IconPlace()->center());
    ChooseFromMenu(TrayRestoreText);
    EXPECT_TRUE(WaitUntil([&] { return ShownOnDesktop(*window); }));
    EXPECT_TRUE(WaitUntil([&] { return IconRemoved(); }));
}

TEST_F(TrayIcon, TheMenusCloseEndsTheMessageLoopWithZeroAndWithoutTheWindowsCloseHandling)
{
    const QPoint icon = IconPlace()->center();
    QTimer::singleShot(0, [&] {
        PressRightButtonOn(icon);
        ChooseFromMenu(TrayCloseText);
    });
    QTimer::singleShot(30000, [] { QCoreApplication::exit(99); });  // against a hang only

    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_EQ(window->closeEvents, 0);
    EXPECT_TRUE(window->isVisible());
}

// --- without a tray host ------------------------------------------------------------------

// A tray host of the test's own, so that it can take the tray away while the icon stands.
class OwnTrayHost {
public:
    OwnTrayHost()
    {
        host_.start("trayer", {"--edge", "bottom", "--align", "right", "--widthtype", "pixel", "--width", "120",
                               "--height", "24"});
        EXPECT_TRUE(host_.waitForStarted(5000));
        EXPECT_TRUE(WaitUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); })) << "trayer did not come up";
    }
    ~OwnTrayHost() { End(); }

    void End()
    {
        if (host_.state() == QProcess::NotRunning)
            return;
        host_.terminate();
        EXPECT_TRUE(WaitUntil([&] { return host_.state() == QProcess::NotRunning; }));
    }

private:
    QProcess host_;
};

// A desktop without a notification area from the start: no icon, one line that says so,
// and the window's minimise left as it is, on the taskbar and with no error.
TEST(TrayIconWithoutHost, WithoutOneAtStartItSaysSoOnceAndAMinimiseStaysAnOrdinaryMinimise)
{
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable()) << "this session should have no tray host";
    const std::unique_ptr<MainWindow> window = ShowMainWindow();
    testing::internal::CaptureStderr();
    const auto* tray = new TSwTrayIcon(window.get());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(NoTrayAtStartText) + "\n");
    EXPECT_FALSE(tray->MinimizesToTray());
    EXPECT_FALSE(tray->Icon().isVisible());

    Xdotool({"windowminimize", WindowId(window->winId())});
    ASSERT_TRUE(WaitUntil([&] { return window->isMinimized() && !Viewable(window->winId()); }));
    QTest::qWait(500);  // time for a hide or an error box, should either wrongly follow
    EXPECT_TRUE(window->isMinimized());
    EXPECT_TRUE(window->isVisible()) << "hidden rather than minimised";
    EXPECT_TRUE(OnClientList(window->winId())) << "the taskbar entry went";
    EXPECT_TRUE(App().caught.empty());
    EXPECT_FALSE(tray->Icon().isVisible());

    window->showNormal();
    EXPECT_TRUE(WaitUntil([&] { return ShownOnDesktop(*window); }));
}

TEST(TrayIconWithoutHost, AMinimiseWhenTheHostIsGoneRaisesTheAddErrorAndTheWindowStays)
{
    const std::unique_ptr<MainWindow> window = ShowMainWindow();
    OwnTrayHost host;
    auto* tray = new TSwTrayIcon(window.get());
    ASSERT_TRUE(WaitUntil([] { return EmbeddedIcon().has_value(); }));
    host.End();
    ASSERT_TRUE(WaitUntil([] { return !QSystemTrayIcon::isSystemTrayAvailable(); }));

    Xdotool({"windowminimize", WindowId(window->winId())});
    ASSERT_TRUE(WaitUntil([] { return !App().caught.empty(); })) << "no error at the minimise";
    EXPECT_EQ(App().caught, std::vector<std::string>{TrayAddErrorText});
    EXPECT_TRUE(WaitUntil([&] { return ShownOnDesktop(*window); }));
    EXPECT_FALSE(tray->Icon().isVisible());
}

}  // namespace

int main(int argc, char** argv)
{
    const TPrivateRuntimeDir runtimeDir;
    ::testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests))  // listing needs no X server
        return RUN_ALL_TESTS();
    qputenv("QT_QPA_PLATFORM", "xcb");
    HandlerErrorCatcher app(argc, argv);
    QPixmap mainIcon(32, 32);
    mainIcon.fill(MainIconColour);
    QApplication::setWindowIcon(QIcon(mainIcon));
    return RUN_ALL_TESTS();
}

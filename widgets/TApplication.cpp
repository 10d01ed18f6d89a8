// SPDX-License-Identifier: GPL-3.0-or-later
#include "TApplication.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QFileInfo>
#include <QFontMetrics>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSocketNotifier>
#include <QStyle>
#include <QTranslator>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <system_error>
#include <typeinfo>

#include "runtime/Dispatcher.h"
#include "runtime/Exceptions.h"

TApplication* Application = nullptr;

namespace {

bool XDisplayAnswers()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return false;
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const bool answers = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return answers;
}

// The compositor's socket: WAYLAND_DISPLAY itself when it is a path, else in XDG_RUNTIME_DIR.
bool WaylandCompositorAnswers()
{
    const QByteArray name = qgetenv("WAYLAND_DISPLAY");
    if (name.isEmpty())
        return false;
    const QByteArray path = name.startsWith('/') ? name : qgetenv("XDG_RUNTIME_DIR") + '/' + name;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (static_cast<std::size_t>(path.size()) >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0)
        return false;
    const bool answers = ::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(socket);
    return answers;
}

// Chooses the platform before the application object reads it, unless the user chose one;
// returns argc for it. A display that does not answer is never chosen: Qt would abort on it.
int& OnAnAnsweringDisplay(int& argc, char** argv)
{
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        return argc;
    if (XDisplayAnswers()) {
        qputenv("QT_QPA_PLATFORM", "xcb");
    } else if (WaylandCompositorAnswers()) {
        // Left to itself, Qt tries the X display first on some desktops (GNOME's).
        qputenv("QT_QPA_PLATFORM", "wayland");
    } else {
        const QByteArray program = argc > 0 ? QFileInfo(QString::fromLocal8Bit(argv[0])).fileName().toLocal8Bit()
                                            : QByteArrayLiteral("vantrel");
        std::fprintf(stderr, "%s: no display to show the window on (no X display or Wayland compositor answers)\n",
                     program.constData());
        Halt(NoDisplayExitCode);
    }
    return argc;
}

// The write end of the pipe that carries a close signal to the window's thread.
int closeSignalWrite = -1;

void OnCloseSignal(int)
{
    const int saved = errno;
    const char signalled = 1;
    [[maybe_unused]] const ssize_t written = write(closeSignalWrite, &signalled, 1);
    errno = saved;
}

// Asks a maximised or full-screen window to be normal again once the compositor has sized it
// so: asked earlier, before the compositor's configure is taken, the request would be lost.
class TNormalStateKeeper : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* window = static_cast<QWidget*>(watched);
        constexpr Qt::WindowStates refused = Qt::WindowMaximized | Qt::WindowFullScreen;
        if (event->type() == QEvent::Resize && (window->windowState() & refused))
            window->setWindowState(window->windowState() & ~refused);
        return QObject::eventFilter(watched, event);
    }
};

// The width a window manager's title bar takes for `window`'s caption: the caption, often in
// bold, beside the window's icon and its buttons, each about as wide as the bar is high.
int CaptionWidth(const QWidget& window)
{
    QFont font = window.font();
    font.setBold(true);
    const QFontMetrics metrics(font);
    return metrics.horizontalAdvance(window.windowTitle()) + 8 * metrics.height();
}

// A box is at least as wide as its caption needs (Qt sizes it by its text alone), and one
// without an owner stands in the middle of the screen's work area.
class TMessageBox : public QMessageBox {
public:
    using QMessageBox::QMessageBox;

protected:
    void showEvent(QShowEvent* event) override
    {
        QMessageBox::showEvent(event);  // fixes the box's size
        if (const int caption = std::min(CaptionWidth(*this), screen()->availableGeometry().width()); width() < caption)
            setFixedWidth(caption);
        if (parentWidget() == nullptr)
            CentreOnScreen(*this);
    }
};

class TMessageBoxPresenter : public TBoxPresenter {
public:
    void Present(const TBox& box) override { MakeMessageBox(box)->exec(); }
};

TMessageBoxPresenter messageBoxPresenter;
TBoxPresenter* boxPresenter = &messageBoxPresenter;

// The program keeps a text's lines apart with a lone CR; the label breaks lines at LF.
QString DisplayLines(QString text)
{
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

QString Demangled(const char* name)
{
    int status = 0;
    const std::unique_ptr<char, decltype(&std::free)> demangled(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                                                &std::free);
    return QString::fromUtf8(status == 0 && demangled ? demangled.get() : name);
}

std::uintptr_t ImageOffset(const void* address)
{
    Dl_info image{};
    if (address == nullptr || dladdr(address, &image) == 0 || image.dli_fbase == nullptr)
        return 0;
    return reinterpret_cast<std::uintptr_t>(address) - reinterpret_cast<std::uintptr_t>(image.dli_fbase);
}

// Fills each "%s" and "%p" of an ASCII `format` with the next of `arguments`, in order.
QString FillFormat(const char* format, std::initializer_list<QString> arguments)
{
    QString text;
    auto next = arguments.begin();
    for (const char* c = format; *c != '\0'; ++c) {
        if (c[0] == '%' && (c[1] == 's' || c[1] == 'p') && next != arguments.end()) {
            text += *next++;
            ++c;
        } else {
            text += QLatin1Char(*c);
        }
    }
    return text;
}

// The executable's file name without its folder.
QString ModuleName()
{
    return QFileInfo(QCoreApplication::applicationFilePath()).fileName();
}

}  // namespace

TBoxPresenter* SetBoxPresenter(TBoxPresenter* presenter)
{
    return std::exchange(boxPresenter, presenter ? presenter : &messageBoxPresenter);
}

std::unique_ptr<QMessageBox> MakeMessageBox(const TBox& box)
{
    auto messageBox = std::make_unique<TMessageBox>(box.Owner);
    messageBox->setIcon(QMessageBox::Critical);
    messageBox->setWindowTitle(box.Caption);
    messageBox->setTextFormat(Qt::PlainText);
    messageBox->setText(DisplayLines(box.Text));
    QPushButton* ok = messageBox->addButton(QString::fromUtf8(OkButtonText), QMessageBox::AcceptRole);
    messageBox->setDefaultButton(ok);
    messageBox->setEscapeButton(ok);
    // Modal to its owner's windows alone: the tray icon's menu stays at hand meanwhile.
    messageBox->setWindowModality(box.Owner ? Qt::WindowModal : Qt::ApplicationModal);
    return messageBox;
}

TErrorDescription DescribeError(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Exception& e) {
        return {QString::fromUtf8(e.ClassName()), QString::fromUtf8(e.what()), ImageOffset(e.RaiseAddress())};
    } catch (const std::exception& e) {
        return {Demangled(typeid(e).name()), QString::fromUtf8(e.what()), 0};
    } catch (...) {
        return {Demangled(abi::__cxa_current_exception_type()->name()), QString(), 0};
    }
}

QString HandlerErrorText(const QString& message)
{
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

QString LastResortText(const TErrorDescription& error, const QString& moduleName)
{
    const QString address = QStringLiteral("%1").arg(error.Address, 8, 16, QLatin1Char('0')).toUpper();
    const QString fullStop = error.Message.endsWith(QLatin1Char('.')) ? QString() : QStringLiteral(".");
    return FillFormat(LastResortFormat, {error.ClassName, moduleName, address, error.Message, fullStop});
}

void CentreOnScreen(QWidget& window)
{
    window.setGeometry(
        QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, window.size(), window.screen()->availableGeometry()));
}

void FixWindowSize(QWidget& window, int width, int height)
{
    if (QGuiApplication::platformName() != QLatin1String("wayland")) {
        window.setFixedSize(width, height);
        return;
    }
    window.setMinimumSize(width, height);
    window.resize(width, height);
    window.installEventFilter(new TNormalStateKeeper(&window));
}

void Halt(int exitCode)
{
    std::fflush(nullptr);
    std::_Exit(exitCode);
}

TApplication::TApplication(int& argc, char** argv) : QApplication(OnAnAnsweringDisplay(argc, argv), argv)
{
    Application = this;
    // Qt's own texts (the file dialog, its questions, a field's context menu) in Polish, as
    // the window's, whatever the user's language; English where the translations are missing.
    auto* translator = new QTranslator(this);
    if (translator->load(QLocale(QLocale::Polish), QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        installTranslator(translator);
}

TApplication::~TApplication()
{
    mainForm_.reset();
    Application = nullptr;
}

void TApplication::SetTitle(const QString& title)
{
    title_ = title;
    // The class part of the windows' WM_CLASS. The display name would also name the
    // program, but Qt on X11 appends it to every window's caption.
    setApplicationName(title);
}

int TApplication::Run()
{
    EndOnCloseSignals();
    if (mainForm_)
        mainForm_->show();
    // A signal taken while the window was being shown (Wayland's platform runs events
    // meanwhile) came before the loop that exit() would have ended.
    return endRequested_ ? 0 : exec();
}

void TApplication::EndOnCloseSignals()
{
    // The handler only writes to a pipe; the window's thread ends the loop, and what the
    // main window's destruction does (a run ended, the port closed, its files removed)
    // follows as after a close of the window.
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::system_error(errno, std::generic_category(), "pipe2");
    closeSignalWrite = ends[1];
    auto* notifier = new QSocketNotifier(static_cast<qintptr>(ends[0]), QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this, read = ends[0]] {
        char signalled[16];
        while (::read(read, signalled, sizeof signalled) > 0) {
        }
        endRequested_ = true;
        QCoreApplication::exit(0);
    });
    struct sigaction action {};
    action.sa_handler = OnCloseSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGTERM, SIGHUP, SIGINT})
        sigaction(signal, &action, nullptr);
}

void TApplication::End(int exitCode)
{
    mainForm_.reset();
    Halt(exitCode);
}

void TApplication::HandleException(const std::exception_ptr& error)
{
    boxPresenter->Present({title_, HandlerErrorText(DescribeError(error).Message), BoxOwner()});
}

void TApplication::ShowLastResort(const std::exception_ptr& error)
{
    boxPresenter->Present({QString::fromUtf8(LastResortCaption), LastResortText(DescribeError(error), ModuleName())});
    Halt(1);
}

void TApplication::ShowErrorDialog(const QString& text)
{
    boxPresenter->Present({QString::fromUtf8(ErrorDialogCaption), text});
}

void TApplication::InstallRequestDispatcher(QObject* context)
{
    // The requests wait in a queue of their own, in their order; an eventfd wakes the
    // window's thread, whose notifier runs what has arrived. Nothing a worker makes passes
    // through Qt's event queue, so a thread checker sees the whole hand-over: the queue's
    // lock and the eventfd's write and read. The notifier belongs to `context` and closes
    // the eventfd when it goes; requests still waiting then go with the queue.
    auto requests = std::make_shared<TRequestQueue>();
    const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0)
        throw std::system_error(errno, std::generic_category(), "eventfd");
    auto* notifier = new QSocketNotifier(static_cast<qintptr>(wake), QSocketNotifier::Read, context);
    QObject::connect(notifier, &QObject::destroyed, [wake] { close(wake); });
    QObject::connect(notifier, &QSocketNotifier::activated, context, [requests, wake] {
        eventfd_t woken = 0;
        eventfd_read(wake, &woken);
        try {
            requests->RunPending();
        } catch (...) {
            Application->ShowLastResort(std::current_exception());
        }
    });
    InstallDispatcher([requests, wake](TRequest request) {
        requests->Post(std::move(request));
        eventfd_write(wake, 1);
    });
}

void TApplication::RemoveRequestDispatcher()
{
    InstallDispatcher(nullptr);
}

bool TApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        HandleException(std::current_exception());
        return false;
    }
}

void TApplication::AdoptMainForm(std::unique_ptr<QWidget> form)
{
    mainForm_ = std::move(form);
}

QWidget* TApplication::BoxOwner() const
{
    if (QWidget* modal = activeModalWidget())
        return modal;
    if (QWidget* active = activeWindow())
        return active;
    return mainForm_ && mainForm_->isVisible() ? mainForm_.get() : nullptr;
}

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The application object: the title, the creation of the main window, the message loop
// and the boxes through which failures reach the operator.
//
//   handler error box   an error raised in a handler on the window's thread (an event
//                       handler, an event filter, a handler connected through Handler()):
//                       caption Title(), the error's text; the program goes on
//   last-resort box     an error nothing else catches: while the main window is built,
//                       in a worker's request, on a worker thread. Caption
//                       LastResortCaption, text LastResortFormat filled in; exit code 1
//   error dialog        the program's own stop, ShowErrorDialog(): caption
//                       ErrorDialogCaption and the program's text
//
// All three show the error icon and one button "OK" that both Enter and Esc press. Every
// box goes through one presenter: the real one is a modal QMessageBox; tests put their own
// in its place to read what a box would show without blocking.

#include <QApplication>
#include <QString>

#include <cstdint>
#include <exception>
#include <memory>
#include <utility>

class QMessageBox;
class QWidget;

// The class library's own texts.
inline constexpr char LastResortCaption[] = "Application Error";
inline constexpr char LastResortFormat[] = "Exception %s in module %s at %p.\n%s%s";
inline constexpr char ErrorDialogCaption[] = "Error";
inline constexpr char OkButtonText[] = "OK";

// What one box shows. Lines of Text may be separated by CR, LF or CR LF.
struct TBox {
    QString Caption;
    QString Text;
    QWidget* Owner = nullptr;  // none: the box stands alone, centred on the screen
};

class TBoxPresenter {
public:
    virtual ~TBoxPresenter() = default;
    // Shows the box; returns once the operator has closed it.
    virtual void Present(const TBox& box) = 0;
};

// Puts `presenter` in place of the one in use, which it returns; null stands for the real one.
TBoxPresenter* SetBoxPresenter(TBoxPresenter* presenter);

// The box the real presenter shows, built but not yet shown: error icon, plain text with
// one line per line of box.Text, word-wrapped within half the screen's width, and one
// button "OK" as default and escape button.
std::unique_ptr<QMessageBox> MakeMessageBox(const TBox& box);

// An error as the last-resort box describes it.
struct TErrorDescription {
    QString ClassName;  // Exception::ClassName(), else the demangled C++ type
    QString Message;    // what() in UTF-8, else empty
    // Where one of the program's own errors was raised, as an offset in the image that
    // holds the raising code (the executable for all of the program's code); else 0.
    std::uintptr_t Address = 0;
};
TErrorDescription DescribeError(const std::exception_ptr& error);

// The handler box's text: `message` with a full stop added when its last character sorts
// after "." ("abc" and "abc?" get one; "abc.", "abc!" and "" do not).
QString HandlerErrorText(const QString& message);

// The last-resort box's text; a full stop follows the message unless it already ends in one.
QString LastResortText(const TErrorDescription& error, const QString& moduleName);

// Puts a window in the middle of its screen's work area, for a window about to show: only
// then does it know its size. Qt's own placement guesses the frame and lands off centre.
void CentreOnScreen(QWidget& window);

// Gives a window one size. On Wayland, where a compositor may still configure it maximised
// (Qt's own title bar there offers a maximise whatever the window asks) and a size other than
// the configured one ends the connection, the window takes any size it is configured to and
// at once asks to be normal again.
void FixWindowSize(QWidget& window, int width, int height);

// The window programs' exit code when no display answers (QT_QPA_PLATFORM unset).
inline constexpr int NoDisplayExitCode = 2;

// Ends the process at once with `exitCode`: nothing further runs and nothing is destroyed.
[[noreturn]] void Halt(int exitCode);

class TApplication : public QApplication {
public:
    // Where the user chose no platform (QT_QPA_PLATFORM), the windows go to the X display
    // when it answers, XWayland in a Wayland session: placement, the lack of a maximise and
    // the notification area behave there as the window expects. Else they go to the Wayland
    // compositor when it answers; when neither does, one line on standard error says so and
    // the process ends with NoDisplayExitCode. Qt's own dialogs speak Polish (Qt's qtbase
    // translations).
    TApplication(int& argc, char** argv);
    ~TApplication() override;

    // The program's name for the operator: the handler box's caption and the window
    // class under which desktops group and name the program's windows. The windows' own
    // captions are left as they are.
    void SetTitle(const QString& title);
    QString Title() const { return title_; }

    // Builds the main window, once, with TForm's default constructor and owns it until
    // the application is destroyed. An error raised meanwhile goes to the last-resort box.
    template <class TForm>
    void CreateForm(TForm*& reference);

    // Shows the main window and runs the message loop until it is told to quit (closing
    // the main window does that, and so do SIGTERM, SIGHUP and SIGINT from then on, with
    // exit code 0, whatever dialog or box is open). Returns the loop's exit code.
    int Run();

    // Destroys the main window, as the application's destruction would, and ends the
    // process with `exitCode`. Qt's Wayland platform can hang in its own teardown (its event
    // thread stays blocked reading the display), and with the window gone nothing is left.
    [[noreturn]] void End(int exitCode);

    // The handler error box for `error`, owned by the active window; then the program goes on.
    void HandleException(const std::exception_ptr& error);

    // The last-resort box for `error`, then exit code 1.
    [[noreturn]] void ShowLastResort(const std::exception_ptr& error);

    // The program's own stop: a modal message dialog with `text`, caption
    // ErrorDialogCaption and the error icon, centred on the screen.
    void ShowErrorDialog(const QString& text);

    // Runs every worker request (an error that escaped a worker among them) on the window's
    // thread, in order; requests still waiting when `context` is destroyed are dropped. An
    // error a request raises goes to the last-resort box. `context` must outlive the
    // dispatcher: remove it first.
    void InstallRequestDispatcher(QObject* context);
    void RemoveRequestDispatcher();

    // Every event goes through here; an error its handler raises goes to the handler box.
    bool notify(QObject* receiver, QEvent* event) override;

private:
    void AdoptMainForm(std::unique_ptr<QWidget> form);
    void EndOnCloseSignals();
    QWidget* BoxOwner() const;

    QString title_;
    std::unique_ptr<QWidget> mainForm_;
    bool endRequested_ = false;  // by a close signal
};

// The one application object, while it exists.
extern TApplication* Application;

// Wraps a handler (no arguments) connected to a widget's signal so that an error it
// raises goes to the handler box right there: Qt's widget code is built without exception
// support and would skip its own clean-up if the error passed through it on its way to
// notify().
template <class THandler>
auto Handler(THandler handler)
{
    return [handler = std::move(handler)] {
        try {
            handler();
        } catch (...) {
            Application->HandleException(std::current_exception());
        }
    };
}

template <class TForm>
void TApplication::CreateForm(TForm*& reference)
{
    try {
        auto form = std::make_unique<TForm>();
        reference = form.get();
        AdoptMainForm(std::move(form));
    } catch (...) {
        ShowLastResort(std::current_exception());
    }
}

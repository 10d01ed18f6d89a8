// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The main window's notification-area icon (full build only). Attached to the window at
// construction, owned by it, and from then on:
//
//   start        the icon stands in the tray with the application's icon and no tooltip.
//                A desktop without a notification area (GNOME's, many window managers')
//                gets no icon: one line on standard error (NoTrayAtStartText) says so, and
//                the window's minimise stays the ordinary one for the whole run
//   minimise     every minimise of the window goes to the tray: the icon is added if absent,
//                then the window is hidden, which also takes its taskbar entry away. X11
//                cannot tell the title bar's minimise from a taskbar's, so both go this way.
//                When the tray host that stood at start has gone, the window is put back and
//                Exception(TrayAddErrorText) leaves the event handler, for the application's
//                handler error box.
//   double-click with the left, right or middle button on the icon: Restore()
//   right press  opens the menu at the mouse: TrayCloseText, TrayRestoreText
//   Close        ends the message loop at once with exit code 0; the window's own close
//                handling does not run
//
// Single clicks do nothing.

#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>

class QWidget;

inline constexpr char TrayCloseText[] = "Close";
inline constexpr char TrayRestoreText[] = "Restore";
inline constexpr char TrayAddErrorText[] = "Error adding tray icon";
inline constexpr char NoTrayAtStartText[] =
    "tray icon: this desktop has no notification area; minimise is an ordinary minimise";

class TSwTrayIcon : public QObject {
    Q_OBJECT

public:
    // `window` becomes the owner.
    explicit TSwTrayIcon(QWidget* window);

    // Whether a notification area stood at start, so that minimise goes to the tray.
    bool MinimizesToTray() const { return minimizeToTray_; }

    // Shows the window normal, in front and on the taskbar again, and removes the icon.
    void Restore();

    const QSystemTrayIcon& Icon() const { return icon_; }
    const QMenu& PopupMenu() const { return menu_; }

    // The setting the window gives the component.
    static constexpr bool HideOnRestore = true;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void AddIcon();
    void MinimizeToTray();
    bool IsDoubleClickOnIcon(QObject* receiver, const QEvent& event) const;

    QWidget* const window_;
    const bool minimizeToTray_;
    QMenu menu_;
    QSystemTrayIcon icon_;  // after menu_, which it shows: destroyed first
};

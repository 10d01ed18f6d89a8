// SPDX-License-Identifier: GPL-3.0-or-later
#include "TSwTrayIcon.h"

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>

#include <cstdio>

#include "runtime/Exceptions.h"

namespace {

bool IsRestoringButton(Qt::MouseButton button)
{
    return button == Qt::LeftButton || button == Qt::RightButton || button == Qt::MiddleButton;
}

}  // namespace

TSwTrayIcon::TSwTrayIcon(QWidget* window)
    : QObject(window), window_(window), minimizeToTray_(QSystemTrayIcon::isSystemTrayAvailable())
{
    icon_.setIcon(QApplication::windowIcon());
    connect(menu_.addAction(QString::fromLatin1(TrayCloseText)), &QAction::triggered, this,
            [] { QCoreApplication::exit(0); });
    connect(menu_.addAction(QString::fromLatin1(TrayRestoreText)), &QAction::triggered, this, &TSwTrayIcon::Restore);
    icon_.setContextMenu(&menu_);  // shown at the right button's press

    if (!minimizeToTray_) {
        std::fprintf(stderr, "%s\n", NoTrayAtStartText);
        return;
    }
    AddIcon();
    // Application-wide, for the double-clicks: the tray's own window is Qt's private widget,
    // and the second press of a right double-click goes to the menu that the first one
    // opened (it has the mouse grabbed). The window's minimise is seen here too.
    qApp->installEventFilter(this);
}

void TSwTrayIcon::Restore()
{
    menu_.hide();
    window_->showNormal();
    window_->raise();
    window_->activateWindow();
    if (HideOnRestore)
        icon_.hide();
}

bool TSwTrayIcon::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == window_ && event->type() == QEvent::WindowStateChange && window_->isMinimized())
        // After the event: a minimise asked for by showMinimized() shows the window again
        // once its state has changed.
        QMetaObject::invokeMethod(this, &TSwTrayIcon::MinimizeToTray, Qt::QueuedConnection);
    else if (IsDoubleClickOnIcon(watched, *event)) {
        Restore();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void TSwTrayIcon::AddIcon()
{
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        icon_.hide();  // an icon whose tray host went away counts as absent
        throw Exception(TrayAddErrorText);
    }
    icon_.show();
}

void TSwTrayIcon::MinimizeToTray()
{
    if (!window_->isMinimized())  // restored meanwhile
        return;
    try {
        AddIcon();
    } catch (const Exception&) {
        window_->showNormal();
        throw;
    }
    window_->hide();
}

// The icon's own window, or the open menu, receiving a double-click on the icon's place.
bool TSwTrayIcon::IsDoubleClickOnIcon(QObject* receiver, const QEvent& event) const
{
    if (event.type() != QEvent::MouseButtonDblClick || !receiver->isWidgetType())
        return false;
    const auto* widget = static_cast<const QWidget*>(receiver);
    const auto& click = static_cast<const QMouseEvent&>(event);
    return widget->isWindow() && widget != window_ && IsRestoringButton(click.button()) && icon_.isVisible() &&
           icon_.geometry().contains(click.globalPosition().toPoint());
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "TSpinEdit.h"

#include <QApplication>
#include <QBoxLayout>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QToolButton>

#include <algorithm>
#include <limits>

namespace {

constexpr int StepButtonWidth = 16;

// The digit c stands for in base 10 or 16, or -1 when it is none.
int DigitValue(QChar c, int base)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (base == 16 && u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (base == 16 && u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

bool IsEnter(const QKeyEvent& key)
{
    return key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter;
}

bool IsAcceptedCharacter(QChar c, const QString& decimalSeparator)
{
    if (c == u'\r')  // Enter, however it was typed
        return false;
    return (c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || decimalSeparator == c ||
           c.category() == QChar::Other_Control;
}

// A key that types nothing (arrows, Home, Shift...) edits or moves and is always let
// through, and so is one held with Ctrl: it is a command (select all, copy, paste...) or
// types a control character.
bool IsAcceptedKey(const QKeyEvent& key)
{
    if (IsEnter(key))
        return false;
    if (key.modifiers() & (Qt::ControlModifier | Qt::MetaModifier))
        return true;
    const QString typed = key.text();
    const QString decimalSeparator = QLocale().decimalPoint();
    return std::all_of(typed.begin(), typed.end(), [&](QChar c) { return IsAcceptedCharacter(c, decimalSeparator); });
}

// Leaving for a popup (the field's own context menu) or for another application is not
// leaving the field.
bool MovesToAnotherControl(const QFocusEvent& focus)
{
    return focus.reason() != Qt::PopupFocusReason && focus.reason() != Qt::ActiveWindowFocusReason;
}

}  // namespace

TSpinEdit::TSpinEdit(std::int32_t minValue, std::int32_t maxValue, std::int32_t value, QWidget* parent)
    : QWidget(parent), edit_(new QLineEdit(this)), minValue_(minValue), maxValue_(maxValue)
{
    edit_->installEventFilter(this);
    setFocusPolicy(Qt::StrongFocus);
    setFocusProxy(edit_);

    auto* buttons = new QVBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(0);
    buttons->addWidget(MakeStepButton(Qt::UpArrow, Increment));
    buttons->addWidget(MakeStepButton(Qt::DownArrow, -Increment));

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(edit_);
    layout->addLayout(buttons);

    SetValue(value);
}

std::int32_t TSpinEdit::Value() const
{
    return ReadNumber(edit_->text()).value_or(minValue_);
}

void TSpinEdit::SetValue(std::int64_t value)
{
    edit_->setText(QString::number(std::clamp<std::int64_t>(value, minValue_, maxValue_)));
}

void TSpinEdit::StepBy(std::int64_t steps)
{
    SetValue(Value() + steps);
}

QString TSpinEdit::Text() const
{
    return edit_->text();
}

void TSpinEdit::SetText(const QString& text)
{
    edit_->setText(text);
}

std::optional<std::int32_t> TSpinEdit::ReadNumber(QStringView text)
{
    qsizetype i = 0;
    while (i < text.size() && text[i] == u' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
        negative = text[i++] == u'-';
    int base = 10;
    if (i < text.size() && text[i] == u'$') {
        base = 16;
        ++i;
    }
    if (i == text.size())
        return std::nullopt;

    // Accumulated wide, so that the lowest 32-bit value is read as the others are.
    constexpr std::int64_t magnitudeLimit = -std::int64_t{std::numeric_limits<std::int32_t>::min()};
    std::int64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        const int digit = DigitValue(text[i], base);
        if (digit < 0)
            return std::nullopt;
        magnitude = magnitude * base + digit;
        if (magnitude > magnitudeLimit)
            return std::nullopt;
    }
    const std::int64_t value = negative ? -magnitude : magnitude;
    if (value > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

bool TSpinEdit::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == edit_) {
        if (event->type() == QEvent::KeyPress)
            return FilterKey(static_cast<const QKeyEvent&>(*event));
        if (event->type() == QEvent::FocusOut && MovesToAnotherControl(static_cast<const QFocusEvent&>(*event)))
            BringIntoRange();
    }
    return QWidget::eventFilter(watched, event);
}

QToolButton* TSpinEdit::MakeStepButton(Qt::ArrowType arrow, std::int64_t steps)
{
    auto* button = new QToolButton(this);
    button->setArrowType(arrow);
    button->setFocusPolicy(Qt::NoFocus);
    button->setFixedWidth(StepButtonWidth);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Ignored);
    button->setAutoRepeat(true);
    button->setAutoRepeatDelay(AutoRepeatDelay);
    button->setAutoRepeatInterval(AutoRepeatInterval);
    // pressed() comes at the press and again at every repeat; clicked() would add a step
    // at the release.
    connect(button, &QToolButton::pressed, this, [this, steps] {
        edit_->setFocus(Qt::MouseFocusReason);
        StepBy(steps);
    });
    return button;
}

// Returns whether the key is used up here.
bool TSpinEdit::FilterKey(const QKeyEvent& key)
{
    if (key.key() == Qt::Key_Up || key.key() == Qt::Key_Down) {
        StepBy(key.key() == Qt::Key_Up ? Increment : -Increment);
        return true;
    }
    if (IsAcceptedKey(key))
        return false;
    Beep();
    return true;
}

void TSpinEdit::BringIntoRange()
{
    const std::optional<std::int32_t> number = ReadNumber(edit_->text());
    if (number && (*number < minValue_ || *number > maxValue_))
        SetValue(*number);
}

void TSpinEdit::Beep()
{
    QApplication::beep();
    emit KeyRejected();
}

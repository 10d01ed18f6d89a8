// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The numeric spin field: a one-line text field with up and down buttons on its right.
//
//   Value()         the text read as a whole number; a text that is no number reads as
//                   MinValue(). Reading never clamps and never changes the text.
//   SetValue(v)     brings v into MinValue()..MaxValue() and writes it as the text
//   StepBy(n)       SetValue(Value() + n): the buttons and the Up and Down keys step by Increment
//   Text/SetText    the text as it stands, whether a number or not
//
// A number is: leading blanks, an optional "+" or "-", then either decimal digits or "$"
// and hexadecimal digits ("-$10" is -16; "$-10" is no number). Nothing may follow the
// digits, and the number must lie in the signed 32-bit range ("$FFFFFFFF" is no number).
//
// When the field loses the keyboard focus to another control, an out-of-range number is
// brought into range and the text rewritten; an in-range number or a text that is no
// number is left as typed. Typing takes digits, "+", "-", the locale's decimal separator
// and control characters other than Enter; any other typed key, Enter included, is dropped
// with a beep (KeyRejected). Pasting is not typing and is left alone.
//
// A held button steps once when pressed, again after AutoRepeatDelay and then every
// AutoRepeatInterval. Pressing a button gives this field the focus (it takes the focus
// from another field, which brings that one into range) but the buttons themselves never
// take it.

#include <QWidget>

#include <cstdint>
#include <optional>

class QKeyEvent;
class QLineEdit;
class QToolButton;

class TSpinEdit : public QWidget {
    Q_OBJECT

public:
    TSpinEdit(std::int32_t minValue, std::int32_t maxValue, std::int32_t value, QWidget* parent = nullptr);

    std::int32_t Value() const;
    void SetValue(std::int64_t value);
    void StepBy(std::int64_t steps);

    QString Text() const;
    void SetText(const QString& text);

    std::int32_t MinValue() const { return minValue_; }
    std::int32_t MaxValue() const { return maxValue_; }

    // The whole number a text stands for, as the field reads it; nothing when it is none.
    static std::optional<std::int32_t> ReadNumber(QStringView text);

    static constexpr std::int32_t Increment = 1;
    static constexpr int AutoRepeatDelay = 400;     // ms from pressing a button to its second step
    static constexpr int AutoRepeatInterval = 100;  // ms between the later steps

signals:
    // A typed key was dropped (and the beep sounded).
    void KeyRejected();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QToolButton* MakeStepButton(Qt::ArrowType arrow, std::int64_t steps);
    bool FilterKey(const QKeyEvent& key);
    void BringIntoRange();
    void Beep();

    QLineEdit* edit_;
    const std::int32_t minValue_;
    const std::int32_t maxValue_;
};

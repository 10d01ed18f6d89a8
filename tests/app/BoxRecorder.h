// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Presenters that take the real one's place in tests, so that a box shows nothing and
// blocks nothing: one keeps every box for the test to read, one writes each box to
// standard error for a death test, whose process ends before it could be read back.

#include <string>
#include <vector>

#include "widgets/TApplication.h"

struct TShownBox {
    std::string Caption;
    std::string Text;
    QWidget* Owner;
};

// Each presenter is in place for its lifetime, then puts back the one before it.
class TBoxRecorder : public TBoxPresenter {
public:
    TBoxRecorder() : previous_(SetBoxPresenter(this)) {}
    ~TBoxRecorder() override { SetBoxPresenter(previous_); }

    void Present(const TBox& box) override
    {
        Boxes.push_back({box.Caption.toStdString(), box.Text.toStdString(), box.Owner});
    }

    std::vector<TShownBox> Boxes;

private:
    TBoxPresenter* const previous_;
};

// Writes "BOX <caption>|<text>" on one line, CR and LF spelled as \r and \n.
class TBoxPrinter : public TBoxPresenter {
public:
    TBoxPrinter() : previous_(SetBoxPresenter(this)) {}
    ~TBoxPrinter() override { SetBoxPresenter(previous_); }

    void Present(const TBox& box) override;

private:
    TBoxPresenter* const previous_;
};

// The line TBoxPrinter writes for a box, with its newline.
std::string PrintedBox(const std::string& caption, const std::string& text);

// A regular expression that matches `literal` and nothing else.
std::string LiteralPattern(const std::string& literal);

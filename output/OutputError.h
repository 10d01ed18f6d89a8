// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The error of every output writer, from the file rules up to the choice of format.

#include <stdexcept>
#include <string>

// An output that could not be written; what() is the operator's text.
class TOutputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    // "cannot write NAME: WHY", keeping the name and the system's errno (0: none) apart, so
    // that a program speaking another language can say the same.
    TOutputError(const std::string& name, const std::string& why, int systemError = 0)
        : std::runtime_error("cannot write " + name + ": " + why), name_(name), why_(why), systemError_(systemError)
    {
    }

    // The output's name as the operator gave it; empty when the error names none.
    const std::string& Name() const { return name_; }
    const std::string& Why() const { return why_; }
    int SystemError() const { return systemError_; }

private:
    std::string name_;
    std::string why_;
    int systemError_ = 0;
};

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program's own error types. Each remembers the code address it was raised from,
// which the last-resort error box shows beside the error's class name and text.

#include <stdexcept>
#include <string>

class Exception : public std::runtime_error {
public:
    // Not inlined, so that the return address it records lies in the code that raised it.
    [[gnu::noinline]] explicit Exception(const std::string& message);

    // The address in the raising code, or null when unknown.
    const void* RaiseAddress() const { return raiseAddress_; }

    // The type's name as the error boxes show it.
    virtual const char* ClassName() const { return "Exception"; }

private:
    const void* raiseAddress_;
};

// A failed file operation; ErrorCode is the operator-facing I/O error code, SystemError
// the errno of the failed call it comes from (0 when none did).
class EInOutError : public Exception {
public:
    [[gnu::always_inline]] EInOutError(int errorCode, const std::string& message, int systemError = 0)
        : Exception(message), ErrorCode(errorCode), SystemError(systemError)
    {
    }
    const char* ClassName() const override { return "EInOutError"; }

    const int ErrorCode;
    const int SystemError;
};

// A call the chart control refused.
class EChartError : public Exception {
public:
    [[gnu::always_inline]] explicit EChartError(const std::string& message) : Exception(message) {}
    const char* ClassName() const override { return "EChartError"; }
};

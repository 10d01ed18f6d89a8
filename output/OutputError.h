// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The error of every output writer, from the file rules up to the choice of format.

#include <stdexcept>

// An output that could not be written; what() is the operator's text.
class TOutputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// SPDX-License-Identifier: GPL-3.0-or-later
#include "Exceptions.h"

Exception::Exception(const std::string& message)
    : std::runtime_error(message), raiseAddress_(__builtin_return_address(0))
{
}

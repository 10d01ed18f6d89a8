// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program's messages on standard error. A closed or full pipe, or a closed descriptor,
// loses a message and never holds up or ends the program.

#include <string>
#include <string_view>

// Writes `text` as far as it goes at once.
void Say(std::string_view text);

// "vantrel-capture: " `text`, on a line of its own.
void SayError(const std::string& text);

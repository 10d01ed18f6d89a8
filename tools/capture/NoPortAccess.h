// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What vantrel-capture says when the port cannot be opened, after the port library's own
// lines (one for each way it tried, with the system's reason): what a shell user can do.

#include <string>

std::string NoPortAccessText();

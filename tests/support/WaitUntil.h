// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Waiting in a Qt test: the event loop runs (every 5 ms) until a condition holds or the
// time is up. The time only catches a hang: the condition usually holds much sooner.

#include <QDeadlineTimer>
#include <QTest>

#include <functional>

// Returns `done()` as it is at the end.
inline bool WaitUntil(const std::function<bool()>& done, int milliseconds = 30000)
{
    QDeadlineTimer deadline(milliseconds);
    while (!done() && !deadline.hasExpired())
        QTest::qWait(5);
    return done();
}

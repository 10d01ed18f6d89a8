// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated port's status script parser, on any text: it never crashes, refuses with a
// reason or accepts a script whose runs each last 1 to 4294967295 reads or microseconds and
// hold at least one value, and a player started on a script that begins with a value plays
// that value first.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "portio/sim/StatusScript.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<TScriptRun> runs;
    std::string problem;
    if (!ParseStatusScript(text, runs, problem)) {
        if (problem.empty())
            std::abort();
        return 0;
    }
    if (runs.empty())
        std::abort();
    bool anyValue = false;
    for (const TScriptRun& run : runs) {
        const std::uint64_t unit = run.Kind == TScriptRun::TKind::Reads ? 1 : 1000;
        if (run.Length < unit || run.Length > 4294967295u * unit || run.Length % unit != 0)
            std::abort();
        anyValue = anyValue || run.Kind != TScriptRun::TKind::Pause;
    }
    if (!anyValue)
        std::abort();
    // A pause would make the fuzzer wait it out.
    if (runs.front().Kind == TScriptRun::TKind::Pause)
        return 0;
    TScriptPlayer player;
    player.Start(runs);
    if (player.Next() != runs.front().Value)
        std::abort();
    return 0;
}

// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated port's status script parser, on any text: it never crashes, refuses with a
// reason or accepts a script whose runs each add 1 to 4294967295 reads, and a player started
// on an accepted script plays its first value first.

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
    std::uint64_t reads = 0;
    for (const TScriptRun& run : runs) {
        if (run.EndsAt <= reads || run.EndsAt - reads > 4294967295u)
            std::abort();
        reads = run.EndsAt;
    }
    TScriptPlayer player;
    player.Start(runs);
    if (player.Next() != runs.front().Value)
        std::abort();
    return 0;
}

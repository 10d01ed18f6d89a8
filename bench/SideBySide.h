// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What every benchmark with a floor does alike:
//
//   Interleave  measures the figure, its floor and anything shown beside them turn about,
//               round after round (A B A B ...), so that the machine's stalls fall on all
//               of them alike rather than on whichever ran during a bad second;
//   SpreadOf    the least, the median and the largest of one side's figures;
//   Report      prints a comparison: each side's spread, the ratio of the medians, the goal
//               and whether it is met, and one line that scripts/bench gathers into its
//               closing table: "RESULT name figure floor unit ratio goal verdict" (the
//               medians; ratio "-" when the floor is 0; goal as "ratio<=1.25",
//               "figure<=5" or "-"; verdict "met", "missed" or "-").
//
// Plain C++ without Google Benchmark, so that the real-port benchmark in the QEMU guest
// reports the same way.

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

struct TSpread {
    double Min = 0;
    double Median = 0;
    double Max = 0;
    std::size_t Count = 0;
};

TSpread SpreadOf(std::vector<double> values);

// Calls each of `turns` once per round, in their order, for `rounds` rounds; each call
// returns its figure for that turn. The spread of each turn's figures, in the same order.
std::vector<TSpread> Interleave(int rounds, const std::vector<std::function<double()>>& turns);

// What a figure must be: a ratio of the medians or the figure's own median, at most or at
// least a limit; or nothing (a figure shown for information).
struct TGoal {
    enum class TOf { Nothing, Ratio, Figure };
    TOf Of = TOf::Nothing;
    bool AtMost = true;
    double Limit = 0;
};

inline constexpr TGoal InformationOnly{};
constexpr TGoal RatioAtMost(double limit)
{
    return {TGoal::TOf::Ratio, true, limit};
}
constexpr TGoal RatioAtLeast(double limit)
{
    return {TGoal::TOf::Ratio, false, limit};
}
constexpr TGoal FigureAtMost(double limit)
{
    return {TGoal::TOf::Figure, true, limit};
}

struct TSide {
    std::string What;  // what was measured, in words
    TSpread Spread;
};

struct TComparison {
    std::string Name;  // one word, as the closing table names it ("sampling/trivial_reader")
    std::string Unit;  // of both sides, one word ("ns/sample")
    TSide Figure;
    TSide Floor;
    TGoal Goal;
};

// Prints `comparison`, every line beginning with `linePrefix`.
void Report(const TComparison& comparison, const std::string& linePrefix = "");

// How long `action` takes, in nanoseconds.
template <typename Action>
double ElapsedNs(Action&& action)
{
    const auto start = std::chrono::steady_clock::now();
    action();
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
}

// How long `action` takes, in milliseconds.
template <typename Action>
double ElapsedMs(Action&& action)
{
    return ElapsedNs(action) / 1e6;
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "bench/SideBySide.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

// Turns repeated timings into a printed comparison that is judged by medians. Interleave collects
// one figure per turn in each round and passes each turn's list to SpreadOf; a caller places two
// of the spreads in a TComparison, from which Report works out the ratio, the goal's text and the
// verdict. Nothing is kept between calls, and the extremes are printed but never judged.
TSpread SpreadOf(std::vector<double> values)
{
    // Without this, front() and values[middle - 1] below would read an empty vector; the result is
    // all zeros with Count 0.
    if (values.empty())
        return {};
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    // An even count averages the two middle values: 1, 2, 4, 9 gives middle 2 and (2 + 4) / 2 = 3.
    const double median = values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
    return {values.front(), median, values.back(), values.size()};
}

std::vector<TSpread> Interleave(int rounds, const std::vector<std::function<double()>>& turns)
{
    std::vector<std::vector<double>> figures(turns.size());
    // Reserved up front so that no list grows between turns; `rounds` must not be negative, as the
    // cast would make it huge.
    for (auto& side : figures)
        side.reserve(static_cast<std::size_t>(rounds));
    for (int round = 0; round < rounds; ++round)
        for (std::size_t turn = 0; turn < turns.size(); ++turn)
            figures[turn].push_back(turns[turn]());
    std::vector<TSpread> spreads;
    for (auto& side : figures)
        spreads.push_back(SpreadOf(std::move(side)));
    return spreads;
}

namespace {

// The ratio of the medians; nothing when the floor's median is 0.
std::optional<double> RatioOf(const TComparison& comparison)
{
    if (comparison.Floor.Spread.Median == 0)
        return std::nullopt;
    return comparison.Figure.Spread.Median / comparison.Floor.Spread.Median;
}

std::string GoalText(const TGoal& goal)
{
    if (goal.Of == TGoal::TOf::Nothing)
        return "-";
    char text[64];
    // No blanks in the text: the goal must stay one word in the RESULT line.
    std::snprintf(text, sizeof text, "%s%s%g", goal.Of == TGoal::TOf::Ratio ? "ratio" : "figure",
                  goal.AtMost ? "<=" : ">=", goal.Limit);
    return text;
}

// "met", "missed", or "-" for a figure without a goal.
const char* Verdict(const TComparison& comparison)
{
    const TGoal& goal = comparison.Goal;
    if (goal.Of == TGoal::TOf::Nothing)
        return "-";
    const std::optional<double> value =
        goal.Of == TGoal::TOf::Ratio ? RatioOf(comparison) : std::optional(comparison.Figure.Spread.Median);
    // A ratio goal over a zero floor cannot be shown to hold, so it counts as missed.
    if (!value)
        return "missed";
    // The limit itself meets the goal. The unrounded value is compared, so 1.2504 prints as 1.250
    // yet misses "at most 1.25".
    return (goal.AtMost ? *value <= goal.Limit : *value >= goal.Limit) ? "met" : "missed";
}

// Four significant digits, without an exponent up to 10^9.
std::string FigureText(double value)
{
    char text[32];
    // 12345.6 prints as 12346, where %.4g would give 1.235e+04.
    std::snprintf(text, sizeof text, std::abs(value) >= 1e4 && std::abs(value) < 1e9 ? "%.0f" : "%.4g", value);
    return text;
}

void PrintSide(const std::string& prefix, const TSide& side)
{
    std::printf("%s  %-56s %10s / %10s / %10s\n", prefix.c_str(), side.What.c_str(),
                FigureText(side.Spread.Min).c_str(), FigureText(side.Spread.Median).c_str(),
                FigureText(side.Spread.Max).c_str());
}

}  // namespace

void Report(const TComparison& comparison, const std::string& linePrefix)
{
    const char* prefix = linePrefix.c_str();
    const std::size_t rounds = comparison.Figure.Spread.Count;
    if (rounds > 1)
        std::printf("%s%s, %s, %zu rounds turn about (min / median / max):\n", prefix, comparison.Name.c_str(),
                    comparison.Unit.c_str(), rounds);
    else
        std::printf("%s%s, %s, one run:\n", prefix, comparison.Name.c_str(), comparison.Unit.c_str());
    PrintSide(linePrefix, comparison.Figure);
    PrintSide(linePrefix, {"floor: " + comparison.Floor.What, comparison.Floor.Spread});
    const std::optional<double> ratio = RatioOf(comparison);
    const std::string goal = GoalText(comparison.Goal);
    if (ratio)
        std::printf("%s  ratio of the medians %.3f, goal %s: %s\n", prefix, *ratio, goal.c_str(), Verdict(comparison));
    else
        std::printf("%s  no ratio (the floor is 0), goal %s: %s\n", prefix, goal.c_str(), Verdict(comparison));
    // Stays "-" without a ratio, so the RESULT line keeps its number of words.
    char ratioText[32] = "-";
    if (ratio)
        std::snprintf(ratioText, sizeof ratioText, "%.3f", *ratio);
    std::printf("%sRESULT %s %s %s %s %s %s %s\n", prefix, comparison.Name.c_str(),
                FigureText(comparison.Figure.Spread.Median).c_str(), FigureText(comparison.Floor.Spread.Median).c_str(),
                comparison.Unit.c_str(), ratioText, goal.c_str(), Verdict(comparison));
    std::fflush(stdout);
}

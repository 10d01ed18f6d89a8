// SPDX-License-Identifier: GPL-3.0-or-later
#include "OutputFormats.h"

#include <algorithm>
#include <cctype>

#include "dump/BufferDump.h"

namespace {

constexpr bool EveryRowOnce()
{
    for (std::size_t i = 0; i < OutputFormats.size(); ++i) {
        if (static_cast<std::size_t>(OutputFormats[i].Format) != i)
            return false;
        if (std::count_if(OutputFormats.begin(), OutputFormats.end(),
                          [i](const TFormatFacts& f) { return f.Offered == static_cast<int>(i); }) != 1)
            return false;
    }
    return true;
}
static_assert(DumpSampleLines == 65535, "the dump's help names its size");
static_assert(EveryRowOnce(), "a row a format, in the enumeration's order, each at a place of its own where offered");

}  // namespace

const TFormatFacts& FactsOf(TOutputFormat format)
{
    return OutputFormats[static_cast<std::size_t>(format)];
}

std::optional<TOutputFormat> OutputFormatNamed(std::string_view name)
{
    for (const TFormatFacts& facts : OutputFormats)
        if (name == facts.Name)
            return facts.Format;
    return std::nullopt;
}

std::optional<TOutputFormat> OutputFormatOfFile(std::string_view path)
{
    const auto sameLetter = [](char c, char lower) { return std::tolower(static_cast<unsigned char>(c)) == lower; };
    for (const TFormatFacts& facts : OutputFormats) {
        const std::string_view extension = facts.Extension;
        if (facts.NamedByExtension && path.size() > extension.size() &&
            path[path.size() - extension.size() - 1] != '/' &&
            std::equal(path.end() - extension.size(), path.end(), extension.begin(), extension.end(), sameLetter))
            return facts.Format;
    }
    return std::nullopt;
}

std::string_view OutputFormatName(TOutputFormat format)
{
    return FactsOf(format).Name;
}

bool CarriesWholeHzRate(TOutputFormat format)
{
    return FactsOf(format).Timing == TFormatTiming::WholeHz;
}

bool HasFixedRate(TOutputFormat format)
{
    return CarriesWholeHzRate(format) || FactsOf(format).Timing == TFormatTiming::Told;
}

bool WritesInPieces(TOutputFormat format)
{
    return FactsOf(format).InPieces;
}

bool Streams(TOutputFormat format)
{
    return FactsOf(format).Streams;
}

std::vector<const TFormatFacts*> FormatsWhere(bool (*keep)(const TFormatFacts&))
{
    std::vector<const TFormatFacts*> rows;
    for (const TFormatFacts& facts : OutputFormats)
        if (keep(facts))
            rows.push_back(&facts);
    return rows;
}

std::vector<const TFormatFacts*> OfferedFormatsWhere(bool (*keep)(const TFormatFacts&))
{
    std::vector<const TFormatFacts*> rows = FormatsWhere(keep);
    std::ranges::sort(rows, {}, &TFormatFacts::Offered);
    return rows;
}

std::vector<std::string_view> NamesOf(const std::vector<const TFormatFacts*>& rows)
{
    std::vector<std::string_view> names;
    for (const TFormatFacts* facts : rows)
        names.push_back(facts->Name);
    return names;
}

std::vector<std::string_view> OutputFormatNames()
{
    return NamesOf(FormatsWhere([](const TFormatFacts&) { return true; }));
}

std::vector<std::string_view> OutputFormatExtensions()
{
    std::vector<std::string_view> extensions;
    for (const TFormatFacts& facts : OutputFormats)
        if (facts.NamedByExtension)
            extensions.push_back(facts.Extension);
    return extensions;
}

std::string StreamingFormatNames()
{
    return JoinedNames(NamesOf(OfferedFormatsWhere([](const TFormatFacts& f) { return f.Streams; })), " or ");
}

std::string JoinedNames(const std::vector<std::string_view>& items, std::string_view last)
{
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            text += i + 1 == items.size() ? last : ", ";
        text += items[i];
    }
    return text;
}

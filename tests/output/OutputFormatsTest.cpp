// SPDX-License-Identifier: GPL-3.0-or-later
// The table of output formats against the writers that carry it out: each row's name and
// extension lead to its format, and a writer takes its samples as the row says it does.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "output/CaptureOutput.h"
#include "sampling/SampleTimes.h"
#include "tests/support/TempCurrentDirectory.h"
#include "tests/support/ZipEntries.h"

namespace {

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string Upper(std::string_view text)
{
    std::string upper(text);
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
}

// Every row's name names it; its extension, in either case, names it or the one format
// that shares the extension and is named by it; and no name or extension names two.
TEST(OutputFormats, EachNameAndEachExtensionLeadsToOneFormat)
{
    std::map<std::string_view, int> namedBy;
    for (const TFormatFacts& facts : OutputFormats) {
        SCOPED_TRACE(std::string(facts.Name));
        EXPECT_EQ(OutputFormatNamed(facts.Name), facts.Format);
        EXPECT_EQ(OutputFormatName(facts.Format), facts.Name);
        EXPECT_EQ(&FactsOf(facts.Format), &facts);
        namedBy[facts.Extension] += facts.NamedByExtension ? 1 : 0;
        for (const std::string& path : {"folder/a" + std::string(facts.Extension), "A" + Upper(facts.Extension)}) {
            const std::optional<TOutputFormat> named = OutputFormatOfFile(path);
            ASSERT_TRUE(named) << path;
            EXPECT_EQ(FactsOf(*named).Extension, facts.Extension) << path;
            EXPECT_TRUE(*named == facts.Format || !facts.NamedByExtension) << path;
        }
        EXPECT_FALSE(OutputFormatOfFile("folder/" + std::string(facts.Extension) + "/"));
        EXPECT_FALSE(OutputFormatOfFile(facts.Extension.substr(1)));
    }
    for (const auto& [extension, rows] : namedBy)
        EXPECT_EQ(rows, 1) << extension;
}

// A row that says its writer takes pieces writes from pieces the very file it writes from
// the samples whole; a row that does not refuses pieces, naming its format.
TEST(OutputFormats, AWriterTakesItsSamplesInPiecesExactlyWhenItsRowSaysSo)
{
    TempCurrentDirectory here;
    std::vector<TSample> samples(5000);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<TSample>((i * 37) ^ (i >> 3));
    TSampleTimes times(samples.size(), 10, 1'000'000'000);
    for (std::size_t i = 0; i < samples.size(); ++i)
        times.Record(i, static_cast<std::int64_t>(i * 10'000));
    for (const TFormatFacts& facts : OutputFormats) {
        // Pieces of uneven sizes, in order.
        std::size_t at = 0;
        std::size_t size = 1;
        const TSampleReader pieces = [&](TSample* into, std::size_t most) {
            const std::size_t count = std::min({size, most, samples.size() - at});
            std::copy_n(samples.data() + at, count, into);
            at += count;
            size = size * 3 + 1;
            return count;
        };
        SCOPED_TRACE(std::string(facts.Name));
        WriteCapture("whole", facts.Format, {samples.data(), samples.size(), 100'000, &times});
        if (!facts.InPieces) {
            try {
                WriteCapture("pieces", facts.Format,
                             {nullptr, samples.size(), 100'000, &times, nullptr, std::nullopt, pieces});
                ADD_FAILURE() << "written from pieces";
            } catch (const TOutputError& error) {
                EXPECT_NE(std::string(error.what())
                              .find("the " + std::string(facts.Name) + " format needs the samples whole"),
                          std::string::npos)
                    << error.what();
            }
            continue;
        }
        WriteCapture("pieces", facts.Format, {nullptr, samples.size(), 100'000, &times, nullptr, std::nullopt, pieces});
        if (facts.Format == TOutputFormat::Sr) {
            // A session's entries carry the time they were written, to two seconds.
            const auto entries = Entries("whole");
            EXPECT_FALSE(entries.empty());
            EXPECT_TRUE(Entries("pieces") == entries);
            continue;
        }
        const std::string whole = ReadFile("whole");
        EXPECT_FALSE(whole.empty());
        EXPECT_TRUE(ReadFile("pieces") == whole);
    }
}

}  // namespace

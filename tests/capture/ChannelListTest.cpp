// SPDX-License-Identifier: GPL-3.0-or-later
// --channels' list read into the lines of a capture, in the order given, and every refusal
// naming the bad part.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tools/capture/ChannelList.h"
#include "tools/cli/CommandLine.h"

using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// Two tables of lists go straight to ParseChannelList, with no port opened and no program started.
// The accepted lists are compared by name through NamesOf, then each returned line is looked up in
// PortLineList, since equal names alone would not show a wrong register or bit. The refused lists
// must throw TArgumentError, whose text is matched by its start and one fragment. A failed
// expectation does not end a loop, so one run reports each list that goes wrong.
std::vector<std::string> NamesOf(const std::vector<TPortLine>& lines)
{
    std::vector<std::string> names;
    for (const TPortLine& line : lines)
        names.emplace_back(line.Name);
    return names;
}

TEST(ChannelList, ReadsNamesInAnyCaseAndGroupsInTheOrderGiven)
{
    const std::vector<std::string> status = {"/ERROR", "ONLINE", "PAPEROUT", "ACK", "BUSY"};
    const std::vector<std::string> data = {"D0", "D1", "D2", "D3", "D4", "D5", "D6", "D7"};
    const std::vector<std::string> control = {"/STROBE", "/AUTOFD", "INIT", "/SELECTIN"};
    // Joins groups in argument order, which the vector comparison then demands: "control,status"
    // must give the 4 control names before the 5 status names.
    const auto joined = [](std::initializer_list<std::vector<std::string>> parts) {
        std::vector<std::string> all;
        for (const auto& part : parts)
            all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    const struct {
        const char* list;
        std::vector<std::string> names;
    } cases[] = {
        {"status", status},
        {"DATA", data},
        {"Control", control},
        {"all", joined({status, data, control})},
        {"d3", {"D3"}},
        {"busy,D7,strobe,/autofd,init,SelectIn", {"BUSY", "D7", "/STROBE", "/AUTOFD", "INIT", "/SELECTIN"}},
        {"control,status", joined({control, status})},
    };
    for (const auto& c : cases) {
        const std::vector<TPortLine> lines = ParseChannelList(c.list);
        EXPECT_EQ(NamesOf(lines), c.names) << c.list;
        for (const TPortLine& line : lines)  // each the port's own description of its line
            EXPECT_NE(std::find(PortLineList.begin(), PortLineList.end(), line), PortLineList.end()) << c.list;
    }
    // The description's own register and bit, which every writer and the run go by.
    EXPECT_EQ(ParseChannelList("d5").front(), (TPortLine{"D5", TPortRegister::Data, 5}));
    // The entry has neither the slash nor the capitals, yet the line comes back under its full
    // name.
    EXPECT_EQ(ParseChannelList("selectin").front(), (TPortLine{"/SELECTIN", TPortRegister::Control, 3}));
    EXPECT_EQ(ParseChannelList("paperout").front(), (TPortLine{"PAPEROUT", TPortRegister::Status, 5}));
}

TEST(ChannelList, RefusesEachBadListNamingTheBadPart)
{
    // A duplicate's message holds the entry as typed, the line's own name, then in parentheses the
    // earlier entry that gave it: "ERROR,/error" yields /error, /ERROR and (ERROR). When a group
    // repeats lines, the first repeated one is named, so "status,status" reports /ERROR.
    const struct {
        const char* list;
        const char* named;
    } cases[] = {
        {"", "expected NAME[,...], not \"\""},
        {",", "an empty entry in \",\""},
        {"D0,", "an empty entry in \"D0,\""},
        {"D0,,D1", "an empty entry"},
        {"D8", "not \"D8\""},
        {"STROBE,FOO", "not \"FOO\""},
        {"//STROBE", "not \"//STROBE\""},
        {"3", "not \"3\""},
        {" D0", "not \" D0\""},
        {"D0,d0", "d0: the line D0 is already given (D0)"},
        {"ERROR,/error", "/error: the line /ERROR is already given (ERROR)"},
        {"D3,data", "data: the line D3 is already given (D3)"},
        {"all,BUSY", "BUSY: the line BUSY is already given (all)"},
        {"status,status", "status: the line /ERROR is already given (status)"},
    };
    for (const auto& c : cases) {
        try {
            // Reaching the next statement means nothing was thrown; another exception type would
            // pass the handler and end the test with the remaining lists untried.
            ParseChannelList(c.list);
            ADD_FAILURE() << "accepted: " << c.list;
        } catch (const TArgumentError& e) {
            EXPECT_THAT(e.what(), StartsWith("--channels: ")) << c.list;
            EXPECT_THAT(e.what(), HasSubstr(c.named)) << c.list;
        }
    }
}

}  // namespace

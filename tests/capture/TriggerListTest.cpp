// SPDX-License-Identifier: GPL-3.0-or-later
// --triggers' list read into a trigger pattern, and every refusal naming the bad part.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "tools/capture/ChannelList.h"
#include "tools/capture/TriggerList.h"
#include "tools/cli/CommandLine.h"

using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

struct Masks {
    TSample level, value, rising, falling, either;
    bool operator==(const Masks&) const = default;
};

Masks Of(const TTriggerPattern& p)
{
    return {p.LevelMask, p.LevelValue, p.RisingMask, p.FallingMask, p.EitherMask};
}

TEST(TriggerList, ReadsNamesInAnyCaseAndBitNumbersIntoMasks)
{
    const struct {
        const char* list;
        Masks masks;
    } cases[] = {
        {"BUSY=1", {0x80, 0x80, 0, 0, 0}},
        {"7=0", {0x80, 0x00, 0, 0, 0}},
        {"/ERROR=f,ACK=1", {0x40, 0x40, 0, 0x08, 0}},
        {"error=0,Online=1,paperout=0", {0x38, 0x10, 0, 0, 0}},
        {"3=1,4=0,5=1", {0x38, 0x28, 0, 0, 0}},
        {"ack=r", {0, 0, 0x40, 0, 0}},
        {"6=e,BuSy=r,/error=f", {0, 0, 0x80, 0x08, 0x40}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Of(ParseTriggerList(c.list)), c.masks) << c.list;
}

TEST(TriggerList, RefusesEachBadListNamingTheBadPart)
{
    const struct {
        const char* list;
        const char* named;
    } cases[] = {
        {"FOO=1", "\"FOO\""},
        {"9=1", "\"9\""},
        {"2=1", "\"2\""},
        {"BUSY=x", "\"x\""},
        {"BUSY=", "BUSY=: expected a condition"},
        {"BUSY=R", "\"R\""},
        {"BUSY=1,BUSY=0", "BUSY=0: the channel BUSY is already given (BUSY=1)"},
        {"busy=1,7=0", "7=0: the channel BUSY is already given (busy=1)"},
        {"ERROR=1,/ERROR=0", "/ERROR=0: the channel /ERROR is already given"},
        {"", "expected CHANNEL=CONDITION"},
        {"BUSY=1,", "an empty entry in \"BUSY=1,\""},
        {",BUSY=1", "an empty entry"},
        {"BUSY=1,,ACK=0", "an empty entry"},
        {"D3=r", "D3=r: the line D3 is not recorded (--channels)"},
        {"strobe=1", "strobe=1: the line /STROBE is not recorded"},
        {"D8=1", "\"D8\""},
        {"BUSY", "BUSY: expected CHANNEL=CONDITION, not \"BUSY\""},
        {"=1", "expected a channel"},
        {" BUSY=1", "\" BUSY\""},
    };
    for (const auto& c : cases) {
        try {
            ParseTriggerList(c.list);
            ADD_FAILURE() << "accepted: " << c.list;
        } catch (const TArgumentError& e) {
            EXPECT_THAT(e.what(), StartsWith("--triggers: ")) << c.list;
            EXPECT_THAT(e.what(), HasSubstr(c.named)) << c.list;
        }
    }
}

TEST(TriggerList, TakesAnyRecordedLineAndRefusesOneNotRecorded)
{
    const std::vector<TPortLine> recorded = ParseChannelList("D3,busy,INIT");
    try {
        ParseTriggerList("ACK=1", recorded);
        ADD_FAILURE() << "accepted a status line not recorded";
    } catch (const TArgumentError& e) {
        EXPECT_THAT(e.what(), HasSubstr("ACK=1: the line ACK is not recorded (--channels)"));
    }
    try {
        ParseTriggerList("BUSY=1,7=0", recorded);
        ADD_FAILURE() << "accepted BUSY twice";
    } catch (const TArgumentError& e) {
        EXPECT_THAT(e.what(), HasSubstr("7=0: the channel BUSY is already given (BUSY=1)"));
    }
    EXPECT_EQ(Of(ParseTriggerList("busy=1", recorded)), (Masks{0x80, 0x80, 0, 0, 0}));
}

TEST(TriggerList, PutsADataOrControlLineAtItsRegistersBitOfTheSample)
{
    const std::vector<TPortLine> recorded = ParseChannelList("D3,busy,INIT");
    // The data register in the sample's second byte, the control register in its third.
    EXPECT_EQ(Of(ParseTriggerList("D3=r,BUSY=1,init=0", recorded)),
              (Masks{static_cast<TSample>(0x040080), 0x80, static_cast<TSample>(0x000800), 0, 0}));
}

}  // namespace

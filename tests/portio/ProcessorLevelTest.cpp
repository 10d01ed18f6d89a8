// SPDX-License-Identifier: GPL-3.0-or-later
// The x86-64 level that picks the loader's glibc-hwcaps subfolders: judged from the feature
// words as the loader judges it, and on this machine the same levels the loader itself says
// it searches.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "portio/LibrarySearch.h"
#include "portio/ProcessorLevel.h"
#include "tests/support/ChildProcess.h"

namespace {

// A processor that offers every feature, its kernel saving every register.
constexpr TProcessorFeatures Level4{~0u, ~0u, ~0u, ~std::uint64_t{0}};

// The member pointer selects which feature word loses the bits. The features come by value, so
// Level4 itself stays whole: Without(Level4, Leaf7, 1u << 8) returns a copy that lacks only bit 8
// of Leaf7Ebx.
TProcessorFeatures Without(TProcessorFeatures features, std::uint32_t TProcessorFeatures::*word, std::uint32_t bits)
{
    features.*word &= ~bits;
    return features;
}

// Replaces the whole mask rather than clearing bits in it, so the caller lists the states that
// remain enabled.
TProcessorFeatures WithStates(TProcessorFeatures features, std::uint64_t states)
{
    features.EnabledStates = states;
    return features;
}

struct TLevelCase {
    const char* What;
    TProcessorFeatures Features;
    int Level;
};

// GoogleTest finds this operator by argument-dependent lookup and prints the case's description
// instead of the raw bytes of the structure.
std::ostream& operator<<(std::ostream& out, const TLevelCase& c)
{
    return out << c.What;
}

class ProcessorLevel : public testing::TestWithParam<TLevelCase> {};

TEST_P(ProcessorLevel, IsTheHighestWhoseEveryFeatureThisProcessorAndItsKernelOffer)
{
    EXPECT_EQ(X86_64Level(GetParam().Features), GetParam().Level);
}

constexpr auto Leaf1 = &TProcessorFeatures::Leaf1Ecx;
constexpr auto Leaf7 = &TProcessorFeatures::Leaf7Ebx;
constexpr auto Extended = &TProcessorFeatures::ExtendedLeaf1Ecx;

// The state masks follow the layout of XCR0. 0x07 keeps x87, SSE and AVX but none of the AVX-512
// bits 5 to 7, which leaves level 3. 0xE3 has those three bits but lacks bit 2 for AVX, so the
// result falls to 2 even though the AVX-512 states are enabled. Without OSXSAVE the level is 2
// too, although the mask still has every bit set.
INSTANTIATE_TEST_SUITE_P(Levels, ProcessorLevel,
                         testing::Values(TLevelCase{"everything", Level4, 4}, TLevelCase{"nothing", {}, 1},
                                         // One feature of a level missing takes that level and those above it away.
                                         TLevelCase{"no AVX512VL", Without(Level4, Leaf7, 1u << 31), 3},
                                         TLevelCase{"no AVX512CD", Without(Level4, Leaf7, 1u << 28), 3},
                                         TLevelCase{"no MOVBE", Without(Level4, Leaf1, 1u << 22), 2},
                                         TLevelCase{"no BMI2", Without(Level4, Leaf7, 1u << 8), 2},
                                         TLevelCase{"no LZCNT", Without(Level4, Extended, 1u << 5), 2},
                                         TLevelCase{"no F16C", Without(Level4, Leaf1, 1u << 29), 2},
                                         TLevelCase{"no LAHF/SAHF", Without(Level4, Extended, 1u << 0), 1},
                                         TLevelCase{"no CMPXCHG16B", Without(Level4, Leaf1, 1u << 13), 1},
                                         TLevelCase{"no SSE4.2", Without(Level4, Leaf1, 1u << 20), 1},
                                         // The vector levels count only with the kernel saving their registers.
                                         TLevelCase{"no AVX-512 state", WithStates(Level4, 0x07), 3},
                                         TLevelCase{"no AVX state", WithStates(Level4, 0xE3), 2},
                                         TLevelCase{"no OSXSAVE", Without(Level4, Leaf1, 1u << 27), 2}),
                         [](const testing::TestParamInfo<TLevelCase>& param) {
                             // GoogleTest accepts only letters, digits and underscores in a
                             // parameter's name, so the rest is dropped: "no SSE4.2" becomes
                             // noSSE42. Descriptions must still differ after this, because
                             // duplicate names are rejected.
                             std::string name;
                             // isalnum is undefined for negative values other than EOF, which a
                             // plain char may hold, hence the cast.
                             for (const char* c = param.param.What; *c != '\0'; ++c)
                                 if (std::isalnum(static_cast<unsigned char>(*c)))
                                     name += *c;
                             return name;
                         });

// glibc's loader lists the glibc-hwcaps subfolders it searches on this machine in its help.
std::vector<std::string> SubfoldersTheLoaderSearches()
{
    // The loader can be run as a program itself, and its help reflects the processor it runs on.
    const TProgramRun run = RunProgram({"/lib64/ld-linux-x86-64.so.2", "--help"});
    std::istringstream lines(run.Out);
    std::vector<std::string> searched;
    bool inList = false;
    for (std::string line; std::getline(lines, line);) {
        // The heading opens the list and the first empty line after it ends the reading, so
        // similar text elsewhere in the help is not taken. From "  x86-64-v3 (supported,
        // searched)" the name starts at 2 and the next space is at 11, so nine characters are
        // kept, giving glibc-hwcaps/x86-64-v3. Entries without that exact ending are passed over.
        if (line.starts_with("Subdirectories of glibc-hwcaps directories"))
            inList = true;
        else if (inList && line.empty())
            break;
        else if (inList && line.ends_with(" (supported, searched)"))
            searched.push_back("glibc-hwcaps/" + line.substr(2, line.find(' ', 2) - 2));
    }
    return searched;
}

TEST(ProcessorLevelOnThisMachine, GivesTheGlibcHwcapsSubfoldersTheLoaderSearches)
{
    const std::vector<std::string> expected = SubfoldersTheLoaderSearches();
    // The list is also empty when the loader did not run, printed no such heading or searches none
    // of the subfolders it lists; in each case there is nothing to compare with.
    if (expected.empty())
        GTEST_SKIP() << "the loader's help lists no glibc-hwcaps subfolders";
    const std::vector<std::string> subfolders = LoaderSubfolders();
    std::vector<std::string> hwcaps;
    for (const std::string& subfolder : subfolders)
        if (subfolder.starts_with("glibc-hwcaps/"))
            hwcaps.push_back(subfolder);
    // Comparing the vectors checks the order as well as the names, since the loader takes a
    // library from the first subfolder that has it.
    EXPECT_EQ(hwcaps, expected);
    // hwcaps was filtered out of subfolders and so is never longer, which keeps this range valid
    // even when the comparison above has failed.
    EXPECT_THAT(std::vector(subfolders.begin(), subfolders.begin() + static_cast<long>(hwcaps.size())),
                testing::ElementsAreArray(hwcaps))
        << "the glibc-hwcaps subfolders come first";
}

}  // namespace

// SPDX-License-Identifier: GPL-3.0-or-later
// The spin field's reading of its text against a second reading of the same rule, written
// here another way: a text is a number when it is blanks, an optional sign, then decimal
// digits or "$" and hexadecimal digits, and nothing else, and when the number lies in the
// signed 32-bit range. Any difference between the two readings is a crash.
//
// The input's bytes, two at a time, are the text's UTF-16 code units, so that any character
// can reach the field.

#include <QStringView>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <regex>
#include <string>

#include "widgets/TSpinEdit.h"

namespace {

// The text's shape by a regular expression over its characters, non-ASCII ones as a byte
// that no part of the rule takes; then the magnitude from its digits without leading zeros,
// which cannot be out of range when short enough and is compared whole otherwise.
std::optional<std::int32_t> ReadByTheRule(const std::u16string& text)
{
    std::string ascii;
    for (const char16_t c : text)
        ascii += c < 0x80 ? static_cast<char>(c) : '\x7F';
    static const std::regex shape(R"(^ *([+-]?)(\$([0-9A-Fa-f]+)|([0-9]+))$)");
    std::smatch parts;
    if (!std::regex_match(ascii, parts, shape))
        return std::nullopt;
    const bool negative = parts[1] == "-";
    const bool hexadecimal = parts[3].matched;
    std::string digits = hexadecimal ? parts[3].str() : parts[4].str();
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
    if (digits.size() > (hexadecimal ? 8u : 10u))
        return std::nullopt;
    const unsigned long long magnitude = std::stoull(digits, nullptr, hexadecimal ? 16 : 10);
    const unsigned long long limit = negative ? 2147483648ull : 2147483647ull;
    if (magnitude > limit)
        return std::nullopt;
    return static_cast<std::int32_t>(negative ? -static_cast<long long>(magnitude) : static_cast<long long>(magnitude));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::u16string text;
    for (std::size_t i = 0; i + 1 < size; i += 2)
        text += static_cast<char16_t>(data[i] | data[i + 1] << 8);

    const std::optional<std::int32_t> field = TSpinEdit::ReadNumber(QStringView(text));
    const std::optional<std::int32_t> rule = ReadByTheRule(text);
    if (field != rule) {
        std::fprintf(stderr, "the field reads %s, the rule %s\n", field ? std::to_string(*field).c_str() : "no number",
                     rule ? std::to_string(*rule).c_str() : "no number");
        std::abort();
    }
    return 0;
}

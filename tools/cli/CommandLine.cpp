// SPDX-License-Identifier: GPL-3.0-or-later
#include "CommandLine.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// The help in the layout of Qt's and GNU programs', which help2man turns into a manual
// page: "Usage:", the description, then each option's names at the start of an indented
// line and its description in a column of its own, wrapped to 79 characters.
class THelpLayout : public CLI::FormatterBase {
public:
    std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode) const override
    {
        const auto options = app->get_options([](const CLI::Option* option) { return option->nonpositional(); });
        const auto arguments = app->get_options([](const CLI::Option* option) { return !option->nonpositional(); });
        std::size_t column = 0;
        for (const auto* option : options)
            column = std::max(column, Names(*option).size());
        for (const auto* argument : arguments)
            column = std::max(column, argument->get_name(true).size());
        column += Indent.size() + Gap;

        std::string text = "Usage: " + name + " [options]";
        for (const auto* argument : arguments)
            text += " " + argument->get_name(true);
        text += "\n" + app->get_description() + "\n\nOptions:\n";
        for (const auto* option : options)
            text += Entry(Names(*option), option->get_description(), column);
        if (!arguments.empty()) {
            text += "\nArguments:\n";
            for (const auto* argument : arguments)
                text += Entry(argument->get_name(true), argument->get_description(), column);
        }
        return text;
    }

private:
    static constexpr std::string_view Indent = "  ";
    static constexpr std::size_t Gap = 2;  // between the names and the description
    static constexpr std::size_t LineLength = 79;

    // "-o, --output <FILE>"
    static std::string Names(const CLI::Option& option)
    {
        std::vector<std::string> names;
        for (const auto& name : option.get_snames())
            names.push_back("-" + name);
        for (const auto& name : option.get_lnames())
            names.push_back("--" + name);
        std::string text = CLI::detail::join(names, ", ");
        if (const std::string value = option.get_type_name(); !value.empty())  // a flag's is empty
            text += " <" + value + ">";
        return text;
    }

    // The names and the description's words, wrapped into the column from `column` on.
    static std::string Entry(const std::string& names, const std::string& description, std::size_t column)
    {
        std::string text = std::string(Indent) + names;
        std::size_t lineStart = 0;
        bool lineHasWords = false;
        for (const auto& word : CLI::detail::split(description, ' ')) {
            if (lineHasWords && text.size() - lineStart + 1 + word.size() > LineLength) {
                text += '\n';
                lineStart = text.size();
                lineHasWords = false;
            }
            if (lineHasWords)
                text += ' ';
            else
                text.resize(lineStart + column, ' ');
            text += word;
            lineHasWords = true;
        }
        return text + "\n";
    }
};

// The formats a program writes: all but the refused ones.
std::vector<const TFormatFacts*> Written(const std::optional<TFormatRefusal>& refused)
{
    std::vector<const TFormatFacts*> rows = FormatsWhere([](const TFormatFacts&) { return true; });
    if (refused)
        std::erase_if(rows, [&](const TFormatFacts* facts) { return refused->Refused(*facts); });
    return rows;
}

std::string Quoted(std::string_view value)
{
    return "\"" + std::string(value) + "\"";
}

}  // namespace

void Refuse(std::string_view option, std::string_view why)
{
    throw TArgumentError(std::string(option) + ": " + std::string(why));
}

TCommandLine::TCommandLine(const std::string& program, const std::string& version, const std::string& description)
    : CLI::App(description, program)
{
    formatter(std::make_shared<THelpLayout>());
    // Both answered before any other option's value is checked, as CLI11 does the version
    // only: "--samples 0 --help" shows the help.
    set_help_flag();
    add_flag_callback(
        "-h,--help", [] { throw CLI::CallForHelp(); }, "Displays this help and ends.");
    set_version_flag("-v,--version", program + " " + version, "Displays version information.");
    option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

namespace {

// Standard output's text put through to the system, as the end of the program would, so
// that a failure shows.
void Flush(const char* what)
{
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0)
        throw TStandardOutputError(std::string("cannot write the ") + what + ": " + std::strerror(errno));
}

}  // namespace

void TCommandLine::RefuseFlagValues(int argc, const char* const* argv) const
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--")
            return;
        const auto equals = argument.find('=');
        if (!argument.starts_with("--") || equals == std::string_view::npos)
            continue;
        const std::string name(argument.substr(0, equals));
        const CLI::Option* option = get_option_no_throw(name);
        if (option != nullptr && option->get_expected_min() == 0)
            Refuse(name, "takes no value, not " + Quoted(argument.substr(equals + 1)));
    }
}

bool TCommandLine::Parse(int argc, const char* const* argv)
{
    try {
        parse(argc, argv);
        RefuseFlagValues(argc, argv);
        return true;
    } catch (const CLI::CallForHelp&) {
        std::fputs(help().c_str(), stdout);
        Flush("help");
    } catch (const CLI::CallForVersion& version) {
        std::printf("%s\n", version.what());
        Flush("version");
    } catch (const CLI::ParseError& error) {
        RefuseFlagValues(argc, argv);  // in the same words whichever way CLI11 took it
        throw TArgumentError(error.what());
    }
    return false;
}

std::string Expected(std::string_view what, std::string_view value)
{
    return "expected " + std::string(what) + ", not " + Quoted(value);
}

CLI::Validator WholeNumber(long long low, long long high)
{
    return CLI::Validator(
        [low, high](std::string& value) -> std::string {
            long long number = 0;
            const char* end = value.data() + value.size();
            const auto [stop, fault] = std::from_chars(value.data(), end, number);
            if (fault != std::errc() || stop != end || number < low || number > high)
                return Expected("a whole number from " + std::to_string(low) + " to " + std::to_string(high), value);
            value = std::to_string(number);
            return {};
        },
        "");
}

CLI::Validator FileName()
{
    return CLI::Validator(
        [](const std::string& value) -> std::string {
            if (value.empty())
                return "names no file";
            if (value.ends_with('/'))
                return "names a folder, not a file: " + Quoted(value);
            return {};
        },
        "");
}

CLI::Validator FormatName(std::optional<TFormatRefusal> refused)
{
    return CLI::Validator(
        [refused](const std::string& value) -> std::string {
            const std::optional<TOutputFormat> named = OutputFormatNamed(value);
            if (named && refused && refused->Refused(FactsOf(*named)))
                return value + " " + std::string(refused->Why);
            if (named)
                return {};
            return Expected(JoinedNames(NamesOf(Written(refused)), " or "), value);
        },
        "");
}

TOutputFormat FormatOf(const std::optional<std::string>& named, const std::string& output)
{
    if (named)
        return *OutputFormatNamed(*named);
    if (const auto format = OutputFormatOfFile(output))
        return *format;
    Refuse("--format", "not given, and the extension of " + Quoted(output) + " names none of " +
                           JoinedNames(OutputFormatExtensions(), ", "));
}

std::string FormatHelp(std::string_view TFormatFacts::*words, std::string_view file,
                       std::optional<TFormatRefusal> refused)
{
    std::vector<std::string> named;
    for (const TFormatFacts* facts : Written(refused)) {
        const std::string_view gloss = facts->*words;
        named.push_back(std::string(facts->Name) + (gloss.empty() ? "" : " (" + std::string(gloss) + ")"));
    }
    // An extension that abbreviates its format's name needs no name after it: ".txt dump", ".bin".
    std::vector<std::string> extensions;
    for (const TFormatFacts* facts : FormatsWhere([](const TFormatFacts& f) { return f.NamedByExtension; })) {
        const bool abbreviates = facts->Name.starts_with(facts->Extension.substr(1));
        extensions.push_back(std::string(facts->Extension) + (abbreviates ? "" : " " + std::string(facts->Name)));
    }
    return JoinedNames({named.begin(), named.end()}, " or ") + " (default: from " + std::string(file) +
           "'s extension: " + JoinedNames({extensions.begin(), extensions.end()}, ", ") + ").";
}

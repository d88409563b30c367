/*
 * Collects diagnostics in insertion order, reading them from JSON and printing them
 * compiler-style. addFromJSONString parses the text and hands each object to addFromJSON, which
 * fills a DiagnosticMessage through small readers that treat a missing member as empty or zero.
 * toString walks the list, printing a location prefix, the severity and the description, and then,
 * when the column falls inside the source line, that line with a caret beneath it.
 */
#include "Diagnostics.h"

#include "vesper/json.h"
#include "vesper/text.h"

#include <algorithm>

namespace vesper
{

DiagnosticMessage& DiagnosticMessageList::add (const DiagnosticMessage& message)
{
    return messages.emplace_back (message);
}

namespace
{
    std::string readText (const value::ValueView& message, std::string_view name)
    {
        auto member = message[name];

        if (member.isVoid())
            return {};

        return std::string (member.getString());
    }

    uint64_t readNumber (const value::ValueView& message, std::string_view name)
    {
        auto member = message[name];

        if (member.isVoid())
            return 0;

        // get<> would accept a text of digits, which is not a number here.
        value::check (member.isInt() || member.isFloat() || member.isBool(), "Cannot convert this value to a numeric type");
        // Negative numbers are clamped to 0, so a lineNumber of -4 reads as 0, which means
        // unknown.
        return static_cast<uint64_t> (std::max<int64_t> (0, member.get<int64_t>()));
    }

    bool isTextEqualTo (const value::ValueView& v, std::string_view text)
    {
        return v.isString() && v.getString() == text;
    }

    size_t countUTF8Characters (std::string_view text)
    {
        // Counts code points by skipping UTF-8 continuation bytes (10xxxxxx): "é" stored as C3 A9
        // counts as 1.
        return static_cast<size_t> (std::count_if (text.begin(), text.end(),
                                                   [] (char c) { return (static_cast<unsigned char> (c) & 0xc0) != 0x80; }));
    }
}

void DiagnosticMessageList::addFromJSON (const value::ValueView& json)
{
    if (! json.isObject() || ! json.hasObjectMember ("message"))
        return;

    DiagnosticMessage m;
    m.description = readText (json, "message");
    m.location.filename = readText (json, "fileName");
    m.location.sourceLine = readText (json, "sourceLine");
    m.location.lineNumber = readNumber (json, "lineNumber");
    m.location.columnNumber = readNumber (json, "columnNumber");

    auto severity = json["severity"];
    // A missing or unrecognised severity falls back to error, so it counts against
    // addFromJSONString's result.
    m.type = isTextEqualTo (severity, "note")    ? DiagnosticMessage::Type::note
           : isTextEqualTo (severity, "warning") ? DiagnosticMessage::Type::warning
                                                 : DiagnosticMessage::Type::error;

    auto category = json["category"];
    m.category = isTextEqualTo (category, "compile") ? DiagnosticMessage::Category::compile
               : isTextEqualTo (category, "runtime") ? DiagnosticMessage::Category::runtime
                                                     : DiagnosticMessage::Category::none;

    messages.push_back (std::move (m));
}

bool DiagnosticMessageList::addFromJSONString (std::string_view jsonText)
{
    auto parsed = json::parse (jsonText);
    // Remembering the size lets the result look only at the messages this call added, not at
    // errors already in the list.
    auto firstNew = messages.size();

    // Text that parses to something other than an array or an object adds nothing, and the call
    // then returns true.
    if (parsed.isArray())
    {
        for (auto element : parsed.getView())
            addFromJSON (element);
    }
    else if (parsed.isObject())
    {
        addFromJSON (parsed);
    }

    return std::none_of (messages.begin() + static_cast<std::ptrdiff_t> (firstNew), messages.end(),
                         [] (auto& m) { return m.isError(); });
}

bool DiagnosticMessageList::hasErrors() const noexcept
{
    return std::any_of (messages.begin(), messages.end(), [] (auto& m) { return m.isError(); });
}

std::string DiagnosticMessageList::toString() const
{
    std::string result;

    for (auto& m : messages)
    {
        auto& location = m.location;

        // Line and column print only as a pair: a known line with column 0 gives just "file: ".
        if (location.lineNumber != 0 && location.columnNumber != 0)
        {
            if (! location.filename.empty())
                result += location.filename + ":";

            result += std::to_string (location.lineNumber) + ":" + std::to_string (location.columnNumber) + ": ";
        }
        else if (! location.filename.empty())
        {
            result += location.filename + ": ";
        }

        // internalError prints as "error: " too.
        result += m.type == DiagnosticMessage::Type::warning ? "warning: "
                : m.type == DiagnosticMessage::Type::note    ? "note: "
                                                             : "error: ";
        result += m.description;
        result += "\n";

        auto& line = location.sourceLine;

        // An empty line, or a column past the line's last character, skips the caret so it cannot
        // point beyond the text.
        if (! line.empty() && location.columnNumber >= 1 && location.columnNumber <= countUTF8Characters (line))
        {
            result += text::trimEnd (line);
            result += "\n";

            // One mark per character before the column, keeping tabs so that the caret lines
            // up with the source however wide the reader's tabs are.
            uint64_t charactersLeft = location.columnNumber - 1;

            for (auto c : line)
            {
                if (charactersLeft == 0)
                    break;

                // Continuation bytes neither add a mark nor count, so a multi-byte character takes
                // one column; column 4 on "\tabc" emits a tab and two spaces, then the caret.
                if ((static_cast<unsigned char> (c) & 0xc0) == 0x80)
                    continue;

                result += c == '\t' ? '\t' : ' ';
                --charactersLeft;
            }

            result += "^";
        }

        result += "\n";
    }

    return result;
}

} // namespace vesper

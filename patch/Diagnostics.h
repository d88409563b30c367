#pragma once

#include "vesper/value.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vesper
{

/// Where a diagnostic points: a file, the text of the offending line, and a 1-based line
/// and column (0 for unknown).
struct FullCodeLocation
{
    std::string filename;
    std::string sourceLine;
    uint64_t lineNumber = 0;
    uint64_t columnNumber = 0;
};

/// One error, warning or note found while building or loading a patch.
struct DiagnosticMessage
{
    enum class Type : int32_t
    {
        error         = 0,
        warning       = 1,
        note          = 2,
        internalError = 3
    };

    enum class Category : int32_t
    {
        none    = 0,
        compile = 1,
        runtime = 2
    };

    FullCodeLocation location;
    std::string description;
    Type type = Type::error;
    Category category = Category::none;

    /// True for errors and internal errors.
    bool isError() const noexcept          { return type == Type::error || type == Type::internalError; }
};

/// An ordered list of diagnostics, which can be read from JSON and printed.
struct DiagnosticMessageList
{
    /// Appends a copy of a message, and returns the stored copy.
    DiagnosticMessage& add (const DiagnosticMessage& message);

    /// Appends the message that a JSON object describes ("message", "fileName", "sourceLine",
    /// "lineNumber", "columnNumber", "severity", "category"); an object without "message", or
    /// anything that is not an object, adds nothing. A member of the wrong kind throws the
    /// value library's conversion error.
    void addFromJSON (const value::ValueView& message);

    /// Parses JSON text holding one message object or an array of them, and adds them. Throws
    /// json::ParseError for text that is not valid UTF-8 JSON. Returns false when any message
    /// added by this call is an error.
    bool addFromJSONString (std::string_view jsonText);

    /// True if any message is an error or internal error; warnings and notes do not count.
    bool hasErrors() const noexcept;
    /// True if there are no messages.
    bool empty() const noexcept            { return messages.empty(); }
    /// Returns the number of messages.
    size_t size() const noexcept           { return messages.size(); }
    /// Removes every message.
    void clear() noexcept                  { messages.clear(); }

    /// Returns an iterator at the first message.
    auto begin() const noexcept            { return messages.begin(); }
    /// Returns an iterator past the last message.
    auto end() const noexcept              { return messages.end(); }

    /// Prints the messages, each as "file:line:column: severity: description", followed by
    /// the source line with a caret under the column where that is known.
    std::string toString() const;

    std::vector<DiagnosticMessage> messages;
};

} // namespace vesper

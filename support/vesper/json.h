#pragma once

#include "text.h"
#include "value.h"

#include <stdexcept>
#include <string>
#include <string_view>

/*
    JSON reading and writing for value::Value.

    Reading: the text must be valid UTF-8 ("Illegal UTF8 data"); any JSON value may stand at
    the top level; integers that fit become int64, every other number float64; objects keep
    their members in order and a duplicated member name keeps its first value; nesting deeper
    than maxNestingDepth is refused, and so is a text that would make a value past the value
    library's other limits (see value.h). A string value holding a NUL (written "\u0000") is
    refused ("String contains a NUL character"), as a member name holding one is: a value
    cannot keep a NUL, and cutting the text short would lose the rest without a word. Every
    failure is a ParseError.

    Writing always gives valid JavaScript: integers and finite floats as numbers (floats keep a
    decimal point, "1.0"), and the non-finite floats, which JSON has no numbers for, as the
    strings "NaN", "Infinity" and "-Infinity"; void prints as null, vectors and arrays as
    arrays, objects as objects (their class name is not written).
*/
namespace vesper::json
{

/// The error thrown for text that cannot be parsed, with the 1-based position of the fault.
struct ParseError  : public std::runtime_error
{
    ParseError (const char* message, text::LineAndColumn position)
        : std::runtime_error (message), lineAndColumn (position) {}

    text::LineAndColumn lineAndColumn;
};

/// Arrays and objects nested deeper than this are refused: the same limit as every value's,
/// so that whatever parses can also be serialised and read back.
static constexpr size_t maxNestingDepth = value::maxTypeNestingDepth;

/// Parses a JSON text into a value; throws ParseError.
value::Value parse (std::string_view text);

/// Prints a value as JSON: compact ({"a": 1, "b": [1, 2]}) or one item per line with two-space indents.
std::string toString (const value::ValueView& value, bool useLineBreaks = false);

/// Returns a text as a JSON string literal: quoted, with quotes, backslashes and control
/// characters escaped (\n, \t... or \u00XX); other characters are copied as they are.
std::string getEscapedQuotedString (std::string_view text);

/// Returns a JSON number text for a double, or a quoted "NaN", "Infinity" or "-Infinity".
std::string doubleToString (double value);

} // namespace vesper::json

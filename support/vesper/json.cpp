/*
 * Converts between JSON text and value::Value trees. parse rejects invalid UTF-8 in the whole text
 * first. A Parser then walks the text with one offset, recursing through parseValue into objects
 * and arrays while a depth count bounds the nesting, and reports each failure as a ParseError with
 * the line and column of that offset. value::Error thrown while building values is turned into a
 * ParseError at the same place. toString runs a Writer that appends to one output string,
 * recursing over a ValueView and indenting two spaces per level when line breaks are asked for.
 */
#include "json.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_set>

namespace vesper::json
{

namespace
{
    // Each parse method reads from position and leaves it just past what it consumed, so a failure
    // points at the character where reading stopped.
    struct Parser
    {
        std::string_view text;
        size_t position = 0;

        // The line and column come from the current offset, so position must be on the offending
        // character before calling; parseNumber moves it back for that reason.
        [[noreturn]] void fail (const char* message) const
        {
            throw ParseError (message, text::findLineAndColumn (text, position));
        }

        // A value past the value library's limits fails here, at the place that made it.
        template <typename Function>
        void guard (Function&& f) const
        {
            try
            {
                f();
            }
            catch (const value::Error& e)
            {
                fail (e.what());
            }
        }

        // The names of the object being read: a short object is searched directly, a long
        // one through a set, so that a repeated name is found without a quadratic search.
        struct MemberNames
        {
            // Built only once an object reaches maxSearched members, from the names already added;
            // from then on every new name is inserted as it is checked.
            std::unordered_set<std::string> set;

            bool insert (const value::Value& object, const std::string& name)
            {
                // Example: while the object has up to 15 members, each name is compared with the
                // object directly; at 16 the set is filled with those 16 names and used for every
                // later member.
                constexpr uint32_t maxSearched = 16;

                if (object.size() < maxSearched)
                    return ! object.hasObjectMember (name);

                if (set.empty())
                    for (uint32_t i = 0; i < object.size(); ++i)
                        set.insert (std::string (object.getObjectMemberAt (i).name));

                // second is false for a name already present, which tells the caller to drop the
                // repeated member.
                return set.insert (name).second;
            }
        };

        bool atEnd() const                { return position >= text.size(); }
        // Returning '\0' at the end lets callers compare characters without their own bounds
        // checks.
        char peek() const                 { return atEnd() ? '\0' : text[position]; }

        void skipWhitespace()
        {
            // Only the four JSON whitespace characters are skipped.
            while (! atEnd() && (text[position] == ' ' || text[position] == '\t' || text[position] == '\n' || text[position] == '\r'))
                ++position;
        }

        bool skipIf (char c)
        {
            // The atEnd test stops skipIf('\0') from matching the '\0' that peek returns past the
            // end.
            if (peek() == c && ! atEnd())
            {
                ++position;
                return true;
            }

            return false;
        }

        bool skipIf (std::string_view word)
        {
            // substr stops at the end of the text, so a word cut short by the end compares
            // unequal.
            if (text.substr (position, word.size()) == word)
            {
                position += word.size();
                return true;
            }

            return false;
        }

        value::Value parseTopLevel()
        {
            skipWhitespace();
            auto result = parseValue (0);
            skipWhitespace();

            // Whitespace may surround the single value, but anything else after it fails; for
            // "true false" the error points at the 'f'.
            if (! atEnd())
                fail ("Unexpected characters after the end of the value");

            return result;
        }

        value::Value parseValue (size_t depth)
        {
            // Dispatches on the first character; depth counts the containers entered, and members
            // get their container's depth, so "[[1]]" parses the outer array at depth 1 and the
            // inner one at 2.
            switch (peek())
            {
                case '{':  return parseObject (depth + 1);
                case '[':  return parseArray (depth + 1);
                case '"':
                {
                    auto chars = parseString();
                    value::Value result;
                    // Building the string value may throw value::Error, which guard reports at the
                    // current position.
                    guard ([&] { result = value::Value (chars); });
                    return result;
                }

                default:   break;
            }

            // Keywords match by prefix only, so "trueish" reads true and then fails in the caller
            // at the leftover "ish".
            if (skipIf (std::string_view ("true")))    return value::Value (true);
            if (skipIf (std::string_view ("false")))   return value::Value (false);
            if (skipIf (std::string_view ("null")))    return {};

            auto c = peek();

            if (c == '-' || (c >= '0' && c <= '9'))
                return parseNumber();

            // Anything else, the end of the text included, is not a value.
            fail ("Expected a value");
        }

        value::Value parseObject (size_t depth)
        {
            // The depth is checked before the bracket is consumed, so the error points at the
            // bracket itself.
            if (depth > maxNestingDepth)
                fail ("JSON is nested too deeply");

            ++position;
            auto object = value::createObject ({});
            MemberNames names;
            skipWhitespace();

            if (skipIf ('}'))
                return object;

            for (;;)
            {
                skipWhitespace();

                if (peek() != '"')
                    fail ("Expected a member name");

                auto name = parseString();
                skipWhitespace();

                if (! skipIf (':'))
                    fail ("Expected ':'");

                skipWhitespace();
                // The member gets this object's depth; parseValue adds one only if the member is
                // itself a container.
                auto member = parseValue (depth);

                // A repeated name keeps the first value, as most readers of our files expect.
                if (names.insert (object, name))
                    guard ([&] { object.addMember (name, member); });

                skipWhitespace();

                if (skipIf ('}'))
                    return object;

                // After a comma the loop demands a member name, so a trailing comma as in {"a":
                // 1,} fails with "Expected a member name".
                if (! skipIf (','))
                    fail ("Expected ',' or '}'");
            }
        }

        value::Value parseArray (size_t depth)
        {
            if (depth > maxNestingDepth)
                fail ("JSON is nested too deeply");

            ++position;
            auto array = value::createEmptyArray();
            skipWhitespace();

            if (skipIf (']'))
                return array;

            for (;;)
            {
                skipWhitespace();
                // After a comma an element must follow, so "[1,]" fails here with "Expected a
                // value".
                auto element = parseValue (depth);
                guard ([&] { array.addArrayElement (element); });
                skipWhitespace();

                if (skipIf (']'))
                    return array;

                if (! skipIf (','))
                    fail ("Expected ',' or ']'");
            }
        }

        // Reads exactly four hex digits of either case, most significant first; the end of the
        // text gives '\0' and fails.
        uint32_t parseHexQuad()
        {
            uint32_t result = 0;

            for (int i = 0; i < 4; ++i)
            {
                auto c = peek();
                uint32_t digit;

                if (c >= '0' && c <= '9')        digit = static_cast<uint32_t> (c - '0');
                else if (c >= 'a' && c <= 'f')   digit = static_cast<uint32_t> (c - 'a' + 10);
                else if (c >= 'A' && c <= 'F')   digit = static_cast<uint32_t> (c - 'A' + 10);
                else                             fail ("Illegal escape sequence");

                // Example: "00e9" builds 0x0, 0x0, 0x0e and then 0xe9.
                result = (result << 4) | digit;
                ++position;
            }

            return result;
        }

        // Encodes a code point as one to four UTF-8 bytes; for example 0xe9 takes the two-byte
        // branch, giving 0xc0 | 3 = 0xc3 and then 0x80 | 0x29 = 0xa9.
        static void appendUTF8 (std::string& s, uint32_t c)
        {
            if (c < 0x80)
            {
                s += static_cast<char> (c);
            }
            else if (c < 0x800)
            {
                s += static_cast<char> (0xc0 | (c >> 6));
                s += static_cast<char> (0x80 | (c & 0x3f));
            }
            else if (c < 0x10000)
            {
                s += static_cast<char> (0xe0 | (c >> 12));
                s += static_cast<char> (0x80 | ((c >> 6) & 0x3f));
                s += static_cast<char> (0x80 | (c & 0x3f));
            }
            else
            {
                s += static_cast<char> (0xf0 | (c >> 18));
                s += static_cast<char> (0x80 | ((c >> 12) & 0x3f));
                s += static_cast<char> (0x80 | ((c >> 6) & 0x3f));
                s += static_cast<char> (0x80 | (c & 0x3f));
            }
        }

        // Starts on the opening quote and returns the decoded bytes; bytes from 0x20 up are copied
        // as they are, and multi-byte UTF-8 sequences were already checked by parse.
        std::string parseString()
        {
            ++position;
            std::string result;

            for (;;)
            {
                if (atEnd())
                    fail ("Unterminated string");

                auto c = text[position];

                if (c == '"')
                {
                    ++position;
                    return result;
                }

                // JSON requires control characters below 0x20 to be escaped.
                if (static_cast<uint8_t> (c) < 0x20)
                    fail ("Illegal character in string");

                if (c != '\\')
                {
                    result += c;
                    ++position;
                    continue;
                }

                // Steps past the backslash; the switch reads the escape letter, and the ++position
                // at the loop's end consumes it.
                ++position;

                switch (peek())
                {
                    case '"':   result += '"';  break;
                    case '\\':  result += '\\'; break;
                    case '/':   result += '/';  break;
                    case 'b':   result += '\b'; break;
                    case 'f':   result += '\f'; break;
                    case 'n':   result += '\n'; break;
                    case 'r':   result += '\r'; break;
                    case 't':   result += '\t'; break;

                    case 'u':
                    {
                        ++position;
                        auto codePoint = parseHexQuad();

                        // Surrogates must come as a proper pair, or the result would not be UTF-8.
                        if (codePoint >= 0xdc00 && codePoint <= 0xdfff)
                            fail ("Illegal escape sequence");

                        if (codePoint >= 0xd800 && codePoint <= 0xdbff)
                        {
                            if (! skipIf (std::string_view ("\\u")))
                                fail ("Illegal escape sequence");

                            auto low = parseHexQuad();

                            if (low < 0xdc00 || low > 0xdfff)
                                fail ("Illegal escape sequence");

                            codePoint = 0x10000 + ((codePoint - 0xd800) << 10) + (low - 0xdc00);
                        }

                        appendUTF8 (result, codePoint);
                        continue;
                    }

                    default:
                        fail ("Illegal escape sequence");
                }

                ++position;
            }
        }

        // Checks the JSON number grammar by hand, then converts the same span with from_chars; the
        // span includes any '-', which from_chars accepts.
        value::Value parseNumber()
        {
            auto start = position;
            bool isInteger = true;

            skipIf ('-');

            auto skipDigits = [this]
            {
                auto first = position;

                while (! atEnd() && text[position] >= '0' && text[position] <= '9')
                    ++position;

                return position - first;
            };

            auto integerStart = position;
            auto numIntegerDigits = skipDigits();

            if (numIntegerDigits == 0)
                fail ("Expected a value");

            // Example: "012" stops right after the '0', so the error points at the '1'.
            if (numIntegerDigits > 1 && text[integerStart] == '0')
            {
                position = integerStart + 1;
                fail ("Unexpected characters after the end of the value");
            }

            if (skipIf ('.'))
            {
                isInteger = false;

                if (skipDigits() == 0)
                    fail ("Expected a digit");
            }

            if (peek() == 'e' || peek() == 'E')
            {
                isInteger = false;
                ++position;

                if (! skipIf ('+'))
                    skipIf ('-');

                if (skipDigits() == 0)
                    fail ("Expected a digit");
            }

            auto* first = text.data() + start;
            auto* last = text.data() + position;

            // Text without a fraction or exponent is tried as int64 first; one that does not fit,
            // such as 9223372036854775808, falls through and becomes a double.
            if (isInteger)
            {
                int64_t i = 0;

                if (std::from_chars (first, last, i).ec == std::errc())
                    return value::Value (i);
            }

            double d = 0;
            auto result = std::from_chars (first, last, d);

            // from_chars reports an out-of-range number without storing a value, so the result is
            // chosen separately: infinity for overflow, zero for underflow, with the sign kept.
            if (result.ec == std::errc::result_out_of_range)
                d = outOfRangeResult (std::string_view (first, static_cast<size_t> (last - first)));

            return value::Value (d);
        }

        // from_chars reports overflow and underflow alike, so decide which one it was from the
        // position of the first significant digit.
        static double outOfRangeResult (std::string_view number)
        {
            // magnitude counts the significant digits before the point, or minus the zeros after
            // the point before the first nonzero digit.
            bool negative = number.front() == '-';
            auto e = number.find_first_of ("eE");
            auto mantissa = number.substr (negative ? 1 : 0, e == std::string_view::npos ? std::string_view::npos : e - (negative ? 1 : 0));
            auto exponent = e == std::string_view::npos ? 0 : text::parseLeadingInteger (number.substr (e + 1));

            auto point = mantissa.find ('.');
            auto integerPart = mantissa.substr (0, point);
            auto firstNonZero = integerPart.find_first_not_of ('0');
            int64_t magnitude;

            if (firstNonZero != std::string_view::npos)
            {
                magnitude = static_cast<int64_t> (integerPart.size() - firstNonZero);
            }
            else
            {
                auto fraction = point == std::string_view::npos ? std::string_view() : mantissa.substr (point + 1);
                // Example: "0.0001e-400" gives fraction "0001", magnitude -3 and exponent -400;
                // -400 > 3 is false, so the result is 0. For "1e400", magnitude 1 and 400 > -1, so
                // the result is infinity.
                magnitude = -static_cast<int64_t> (std::min (fraction.find_first_not_of ('0'), fraction.size()));
            }

            // The number is at least 1 (so it overflowed) when magnitude + exponent > 0. The
            // exponent saturates at the int64 range and |magnitude| is at most the text's length,
            // so the sum is compared without being formed.
            bool overflow = exponent > -magnitude;
            auto result = overflow ? std::numeric_limits<double>::infinity() : 0.0;
            return negative ? -result : result;
        }
    };

    //==============================================================================
    struct Writer
    {
        std::string& out;
        bool useLineBreaks;

        // Two spaces per level: indent 2 writes a line break and four spaces.
        void newLine (size_t indent)
        {
            out += '\n';
            out.append (indent * 2, ' ');
        }

        // Scalars are written in place, and containers recurse with indent + 1.
        void write (const value::ValueView& v, size_t indent)
        {
            switch (v.getType().getMainType())
            {
                case value::Type::MainType::void_:     out += "null"; return;
                case value::Type::MainType::boolean:   out += v.getBool() ? "true" : "false"; return;
                case value::Type::MainType::int32:     out += std::to_string (v.getInt32()); return;
                case value::Type::MainType::int64:     out += std::to_string (v.getInt64()); return;
                case value::Type::MainType::float32:   writeFloat (v.getFloat32()); return;
                // Non-finite doubles come out as quoted names, because JSON has no literal for
                // them.
                case value::Type::MainType::float64:   out += doubleToString (v.getFloat64()); return;
                case value::Type::MainType::string:    out += getEscapedQuotedString (v.getString()); return;

                // Vectors and both kinds of array are all written as JSON arrays, element by
                // element through v[i].
                case value::Type::MainType::vector:
                case value::Type::MainType::primitiveArray:
                case value::Type::MainType::complexArray:
                {
                    auto n = v.size();

                    if (n == 0)
                    {
                        out += "[]";
                        return;
                    }

                    out += '[';

                    for (uint32_t i = 0; i < n; ++i)
                    {
                        // With line breaks, [1, 2] comes out as "[\n  1,\n  2\n]"; without them,
                        // elements are separated by ", ".
                        if (i != 0)
                            out += useLineBreaks ? "," : ", ";

                        if (useLineBreaks)
                            newLine (indent + 1);

                        write (v[i], indent + 1);
                    }

                    if (useLineBreaks)
                        newLine (indent);

                    out += ']';
                    return;
                }

                case value::Type::MainType::object:
                {
                    auto n = v.size();

                    if (n == 0)
                    {
                        out += "{}";
                        return;
                    }

                    out += '{';

                    for (uint32_t i = 0; i < n; ++i)
                    {
                        auto member = v.getObjectMemberAt (i);

                        if (i != 0)
                            out += useLineBreaks ? "," : ", ";

                        if (useLineBreaks)
                            newLine (indent + 1);

                        out += getEscapedQuotedString (member.name);
                        // ": " follows each name in both modes.
                        out += ": ";
                        write (member.value, indent + 1);
                    }

                    if (useLineBreaks)
                        newLine (indent);

                    out += '}';
                    return;
                }

                default:
                    // Any other main type is written as null.
                    out += "null";
                    return;
            }
        }

        void writeFloat (float f)
        {
            // A float32 prints with its own shortest digits (0.1f as "0.1", not 0.10000000149...).
            if (std::isfinite (f))
                out += text::floatToString (f);
            else
                out += doubleToString (static_cast<double> (f));
        }
    };
}

value::Value parse (std::string_view text)
{
    // Checked up front because parseString copies bytes from 0x20 up unchanged; the error points
    // at the first bad byte.
    if (auto bad = text::findInvalidUTF8Data (text.data(), text.size()))
        throw ParseError ("Illegal UTF8 data", text::findLineAndColumn (text, static_cast<size_t> (bad - text.data())));

    Parser parser { text };
    return parser.parseTopLevel();
}

std::string toString (const value::ValueView& v, bool useLineBreaks)
{
    std::string result;
    Writer writer { result, useLineBreaks };
    writer.write (v, 0);
    return result;
}

std::string getEscapedQuotedString (std::string_view s)
{
    static constexpr char hexDigits[] = "0123456789abcdef";
    std::string result;
    // Room for the two quotes; each escape grows the string beyond that.
    result.reserve (s.size() + 2);
    result += '"';

    for (auto c : s)
    {
        switch (c)
        {
            case '"':   result += "\\\""; break;
            case '\\':  result += "\\\\"; break;
            case '\n':  result += "\\n";  break;
            case '\r':  result += "\\r";  break;
            case '\t':  result += "\\t";  break;
            case '\b':  result += "\\b";  break;
            case '\f':  result += "\\f";  break;

            default:
                if (static_cast<uint8_t> (c) < 0x20 || c == 0x7f)
                {
                    result += "\\u00";
                    result += hexDigits[(static_cast<uint8_t> (c) >> 4) & 15];
                    result += hexDigits[static_cast<uint8_t> (c) & 15];
                }
                else
                {
                    result += c;
                }

                break;
        }
    }

    result += '"';
    return result;
}

std::string doubleToString (double v)
{
    if (std::isfinite (v))
        return text::floatToString (v);

    // NaN is written as the quoted string "NaN", so the output stays valid JSON, but parse reads
    // it back as a string, not a number.
    if (std::isnan (v))
        return "\"NaN\"";

    return v > 0 ? "\"Infinity\"" : "\"-Infinity\"";
}

} // namespace vesper::json

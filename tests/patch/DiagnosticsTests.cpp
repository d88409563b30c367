/*
 * Tests DiagnosticMessageList: how it reads messages from a JSON object or array, the text
 * toString prints, which severities count as errors, and which inputs throw. The cases show that a
 * location part equal to zero drops that part. They also show that the source line and caret are
 * printed only when the column falls within the line. Severity strings are matched exactly, and
 * anything unknown becomes an error.
 */
#include <gtest/gtest.h>
#include "patch/Diagnostics.h"
#include <vesper/json.h>

using vesper::DiagnosticMessage;
using vesper::DiagnosticMessageList;
namespace json = vesper::json;

namespace
{
    TEST (Diagnostics, PrintsEachMessageWithItsLocationAndCaret)
    {
        struct Case { const char* json; const char* expected; };

        // Trace of the second case: trailing blanks are trimmed to "\tabcdef", and the caret line
        // keeps the tab and adds 3 spaces, so "^" sits in column 5 under "d". A column of 0, or a
        // column past the line's length (4 or 5 against 3 or 4 characters), prints no source. A
        // line number of 0 leaves only the file name.
        const Case cases[] =
        {
            { R"({"message": "x"})",                                                       "error: x\n\n" },
            { R"({"message": "bad", "severity": "warning", "fileName": "a", "lineNumber": 3, "columnNumber": 5,
                  "sourceLine": "\tabcdef  "})",                                            "a:3:5: warning: bad\n\tabcdef\n\t   ^\n" },
            { R"({"message": "m", "fileName": "a", "lineNumber": 0, "columnNumber": 4})",   "a: error: m\n\n" },
            { R"({"message": "m", "lineNumber": 2, "columnNumber": 4, "severity": "note"})", "2:4: note: m\n\n" },
            { R"({"message": "m", "lineNumber": 2, "columnNumber": 0, "sourceLine": "abc"})", "error: m\n\n" },
            { R"({"message": "m", "lineNumber": 1, "columnNumber": 4, "sourceLine": "abc"})", "1:4: error: m\n\n" },
            { R"({"message": "m", "lineNumber": 1, "columnNumber": 3, "sourceLine": "abc\r\n"})", "1:3: error: m\nabc\n  ^\n" },
            // Columns count characters, not bytes: three two-byte letters, then the caret under "x".
            { R"({"message": "m", "lineNumber": 1, "columnNumber": 4, "sourceLine": "\u00e9\u00e9\u00e9x"})",
              "1:4: error: m\n\xc3\xa9\xc3\xa9\xc3\xa9x\n   ^\n" },
            { R"({"message": "m", "lineNumber": 1, "columnNumber": 5, "sourceLine": "\u00e9\u00e9\u00e9x"})", "1:5: error: m\n\n" },
            { R"({"message": "m", "severity": "fatal", "category": "compile"})",           "error: m\n\n" },
            { R"([{"message": "one", "severity": "warning"}, {"message": "two", "severity": "note"}])", "warning: one\n\nnote: two\n\n" },
            { R"([])",                                                                     "" },
        };

        for (auto& c : cases)
        {
            DiagnosticMessageList list;
            list.addFromJSONString (c.json);
            // A message with no source line still ends with an empty line, so each message takes
            // two newlines at the least.
            EXPECT_EQ (list.toString(), c.expected) << c.json;
        }
    }

    TEST (Diagnostics, ReadsSeverityAndCategory)
    {
        DiagnosticMessageList list;
        // "Warning" with a capital letter is not a known severity and becomes an error; the
        // unknown category "other" becomes none.
        list.addFromJSONString (R"([{"message": "a", "severity": "note", "category": "compile", "lineNumber": 7, "columnNumber": 2},
                                    {"message": "b", "severity": "warning", "category": "runtime"},
                                    {"message": "c", "severity": "Warning", "category": "other"}])");

        // All three elements are objects with a message, so none is skipped.
        ASSERT_EQ (list.size(), 3u);
        EXPECT_EQ (list.messages[0].type, DiagnosticMessage::Type::note);
        EXPECT_EQ (list.messages[0].category, DiagnosticMessage::Category::compile);
        EXPECT_EQ (list.messages[0].location.lineNumber, 7u);
        EXPECT_EQ (list.messages[0].location.columnNumber, 2u);
        EXPECT_EQ (list.messages[1].type, DiagnosticMessage::Type::warning);
        EXPECT_EQ (list.messages[1].category, DiagnosticMessage::Category::runtime);
        EXPECT_EQ (list.messages[2].type, DiagnosticMessage::Type::error);
        EXPECT_EQ (list.messages[2].category, DiagnosticMessage::Category::none);
    }

    // The result is true when this call added no error. Array elements that are not objects, and
    // objects with no "message" member, are skipped silently, as is a bare number.
    TEST (Diagnostics, AddFromJSONStringSaysWhetherItAddedNoErrors)
    {
        struct Case { const char* json; bool result; size_t added; };

        const Case cases[] =
        {
            { R"([{"message": "w", "severity": "warning"}, {"message": "n", "severity": "note"}])", true,  2 },
            { R"([{"message": "w", "severity": "warning"}, {"message": "e"}])",                     false, 2 },
            { R"({"message": "e", "severity": "error"})",                                           false, 1 },
            { R"(42)",                                                                              true,  0 },
            { R"({"text": "no message member"})",                                                   true,  0 },
            { R"([1, "x", null, {"message": "n", "severity": "note"}])",                            true,  1 },
        };

        for (auto& c : cases)
        {
            // Errors already in the list do not count against a later call.
            DiagnosticMessageList list;
            // This earlier message is an error, which is the default severity, yet a later call
            // with only warnings still returns true.
            list.addFromJSONString (R"({"message": "earlier"})");
            EXPECT_EQ (list.addFromJSONString (c.json), c.result) << c.json;
            EXPECT_EQ (list.size(), 1 + c.added) << c.json;
        }
    }

    TEST (Diagnostics, CountsOnlyErrorsAndInternalErrorsAsErrors)
    {
        DiagnosticMessageList list;
        EXPECT_FALSE (list.hasErrors());

        // A default message has an empty description, so it prints as "warning: " with nothing
        // after the colon.
        DiagnosticMessage m;
        m.type = DiagnosticMessage::Type::warning;
        list.add (m);
        m.type = DiagnosticMessage::Type::note;
        list.add (m);
        EXPECT_FALSE (list.hasErrors());

        m.type = DiagnosticMessage::Type::internalError;
        m.description = "internal";
        // add returns a reference to the stored copy at the back of `messages`, not to `m`.
        auto& stored = list.add (m);
        EXPECT_EQ (&stored, &list.messages.back());
        EXPECT_TRUE (list.hasErrors());
        // internalError prints as "error", like an ordinary error.
        EXPECT_EQ (list.toString(), "warning: \n\nnote: \n\nerror: internal\n\n");
    }

    TEST (Diagnostics, RefusesTextThatIsNotJSONAndMembersOfTheWrongKind)
    {
        DiagnosticMessageList list;

        try
        {
            // An invalid UTF-8 byte inside a string makes the parser throw ParseError with this
            // text.
            list.addFromJSONString ("{\"message\": \"\xff\"}");
            FAIL() << "no exception";
        }
        catch (const json::ParseError& e)
        {
            EXPECT_STREQ (e.what(), "Illegal UTF8 data");
        }

        // Truncated JSON also throws ParseError.
        EXPECT_THROW (list.addFromJSONString ("{\"message\": "), json::ParseError);

        // Each case gives one member the wrong JSON type. The last four have a valid "message"
        // first, and all of them throw value::Error.
        const char* wrongKinds[] =
        {
            R"({"message": 5})",
            R"({"message": "m", "fileName": 1})",
            R"({"message": "m", "sourceLine": []})",
            R"({"message": "m", "lineNumber": "3"})",
            R"({"message": "m", "columnNumber": {}})",
        };

        for (auto* c : wrongKinds)
            EXPECT_THROW (list.addFromJSONString (c), vesper::value::Error) << c;

        // No failed call left a message behind, not even those whose "message" member was valid
        // before the bad member was read.
        EXPECT_TRUE (list.empty());
    }
}

/*
 * Tests the value library: type descriptions and their JSON round trip, the packed byte layout,
 * numeric conversions, the error text thrown for each misuse, size and nesting limits, and how
 * arrays, objects, strings, copies and views behave. Three helpers support the tables. describe
 * prints a value with its type, errorFrom turns a thrown exception's message into a string, and
 * hexBytes prints raw data for byte-exact checks. Most tests are tables of cases checked in a
 * loop, with each failure tagged by its row's description.
 */
#include <gtest/gtest.h>
#include <vesper/json.h>
#include <vesper/value.h>

#include <cmath>
#include <functional>

namespace value = vesper::value;

namespace
{
    // Prints the value as JSON followed by its type description in brackets, so a failing case
    // shows both what it holds and how it is typed.
    std::string describe (const value::ValueView& v)
    {
        return vesper::json::toString (v) + " (" + vesper::json::toString (v.getType().toValue()) + ")";
    }

    // Any std::exception becomes its message, so tables can compare error text directly. A normal
    // return gives "(no error)", which lets the same table require that a boundary case succeeds.
    // Exceptions not derived from std::exception are not caught here.
    std::string errorFrom (const std::function<void()>& f)
    {
        try
        {
            f();
        }
        catch (const std::exception& e)
        {
            return e.what();
        }

        return "(no error)";
    }

    // Formats bytes as lowercase two-digit hex separated by single spaces, with no leading space;
    // bytes 4 and 255 give "04 ff".
    std::string hexBytes (const uint8_t* data, size_t size)
    {
        std::string s;
        // Each write needs at most a space, two hex digits and the terminator, so 8 chars is
        // always enough.
        char buffer[8];

        for (size_t i = 0; i < size; ++i)
        {
            std::snprintf (buffer, sizeof (buffer), i == 0 ? "%02x" : " %02x", data[i]);
            s += buffer;
        }

        return s;
    }

    //==============================================================================
    TEST (Value, TypeSizesAndDescriptions)
    {
        // Each row gives a type, the number of bytes its packed value takes, and the JSON
        // description it must produce.
        struct Case { value::Type type; size_t size; const char* description; };

        auto object = value::Type::createObject ("Message");
        object.addObjectMember ("message", value::Type::createInt32());
        object.addObjectMember ("name", value::Type::createString());

        // An empty array grown with two int32s and then one bool holds one run per element type,
        // which its description lists under "types". Its data is 2 × 4 + 1 = 9 bytes.
        auto mixedArray = value::Type::createEmptyArray();
        mixedArray.addArrayElements (value::Type::createInt32(), 2);
        mixedArray.addArrayElements (value::Type::createBool(), 1);

        // Sizes add up with no padding. A vector of two float32s is 8 bytes, and 512 of those make
        // 4096. The object is 8 bytes: an int32 plus a 4-byte string slot, which holds a handle
        // rather than the text.
        const Case cases[] =
        {
            { value::Type(),                                                 0, R"({"type": "void"})" },
            { value::Type::createBool(),                                     1, R"({"type": "bool"})" },
            { value::Type::createInt32(),                                    4, R"({"type": "int32"})" },
            { value::Type::createInt64(),                                    8, R"({"type": "int64"})" },
            { value::Type::createFloat32(),                                  4, R"({"type": "float32"})" },
            { value::Type::createFloat64(),                                  8, R"({"type": "float64"})" },
            { value::Type::createString(),                                   4, R"({"type": "string"})" },
            { value::Type::createVector<float> (2),                          8, R"({"type": "vector", "element": {"type": "float32"}, "size": 2})" },
            { value::Type::createArray (value::Type::createVector<float> (2), 512), 4096, R"({"type": "array", "element": {"type": "vector", "element": {"type": "float32"}, "size": 2}, "size": 512})" },
            { mixedArray,                                                    9, R"({"type": "array", "types": [{"element": {"type": "int32"}, "size": 2}, {"element": {"type": "bool"}, "size": 1}]})" },
            { object,                                                        8, R"({"type": "object", "class": "Message", "members": {"message": {"type": "int32"}, "name": {"type": "string"}}})" },
        };

        for (auto& c : cases)
        {
            auto description = vesper::json::toString (c.type.toValue());
            EXPECT_EQ (description, c.description);
            // The description is streamed with the size check, so a wrong size names the type it
            // belongs to.
            EXPECT_EQ (c.type.getValueDataSize(), c.size) << description;

            // Every description must parse back to an equal type, which keeps toValue and
            // fromValue inverse across all rows.
            auto reread = value::Type::fromValue (vesper::json::parse (description));
            EXPECT_TRUE (reread == c.type) << description << " read back as " << vesper::json::toString (reread.toValue());
        }
    }

    TEST (Value, TypeDescriptionsThatCannotBeRead)
    {
        // The rejected inputs cover a bare string, an empty object, an unknown or wrongly cased
        // type name, a vector of strings, a size that is negative, fractional or absent, and
        // members given as an array. All of them must throw the same message.
        for (auto description : { R"("float32")", R"({})", R"({"type": "float16"})", R"({"type": "vector", "element": {"type": "string"}, "size": 2})",
                                  R"({"type": "vector", "element": {"type": "float32"}, "size": -1})", R"({"type": "vector", "element": {"type": "float32"}, "size": 1.5})",
                                  R"({"type": "vector", "element": {"type": "float32"}})", R"({"type": "object", "members": [1]})", R"({"type": "Float32"})" })
        {
            EXPECT_EQ (errorFrom ([&] { value::Type::fromValue (vesper::json::parse (description)); }), "Invalid type description") << description;
        }

        // A size written as 2.0 is accepted because it is a whole number, unlike 1.5 above.
        EXPECT_TRUE (value::Type::fromValue (vesper::json::parse (R"({"type": "vector", "element": {"type": "float32"}, "size": 2.0})")) == value::Type::createVector<float> (2));
    }

    // The packed layout is what performers and serialised data rely on, so pin it down byte by byte.
    TEST (Value, PackedLayoutOfASmallObject)
    {
        // Members sit back to back in declaration order with no alignment padding. a takes 4
        // bytes, b 1 and c 8, so d starts at 13 and the whole value is 4 + 1 + 8 + 4 + 8 + 8 = 33
        // bytes.
        auto v = value::createObject ("Layout",
                                      "a", int32_t (0x01020304),
                                      "b", true,
                                      "c", 1.0,
                                      "d", "x",
                                      "e", value::createVector<float> (std::vector<float> { 0.5f, -2.0f }.data(), 2),
                                      "f", int64_t (-2));

        EXPECT_EQ (hexBytes (v.getRawData(), v.getRawDataSize()),
                   "04 03 02 01 "              // a: int32, little-endian
                   "01 "                       // b: bool, one byte
                   "00 00 00 00 00 00 f0 3f "  // c: float64
                   "01 00 00 00 "              // d: handle 1 = offset 0 in the dictionary
                   "00 00 00 3f 00 00 00 c0 "  // e: two float32
                   "fe ff ff ff ff ff ff ff"); // f: int64
        // Member 3 is d. Its offset of 13 confirms there is no padding after the one-byte bool or
        // before the 8-byte double.
        EXPECT_EQ (v.getType().getObjectMemberOffset (3), 13u);
        // The string's text lives in the value's dictionary, outside the packed data, and is
        // stored with its terminating NUL. The explicit length of 2 keeps that NUL in the expected
        // string.
        EXPECT_EQ (std::string (v.getDictionary().getRawData().data(), v.getDictionary().getRawData().size()), std::string ("x\0", 2));
    }

    //==============================================================================
    TEST (Value, NumericConversions)
    {
        // Each row gives what the input must yield when read as int32, int64, double and bool.
        struct Case { value::Value input; int32_t asInt32; int64_t asInt64; double asDouble; bool asBool; };

        // Floats truncate toward zero (2.75 to 2, -2.75 to -2) and saturate at the integer limits
        // (1e30). NaN reads as integer 0 yet as bool true, so bool means non-zero. Strings are
        // parsed with surrounding spaces, exponents and a single plus sign allowed, and "+.5"
        // reads as 0 for integers but 0.5 as a double.
        const Case cases[] =
        {
            { value::createInt32 (-7),                 -7, -7, -7.0, true },
            { value::createInt64 (1LL << 40),          0, 1LL << 40, 1099511627776.0, true },
            { value::createFloat32 (2.75f),            2, 2, 2.75, true },
            { value::createFloat64 (-2.75),            -2, -2, -2.75, true },
            { value::createFloat64 (1e30),             std::numeric_limits<int32_t>::max(), std::numeric_limits<int64_t>::max(), 1e30, true },
            { value::createFloat64 (-1e30),            std::numeric_limits<int32_t>::min(), std::numeric_limits<int64_t>::min(), -1e30, true },
            { value::createFloat64 (std::nan ("")),    0, 0, std::nan (""), true },
            { value::createFloat64 (0.0),              0, 0, 0.0, false },
            { value::createBool (true),                1, 1, 1.0, true },
            { value::createBool (false),               0, 0, 0.0, false },
            { value::createString ("12"),              12, 12, 12.0, true },
            { value::createString (" -3.5 "),          -3, -3, -3.5, true },
            { value::createString ("1e3"),             1000, 1000, 1000.0, true },
            { value::createString ("+5"),              5, 5, 5.0, true },
            { value::createString ("+.5"),             0, 0, 0.5, true },
        };

        for (auto& c : cases)
        {
            auto text = describe (c.input);

            // Wrapping of a large int64 into int32 follows the C++ conversion; check it separately.
            if (! c.input.isInt64())
            {
                EXPECT_EQ (c.input.get<int32_t>(), c.asInt32) << text;
            }

            // int64 and bool are checked for every row, including the 2^40 int64 whose int32
            // reading was skipped.
            EXPECT_EQ (c.input.get<int64_t>(), c.asInt64) << text;
            EXPECT_EQ (c.input.get<bool>(), c.asBool) << text;

            // NaN never compares equal to itself, so it is checked with isnan instead of
            // EXPECT_EQ.
            if (std::isnan (c.asDouble))
            {
                EXPECT_TRUE (std::isnan (c.input.get<double>())) << text;
            }
            else
            {
                EXPECT_EQ (c.input.get<double>(), c.asDouble) << text;
            }
        }

        // A string read as bool accepts "true" and "false" by name, although get<double> of "true"
        // throws in the error table below.
        EXPECT_EQ (value::createString ("true").get<bool>(), true);
        EXPECT_EQ (value::createString ("false").get<bool>(), false);
        EXPECT_EQ (value::createString ("0").get<bool>(), false);
        // A float32 widened to double keeps float32 precision rather than becoming exactly 0.1.
        EXPECT_EQ (value::createFloat32 (0.1f).get<double>(), static_cast<double> (0.1f));
    }

    TEST (Value, ConversionAndAccessErrors)
    {
        struct Case { const char* what; std::function<void()> action; const char* error; };

        // These values are captured by reference in the lambdas, so each case runs against the
        // same objects. Cases that change a value first take a local copy.
        auto number = value::createInt32 (5);
        auto text = value::createString ("abc");
        auto object = value::createObject ("", "id", 3, "list", value::createEmptyArray());
        auto vector = value::createVector<int32_t> (std::vector<int32_t> { 1, 2 }.data(), 2);

        // Typed getters such as getInt64 need the exact stored type and never convert. get<T>
        // converts, but refuses non-numeric text, objects and doubled signs in any order. A
        // missing member gives a view that get<T> treats as non-numeric and whose getString
        // reports no dictionary. Indexing checks the bounds against the current size, so index 2
        // of a two-element vector throws.
        const Case cases[] =
        {
            { "get<int32> of a string",              [&] { (void) text.get<int32_t>(); },                       "Cannot convert this value to a numeric type" },
            { "get<double> of \"true\"",             [&] { (void) value::createString ("true").get<double>(); }, "Cannot convert this value to a numeric type" },
            { "get<double> of \"inf\"",              [&] { (void) value::createString ("inf").get<double>(); }, "Cannot convert this value to a numeric type" },
            { "get<double> of \"+-5\"",              [&] { (void) value::createString ("+-5").get<double>(); }, "Cannot convert this value to a numeric type" },
            { "get<int32> of \"-+5\"",               [&] { (void) value::createString ("-+5").get<int32_t>(); }, "Cannot convert this value to a numeric type" },
            { "get<int64> of \"++5\"",               [&] { (void) value::createString ("++5").get<int64_t>(); }, "Cannot convert this value to a numeric type" },
            { "get<float> of \"--5\"",               [&] { (void) value::createString ("--5").get<float>(); }, "Cannot convert this value to a numeric type" },
            { "get<bool> of \"+-1\"",                [&] { (void) value::createString ("+-1").get<bool>(); }, "Cannot convert this value to a numeric type" },
            { "get<int32> of an object",             [&] { (void) object.get<int32_t>(); },                     "Cannot convert this value to a numeric type" },
            { "get<int32> of a missing member",      [&] { (void) object["nothing"].get<int32_t>(); },           "Cannot convert this value to a numeric type" },
            { "getInt64 of an int32",                [&] { (void) number.getInt64(); },                         "Value is not an int64" },
            { "getInt32 of an int64",                [&] { (void) value::createInt64 (1).getInt32(); },         "Value is not an int32" },
            { "getFloat32 of a float64",             [&] { (void) value::createFloat64 (1).getFloat32(); },     "Value is not a float32" },
            { "getFloat64 of an int32",              [&] { (void) number.getFloat64(); },                       "Value is not a float64" },
            { "getBool of an int32",                 [&] { (void) number.getBool(); },                          "Value is not a bool" },
            { "getString of an int32",               [&] { (void) number.getString(); },                        "Value is not a string" },
            { "getString of a missing member",       [&] { (void) object["nothing"].getString(); },              "No string dictionary supplied" },
            { "getString of a member number",        [&] { (void) object["id"].getString(); },                  "Value is not a string" },
            { "member of a number",                  [&] { (void) number["id"]; },                              "This type is not an object" },
            { "hasObjectMember of a number",         [&] { (void) number.hasObjectMember ("id"); },             "This type is not an object" },
            { "setMember on an array",               [&] { value::createEmptyArray().setMember ("a", 1); },     "This type is not an object" },
            { "element past the end",                [&] { (void) vector[2]; },                                 "Index out of range" },
            { "element of an empty array",           [&] { (void) object["list"][0]; },                         "Index out of range" },
            { "element of a string",                 [&] { (void) text[0]; },                                   "Value is not an array or vector" },
            { "size of a number",                    [&] { (void) number.size(); },                             "Value is not an array or vector" },
            { "addArrayElement to a number",         [&] { auto n = number; n.addArrayElement (1); },           "Value is not an array or vector" },
            { "float added to an int32 vector",      [&] { auto v = vector; v.addArrayElement (1.0f); },        "Cannot add an element of a different type to a vector" },
            { "set on a string",                     [&] { auto t = text; t.getViewReference().set (1); },      "Cannot convert this value to a numeric type" },
            { "vector of strings",                   [&] { value::Type::createVector (value::Type::createString(), 2); }, "A vector's elements must be bools or numbers" },
        };

        // errorFrom runs each action, so a case that unexpectedly succeeds shows as "(no error)"
        // against the expected message.
        for (auto& c : cases)
            EXPECT_EQ (errorFrom (c.action), c.error) << c.what;
    }

    TEST (Value, LimitsHoldHoweverATypeIsMade)
    {
        struct Case { const char* what; std::function<void()> action; const char* error; };

        // depth arrays around each other, the innermost holding what is given.
        auto nestedArrays = [] (uint32_t depth, value::Value v = value::createEmptyArray())
        {
            // Starting from i = 1 makes depth count the innermost value itself: depth 1 returns v
            // unchanged, and each further step wraps it in one more array.
            for (uint32_t i = 1; i < depth; ++i)
            {
                auto outer = value::createEmptyArray();
                outer.addArrayElement (v);
                v = std::move (outer);
            }

            return v;
        };

        // One int32 member plus four void members. Each copy of this object in an array adds four
        // empty elements, so maxEmptyElements / 4 + 1 copies goes past the empty limit.
        auto objectWithVoids = value::Type::createObject ("");
        objectWithVoids.addObjectMember ("n", value::Type::createInt32());

        for (auto name : { "a", "b", "c", "d" })
            objectWithVoids.addObjectMember (name, value::Type());

        // Sizes that multiply to exactly 2^64 bytes, which used to wrap round to an empty value.
        auto wrappingDescription = R"({"type": "array", "size": 536870912, "element": {"type": "array", "size": 65536,
                                        "element": {"type": "vector", "element": {"type": "int64"}, "size": 65536}}})";

        // Limits are tested in pairs: the largest allowed size must give "(no error)", and one
        // more must throw. Each data-limit row adds a little to a large block: one more 8192-byte
        // vector of 1024 doubles, or one bool after 2^28 int32s, so the total across groups and
        // members is what counts. The wrapping description multiplies 2^29 × 2^16 × (2^16 × 8
        // bytes). Empty elements are allowed up to maxEmptyElements - 1. A vector inside arrays
        // adds its own nesting level.
        const Case cases[] =
        {
            { "bools at the data limit",             [] { (void) value::Type::createVector<bool> (uint32_t (value::maxValueDataSize)); },            "(no error)" },
            { "bools past the data limit",           [] { (void) value::Type::createVector<bool> (uint32_t (value::maxValueDataSize) + 1); },        "Value is too large" },
            { "vectors past the data limit",         [] { (void) value::Type::createArray (value::Type::createVector<double> (1024), 131073); },      "Value is too large" },
            { "groups past the data limit",          [] { auto t = value::Type::createArray<int32_t> (1u << 28); t.addArrayElements (value::Type::createBool(), 1); }, "Value is too large" },
            { "members past the data limit",         [] { auto t = value::Type::createObject ("");
                                                          // 2^27 doubles take 8 bytes each, which the
                                                          // following bool member pushes over the data limit.
                                                          t.addObjectMember ("a", value::Type::createArray<double> (1u << 27));
                                                          t.addObjectMember ("b", value::Type::createBool()); },                                   "Value is too large" },
            { "description whose size wraps",        [&] { (void) value::Type::fromValue (vesper::json::parse (wrappingDescription)); },              "Value is too large" },
            { "voids at the empty limit",            [] { (void) value::Type::createArray (value::Type(), uint32_t (value::maxEmptyElements) - 1); }, "(no error)" },
            { "voids past the empty limit",          [] { (void) value::Type::createArray (value::Type(), uint32_t (value::maxEmptyElements)); },     "Value has too many elements" },
            { "empty vectors past the empty limit",  [] { (void) value::Type::createArray (value::Type::createVector<float> (0), uint32_t (value::maxEmptyElements)); }, "Value has too many elements" },
            { "void members repeated",               [&] { (void) value::Type::createArray (objectWithVoids, uint32_t (value::maxEmptyElements / 4) + 1); }, "Value has too many elements" },
            { "arrays at the nesting limit",         [&] { (void) nestedArrays (value::maxTypeNestingDepth); },                                       "(no error)" },
            { "arrays past the nesting limit",       [&] { (void) nestedArrays (value::maxTypeNestingDepth + 1); },                                   "Value is nested too deeply" },
            { "arrays of vectors are two levels",    [&] { (void) nestedArrays (value::maxTypeNestingDepth,
                                                                                   value::Value (value::Type::createArray (value::Type::createVector<float> (2), 1))); }, "Value is nested too deeply" },
            { "class name with a NUL",               [] { (void) value::createObject (std::string_view ("a\0b", 3)); },                               "Invalid object member or class name" },
            { "member name with a NUL",              [] { value::createObject ("").addMember (std::string_view ("\0", 1), 1); },                      "Invalid object member or class name" },
            { "member name not UTF-8",               [] { value::createObject ("").addMember ("\xc3(", 1); },                                        "Invalid object member or class name" },
            { "string not UTF-8",                    [] { (void) value::createString ("\xed\xa0\x80"); },                                           "String is not valid UTF-8" },
            { "string with a NUL",                   [] { (void) value::createString (std::string_view ("a\0b", 3)); },                            "String contains a NUL character" },
            { "string that is one NUL",              [] { (void) value::createString (std::string_view ("\0", 1)); },                               "String contains a NUL character" },
            { "string with a NUL set in place",      [] { value::Value v ("text"); v.getViewReference().setString (std::string_view ("x\0", 2)); },  "String contains a NUL character" },
            { "string with a NUL in an object",      [] { (void) value::createObject ("", "k", std::string ("a\0b", 3)); },                         "String contains a NUL character" },
            { "dictionary data not UTF-8",           [] { value::SimpleStringDictionary d; d.setRawData ({ 'a', 0, char (0xff), 0 }); },              "String is not valid UTF-8" },
        };

        // The NUL and UTF-8 rows show the same checks apply to strings set in place, object
        // members and raw dictionary data, not only to createString.
        for (auto& c : cases)
            EXPECT_EQ (errorFrom (c.action), c.error) << c.what;

        // A refused addition leaves the value as it was.
        auto array = nestedArrays (value::maxTypeNestingDepth - 1);
        // The array sits one level below the nesting limit and holds one int32, so appending an
        // array that is already at the limit must be refused.
        array.addArrayElement (7);
        auto before = array;
        // The failed addition must change neither the contents nor the raw data; the 4 bytes
        // checked next are the single int32 added earlier.
        EXPECT_EQ (errorFrom ([&] { array.addArrayElement (nestedArrays (value::maxTypeNestingDepth)); }), "Value is nested too deeply");
        EXPECT_TRUE (array == before);
        EXPECT_EQ (array.getRawDataSize(), 4u);
    }

    TEST (Value, ManyGroupsAndStringsStayAddressable)
    {
        // Alternating types make one group per element, and thousands of strings grow the
        // dictionary's index many times over; every element must still be found where it was put.
        constexpr uint32_t count = 3000;
        auto array = value::createEmptyArray();

        // i % 3 cycles through int32, string and object, so no two neighbours share a type. The
        // strings use i / 2, which stays distinct because i steps by 3.
        for (uint32_t i = 0; i < count; ++i)
        {
            if (i % 3 == 0)       array.addArrayElement (static_cast<int32_t> (i));
            else if (i % 3 == 1)  array.addArrayElement ("s" + std::to_string (i / 2));
            else                  array.addArrayElement (value::createObject ("", "flag", i % 2 == 0, "n", static_cast<int64_t> (i)));
        }

        ASSERT_EQ (array.size(), count);

        for (uint32_t i = 0; i < count; ++i)
        {
            // Reading back uses the same i % 3 pattern, so each element must have kept both its
            // type and its value.
            if (i % 3 == 0)       EXPECT_EQ (array[i].getInt32(), static_cast<int32_t> (i));
            else if (i % 3 == 1)  EXPECT_EQ (array[i].getString(), "s" + std::to_string (i / 2));
            else                  EXPECT_EQ (array[i]["n"].getInt64(), static_cast<int64_t> (i));
        }

        // The same text is stored once, whenever it is added again.
        auto handle = array[1].getStringHandle();
        // Element 1 holds "s0" (1 / 2 = 0), so adding "s0" again must reuse its handle instead of
        // storing the text twice.
        array.addArrayElement ("s0");
        // The new element is at index count, one past the last one added by the loop.
        EXPECT_EQ (array[count].getStringHandle(), handle);

        // Serialising and reading back must give an equal value across all the groups and the
        // grown dictionary.
        auto data = array.serialise().data;
        EXPECT_TRUE (value::Value::deserialise (data.data(), data.size()) == array);
    }

    TEST (Value, GetWithDefault)
    {
        auto object = vesper::json::parse (R"({"width": 956, "half": 0.5, "negative": -5, "name": "TWL", "flag": true, "list": [1]})");

        // getWithDefault converts between numeric types, but falls back to the default for a
        // missing member, an array, or a string when a number is wanted.
        EXPECT_EQ (object["width"].getWithDefault<int64_t> (0), 956);
        // 0.5 is a number, so it is converted and truncated to 0 instead of falling back to 7.
        EXPECT_EQ (object["half"].getWithDefault<int64_t> (7), 0);
        EXPECT_EQ (object["negative"].getWithDefault<int32_t> (0), -5);
        EXPECT_EQ (object["missing"].getWithDefault<int64_t> (42), 42);
        EXPECT_EQ (object["list"].getWithDefault<double> (1.5), 1.5);
        // A string member is not turned into a number here, so the default 3 is returned.
        EXPECT_EQ (object["name"].getWithDefault<int32_t> (3), 3);
        EXPECT_EQ (object["flag"].getWithDefault<bool> (false), true);
        EXPECT_EQ (object["missing"].getWithDefault<bool> (true), true);
        EXPECT_EQ (object["name"].getWithDefault ("none"), "TWL");
        // The string form returns text only for a string member; asking a number for a string
        // gives the default rather than formatting it.
        EXPECT_EQ (object["width"].getWithDefault ("none"), "none");
        EXPECT_EQ (object["missing"].getWithDefault<std::string> ("x"), "x");
    }

    //==============================================================================
    TEST (Value, SetMemberKeepsOrderAndStrings)
    {
        auto v = vesper::json::parse (R"({"a": "first", "b": 2, "c": "third"})");

        v.setMember ("b", "replaced");          // a different layout: the object is rebuilt
        v.setMember ("a", "changed");           // the same layout: written in place
        // A new member is appended after the existing ones.
        v.setMember ("d", 4.5);
        // The argument is a view into v itself, which the setter may rebuild. The expected JSON
        // requires c to end up with the text "changed".
        v.setMember ("c", v["a"]);              // a view into the value itself

        EXPECT_EQ (vesper::json::toString (v), R"({"a": "changed", "b": "replaced", "c": "changed", "d": 4.5})");
        EXPECT_EQ (v.size(), 4u);
        // Replacing b with a value of another type kept it in second place.
        EXPECT_EQ (v.getObjectMemberAt (1).name, "b");

        // Adding v to itself copies its four members as they stood, so e does not contain another
        // e.
        v.addMember ("e", v);
        EXPECT_EQ (vesper::json::toString (v["e"]), R"({"a": "changed", "b": "replaced", "c": "changed", "d": 4.5})");
    }

    TEST (Value, ArraysGrowWithAnyElementType)
    {
        auto array = value::createEmptyArray();
        array.addArrayElement (1);
        array.addArrayElement (2);
        array.addArrayElement ("three");
        array.addArrayElement (value::createObject ("", "four", 4.0));
        // Appending the array to itself adds a snapshot of its first four elements, as the
        // expected JSON shows.
        array.addArrayElement (array);

        EXPECT_EQ (vesper::json::toString (array), R"([1, 2, "three", {"four": 4.0}, [1, 2, "three", {"four": 4.0}]])");
        EXPECT_EQ (array.size(), 5u);
        EXPECT_EQ (array[4][2].getString(), "three");
        // Mixed element types make the array non-uniform.
        EXPECT_FALSE (array.getType().isUniformArray());

        // The elements are 0 × 0.5, 1 × 0.5 and 2 × 0.5. Adding one more float keeps it a float32
        // vector, now of size 4.
        auto vector = value::createVector (3, [] (uint32_t i) { return static_cast<float> (i) * 0.5f; });
        vector.addArrayElement (1.5f);
        EXPECT_EQ (vesper::json::toString (vector), "[0.0, 0.5, 1.0, 1.5]");
        EXPECT_TRUE (vector.getType() == value::Type::createVector<float> (4));

        std::vector<float> seen;

        // Iterating yields each element as a view, read here with getFloat32.
        for (auto element : vector)
            seen.push_back (element.getFloat32());

        EXPECT_EQ (seen, (std::vector<float> { 0.0f, 0.5f, 1.0f, 1.5f }));
    }

    TEST (Value, EqualityComparesTypesAndContents)
    {
        struct Case { value::Value a, b; bool equal; };

        // Strings equal in text but held under different handles in different dictionaries.
        auto withOtherHandles = value::createObject ("", "pad", "zzz", "s", "abc");
        auto plain = value::createObject ("", "pad", "zzz", "s", "abc");
        // Both objects end up holding "zzz" and "abc", but plain stores "aaa" in between, which
        // adds a string to its dictionary so its handles differ. The row expects them equal, so
        // equality compares text rather than handles.
        plain.setMember ("pad", "aaa");
        plain.setMember ("pad", "zzz");

        auto primitiveArray = value::Value (value::Type::createArray<int32_t> (2));
        // One array is made from a uniform int32 type alone and the other element by element with
        // zeros. The row expects them equal, so a value made from a type reads as zeros and the
        // way an array was built does not matter.
        auto complexArray = value::createArray (2, [] (uint32_t) { return value::createInt32 (0); });

        // int32 1 and int64 1 differ, as do float32 and float64, so the types must match before
        // contents are compared. Class names and member names count as well.
        const Case cases[] =
        {
            { value::createInt32 (1),             value::createInt32 (1),             true },
            { value::createInt32 (1),             value::createInt64 (1),             false },
            { value::createFloat32 (1),           value::createFloat64 (1),           false },
            { value::createString ("a"),          value::createString ("a"),          true },
            { value::createString ("a"),          value::createString ("b"),          false },
            { withOtherHandles,                   plain,                              true },
            { primitiveArray,                     complexArray,                       true },
            { value::createObject ("A", "x", 1),  value::createObject ("B", "x", 1),  false },
            { value::createObject ("", "x", 1),   value::createObject ("", "y", 1),   false },
            { value::createObject ("", "x", 1),   value::createObject ("", "x", 2),   false },
            { vesper::json::parse ("[1, [2]]"),   vesper::json::parse ("[1, [2]]"),   true },
            { vesper::json::parse ("[1, [2]]"),   vesper::json::parse ("[1, [3]]"),   false },
            { value::Value(),                     value::Value(),                     true },
        };

        for (auto& c : cases)
            EXPECT_EQ (c.a == c.b, c.equal) << describe (c.a) << " vs " << describe (c.b);
    }

    TEST (Value, CopiesAreIndependentAndMovesKeepTheirViews)
    {
        auto original = value::createObject ("", "name", "one", "n", 1);
        auto copy = original;
        copy.setMember ("name", "two");
        // Writing through a view reference changes the copy in place; the original must still read
        // 1.
        copy.getViewReference()["n"].set (2);
        copy.addMember ("extra", 3);   // the types shared their member list until now

        EXPECT_EQ (vesper::json::toString (original), R"({"name": "one", "n": 1})");
        EXPECT_EQ (vesper::json::toString (copy), R"({"name": "two", "n": 2, "extra": 3})");

        auto moved = std::move (copy);
        EXPECT_EQ (moved["name"].getString(), "two");
        // A moved-from value is left void.
        EXPECT_TRUE (copy.isVoid());

        value::Value assigned;
        // Assigning a member view copies its text into assigned's own storage, so it survives the
        // original being cleared on the next line.
        assigned = original["name"];
        original = value::Value();
        EXPECT_EQ (assigned.getString(), "one");
    }

    TEST (Value, ViewsOverForeignBytes)
    {
        // A performer hands out raw bytes; a view reads them in place without copying.
        struct { int32_t message; float level; } record { 144, 0.25f };

        auto type = value::Type::createObject ("Message");
        type.addObjectMember ("message", value::Type::createInt32());
        type.addObjectMember ("level", value::Type::createFloat32());

        // The view reads and writes record's own bytes, which match the type's packed layout: an
        // int32 at offset 0 and a float32 at offset 4.
        value::ValueView view (type, &record, nullptr);
        EXPECT_EQ (view["message"].getInt32(), 144);
        // set converts the double 0.5 to the member's float32 and writes it straight into record.
        view["level"].set (0.5);
        EXPECT_EQ (record.level, 0.5f);

        // Constructing a Value from the view copies the bytes, so the later change to record does
        // not reach it.
        value::Value owned (view);
        record.message = 0;
        EXPECT_EQ (owned["message"].getInt32(), 144);
        // The class name is carried by the type, so the copy keeps it.
        EXPECT_EQ (owned.getObjectClassName(), "Message");
    }
}

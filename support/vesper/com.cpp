/*
 * Supplies the concrete object behind com::String: createRawString wraps a std::string in an
 * atomically counted holder that starts at count 1, and toString copies the text back out.
 */
#include "com.h"

namespace vesper::com
{

namespace
{
    struct StringHolder final  : public ObjectWithAtomicRefCount<String>
    {
        explicit StringHolder (std::string s) : text (std::move (s)) {}

        // c_str() provides the NUL after end() that the String interface promises.
        const char* begin() const override   { return text.c_str(); }
        const char* end() const override     { return text.c_str() + text.length(); }

        std::string text;
    };
}

String* createRawString (std::string text)
{
    return new StringHolder (std::move (text));
}

std::string toString (const String* string)
{
    if (string == nullptr)
        return {};

    return std::string (string->begin(), string->end());
}

} // namespace vesper::com

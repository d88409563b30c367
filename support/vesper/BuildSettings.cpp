/*
 * Parses settings text into a single value and writes named members back into it. Every setter
 * goes through setMember, which first turns a void or non-object value into an empty object, and
 * toJSON gives empty text for anything that is not an object.
 */
#include "BuildSettings.h"
#include "json.h"

namespace vesper
{

BuildSettings BuildSettings::fromJSON (std::string_view text)
{
    BuildSettings result;

    try
    {
        result.settings = json::parse (text);
    }
    catch (...)
    {
        // Callers always get usable settings; the setters turn them back into an object.
        result.settings = value::Value();
    }

    return result;
}

void BuildSettings::setMember (std::string_view name, const value::ValueView& newValue)
{
    // A value that parsed to something other than an object, such as an array, is replaced whole
    // here, so its old contents are lost.
    if (! settings.isObject())
        settings = value::createObject ({});

    settings.setMember (name, newValue);
}

BuildSettings& BuildSettings::setMaxBlockSize (int32_t maxBlockSize)
{
    setMember ("maxBlockSize", value::createInt32 (maxBlockSize));
    return *this;
}

BuildSettings& BuildSettings::setFrequency (double frequency)
{
    setMember ("frequency", value::createFloat64 (frequency));
    return *this;
}

BuildSettings& BuildSettings::setSessionID (int32_t sessionID)
{
    setMember ("sessionID", value::createInt32 (sessionID));
    return *this;
}

BuildSettings& BuildSettings::setMainProcessor (std::string_view mainProcessor)
{
    setMember ("mainProcessor", value::createString (mainProcessor));
    return *this;
}

std::string BuildSettings::toJSON() const
{
    // Settings that are void after a failed parse come out as empty text rather than a JSON null.
    if (! settings.isObject())
        return {};

    return json::toString (settings);
}

} // namespace vesper

#pragma once

#include "value.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace vesper
{

/// The options handed from the patch runtime to the engine: one JSON value, normally an
/// object with "frequency", "maxBlockSize", "mainProcessor" and "sessionID".
struct BuildSettings
{
    /// Parses settings from JSON text; text that is not valid UTF-8 or JSON gives empty (void) settings. Never throws.
    static BuildSettings fromJSON (std::string_view text);

    /// Sets "maxBlockSize" (int32), first making the settings an empty object if they are not an object.
    BuildSettings& setMaxBlockSize (int32_t maxBlockSize);
    /// Sets "frequency" (float64), first making the settings an empty object if they are not an object.
    BuildSettings& setFrequency (double frequency);
    /// Sets "sessionID" (int32), first making the settings an empty object if they are not an object.
    BuildSettings& setSessionID (int32_t sessionID);
    /// Sets "mainProcessor" (string), first making the settings an empty object if they are not an object.
    BuildSettings& setMainProcessor (std::string_view mainProcessor);

    /// Returns the settings as compact JSON text when they are an object, else an empty text.
    std::string toJSON() const;

    /// Returns the settings value.
    const value::Value& getValue() const noexcept     { return settings; }
    /// Returns the settings value for changing.
    value::Value& getValue() noexcept                 { return settings; }

private:
    value::Value settings;

    void setMember (std::string_view name, const value::ValueView& newValue);
};

} // namespace vesper

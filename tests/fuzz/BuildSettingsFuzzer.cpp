// Build settings from arbitrary text: never throws, and what it keeps prints and reads back the same.
#include "FuzzCheck.h"

#include <vesper/BuildSettings.h>
#include <vesper/json.h>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto settings = vesper::BuildSettings::fromJSON (std::string_view (reinterpret_cast<const char*> (data), size));
    auto text = settings.toJSON();

    if (settings.getValue().isObject())
    {
        // Non-finite numbers print as strings, so the texts agree, not necessarily the values.
        auto again = vesper::BuildSettings::fromJSON (text);
        FUZZ_CHECK (again.getValue().isObject());
        FUZZ_CHECK (again.toJSON() == text);

        // Reading a key gives a number or the conversion error, nothing else.
        for (auto key : { "frequency", "maxBlockSize", "sessionID", "transformTimeout" })
        {
            try
            {
                (void) settings.getValue()[key].get<double>();
                (void) settings.getValue()[key].get<int32_t>();
            }
            catch (const vesper::value::Error&)
            {
            }
        }
    }
    else
    {
        FUZZ_CHECK (text.empty());
    }

    settings.setMaxBlockSize (512);
    FUZZ_CHECK (settings.getValue().isObject());
    FUZZ_CHECK (settings.getValue()["maxBlockSize"].isInt32() && settings.getValue()["maxBlockSize"].getInt32() == 512);
    FUZZ_CHECK (vesper::BuildSettings::fromJSON (settings.toJSON()).toJSON() == settings.toJSON());
    return 0;
}

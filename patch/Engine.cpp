#include "Engine.h"

#include "vesper/json.h"

namespace vesper
{

value::Value Engine::getProgramDetails() const
{
    try
    {
        if (engine == nullptr || ! engine->isLoaded())
            return {};

        // The engine hands over one reference to the text, which the pointer releases.
        com::Ptr<com::String> details (engine->getProgramDetails());

        if (details == nullptr)
            return {};

        // parse refuses text that is not valid UTF-8.
        return json::parse (std::string_view (details->begin(), static_cast<size_t> (details->end() - details->begin())));
    }
    catch (...)
    {
    }

    return {};
}

namespace
{
    EndpointDetailsList readEndpointList (const value::Value& details, const char* member, bool isInput)
    {
        if (! details.isObject())
            return {};

        return EndpointDetailsList::fromJSON (details[member], isInput);
    }
}

EndpointDetailsList Engine::getInputEndpoints() const
{
    return readEndpointList (getProgramDetails(), "inputs", true);
}

EndpointDetailsList Engine::getOutputEndpoints() const
{
    return readEndpointList (getProgramDetails(), "outputs", false);
}

} // namespace vesper

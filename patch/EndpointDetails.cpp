/*
 * Turns JSON endpoint descriptions into EndpointDetails and answers channel and type questions
 * about them. Each element is read by readEndpoint, which throws on the first problem; fromJSON
 * catches that, so one bad element empties the whole list rather than leaving a partial one.
 */
#include "EndpointDetails.h"

#include <stdexcept>

namespace vesper
{

namespace
{
    [[noreturn]] void fail (const char* message)
    {
        throw std::runtime_error (message);
    }

    EndpointType readEndpointType (const value::ValueView& v)
    {
        if (! v.isString())
            fail ("Unknown endpoint type");

        auto text = v.getString();

        if (text == "stream")  return EndpointType::stream;
        if (text == "value")   return EndpointType::value;
        if (text == "event")   return EndpointType::event;

        // Any other text, including a different case such as "Stream", is rejected.
        fail ("Unknown endpoint type");
    }

    EndpointDetails readEndpoint (const value::ValueView& element, bool isInput)
    {
        if (! element.isObject())
            fail ("Endpoint description is not an object");

        auto id = element["endpointID"];

        if (! id.isString())
            fail ("Endpoint description has no ID");

        EndpointDetails details;
        details.endpointID = EndpointID::create (id.getString());
        details.isInput = isInput;
        details.endpointType = readEndpointType (element["endpointType"]);

        // A "dataTypes" array takes precedence; otherwise the single "dataType" member is passed
        // to value::Type::fromValue, even when it is absent.
        if (auto types = element["dataTypes"]; types.isArray())
        {
            for (auto type : types)
                details.dataTypes.push_back (value::Type::fromValue (type));
        }
        else
        {
            details.dataTypes.push_back (value::Type::fromValue (element["dataType"]));
        }

        if (element.hasObjectMember ("annotation"))
            details.annotation = value::Value (element["annotation"]);

        if (auto source = element["source"]; source.isString())
            details.sourceFileLocation = std::string (source.getString());

        return details;
    }

    bool isFloatScalar (const value::Type& type)
    {
        return type.isFloat32() || type.isFloat64();
    }
}

EndpointDetailsList EndpointDetailsList::fromJSON (const value::ValueView& endpoints, bool isInput)
{
    try
    {
        EndpointDetailsList list;

        if (endpoints.isArray())
        {
            list.endpoints.reserve (endpoints.size());

            for (auto element : endpoints)
                list.endpoints.push_back (readEndpoint (element, isInput));

            return list;
        }

        // In the object form each member's value is read in member order, and the member names are
        // ignored.
        if (endpoints.isObject())
        {
            list.endpoints.reserve (endpoints.size());

            for (uint32_t i = 0; i < endpoints.size(); ++i)
                list.endpoints.push_back (readEndpoint (endpoints.getObjectMemberAt (i).value, isInput));

            return list;
        }
    }
    catch (const std::exception&)
    {
    }

    // Input that is neither an array nor an object also yields the empty list.
    return {};
}

uint32_t EndpointDetails::getNumAudioChannels() const
{
    if (endpointType != EndpointType::stream || dataTypes.empty())
        return 0;

    auto& type = dataTypes.front();

    // A float32 or float64 stream is one channel, a vector of four floats is four, and an integer
    // stream or a vector of integers is 0.
    if (isFloatScalar (type))
        return 1;

    if (type.isVector() && isFloatScalar (type.getElementType()))
        return type.getNumElements();

    return 0;
}

uint32_t getNumFloatChannelsInStream (const EndpointDetails& details)
{
    return details.getNumAudioChannels();
}

bool isFloat32 (const value::Type& type)
{
    // Only one level of vector is looked through; float64 and vectors of it give false.
    if (type.isVector())
        return type.getElementType().isFloat32();

    return type.isFloat32();
}

} // namespace vesper

#pragma once

#include "vesper/SmallVector.h"
#include "vesper/value.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vesper
{

/// The kind of an endpoint: a stream of frames, a value, or a queue of events.
enum class EndpointType
{
    stream = 1,
    value  = 2,
    event  = 3
};

/// The text that identifies an endpoint of a processor ("audioIn", "mix"...).
struct EndpointID
{
    /// Makes an ID from any text; the text is not checked.
    static EndpointID create (std::string_view text)                 { EndpointID e; e.id = std::string (text); return e; }

    /// Returns the text of the ID.
    const std::string& toString() const noexcept                    { return id; }
    /// True if the ID has no text.
    bool empty() const noexcept                                      { return id.empty(); }

    /// True if both IDs have the same text.
    bool operator== (const EndpointID& other) const noexcept         { return id == other.id; }
    /// True if the IDs' texts differ.
    bool operator!= (const EndpointID& other) const noexcept         { return id != other.id; }

    std::string id;
};

/// One input or output of a processor, as its endpoint description gives it.
struct EndpointDetails
{
    EndpointID endpointID;
    EndpointType endpointType = EndpointType::value;
    bool isInput = false;
    /// Usually one type; an event endpoint that accepts several types lists them all.
    SmallVector<value::Type, 2> dataTypes;
    /// The free-form annotation object, or void when the description has none.
    value::Value annotation;
    /// Where the endpoint is declared in the program's source, for messages; may be empty.
    std::string sourceFileLocation;

    /// Returns the number of audio channels a stream carries: 0 for values and events and
    /// for streams whose first type is not a float or a vector of floats.
    uint32_t getNumAudioChannels() const;
};

/// The endpoints of one direction, in the order of the description.
struct EndpointDetailsList
{
    /// Reads an array (or object) of endpoint descriptions. Anything that cannot be read, in
    /// any element, gives an empty list: such a processor looks as if it had no endpoints.
    static EndpointDetailsList fromJSON (const value::ValueView& endpoints, bool isInput);

    /// Returns the number of endpoints.
    size_t size() const noexcept                                     { return endpoints.size(); }
    /// True if there are no endpoints.
    bool empty() const noexcept                                      { return endpoints.empty(); }

    /// Returns an iterator at the first endpoint.
    auto begin() const noexcept                                      { return endpoints.begin(); }
    /// Returns an iterator past the last endpoint.
    auto end() const noexcept                                        { return endpoints.end(); }
    /// Returns an iterator at the first endpoint.
    auto begin() noexcept                                            { return endpoints.begin(); }
    /// Returns an iterator past the last endpoint.
    auto end() noexcept                                              { return endpoints.end(); }
    /// Returns one endpoint; the index must be below size().
    const EndpointDetails& operator[] (size_t index) const noexcept  { return endpoints[index]; }

    std::vector<EndpointDetails> endpoints;
};

/// Returns the number of float channels of a stream endpoint, by the same rule as
/// EndpointDetails::getNumAudioChannels.
uint32_t getNumFloatChannelsInStream (const EndpointDetails& details);

/// True for float32, and for a vector of float32; false for everything else.
bool isFloat32 (const value::Type& type);

} // namespace vesper

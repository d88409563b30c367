#pragma once

#include "EndpointDetails.h"
#include "Engine.h"
#include "vesper/value.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vesper
{

/*
    For every endpoint of a loaded program, scratch layouts of its data types, into which
    incoming values and events are converted so that the performer gets exactly the bytes
    its endpoint expects.

    Every scratch layout lives at the start of the one `scratch` buffer, so a result that
    points into it is only valid until the next coercion: a coercion and the copying of its
    result must not overlap another coercion. The list has no lock of its own.

    Apart from the "_type" form of an event (an object naming its class in a member, which is
    rebuilt as a new object), coercion allocates nothing, so it may run on the audio thread.
*/
struct EndpointTypeCoercionHelperList
{
    /// No single scratch layout may be larger than this. A description asking for more is
    /// refused when the list is made, before any buffer is sized from it.
    static constexpr uint64_t maxScratchLayoutSize = 16 * 1024 * 1024;

    /// The bytes to hand to the performer, their size and the index of the data type they
    /// match; an empty result (no data) means that the value cannot be delivered.
    struct CoercionResult
    {
        const void* data = nullptr;
        uint32_t size = 0;
        uint32_t typeIndex = 0;

        /// True if there is something to deliver.
        explicit operator bool() const noexcept     { return data != nullptr; }
    };

    /// A layout of one data type of an endpoint, living inside `scratch`.
    struct ScratchSpace
    {
        value::Type type;
        value::ValueView view;
        uint32_t dataSize = 0;
        uint32_t frames = 0;

        /// Writes source into the bytes of destination by the conversion rules, and says
        /// whether it could. A failure may leave destination partly written.
        static bool coerceChocValue (const value::ValueView& destination, const value::ValueView& source);

        /// Reads any value as an int32: numbers cut to whole numbers, bools as 1 or 0, texts by
        /// their leading decimal integer, everything else 0.
        static int32_t getInt (const value::ValueView& value);
    };

    /// An input endpoint with a scratch layout for each of its data types.
    struct InputEndpoint
    {
        std::string endpointID;
        EndpointType endpointType = EndpointType::value;
        std::vector<ScratchSpace> dataTypes;

        /// Finds the bytes to deliver for a value: the value's own bytes when its type is one
        /// of the endpoint's, else the first type it converts into. A value or stream endpoint
        /// only ever uses its first data type.
        CoercionResult coerceValueToMatchingType (const value::ValueView& value) const;

    private:
        friend struct EndpointTypeCoercionHelperList;
        CoercionResult coerce (const value::ValueView& value, bool mayUseValueBytes) const;
    };

    /// An output endpoint with a view for each of its data types, through which the raw bytes
    /// of its events are read without copying.
    struct OutputEndpoint
    {
        std::string endpointID;
        EndpointType endpointType = EndpointType::value;
        std::vector<value::ValueView> dataTypes;
    };

    /// The string dictionary of every view made here: texts come from the performer, and no
    /// new text can be sent into it (every text is given handle 0).
    struct Dictionary  : public value::StringDictionary
    {
        /// Always the empty-string handle.
        Handle getHandleForString (std::string_view) override            { return {}; }
        /// The performer's text for a handle, or an empty text.
        std::string_view getStringForHandle (Handle handle) const override;

        Performer performer;
    };

    /// Makes an entry for every endpoint, in list order, and sizes `scratch` to hold the
    /// largest layout (streams get layouts of maxFramesPerBlock frames). Throws when a layout is
    /// larger than maxScratchLayoutSize. Called while building, never on the audio thread.
    void initialise (const EndpointDetailsList& inputEndpoints, const EndpointDetailsList& outputEndpoints);

    /// Maps a handle to the first input entry with this ID, or else the first output entry
    /// with it; an ID that names neither maps nothing.
    void addMapping (std::string_view endpointID, uint32_t handle);

    /// Returns the layout type for a data type: the type itself for fewer than 2 frames,
    /// else an array of that many elements of it.
    static value::Type getViewType (const value::Type& type, uint32_t frames);

    /// Finds the bytes to deliver for an event, accepting objects that name their class in a
    /// "_type" member. Only event endpoints are served: an unmapped handle, or one of another
    /// kind of endpoint (or of a kind other than the one asked for), gives the empty result.
    CoercionResult coerceValueToMatchingType (uint32_t handle, const value::ValueView& value, EndpointType type);

    std::vector<InputEndpoint> inputs;
    std::unordered_map<uint32_t, InputEndpoint*> inputsByHandle;
    std::vector<OutputEndpoint> outputs;
    std::unordered_map<uint32_t, OutputEndpoint*> outputsByHandle;
    std::vector<uint8_t> scratch;
    std::unique_ptr<Dictionary> dictionary;

private:
    void createEntries (const EndpointDetailsList&, const EndpointDetailsList&);
};

/// True for an object without a class name that has a "_type" member holding a text.
bool doesObjectHaveTypeAsProperty (const value::ValueView& value);

/// Returns a copy of an object whose class name is the text of its "_type" member and whose
/// members are all the others, in order.
value::Value convertTypePropertyToObjectType (const value::ValueView& value);

} // namespace vesper

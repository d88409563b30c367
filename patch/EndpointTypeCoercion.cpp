/*
 * Converts values arriving for a program's endpoints into the exact byte layouts those endpoints
 * declare, using one shared scratch buffer. initialise builds an entry for every input and output
 * endpoint, checks each layout's cost against maxScratchLayoutSize, sizes scratch to the largest
 * layout and points every view at its start. addMapping then links performer handles to those
 * entries. At run time coerceValueToMatchingType looks up the handle, rebuilds "_type" objects if
 * needed, and InputEndpoint::coerce either passes the value's own bytes through on an exact type
 * match or converts it recursively with coerceChocValue into a scratch view.
 */
#include "EndpointTypeCoercion.h"

#include "vesper/text.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace vesper
{

namespace
{
    using MainType = value::Type::MainType;

    // A result must point somewhere even when there are no bytes to deliver (a void event),
    // because a null pointer means "cannot be delivered".
    const uint8_t emptyData = 0;

    // A null data pointer is swapped for the address of emptyData, so a zero-size result still
    // tests true through operator bool.
    EndpointTypeCoercionHelperList::CoercionResult makeResult (const void* data, uint32_t size, uint32_t typeIndex)
    {
        return { data != nullptr ? data : &emptyData, size, typeIndex };
    }

    template <typename Primitive>
    void write (const value::ValueView& destination, Primitive v)
    {
        // memcpy avoids alignment and aliasing problems with the raw bytes, and the destination
        // must hold at least sizeof (Primitive) bytes.
        std::memcpy (destination.getRawData(), &v, sizeof (v));
    }

    template <typename Primitive>
    Primitive read (const value::ValueView& source)
    {
        Primitive v;
        std::memcpy (&v, source.getRawData(), sizeof (v));
        return v;
    }

    int32_t clampToInt32 (int64_t v)
    {
        // For example, 3,000,000,000 becomes 2,147,483,647 and -3,000,000,000 becomes
        // -2,147,483,648.
        return static_cast<int32_t> (std::clamp<int64_t> (v, std::numeric_limits<int32_t>::lowest(), std::numeric_limits<int32_t>::max()));
    }

    // Whole numbers from floats: fractions cut off, out-of-range values saturated, NaN as 0.
    template <typename Integer>
    Integer truncate (double v)
    {
        // Only NaN compares unequal to itself.
        if (v != v)
            return 0;

        if (v <= static_cast<double> (std::numeric_limits<Integer>::lowest()))
            return std::numeric_limits<Integer>::lowest();

        // For int64, max() converted to double rounds up to 2^63, so the >= test also saturates
        // 2^63 itself, which a plain cast could not represent.
        if (v >= static_cast<double> (std::numeric_limits<Integer>::max()))
            return std::numeric_limits<Integer>::max();

        // The cast truncates toward zero, so -2.7 gives -2.
        return static_cast<Integer> (v);
    }

    float toFloat32 (double v)
    {
        constexpr auto largest = static_cast<double> (std::numeric_limits<float>::max());

        // Values beyond the float range become infinities instead of an out-of-range cast; NaN
        // fails both tests and passes through as NaN.
        if (v > largest)   return std::numeric_limits<float>::infinity();
        if (v < -largest)  return -std::numeric_limits<float>::infinity();

        return static_cast<float> (v);
    }

    // The decimal number at the start of a text (after white space), stopping at the first
    // character that cannot continue it; 0 when the text does not start with one.
    double parseLeadingNumber (std::string_view text)
    {
        text = text::trimStart (text);
        bool negative = false;

        // The sign is taken here because from_chars does not accept a leading '+'. After it, the
        // next character must be a digit or '.', so "+-3" gives 0.
        if (! text.empty() && (text.front() == '-' || text.front() == '+'))
        {
            negative = text.front() == '-';
            text.remove_prefix (1);
        }

        // Only plain decimal forms: no "inf", "nan", or a second sign.
        if (text.empty() || ! ((text.front() >= '0' && text.front() <= '9') || text.front() == '.'))
            return 0.0;

        double result = 0.0;
        // Parsing stops at the first character that cannot continue the number, so "12.5abc" gives
        // 12.5.
        auto [end, error] = std::from_chars (text.data(), text.data() + text.size(), result, std::chars_format::general);

        if (error == std::errc::result_out_of_range)
        {
            auto parsed = std::string_view (text.data(), static_cast<size_t> (end - text.data()));
            auto exponent = parsed.find_first_of ("eE");
            // An out-of-range result is settled by the exponent's sign: "1e-999" gives 0 and
            // "1e999" gives infinity.
            bool tiny = exponent != std::string_view::npos && exponent + 1 < parsed.size() && parsed[exponent + 1] == '-';
            result = tiny ? 0.0 : std::numeric_limits<double>::infinity();
        }
        else if (error != std::errc())
        {
            // Any other parse error, such as a lone ".", gives 0.
            return 0.0;
        }

        return negative ? -result : result;
    }

    double getDouble (const value::ValueView& source)
    {
        // Each numeric type widens to double, a bool gives 1.0 or 0.0, a string gives its leading
        // decimal number, and every composite or void value gives 0.
        switch (source.getType().getMainType())
        {
            case MainType::int32:     return static_cast<double> (read<int32_t> (source));
            case MainType::int64:     return static_cast<double> (read<int64_t> (source));
            case MainType::float32:   return static_cast<double> (read<float> (source));
            case MainType::float64:   return read<double> (source);
            // A bool is stored as a single byte, and any non-zero byte counts as true.
            case MainType::boolean:   return read<uint8_t> (source) != 0 ? 1.0 : 0.0;
            case MainType::string:    return parseLeadingNumber (source.getString());
            case MainType::void_:
            case MainType::vector:
            case MainType::primitiveArray:
            case MainType::complexArray:
            case MainType::object:
            default:                  return 0.0;
        }
    }

    int64_t getInt64 (const value::ValueView& source)
    {
        switch (source.getType().getMainType())
        {
            case MainType::int32:     return read<int32_t> (source);
            case MainType::int64:     return read<int64_t> (source);
            // Floats saturate at the int64 limits instead of overflowing, and NaN gives 0.
            case MainType::float32:   return truncate<int64_t> (static_cast<double> (read<float> (source)));
            case MainType::float64:   return truncate<int64_t> (read<double> (source));
            case MainType::boolean:   return read<uint8_t> (source) != 0 ? 1 : 0;
            case MainType::string:    return text::parseLeadingInteger (source.getString());
            case MainType::void_:
            case MainType::vector:
            case MainType::primitiveArray:
            case MainType::complexArray:
            case MainType::object:
            default:                  return 0;
        }
    }

    bool isVectorOrArray (const value::Type& t)
    {
        return t.isVector() || t.isArray();
    }

    //==============================================================================
    // The cost of a layout: its size in bytes, but counting every element and member as at
    // least one byte, so that huge counts of empty elements are refused too. Worked out from
    // the type's description, saturating just above the cap, so no count can overflow.
    uint64_t getLayoutCost (const value::ValueView& description, uint64_t cap)
    {
        // Both helpers stop at cap + 1, so the total cost can never overflow. For example, with a
        // 16 MiB cap, cost 8 and count 3,000,000: 8 > 16,777,216 / 3,000,000 = 5, so the product
        // saturates.
        auto saturatedAdd = [cap] (uint64_t a, uint64_t b) { return std::min (a + b, cap + 1); };
        auto saturatedMultiply = [cap] (uint64_t a, uint64_t n) { return n != 0 && a > cap / n ? cap + 1 : std::min (a * n, cap + 1); };
        auto atLeastOne = [] (uint64_t n) { return std::max<uint64_t> (n, 1); };
        auto count = [] (const value::ValueView& v) { return v.get<uint64_t>(); };

        // The description is the object form of a type, read through its "type", "element",
        // "size", "types" and "members" keys.
        auto kind = description["type"].getString();

        if (kind == "vector")
            return saturatedMultiply (getLayoutCost (description["element"], cap), count (description["size"]));

        if (kind == "array")
        {
            if (description.hasObjectMember ("element"))
                return saturatedMultiply (atLeastOne (getLayoutCost (description["element"], cap)), count (description["size"]));

            uint64_t total = 0;

            // A complex array lists groups of elements, and each group costs its element cost
            // times its count.
            for (auto group : description["types"])
                total = saturatedAdd (total, saturatedMultiply (atLeastOne (getLayoutCost (group["element"], cap)), count (group["size"])));

            return total;
        }

        if (kind == "object")
        {
            uint64_t total = 0;

            description["members"].visitObjectMembers ([&] (std::string_view, const value::ValueView& member)
            {
                total = saturatedAdd (total, atLeastOne (getLayoutCost (member, cap)));
            });

            return total;
        }

        if (kind == "bool")                        return 1;
        if (kind == "int32" || kind == "float32")  return 4;
        if (kind == "int64" || kind == "float64")  return 8;
        if (kind == "string")                      return 4;
        // Void and unknown kinds cost 0 here, but they are raised to 1 wherever they appear as
        // elements or members.
        return 0;
    }

    void checkLayoutSize (const value::Type& layout)
    {
        auto cap = EndpointTypeCoercionHelperList::maxScratchLayoutSize;

        // The check runs on the type description, before any buffer is sized from the layout.
        if (getLayoutCost (layout.toValue(), cap) > cap)
            throw std::runtime_error ("Endpoint data type is too large");
    }
}

//==============================================================================
int32_t EndpointTypeCoercionHelperList::ScratchSpace::getInt (const value::ValueView& source)
{
    // Floats saturate at the int32 limits directly, for example 1e10 gives 2,147,483,647. Other
    // types go through getInt64 and then a clamp, so the text "5000000000" also gives
    // 2,147,483,647.
    switch (source.getType().getMainType())
    {
        case MainType::float32:   return truncate<int32_t> (static_cast<double> (read<float> (source)));
        case MainType::float64:   return truncate<int32_t> (read<double> (source));
        case MainType::int32:
        case MainType::int64:
        case MainType::boolean:
        case MainType::string:    return clampToInt32 (getInt64 (source));
        case MainType::void_:
        case MainType::vector:
        case MainType::primitiveArray:
        case MainType::complexArray:
        case MainType::object:
        default:                  return 0;
    }
}

bool EndpointTypeCoercionHelperList::ScratchSpace::coerceChocValue (const value::ValueView& destination, const value::ValueView& source)
{
    auto& destinationType = destination.getType();
    auto& sourceType = source.getType();

    // When the types match, the bytes are copied unchanged, and a zero-size type copies nothing.
    if (destinationType == sourceType)
    {
        if (auto size = destinationType.getValueDataSize(); size != 0)
            std::memcpy (destination.getRawData(), source.getRawData(), size);

        return true;
    }

    // A void source cannot fill any destination of another type.
    if (sourceType.isVoid())
        return false;

    switch (destinationType.getMainType())
    {
        // A void destination has nothing to write, so it accepts any source.
        case MainType::void_:
            return true;

        case MainType::int32:
            write (destination, getInt (source));
            return true;

        // This goes through getInt, so the float 0.5 truncates to 0 and gives false, while the
        // text "2x" gives true.
        case MainType::boolean:
            // A bool is one byte in our layout, so it holds whether the integer is non-zero.
            write (destination, static_cast<uint8_t> (getInt (source) != 0 ? 1 : 0));
            return true;

        case MainType::int64:
            write (destination, getInt64 (source));
            return true;

        case MainType::float32:
            write (destination, toFloat32 (getDouble (source)));
            return true;

        case MainType::float64:
            write (destination, getDouble (source));
            return true;

        case MainType::vector:
        case MainType::primitiveArray:
        case MainType::complexArray:
        {
            // Elements are converted pairwise. Extra source elements are ignored and missing ones
            // are zeroed, so filling a vector of 4 from a source of 2 zeroes elements 2 and 3. The
            // first failing element stops the copy, leaving earlier elements written.
            if (isVectorOrArray (sourceType))
            {
                auto numDestination = destination.size();
                auto numSource = source.size();

                for (uint32_t i = 0; i < numDestination; ++i)
                {
                    auto element = destination[i];

                    if (i < numSource)
                    {
                        if (! coerceChocValue (element, source[i]))
                            return false;
                    }
                    else if (auto size = element.getType().getValueDataSize(); size != 0)
                    {
                        std::memset (element.getRawData(), 0, size);
                    }
                }

                return true;
            }

            // A scalar source can fill a one-element vector.
            if (destinationType.isVector() && destinationType.getNumElements() == 1)
                return coerceChocValue (destination[0u], source);

            return false;
        }

        case MainType::object:
        {
            if (! sourceType.isObject())
                return false;

            auto numMembers = destinationType.getNumObjectMembers();

            for (uint32_t i = 0; i < numMembers; ++i)
            {
                auto member = destination.getObjectMemberAt (i);
                // Members are matched by name, so their order does not matter. Extra source
                // members are ignored, but a destination member missing from the source fails the
                // whole copy.
                auto sourceIndex = sourceType.getObjectMemberIndex (member.name);

                if (sourceIndex < 0 || ! coerceChocValue (member.value, source.getObjectMemberAt (static_cast<uint32_t> (sourceIndex)).value))
                    return false;
            }

            return true;
        }

        // A string destination accepts only the identical type, which was handled above.
        case MainType::string:
        default:
            return false;
    }
}

//==============================================================================
EndpointTypeCoercionHelperList::CoercionResult
EndpointTypeCoercionHelperList::InputEndpoint::coerceValueToMatchingType (const value::ValueView& value) const
{
    return coerce (value, true);
}

EndpointTypeCoercionHelperList::CoercionResult
EndpointTypeCoercionHelperList::InputEndpoint::coerce (const value::ValueView& value, bool mayUseValueBytes) const
{
    if (dataTypes.empty())
        return {};

    // Values and streams only ever take their first type; events may pick among several.
    auto numTypes = endpointType == EndpointType::event ? dataTypes.size() : size_t (1);

    // An exact type match hands over the value's own bytes without copying, so the caller's value
    // must stay alive until those bytes are delivered.
    if (mayUseValueBytes)
        for (size_t i = 0; i < numTypes; ++i)
            if (value.getType() == dataTypes[i].type)
                return makeResult (value.getRawData(), dataTypes[i].dataSize, static_cast<uint32_t> (i));

    // Types are tried in order and the first successful conversion wins. Every view writes to the
    // same start of scratch, so a later attempt overwrites whatever a failed one left behind.
    for (size_t i = 0; i < numTypes; ++i)
        if (ScratchSpace::coerceChocValue (dataTypes[i].view, value))
            return makeResult (dataTypes[i].view.getRawData(), dataTypes[i].dataSize, static_cast<uint32_t> (i));

    return {};
}

//==============================================================================
std::string_view EndpointTypeCoercionHelperList::Dictionary::getStringForHandle (Handle handle) const
{
    // With no performer, every handle gives an empty text.
    if (! performer)
        return {};

    size_t length = 0;
    auto* text = performer->getStringForHandle (handle.handle, length);

    if (text == nullptr)
        return {};

    // A zero length means the text is read up to its terminating null.
    return length != 0 ? std::string_view (text, length) : std::string_view (text);
}

//==============================================================================
void EndpointTypeCoercionHelperList::initialise (const EndpointDetailsList& inputEndpoints, const EndpointDetailsList& outputEndpoints)
{
    try
    {
        createEntries (inputEndpoints, outputEndpoints);
    }
    catch (...)
    {
        // Never leave entries behind whose views have no bytes to write into.
        inputs.clear();
        inputsByHandle.clear();
        outputs.clear();
        outputsByHandle.clear();
        scratch.clear();
        throw;
    }
}

void EndpointTypeCoercionHelperList::createEntries (const EndpointDetailsList& inputEndpoints, const EndpointDetailsList& outputEndpoints)
{
    // The handle maps hold pointers into the vectors being rebuilt, so they are cleared together
    // with them.
    inputs.clear();
    inputsByHandle.clear();
    outputs.clear();
    outputsByHandle.clear();

    // The dictionary is made only once, so later rebuilds keep the same object and its performer.
    if (dictionary == nullptr)
        dictionary = std::make_unique<Dictionary>();

    size_t largestLayout = 0;

    auto makeView = [&] (const EndpointDetails& endpoint, const value::Type& type)
    {
        // Only streams get a frame count. For example, with 512 frames a float32 stream becomes an
        // array of 512 floats, which is 2,048 bytes; other endpoints keep the plain type.
        auto frames = endpoint.endpointType == EndpointType::stream ? maxFramesPerBlock : 0u;
        auto layout = getViewType (type, frames);
        checkLayoutSize (layout);
        largestLayout = std::max (largestLayout, layout.getValueDataSize());
        // Views start with no data because scratch is sized only after every layout is known, and
        // they are pointed at it afterwards.
        return value::ValueView (std::move (layout), nullptr, dictionary.get());
    };

    inputs.reserve (inputEndpoints.size());
    outputs.reserve (outputEndpoints.size());

    for (auto& endpoint : inputEndpoints)
    {
        auto& entry = inputs.emplace_back();
        entry.endpointID = endpoint.endpointID.toString();
        entry.endpointType = endpoint.endpointType;

        for (auto& type : endpoint.dataTypes)
        {
            auto view = makeView (endpoint, type);
            // frames stays 0 whenever the layout is the type itself, which includes a non-stream
            // endpoint or a frame limit below 2.
            auto frames = view.getType() == type ? 0u : maxFramesPerBlock;
            // dataSize is the size of one value of the type, not of the whole multi-frame layout,
            // and it is the size that coerce reports.
            entry.dataTypes.push_back ({ type, std::move (view), static_cast<uint32_t> (type.getValueDataSize()), frames });
        }
    }

    for (auto& endpoint : outputEndpoints)
    {
        auto& entry = outputs.emplace_back();
        entry.endpointID = endpoint.endpointID.toString();
        entry.endpointType = endpoint.endpointType;

        for (auto& type : endpoint.dataTypes)
            entry.dataTypes.push_back (makeView (endpoint, type));
    }

    // scratch is zeroed and sized to the largest layout. Every view shares its start, so a result
    // is valid only until the next coercion.
    scratch.assign (largestLayout, 0);

    // Pointers are set only after scratch stops resizing. Any later resize of scratch would leave
    // these views dangling.
    for (auto& entry : inputs)
        for (auto& space : entry.dataTypes)
            space.view.setRawData (scratch.data());

    for (auto& entry : outputs)
        for (auto& view : entry.dataTypes)
            view.setRawData (scratch.data());
}

void EndpointTypeCoercionHelperList::addMapping (std::string_view endpointID, uint32_t handle)
{
    for (auto& entry : inputs)
    {
        if (entry.endpointID == endpointID)
        {
            // Mapping the same handle again overwrites the earlier entry. The stored pointer stays
            // valid until the next initialise rebuilds the vectors.
            inputsByHandle[handle] = &entry;
            return;
        }
    }

    for (auto& entry : outputs)
    {
        if (entry.endpointID == endpointID)
        {
            outputsByHandle[handle] = &entry;
            return;
        }
    }
}

value::Type EndpointTypeCoercionHelperList::getViewType (const value::Type& type, uint32_t frames)
{
    // Zero or one frame gives the type itself, so single values and events are never wrapped in an
    // array.
    if (frames < 2)
        return type;

    return value::Type::createArray (type, frames);
}

EndpointTypeCoercionHelperList::CoercionResult
EndpointTypeCoercionHelperList::coerceValueToMatchingType (uint32_t handle, const value::ValueView& value, EndpointType type)
{
    auto found = inputsByHandle.find (handle);

    // Both the endpoint and the caller's requested kind must be event, otherwise the result is
    // empty.
    if (found == inputsByHandle.end() || found->second->endpointType != EndpointType::event || type != EndpointType::event)
        return {};

    auto& endpoint = *found->second;

    // The rebuilt object lives only for this call, so it is always copied into the scratch layout.
    if (doesObjectHaveTypeAsProperty (value))
        return endpoint.coerce (convertTypePropertyToObjectType (value), false);

    // The caller's value outlives this call, so its bytes may be passed through unchanged on an
    // exact type match.
    return endpoint.coerce (value, true);
}

//==============================================================================
bool doesObjectHaveTypeAsProperty (const value::ValueView& value)
{
    // The object must have no class name, and its "_type" member must hold a string.
    return value.isObject() && value.getObjectClassName().empty() && value["_type"].isString();
}

value::Value convertTypePropertyToObjectType (const value::ValueView& value)
{
    // For example, {_type: "Note", pitch: 60} becomes an object of class Note holding only pitch
    // 60, with the other members kept in their original order.
    value::Value result (value::Type::createObject (value["_type"].getString()));

    value.visitObjectMembers ([&] (std::string_view name, const value::ValueView& member)
    {
        if (name != "_type")
            result.addMember (name, member);
    });

    return result;
}

} // namespace vesper

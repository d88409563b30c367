#include "PluginState.h"

#include <vesper/json.h>
#include <vesper/text.h>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include <bit>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace vesper::plugin
{

namespace
{
    // The state tree is three levels deep and holds no arrays; anything far deeper is not a
    // chunk of ours, and refusing it keeps hostile data from exhausting the stack.
    constexpr int maxTreeDepth = 16;
    constexpr int maxArrayDepth = 16;

    // No node of a state has more than two properties: the root's editor size, a stored
    // value's key and value, a parameter's ID and value. A node with more is not a state, and
    // refusing it keeps a node's properties from costing more than a constant to set.
    constexpr int maxPropertiesPerNode = 2;

    // The type markers of the framework's binary variant format.
    enum VarMarker : uint8_t
    {
        intMarker       = 1,
        boolTrueMarker  = 2,
        boolFalseMarker = 3,
        doubleMarker    = 4,
        stringMarker    = 5,
        int64Marker     = 6,
        arrayMarker     = 7,
        binaryMarker    = 8,
        undefinedMarker = 9
    };

    /// The names a state uses, made once. A name read from a chunk is looked up here and never
    /// made into an identifier of its own: the framework keeps every identifier's text in a
    /// global pool for the life of the process, so a hostile chunk would fill it for good.
    struct KnownNames
    {
        const IDs ids;
        /// The type given to nodes whose type is none of the state's. They are kept, since a
        /// parameter list counts children of any type; their type is never looked at.
        const juce::Identifier otherType { "other" };
        std::vector<std::pair<std::string, const juce::Identifier*>> names;

        KnownNames()
        {
            for (auto* id : { &ids.Vesper, &ids.PARAMS, &ids.PARAM, &ids.ID, &ids.V, &ids.STATE, &ids.VALUE,
                              &ids.location, &ids.key, &ids.value, &ids.viewWidth, &ids.viewHeight })
                names.emplace_back (id->toString().toStdString(), id);
        }

        /// The state's identifier of that name, or none.
        const juce::Identifier* find (std::string_view name) const noexcept
        {
            for (auto& [text, id] : names)
                if (text == name)
                    return id;

            return nullptr;
        }

        static const KnownNames& get()
        {
            // Never destroyed: a host may restore on a thread of its own while its process's
            // exit handlers run.
            static const auto& known = *new KnownNames();
            return known;
        }
    };

    /// Reads the framework's binary value-tree format, checking every count and length
    /// against the bytes that are left; any fault makes the whole read fail. It reads what
    /// any writer of the format may write, whatever its choices: compressed integers with
    /// more bytes than they need, properties in any order, any equivalent variant. Every byte
    /// is looked at a bounded number of times, so reading takes time linear in the size.
    class StrictTreeReader
    {
    public:
        StrictTreeReader (const uint8_t* start, size_t size) : pos (start), end (start + size) {}

        bool atEnd() const noexcept    { return pos == end; }

        /// Reads one node and everything below it. The node joins its parent (when there is
        /// one) before its own properties and children are read: the framework tells every
        /// node of a subtree that is added whole about its new parent, so building from the
        /// bottom up would cost the depth of the tree for every node once more.
        bool readTree (juce::ValueTree& result, juce::ValueTree parent, int depth)
        {
            const auto& known = KnownNames::get();
            std::string_view type;

            if (depth > maxTreeDepth || ! readName (type))
                return false;

            const auto* knownType = known.find (type);
            juce::ValueTree tree { knownType != nullptr ? *knownType : known.otherType };

            if (parent.isValid())
                parent.appendChild (tree, nullptr);

            int numProperties = 0;

            // Every property takes at least three bytes: a one-character name, its NUL and a
            // variant size.
            if (! readCount (numProperties, 3) || numProperties > maxPropertiesPerNode)
                return false;

            std::string_view previousName;

            for (int i = 0; i < numProperties; ++i)
            {
                std::string_view name;
                juce::var value;

                // Two properties of one name cannot come from a written tree.
                if (! readName (name) || name == previousName || ! readVar (value, 0))
                    return false;

                // A property of another name is never read, so it is not kept.
                if (auto* id = known.find (name))
                    tree.setProperty (*id, value, nullptr);

                previousName = name;
            }

            int numChildren = 0;

            // A child takes at least four bytes: a one-character type, its NUL and two counts.
            if (! readCount (numChildren, 4))
                return false;

            for (int i = 0; i < numChildren; ++i)
            {
                juce::ValueTree child;

                if (! readTree (child, tree, depth + 1))
                    return false;
            }

            result = tree;
            return true;
        }

    private:
        const uint8_t* pos;
        const uint8_t* end;

        size_t remaining() const noexcept    { return static_cast<size_t> (end - pos); }

        /// The framework's compressed integer: a byte holding the sign (top bit) and the
        /// number of bytes that follow (up to four), then the magnitude, little-endian. Any
        /// number of bytes up to four reads, and so does a negative zero.
        bool readCompressedInt (int& result)
        {
            if (atEnd())
                return false;

            const auto sizeByte = *pos++;
            const auto numBytes = static_cast<size_t> (sizeByte & 0x7f);

            if (numBytes > 4 || numBytes > remaining())
                return false;

            uint32_t magnitude = 0;

            for (size_t i = 0; i < numBytes; ++i)
                magnitude |= static_cast<uint32_t> (pos[i]) << (8 * i);

            pos += numBytes;

            if (magnitude > static_cast<uint32_t> (INT_MAX))
                return false;

            result = (sizeByte & 0x80) != 0 ? -static_cast<int> (magnitude) : static_cast<int> (magnitude);
            return true;
        }

        /// A count of items that each take at least minBytesEach of the bytes still unread.
        bool readCount (int& result, size_t minBytesEach)
        {
            return readCompressedInt (result) && result >= 0
                    && static_cast<size_t> (result) <= remaining() / minBytesEach;
        }

        /// A type or property name: NUL-terminated UTF-8 text, not empty.
        bool readName (std::string_view& result)
        {
            auto* nul = static_cast<const uint8_t*> (std::memchr (pos, 0, remaining()));

            if (nul == nullptr || nul == pos || ! text::isValidUTF8 ({ reinterpret_cast<const char*> (pos), static_cast<size_t> (nul - pos) }))
                return false;

            result = { reinterpret_cast<const char*> (pos), static_cast<size_t> (nul - pos) };
            pos = nul + 1;
            return true;
        }

        template <typename Integer>
        Integer readLittleEndian()
        {
            std::make_unsigned_t<Integer> bits = 0;

            for (size_t i = 0; i < sizeof (Integer); ++i)
                bits |= static_cast<std::make_unsigned_t<Integer>> (pos[i]) << (8 * i);

            pos += sizeof (Integer);
            return static_cast<Integer> (bits);
        }

        bool readVar (juce::var& result, int depth)
        {
            int numBytes = 0;

            if (! readCompressedInt (numBytes) || numBytes < 0 || static_cast<size_t> (numBytes) > remaining())
                return false;

            if (numBytes == 0)
            {
                result = juce::var();
                return true;
            }

            const auto marker = *pos++;
            const auto bodySize = static_cast<size_t> (numBytes - 1);

            switch (marker)
            {
                case intMarker:
                    if (bodySize != 4) return false;
                    result = readLittleEndian<int32_t>();
                    return true;

                case int64Marker:
                    if (bodySize != 8) return false;
                    result = static_cast<juce::int64> (readLittleEndian<int64_t>());
                    return true;

                case doubleMarker:
                    if (bodySize != 8) return false;
                    result = std::bit_cast<double> (readLittleEndian<uint64_t>());
                    return true;

                case boolTrueMarker:
                case boolFalseMarker:
                    if (bodySize != 0) return false;
                    result = (marker == boolTrueMarker);
                    return true;

                case undefinedMarker:
                    if (bodySize != 0) return false;
                    result = juce::var::undefined();
                    return true;

                case stringMarker:
                {
                    // The text, which the framework ends with a NUL. Text cannot hold one, so a
                    // NUL anywhere else is damage, not something to cut the text short at.
                    std::string_view chars (reinterpret_cast<const char*> (pos), bodySize);

                    if (! chars.empty() && chars.back() == 0)
                        chars.remove_suffix (1);

                    if (chars.find ('\0') != std::string_view::npos || ! text::isValidUTF8 (chars))
                        return false;

                    result = juce::String::fromUTF8 (chars.data(), static_cast<int> (chars.size()));
                    pos += bodySize;
                    return true;
                }

                case binaryMarker:
                    result = juce::MemoryBlock (pos, bodySize);
                    pos += bodySize;
                    return true;

                case arrayMarker:
                {
                    if (depth >= maxArrayDepth)
                        return false;

                    StrictTreeReader body (pos, bodySize);
                    int numElements = 0;

                    if (! body.readCount (numElements, 1))
                        return false;

                    juce::Array<juce::var> elements;
                    elements.ensureStorageAllocated (numElements);

                    for (int i = 0; i < numElements; ++i)
                    {
                        juce::var element;

                        if (! body.readVar (element, depth + 1))
                            return false;

                        elements.add (element);
                    }

                    if (! body.atEnd())
                        return false;

                    result = elements;
                    pos += bodySize;
                    return true;
                }

                default:
                    return false;
            }
        }
    };

    /// A whole number in an int32's range, however a writer chose to store it.
    std::optional<int32_t> readWholeNumber (const juce::var& v)
    {
        double number = 0;

        if (v.isInt() || v.isInt64())
            number = static_cast<double> (static_cast<juce::int64> (v));
        else if (v.isDouble())
            number = static_cast<double> (v);
        else if (v.isString() && v.toString() == juce::String (v.toString().getLargeIntValue()))
            number = static_cast<double> (v.toString().getLargeIntValue());
        else
            return {};

        if (! (number >= std::numeric_limits<int32_t>::min() && number <= std::numeric_limits<int32_t>::max())
             || number != std::trunc (number))
            return {};

        return static_cast<int32_t> (number);
    }
}

//==============================================================================
juce::ValueTree createStateTree (const PluginState& state)
{
    const IDs ids;
    juce::ValueTree root (ids.Vesper);

    if (state.viewWidth != 0 && state.viewHeight != 0)
    {
        root.setProperty (ids.viewWidth, state.viewWidth, nullptr);
        root.setProperty (ids.viewHeight, state.viewHeight, nullptr);
    }

    if (! state.storedValues.empty())
    {
        juce::ValueTree stored (ids.STATE);

        for (auto& [key, value] : state.storedValues)
        {
            auto data = value.serialise().data;
            juce::ValueTree entry (ids.VALUE);
            entry.setProperty (ids.key, juce::String::fromUTF8 (key.data(), static_cast<int> (key.size())), nullptr);
            entry.setProperty (ids.value, juce::MemoryBlock (data.data(), data.size()), nullptr);
            stored.appendChild (entry, nullptr);
        }

        root.appendChild (stored, nullptr);
    }

    juce::ValueTree parameters (ids.PARAMS);

    for (auto& [endpointID, value] : state.parameters)
    {
        juce::ValueTree parameter (ids.PARAM);
        parameter.setProperty (ids.ID, juce::String::fromUTF8 (endpointID.data(), static_cast<int> (endpointID.size())), nullptr);
        parameter.setProperty (ids.V, value, nullptr);
        parameters.appendChild (parameter, nullptr);
    }

    root.appendChild (parameters, nullptr);
    return root;
}

juce::MemoryBlock writeStateChunk (const PluginState& state)
{
    juce::MemoryBlock chunk;
    juce::MemoryOutputStream out (chunk, false);
    createStateTree (state).writeToStream (out);
    out.flush();
    return chunk;
}

juce::ValueTree readStateTree (const void* data, size_t size)
{
    if (data == nullptr || size == 0 || size > static_cast<size_t> (INT_MAX))
        return {};

    StrictTreeReader reader (static_cast<const uint8_t*> (data), size);
    juce::ValueTree tree;

    if (! reader.readTree (tree, {}, 0) || ! reader.atEnd())
        return {};

    return tree;
}

value::Value convertVarToValue (const juce::var& v)
{
    if (v.isVoid() || v.isUndefined())
        return {};

    if (v.isString())
        return value::Value (v.toString().toStdString());

    if (v.isBool())
        return value::Value (static_cast<bool> (v));

    if (v.isInt() || v.isInt64())
        return value::Value (static_cast<int64_t> (static_cast<juce::int64> (v)));

    if (v.isDouble())
        return value::Value (static_cast<double> (v));

    if (auto* elements = v.getArray())
    {
        auto result = value::createEmptyArray();

        for (auto& element : *elements)
            result.addArrayElement (convertVarToValue (element));

        return result;
    }

    if (v.isObject())
        return json::parse (juce::JSON::toString (v, true).toStdString());

    if (auto* block = v.getBinaryData())
        return value::Value::deserialise (block->getData(), block->getSize());

    return {};
}

std::optional<RestoredState> readRestoredState (const juce::ValueTree& tree)
{
    const IDs ids;

    if (! tree.isValid() || ! tree.hasType (ids.Vesper))
        return {};

    RestoredState restored;

    restored.viewWidth = readWholeNumber (tree.getProperty (ids.viewWidth));
    restored.viewHeight = readWholeNumber (tree.getProperty (ids.viewHeight));

    for (const auto& entry : tree.getChildWithName (ids.STATE))
    {
        if (! entry.hasType (ids.VALUE))
            continue;

        const auto& key = entry.getProperty (ids.key);
        const auto& value = entry.getProperty (ids.value);

        if (! key.isString() || key.toString().isEmpty() || value.isVoid())
            continue;

        // One stored value that cannot be read drops the whole restore: applying the rest
        // would leave the instance half in the old state and half in the new one.
        try
        {
            restored.storedValues.push_back ({ key.toString().toStdString(), convertVarToValue (value) });
        }
        catch (const std::exception&)
        {
            return {};
        }
    }

    for (const auto& parameter : tree.getChildWithName (ids.PARAMS))
    {
        // Only a text names an endpoint: the framework's text form of some numbers (a NaN among
        // them) is itself undefined behaviour, so a number in its place is skipped unread.
        const auto& idProperty = parameter.getProperty (ids.ID);

        if (! idProperty.isString() || ! parameter.hasProperty (ids.V))
            continue;

        const auto endpointID = idProperty.toString();

        if (endpointID.isEmpty())
            continue;

        // A value that is not a finite number of a float's range would reach the audio as an
        // infinity or NaN; the parameter keeps its initial value instead.
        const auto value = static_cast<double> (parameter.getProperty (ids.V));

        if (std::isfinite (value) && std::abs (value) <= static_cast<double> (std::numeric_limits<float>::max()))
            restored.parameterValues[endpointID.toStdString()] = static_cast<float> (value);
    }

    return restored;
}

//==============================================================================
bool RepeatedStateFilter::shouldTakeOver (const void* data, size_t size)
{
    const auto hash = hashChunk (data, size);
    const auto changesNow = changes.load (std::memory_order_acquire);
    const std::lock_guard<std::mutex> guard (lock);

    if (hasLastChunk && hash == lastHash && changesNow == changesAtLastChunk)
        return false;

    hasLastChunk = true;
    lastHash = hash;
    changesAtLastChunk = changesNow;
    return true;
}

void RepeatedStateFilter::noteChange() noexcept
{
    changes.fetch_add (1, std::memory_order_acq_rel);
}

uint64_t RepeatedStateFilter::hashChunk (const void* data, size_t size) noexcept
{
    if (data == nullptr)
        size = 0;

    return XXH64 (data, size, 1);
}

} // namespace vesper::plugin

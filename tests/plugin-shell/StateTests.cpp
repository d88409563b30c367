// The state chunk: what it holds, how it reads back, and what a restore refuses.

#include "plugin/PluginState.h"

#include <vesper/json.h>

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <optional>
#include <limits>
#include <random>

using vesper::plugin::IDs;
using vesper::plugin::PluginState;
using vesper::plugin::RepeatedStateFilter;
namespace value = vesper::value;

namespace
{
    // Writes a tree in the framework's own binary value-tree format, so a test can compare a
    // writer's bytes with the framework's.
    juce::MemoryBlock toBytes (const juce::ValueTree& tree)
    {
        juce::MemoryBlock bytes;
        juce::MemoryOutputStream out (bytes, false);
        tree.writeToStream (out);
        // Flushing trims the block to the bytes actually written before it is copied out. Without
        // it, the block could keep the extra capacity the stream grew it by.
        out.flush();
        return bytes;
    }

    // The value library's serialised form, copied into a MemoryBlock. A stored value takes this
    // form as the binary "value" property of its VALUE node.
    juce::MemoryBlock serialised (const value::ValueView& v)
    {
        auto data = v.serialise().data;
        return { data.data(), data.size() };
    }

    /// A state like the one the plug-in saves: stored values of several kinds, one with a key
    /// beyond ASCII, and the six parameters.
    PluginState makeTypicalState()
    {
        // The three stored values cover a text, a double under a key beyond ASCII, and an object
        // holding an empty array.
        PluginState state;
        auto object = value::createObject ("", "scale", 1.5, "names", value::createEmptyArray());
        state.storedValues.push_back ({ "uiScale", value::Value ("150") });
        state.storedValues.push_back ({ "Grüße → ключ", value::Value (1.5) });
        state.storedValues.push_back ({ "panel", object });

        // The parameters go in a fixed order, and the layout test expects the PARAM children in
        // the same order.
        for (auto [id, v] : std::initializer_list<std::pair<const char*, double>> { { "program", 42.0 }, { "mix", 0.25 }, { "inputLevel", 1.0 },
                                                                               { "outputLevel", 0.5 }, { "bypass", 0.0 }, { "vintageMode", 1.0 } })
            state.parameters.push_back ({ id, v });

        return state;
    }

    /// Writes a tree in the framework's binary value-tree format, making the choices that
    /// another writer of the format could make differently, so that a test can show that the
    /// reader takes them all.
    struct ChunkWriter
    {
        int intBytes = 0;                   // bytes after a compressed integer's size byte: 0 as few as it needs, else 1..4
        bool signedZeros = false;           // a zero written with its sign bit set
        bool reverseProperties = false;     // each node's properties last to first
        bool textsWithoutNul = false;       // text variants without the closing NUL
        std::function<juce::var (const juce::String& property, const juce::var&)> retype;   // another variant for a property's value

        // The raw chunk. Some tests append to it directly to produce layouts that the writer's
        // methods cannot.
        std::string bytes;

        /// The bytes written so far.
        juce::MemoryBlock chunk() const      { return { bytes.data(), bytes.size() }; }

        // The cast to char keeps only the low eight bits of b.
        void byte (int b)
        {
            bytes += static_cast<char> (b);
        }

        // A size byte gives how many magnitude bytes follow, with 0x80 set for a negative value;
        // the magnitude then follows, low byte first. For example, 300 gives 02 2C 01, -1 gives 81
        // 01, and 0 gives only 00 (80 with signedZeros). With intBytes = 4, 300 gives 04 2C 01 00
        // 00.
        void compressedInt (int n)
        {
            // The negation is done in int64_t so that the most negative int, whose magnitude is
            // 2^31, fits in the uint32_t without overflowing an int.
            auto magnitude = n < 0 ? static_cast<uint32_t> (-static_cast<int64_t> (n)) : static_cast<uint32_t> (n);
            auto numBytes = intBytes;

            // With the minimal length, zero needs no magnitude bytes and is written as the size
            // byte alone.
            if (numBytes == 0)
                for (auto m = magnitude; m != 0; m >>= 8)
                    ++numBytes;

            byte (numBytes | (n < 0 || (n == 0 && signedZeros) ? 0x80 : 0));

            for (int i = 0; i < numBytes; ++i)
                byte (static_cast<int> ((magnitude >> (8 * i)) & 0xff));
        }

        // Node types and property names always end with a NUL. textsWithoutNul changes only text
        // variants written by var.
        void text (const juce::String& t)
        {
            bytes.append (t.toRawUTF8(), t.getNumBytesAsUTF8());
            byte (0);
        }

        // Only sizeof (v) bytes are written, so an int32_t of -1 gives ff ff ff ff even though the
        // widened value has its upper bits set.
        template <typename Integer>
        void littleEndian (Integer v)
        {
            for (size_t i = 0; i < sizeof (v); ++i)
                byte (static_cast<int> ((static_cast<uint64_t> (v) >> (8 * i)) & 0xff));
        }

        // Each variant is a compressed size, which counts the marker byte plus the payload, then
        // the marker, then the payload. A void variant is a size of zero with no marker. A bool's
        // size of 1 is its marker alone (2 true, 3 false). An int is 5: marker 1 and four bytes.
        // An int64 or double is 9: marker 6 or 4 and eight bytes.
        void var (const juce::var& v)
        {
            if (v.isVoid())                  { compressedInt (0); }
            else if (v.isBool())             { compressedInt (1); byte (static_cast<bool> (v) ? 2 : 3); }
            else if (v.isInt())              { compressedInt (5); byte (1); littleEndian (static_cast<int32_t> (static_cast<int> (v))); }
            else if (v.isInt64())            { compressedInt (9); byte (6); littleEndian (static_cast<int64_t> (static_cast<juce::int64> (v))); }
            else if (v.isDouble())           { compressedInt (9); byte (4); littleEndian (std::bit_cast<uint64_t> (static_cast<double> (v))); }
            else if (auto* block = v.getBinaryData())
            {
                // The +1 counts the marker byte, which the size includes along with the binary
                // data.
                compressedInt (static_cast<int> (block->getSize()) + 1);
                byte (8);
                bytes.append (static_cast<const char*> (block->getData()), block->getSize());
            }
            else if (auto* elements = v.getArray())
            {
                // The body is written by a copy of this writer, so the elements follow the same
                // choices. Writing it first gives its length for the size prefix. The copy's bytes
                // are cleared because it started with everything written so far.
                ChunkWriter body (*this);
                body.bytes.clear();
                body.compressedInt (elements->size());

                for (auto& element : *elements)
                    body.var (element);

                compressedInt (static_cast<int> (body.bytes.size()) + 1);
                byte (7);
                bytes += body.bytes;
            }
            else
            {
                // Strings, and any variant kind not matched above, are written as text through
                // toString, with marker 5.
                auto t = v.toString();
                // With textsWithoutNul the payload leaves out the NUL. compressedInt then adds one
                // more byte for the marker.
                auto size = static_cast<int> (t.getNumBytesAsUTF8()) + (textsWithoutNul ? 0 : 1);
                compressedInt (size + 1);
                byte (5);
                bytes.append (t.toRawUTF8(), t.getNumBytesAsUTF8());

                if (! textsWithoutNul)
                    byte (0);
            }
        }

        // A node is its type text, its property count, name and value pairs, its child count, and
        // then each child depth-first. reverseProperties changes only which property comes first.
        // retype sees each name with its value before it is written.
        void tree (const juce::ValueTree& t)
        {
            text (t.getType().toString());
            compressedInt (t.getNumProperties());

            for (int i = 0; i < t.getNumProperties(); ++i)
            {
                auto name = t.getPropertyName (reverseProperties ? t.getNumProperties() - 1 - i : i);
                text (name.toString());
                var (retype ? retype (name.toString(), t[name]) : t[name]);
            }

            compressedInt (t.getNumChildren());

            for (const auto& child : t)
                tree (child);
        }
    };

    /// Compares what two chunks ask to restore.
    void expectSameRestore (const vesper::plugin::RestoredState& expected, const vesper::plugin::RestoredState& actual, const std::string& description)
    {
        EXPECT_EQ (actual.parameterValues, expected.parameterValues) << description;
        EXPECT_EQ (actual.viewWidth, expected.viewWidth) << description;
        EXPECT_EQ (actual.viewHeight, expected.viewHeight) << description;
        ASSERT_EQ (actual.storedValues.size(), expected.storedValues.size()) << description;

        for (size_t i = 0; i < expected.storedValues.size(); ++i)
        {
            EXPECT_EQ (actual.storedValues[i].key, expected.storedValues[i].key) << description;
            EXPECT_TRUE (actual.storedValues[i].value == expected.storedValues[i].value)
                << description << ": " << expected.storedValues[i].key << " came back as " << vesper::json::toString (actual.storedValues[i].value);
        }
    }

    // Both reading steps in one call. A chunk that fails to parse gives an invalid tree, and
    // readRestoredState refuses such a tree.
    std::optional<vesper::plugin::RestoredState> restore (const juce::MemoryBlock& chunk)
    {
        return vesper::plugin::readRestoredState (vesper::plugin::readStateTree (chunk.getData(), chunk.getSize()));
    }

    // Only the first 48 bytes are shown in hex, which keeps failure messages short for large
    // chunks.
    std::string describe (const juce::MemoryBlock& bytes)
    {
        return std::to_string (bytes.getSize()) + " bytes: " + juce::String::toHexString (bytes.getData(), static_cast<int> (std::min<size_t> (bytes.getSize(), 48))).toStdString();
    }
}

// The layout is a "Vesper" root with a STATE child first and a PARAMS child second. STATE holds
// one VALUE per stored value: the key as text and the value as its serialised binary. PARAMS holds
// one PARAM per parameter: ID text and V double.
TEST (PluginState, WritesRootThenStoredValuesThenParameters)
{
    const IDs ids;
    auto state = makeTypicalState();
    auto tree = vesper::plugin::createStateTree (state);

    ASSERT_TRUE (tree.hasType (ids.Vesper));
    // makeTypicalState sets no editor size, so neither size property is written.
    EXPECT_FALSE (tree.hasProperty (ids.viewWidth));
    EXPECT_FALSE (tree.hasProperty (ids.viewHeight));
    ASSERT_EQ (tree.getNumChildren(), 2);

    auto stored = tree.getChild (0);
    ASSERT_TRUE (stored.hasType (ids.STATE));
    ASSERT_EQ (stored.getNumChildren(), 3);

    for (int i = 0; i < 3; ++i)
    {
        auto entry = stored.getChild (i);
        auto& expected = state.storedValues[static_cast<size_t> (i)];
        EXPECT_TRUE (entry.hasType (ids.VALUE));
        EXPECT_TRUE (entry[ids.key].isString());
        EXPECT_EQ (entry[ids.key].toString().toStdString(), expected.key);
        ASSERT_TRUE (entry[ids.value].isBinaryData()) << expected.key;
        // MemoryBlock equality compares the bytes, so this checks that the stored form is exactly
        // the value library's serialisation.
        EXPECT_EQ (*entry[ids.value].getBinaryData(), serialised (expected.value)) << expected.key;
    }

    auto parameters = tree.getChild (1);
    ASSERT_TRUE (parameters.hasType (ids.PARAMS));
    ASSERT_EQ (parameters.getNumChildren(), 6);

    for (int i = 0; i < 6; ++i)
    {
        auto parameter = parameters.getChild (i);
        auto& expected = state.parameters[static_cast<size_t> (i)];
        EXPECT_TRUE (parameter.hasType (ids.PARAM));
        EXPECT_EQ (parameter[ids.ID].toString().toStdString(), expected.endpointID);
        EXPECT_TRUE (parameter[ids.V].isDouble()) << expected.endpointID;
        // Exact equality holds because each value is written as the same double it was given.
        EXPECT_EQ (static_cast<double> (parameter[ids.V]), expected.value) << expected.endpointID;
    }
}

TEST (PluginState, WritesTheEditorSizeOnlyWhenBothAreSet)
{
    const IDs ids;

    struct SizeCase { int32_t width, height; bool written; };
    // Only a width and a height that are both nonzero are written; one zero drops both.
    const SizeCase cases[] = { { 0, 0, false }, { 956, 0, false }, { 0, 161, false }, { 956, 161, true } };

    for (auto& c : cases)
    {
        PluginState state;
        state.viewWidth = c.width;
        state.viewHeight = c.height;
        auto tree = vesper::plugin::createStateTree (state);

        EXPECT_EQ (tree.hasProperty (ids.viewWidth), c.written) << c.width << " x " << c.height;
        EXPECT_EQ (tree.hasProperty (ids.viewHeight), c.written) << c.width << " x " << c.height;

        // No stored values: no "STATE" child, but "PARAMS" is always there.
        ASSERT_EQ (tree.getNumChildren(), 1);
        EXPECT_TRUE (tree.getChild (0).hasType (ids.PARAMS));

        // The round trip through a real chunk checks that the reader agrees: no size is restored
        // unless both were written.
        auto chunk = vesper::plugin::writeStateChunk (state);
        auto restored = vesper::plugin::readRestoredState (vesper::plugin::readStateTree (chunk.getData(), chunk.getSize()));
        ASSERT_TRUE (restored.has_value());
        EXPECT_EQ (restored->viewWidth.has_value(), c.written);

        if (c.written)
        {
            EXPECT_EQ (*restored->viewWidth, c.width);
            EXPECT_EQ (*restored->viewHeight, c.height);
        }
    }
}

TEST (PluginState, ASavedChunkRestoresEverything)
{
    auto state = makeTypicalState();
    state.viewWidth = 1200;
    state.viewHeight = 200;
    auto chunk = vesper::plugin::writeStateChunk (state);

    auto tree = vesper::plugin::readStateTree (chunk.getData(), chunk.getSize());
    ASSERT_TRUE (tree.isValid()) << describe (chunk);
    // Writing the parsed tree again with the framework's writer gives back the same bytes. So
    // writeStateChunk produces the framework's own encoding, with nothing before or after the
    // tree.
    EXPECT_EQ (toBytes (tree), chunk);

    auto restored = vesper::plugin::readRestoredState (tree);
    ASSERT_TRUE (restored.has_value());

    ASSERT_EQ (restored->storedValues.size(), state.storedValues.size());

    for (size_t i = 0; i < state.storedValues.size(); ++i)
    {
        EXPECT_EQ (restored->storedValues[i].key, state.storedValues[i].key);
        EXPECT_TRUE (restored->storedValues[i].value == state.storedValues[i].value)
            << state.storedValues[i].key << ": saved " << vesper::json::toString (state.storedValues[i].value)
            << ", restored " << vesper::json::toString (restored->storedValues[i].value);
    }

    ASSERT_EQ (restored->parameterValues.size(), state.parameters.size());

    // The restored values are floats keyed by ID, so each saved double is narrowed before
    // comparing.
    for (auto& [id, v] : state.parameters)
        EXPECT_EQ (restored->parameterValues[id], static_cast<float> (v)) << id;

    EXPECT_EQ (restored->viewWidth, 1200);
    EXPECT_EQ (restored->viewHeight, 200);
}

TEST (PluginState, TakesWhatATreeAsksForAndSkipsWhatItCannotUse)
{
    const IDs ids;

    // A void id leaves out the ID property, a nullopt v leaves out V, and type lets a child be
    // something other than PARAM.
    auto param = [&] (juce::ValueTree parent, const juce::var& id, std::optional<juce::var> v, const char* type = "PARAM")
    {
        juce::ValueTree child { juce::Identifier (type) };

        if (! id.isVoid())
            child.setProperty (ids.ID, id, nullptr);

        if (v.has_value())
            child.setProperty (ids.V, *v, nullptr);

        parent.appendChild (child, nullptr);
    };

    // Like param, but the key and value are always set; type lets an entry be something other than
    // VALUE.
    auto stored = [&] (juce::ValueTree parent, const juce::var& key, const juce::var& v, const char* type = "VALUE")
    {
        juce::ValueTree child { juce::Identifier (type) };
        child.setProperty (ids.key, key, nullptr);
        child.setProperty (ids.value, v, nullptr);
        parent.appendChild (child, nullptr);
    };

    struct TreeCase
    {
        const char* description;
        std::function<void (juce::ValueTree&)> build;
        // The parameters and stored values the restore must give. An empty map or list means the
        // tree asks for none.
        std::map<std::string, float> parameters;
        std::vector<std::pair<std::string, value::Value>> storedValues;
    };

    // 1e300 is finite as a double but becomes infinity as a float. The non-finite case expects it
    // skipped along with NaN and infinity.
    const double nan = std::numeric_limits<double>::quiet_NaN(), infinity = std::numeric_limits<double>::infinity();

    const TreeCase cases[] =
    {
        { "a parameter value",
          [&] (auto& t) { juce::ValueTree p (ids.PARAMS); param (p, "mix", 0.25); t.appendChild (p, nullptr); },
          { { "mix", 0.25f } }, {} },
        { "only the first PARAMS counts",
          [&] (auto& t) { juce::ValueTree a (ids.PARAMS), b (ids.PARAMS); param (a, "mix", 0.25); param (b, "mix", 0.75); param (b, "program", 3.0);
                          // The second PARAMS would overwrite mix and add program. The expected
                          // result has neither, so it is not read at all.
                          t.appendChild (a, nullptr); t.appendChild (b, nullptr); },
          { { "mix", 0.25f } }, {} },
        { "a text value reads as its number",
          [&] (auto& t) { juce::ValueTree p (ids.PARAMS); param (p, "mix", "0.5"); t.appendChild (p, nullptr); },
          { { "mix", 0.5f } }, {} },
        { "children of any type count; without V or with an empty ID they do not",
          [&] (auto& t) { juce::ValueTree p (ids.PARAMS); param (p, "program", 12, "OTHER"); param (p, "mix", {}); param (p, "", 0.5);
                          // The OTHER child still counts. Passing {} gives an empty optional, so
                          // "mix" has no V. The empty text and the void ID drop the last two.
                          param (p, juce::var(), 0.5); t.appendChild (p, nullptr); },
          { { "program", 12.0f } }, {} },
        { "an ID that is not a text is skipped, a NaN or a number past an int's range among them",
          [&] (auto& t) { juce::ValueTree p (ids.PARAMS); param (p, nan, 0.5); param (p, 1e300, 0.5); param (p, 3, 0.5);
                          // The NaN, 1e300 and 3 IDs are numbers, not text, so only "mix"
                          // survives.
                          param (p, "mix", 0.5); t.appendChild (p, nullptr); },
          { { "mix", 0.5f } }, {} },
        { "a later child with the same ID wins",
          [&] (auto& t) { juce::ValueTree p (ids.PARAMS); param (p, "mix", 0.1); param (p, "mix", 0.9); t.appendChild (p, nullptr); },
          { { "mix", 0.9f } }, {} },
        { "values that are not finite numbers are skipped",
          [&] (auto& t) { juce::ValueTree p (ids.PARAMS); param (p, "mix", nan); param (p, "inputLevel", infinity); param (p, "outputLevel", 1e300);
                          param (p, "bypass", 1.0); t.appendChild (p, nullptr); },
          { { "bypass", 1.0f } }, {} },
        { "stored values of every kind",
          [&] (auto& t) { juce::ValueTree s (ids.STATE); stored (s, "number", serialised (value::Value (1.5))); stored (s, "text", "abc");
                          // The binary entry is deserialised into its value. The plain text, bool
                          // and int are converted directly, and the int comes back as an int64_t.
                          stored (s, "flag", true); stored (s, "count", 7); t.appendChild (s, nullptr); },
          {}, { { "number", value::Value (1.5) }, { "text", value::Value ("abc") }, { "flag", value::Value (true) },
                { "count", value::Value (static_cast<int64_t> (7)) } } },
        { "stored values without a text key, with an empty key or a void value, or of another type are skipped",
          [&] (auto& t) { juce::ValueTree s (ids.STATE); stored (s, 5, "five"); stored (s, "", "empty"); stored (s, "void", juce::var());
                          // In order, these are dropped for a number key, an empty key, a void
                          // value, and an OTHER child type; only "kept" remains.
                          stored (s, "other", "x", "OTHER"); stored (s, "kept", "yes"); t.appendChild (s, nullptr); },
          {}, { { "kept", value::Value ("yes") } } },
        { "only the first STATE counts",
          [&] (auto& t) { juce::ValueTree a (ids.STATE), b (ids.STATE); stored (a, "first", 1); stored (b, "second", 2);
                          // "first" comes back as an int64_t, because plain ints widen on
                          // conversion.
                          t.appendChild (a, nullptr); t.appendChild (b, nullptr); },
          {}, { { "first", value::Value (static_cast<int64_t> (1)) } } },
    };

    for (auto& c : cases)
    {
        // Each tree is written with the framework's writer and read back through readStateTree, so
        // every case also passes through the parser.
        juce::ValueTree tree (ids.Vesper);
        c.build (tree);
        auto bytes = toBytes (tree);

        auto restored = vesper::plugin::readRestoredState (vesper::plugin::readStateTree (bytes.getData(), bytes.getSize()));
        ASSERT_TRUE (restored.has_value()) << c.description;
        EXPECT_EQ (restored->parameterValues, c.parameters) << c.description;
        ASSERT_EQ (restored->storedValues.size(), c.storedValues.size()) << c.description;

        for (size_t i = 0; i < c.storedValues.size(); ++i)
        {
            EXPECT_EQ (restored->storedValues[i].key, c.storedValues[i].first) << c.description;
            EXPECT_TRUE (restored->storedValues[i].value == c.storedValues[i].second)
                << c.description << ": " << c.storedValues[i].first << " came back as " << vesper::json::toString (restored->storedValues[i].value);
        }
    }
}

TEST (PluginState, RefusesARestoreThatCannotBeTakenWhole)
{
    const IDs ids;

    // The tree holds a readable stored value and a readable parameter beside the bad entry. A
    // refusal therefore means the whole restore is dropped, not just the bad entry.
    auto withStoredValue = [&] (const juce::var& v)
    {
        juce::ValueTree tree (ids.Vesper), stored (ids.STATE), good (ids.VALUE), bad (ids.VALUE), params (ids.PARAMS), mix (ids.PARAM);
        good.setProperty (ids.key, "good", nullptr);
        good.setProperty (ids.value, serialised (value::Value (2.0)), nullptr);
        bad.setProperty (ids.key, "bad", nullptr);
        bad.setProperty (ids.value, v, nullptr);
        stored.appendChild (good, nullptr);
        stored.appendChild (bad, nullptr);
        mix.setProperty (ids.ID, "mix", nullptr);
        mix.setProperty (ids.V, 0.5, nullptr);
        params.appendChild (mix, nullptr);
        tree.appendChild (stored, nullptr);
        tree.appendChild (params, nullptr);
        return tree;
    };

    // Three bytes are cut from the end of a serialised text, so the value library cannot finish
    // reading it.
    auto truncatedValue = serialised (value::Value ("a text long enough to cut"));
    truncatedValue.setSize (truncatedValue.getSize() - 3);
    const uint8_t garbage[] = { 0xee, 0x01, 0x02, 0x03 };

    struct RefusedCase { const char* description; juce::ValueTree tree; };

    const RefusedCase cases[] =
    {
        { "no tree at all", juce::ValueTree() },
        { "a root of another type", [&] { juce::ValueTree other ("Other");
                                          other.appendChild (juce::ValueTree (ids.PARAMS), nullptr);
                                          return other; }() },
        { "a stored value cut short", withStoredValue (truncatedValue) },
        { "a stored value that is no serialised value", withStoredValue (juce::MemoryBlock (garbage, sizeof (garbage))) },
        { "an empty stored value", withStoredValue (juce::MemoryBlock()) },
    };

    // The tree with a readable stored value is taken, so each refusal is the bad entry's doing.
    ASSERT_TRUE (vesper::plugin::readRestoredState (withStoredValue (serialised (value::Value (3)))).has_value());

    // The first two cases are refused for their root: an invalid tree, or a root not of the
    // "Vesper" type even though it holds a PARAMS child.
    for (auto& c : cases)
        EXPECT_FALSE (vesper::plugin::readRestoredState (c.tree).has_value()) << c.description;
}

TEST (PluginState, AChunkCutShortOrWithBytesAfterItReadsAsNoTree)
{
    auto chunk = vesper::plugin::writeStateChunk (makeTypicalState());
    ASSERT_TRUE (vesper::plugin::readStateTree (chunk.getData(), chunk.getSize()).isValid());

    // Every proper prefix is refused, the empty one included, so a chunk cut at any byte never
    // reads as a partial tree.
    for (size_t length = 0; length < chunk.getSize(); ++length)
        EXPECT_FALSE (vesper::plugin::readStateTree (chunk.getData(), length).isValid()) << "cut to " << length << " of " << chunk.getSize() << " bytes";

    // A single trailing byte of any value is refused, so the tree must end exactly at the end of
    // the chunk.
    for (uint8_t extra : { 0, 1, 0xff })
    {
        auto longer = chunk;
        longer.append (&extra, 1);
        EXPECT_FALSE (vesper::plugin::readStateTree (longer.getData(), longer.getSize()).isValid()) << "one extra byte " << int (extra);
    }

    // A null pointer with a nonzero size reads as no tree.
    EXPECT_FALSE (vesper::plugin::readStateTree (nullptr, 100).isValid());
}

TEST (PluginState, RandomOrDamagedChunksNeverCrashAndAreTakenOnlyWhenWellFormed)
{
    // Whatever is accepted must be a tree that writes and reads back as the same bytes (the
    // framework's own comparison finds no NaN or infinity equal to itself), and reading what
    // it asks for must not throw.
    auto check = [] (const juce::MemoryBlock& bytes, const std::string& description)
    {
        auto tree = vesper::plugin::readStateTree (bytes.getData(), bytes.getSize());

        if (tree.isValid())
        {
            auto rewritten = toBytes (tree);
            // The rewritten bytes must read and write back unchanged, which shows that what was
            // accepted is a well-formed tree.
            EXPECT_EQ (toBytes (vesper::plugin::readStateTree (rewritten.getData(), rewritten.getSize())), rewritten)
                << description << ": " << describe (bytes);
            // readRestoredState may still refuse an accepted tree, but it must do so without
            // throwing.
            EXPECT_NO_THROW (vesper::plugin::readRestoredState (tree)) << description;
        }
    };

    // The fixed seed makes the same 3000 chunks every run, so a failure can be repeated.
    std::mt19937 random (12);

    for (int i = 0; i < 3000; ++i)
    {
        // Lengths run from 0 to 600 bytes, so empty and one-byte chunks are among them.
        juce::MemoryBlock bytes (std::uniform_int_distribution<size_t> (0, 600) (random));

        for (size_t b = 0; b < bytes.getSize(); ++b)
            bytes[b] = static_cast<char> (random());

        check (bytes, "random chunk " + std::to_string (i));
    }

    auto chunk = vesper::plugin::writeStateChunk (makeTypicalState());

    // Each byte of a valid chunk is damaged four ways: its lowest bit, one bit of its high half,
    // its top bit, and all eight bits.
    for (size_t position = 0; position < chunk.getSize(); ++position)
    {
        for (uint8_t flip : { 0x01, 0x10, 0x80, 0xff })
        {
            auto damaged = chunk;
            damaged[position] = static_cast<char> (static_cast<uint8_t> (damaged[position]) ^ flip);
            check (damaged, "byte " + std::to_string (position) + " xor " + std::to_string (flip));
        }
    }
}

TEST (PluginState, HostileChunksAreRefusedWithoutExhaustingMemoryOrStack)
{
    // Builds a block from byte values given as ints. Each value is cast to char, so 0xff gives a
    // byte of 255.
    auto bytes = [] (std::initializer_list<int> list)
    {
        juce::MemoryBlock block;

        for (auto b : list)
        {
            auto c = static_cast<char> (b);
            block.append (&c, 1);
        }

        return block;
    };

    // A million nested children, each "X", no properties, one child.
    std::string nesting;
    // One million nodes at five bytes each.
    nesting.reserve (5000000);

    // Each node is the type "X" with its NUL, a zero property count, and a one-byte count of one
    // child. The innermost node declares a child that never follows.
    for (int i = 0; i < 1000000; ++i)
        nesting.append ("X\0\0\1\1", 5);

    juce::MemoryBlock deep (nesting.data(), nesting.size());

    struct HostileCase { const char* description; juce::MemoryBlock chunk; };

    // Counts and sizes here use the compressedInt form: 4 followed by ff ff ff 7f is 0x7fffffff,
    // the largest int, and 0x81 01 is -1. The reader must refuse each case rather than reserve
    // what it declares.
    const HostileCase cases[] =
    {
        { "a million nested children", deep },
        { "two billion children declared", bytes ({ 'V', 0, 0, 4, 0xff, 0xff, 0xff, 0x7f }) },
        { "two billion properties declared", bytes ({ 'V', 0, 4, 0xff, 0xff, 0xff, 0x7f, 0 }) },
        { "a binary property of two gigabytes", bytes ({ 'V', 0, 1, 1, 'k', 0, 4, 0xff, 0xff, 0xff, 0x7f, 8, 0 }) },
        { "a negative count", bytes ({ 'V', 0, 0x81, 1, 0 }) },
        { "an empty type", bytes ({ 0, 0, 0 }) },
        { "an unknown variant marker", bytes ({ 'V', 0, 1, 1, 'k', 0, 1, 1, 42, 0 }) },
        { "an array nested deeper than any state", [] { juce::var nested;
                                                        // Forty levels of arrays, each holding the previous
                                                        // one.
                                                        for (int i = 0; i < 40; ++i) nested = juce::Array<juce::var> { nested };
                                                        juce::ValueTree tree ("V");
                                                        tree.setProperty ("k", nested, nullptr);
                                                        return toBytes (tree); }() },
        { "text that is not UTF-8", bytes ({ 'V', 0, 1, 1, 'k', 0, 1, 4, 5, 0xc3, 0x28, 0, 0 }) },
    };

    for (auto& c : cases)
        EXPECT_FALSE (vesper::plugin::readStateTree (c.chunk.getData(), c.chunk.getSize()).isValid()) << c.description;
}

TEST (PluginState, EveryEncodingOfASavedStateReadsTheSame)
{
    // The same state written with each choice that a writer of the format may make: a reader
    // that took only the framework's own choices would lose every project saved otherwise.
    auto state = makeTypicalState();
    // An editor size is set so the view properties are written, and the retype lambdas have them
    // to change.
    state.viewWidth = 1434;
    state.viewHeight = 242;
    auto tree = vesper::plugin::createStateTree (state);

    // The plug-in's own writer gives the restore that every other encoding is compared against.
    auto canonical = restore (vesper::plugin::writeStateChunk (state));
    ASSERT_TRUE (canonical.has_value());

    // Whole parameter values are written as ints: 42.0 becomes int 42, while 0.25 stays a double.
    auto asWholeNumber = [] (const juce::String& property, const juce::var& v) -> juce::var
    {
        if (property == "V" && static_cast<double> (v) == std::trunc (static_cast<double> (v)))
            return static_cast<int> (static_cast<double> (v));

        return v;
    };

    // Parameter values and view sizes are written as text, for example 0.25 as "0.25". The reader
    // has to parse them back into numbers.
    auto asText = [] (const juce::String& property, const juce::var& v) -> juce::var
    {
        return property == "V" || property == "viewWidth" || property == "viewHeight" ? juce::var (v.toString()) : v;
    };

    // Whole parameter values become int64. The width becomes an int64 and the height a double, so
    // both size properties are read from kinds other than int.
    auto asInt64AndDouble = [] (const juce::String& property, const juce::var& v) -> juce::var
    {
        if (property == "V" && static_cast<double> (v) == std::trunc (static_cast<double> (v)))
            return static_cast<juce::int64> (static_cast<double> (v));

        if (property == "viewWidth")   return static_cast<juce::int64> (static_cast<int> (v));
        if (property == "viewHeight")  return static_cast<double> (static_cast<int> (v));
        return v;
    };

    // Nodes and properties that a state does not use, beside the ones it does.
    auto withStrangers = tree.createCopy();
    juce::ValueTree notes ("NOTES");
    notes.setProperty ("text", "written by another tool", nullptr);
    // The restore must still give mix 0.25, so a PARAM with its ID and V is ignored when it sits
    // outside PARAMS.
    notes.appendChild (juce::ValueTree ("PARAM").setProperty ("ID", "mix", nullptr).setProperty ("V", 0.9, nullptr), nullptr);
    withStrangers.appendChild (notes, nullptr);
    withStrangers.getChildWithName ("PARAMS").setProperty ("comment", 7, nullptr);
    // The LEGACY child has a key but no value and is not a VALUE, so it adds no stored value.
    withStrangers.getChildWithName ("STATE").appendChild (juce::ValueTree ("LEGACY").setProperty ("key", "old", nullptr), nullptr);

    struct EncodingCase { const char* description; std::function<void (ChunkWriter&)> choose; juce::ValueTree tree; };

    const EncodingCase cases[] =
    {
        { "as the framework writes it",           [] (ChunkWriter&) {},                              tree },
        { "every integer in four bytes",          [] (ChunkWriter& w) { w.intBytes = 4; },           tree },
        { "every integer in three bytes",         [] (ChunkWriter& w) { w.intBytes = 3; },           tree },
        { "zeros with their sign bit set",        [] (ChunkWriter& w) { w.signedZeros = true; },     tree },
        { "properties last to first",             [] (ChunkWriter& w) { w.reverseProperties = true; }, tree },
        { "texts without their closing NUL",      [] (ChunkWriter& w) { w.textsWithoutNul = true; }, tree },
        { "whole parameter values as ints",       [&] (ChunkWriter& w) { w.retype = asWholeNumber; }, tree },
        { "numbers as texts",                     [&] (ChunkWriter& w) { w.retype = asText; },       tree },
        { "int64 and double sizes and values",    [&] (ChunkWriter& w) { w.retype = asInt64AndDouble; }, tree },
        { "nodes and properties of other names",  [] (ChunkWriter&) {},                              withStrangers },
        { "all of these at once",                 [&] (ChunkWriter& w) { w.intBytes = 4; w.signedZeros = true; w.reverseProperties = true;
                                                                         w.textsWithoutNul = true; w.retype = asInt64AndDouble; }, withStrangers },
    };

    for (auto& c : cases)
    {
        // Each case starts a fresh writer, so no choice or byte carries over from the previous
        // case.
        ChunkWriter writer;
        c.choose (writer);
        writer.tree (c.tree);

        auto restored = restore (writer.chunk());
        ASSERT_TRUE (restored.has_value()) << c.description << ": " << describe (writer.chunk());
        // expectSameRestore compares each restore against the canonical one.
        expectSameRestore (*canonical, *restored, c.description);
    }
}

TEST (PluginState, LargeAndHostileChunksAreReadOrRefusedWhole)
{
    // Each chunk is a megabyte or more, and each is read or refused whole. A reader that costs
    // more than a constant per byte (looking names up in a growing pool, scanning a node's
    // properties for each new one, telling a subtree about its parent node by node) takes
    // minutes over chunks like these; the benchmark program plugin_state_bench times them at
    // several sizes.
    constexpr int megabyte = 1024 * 1024;

    // An empty outcome means the chunk must be refused. Otherwise it must read, with these counts
    // restored.
    struct Outcome { size_t numParameters, numStoredValues; };
    struct HostileCase { const char* description; std::function<void (ChunkWriter&)> write; std::optional<Outcome> outcome; };

    // Writes a "Vesper" root with int properties p0, p1 and so on, then its child count. The
    // caller writes the children.
    auto root = [] (ChunkWriter& w, int numProperties, int numChildren)
    {
        w.text ("Vesper");
        w.compressedInt (numProperties);

        for (int i = 0; i < numProperties; ++i)
        {
            w.text ("p" + juce::String (i));
            w.var (i);
        }

        w.compressedInt (numChildren);
    };

    // A PARAMS node with no properties and count children, each written by writeOne.
    auto parameters = [] (ChunkWriter& w, int count, const std::function<void (int)>& writeOne)
    {
        w.text ("PARAMS");
        w.compressedInt (0);
        w.compressedInt (count);

        for (int i = 0; i < count; ++i)
            writeOne (i);
    };

    // A STATE node holding one VALUE child, which has a key, a value and no children.
    auto storedValue = [] (ChunkWriter& w, const juce::String& key, const juce::var& v)
    {
        w.text ("STATE");
        w.compressedInt (0);
        w.compressedInt (1);
        w.text ("VALUE");
        w.compressedInt (2);
        w.text ("key");
        w.var (key);
        w.text ("value");
        w.var (v);
        w.compressedInt (0);
    };

    const HostileCase cases[] =
    {
        { "a million properties on the root", [&] (ChunkWriter& w) { root (w, 1000000, 0); }, {} },
        { "three properties on a parameter", [&] (ChunkWriter& w)
          {
              root (w, 0, 1);
              // A PARAM with a third property is refused as a whole chunk, not read with the extra
              // property skipped.
              parameters (w, 1, [&] (int) { w.text ("PARAM"); w.compressedInt (3);
                                            w.text ("ID"); w.var ("mix"); w.text ("V"); w.var (0.5); w.text ("X"); w.var (1);
                                            w.compressedInt (0); });
          }, {} },
        { "one property name twice", [&] (ChunkWriter& w)
          {
              root (w, 0, 1);
              parameters (w, 1, [&] (int) { w.text ("PARAM"); w.compressedInt (2);
                                            // Two properties with the same name are refused, not
                                            // resolved in favour of either value.
                                            w.text ("V"); w.var (0.5); w.text ("V"); w.var (0.7); w.compressedInt (0); });
          }, {} },
        { "a megabyte of children of no known type", [&] (ChunkWriter& w)
          {
              root (w, 0, 1);
              // Each child is four bytes ("x", NUL, two zero counts). They are all accepted and
              // none is a parameter.
              parameters (w, megabyte / 4, [&] (int) { w.text ("x"); w.compressedInt (0); w.compressedInt (0); });
          }, Outcome { 0, 0 } },
        { "a megabyte of parameters, each of a type and with a property of its own", [&] (ChunkWriter& w)
          {
              // Every node brings a new type and a new property name, so a pool of names grows
              // with each one. None has a V property, so no parameter is restored.
              constexpr int count = megabyte / 40;
              root (w, 0, 1);
              parameters (w, count, [&] (int i) { w.text ("T" + juce::String (i)); w.compressedInt (2);
                                                  w.text ("ID"); w.var ("p" + juce::String (i));
                                                  w.text ("N" + juce::String (i)); w.var (0.5); w.compressedInt (0); });
          }, Outcome { 0, 0 } },
        { "a megabyte of parameters with values", [&] (ChunkWriter& w)
          {
              // Every PARAM has its own ID and a V, and all of them are restored, so the reader
              // sets no cap on the number of parameters.
              constexpr int count = megabyte / 32;
              root (w, 0, 1);
              parameters (w, count, [&] (int i) { w.text ("PARAM"); w.compressedInt (2);
                                                  w.text ("ID"); w.var ("p" + juce::String (i)); w.text ("V"); w.var (i); w.compressedInt (0); });
          }, Outcome { megabyte / 32, 0 } },
        { "a stored value of four megabytes", [&] (ChunkWriter& w)
          {
              root (w, 0, 1);
              // A single text of four megabytes, serialised and stored as the binary value of one
              // entry.
              storedValue (w, "big", serialised (value::Value (std::string (4 * megabyte, 'x'))));
          }, Outcome { 0, 1 } },
        { "a stored array of a quarter of a million elements", [&] (ChunkWriter& w)
          {
              // 262,144 copies of 7, written as a variant array rather than a serialised value.
              juce::Array<juce::var> elements;
              elements.resize (megabyte / 4);
              elements.fill (7);
              root (w, 0, 1);
              storedValue (w, "list", elements);
          }, Outcome { 0, 1 } },
        { "nodes nested as deep as a chunk may go", [&] (ChunkWriter& w)
          {
              // Depths 0 to 16 give seventeen nodes, the root and sixteen below it; every node but
              // the last declares one child.
              for (int depth = 0; depth <= 16; ++depth) { w.text ("N"); w.compressedInt (0); w.compressedInt (depth < 16 ? 1 : 0); }
          }, Outcome { 0, 0 } },
        { "nodes nested one deeper", [&] (ChunkWriter& w)
          {
              // An eighteenth node is refused, so the nesting limit falls between these two cases.
              for (int depth = 0; depth <= 17; ++depth) { w.text ("N"); w.compressedInt (0); w.compressedInt (depth < 17 ? 1 : 0); }
          }, {} },
        { "a state followed by four megabytes of zeros", [&] (ChunkWriter& w)
          {
              // An empty "Vesper" root followed by zeros: the trailing bytes make the chunk
              // refused.
              root (w, 0, 0);
              w.bytes.append (4 * megabyte, '\0');
          }, {} },
        { "four megabytes of children declared, one fewer written", [&] (ChunkWriter& w)
          {
              root (w, 0, 1);
              w.text ("PARAMS");
              w.compressedInt (0);
              // The children run out just before the declared count, so the reader reaches the end
              // of the chunk mid-node and must refuse.
              w.compressedInt (megabyte);

              for (int i = 0; i < megabyte - 1; ++i) { w.text ("x"); w.compressedInt (0); w.compressedInt (0); }
          }, {} },
    };

    for (auto& c : cases)
    {
        ChunkWriter writer;
        c.write (writer);

        auto tree = vesper::plugin::readStateTree (writer.bytes.data(), writer.bytes.size());
        auto what = std::string (c.description) + " (" + std::to_string (writer.bytes.size()) + " bytes)";

        if (! c.outcome)
        {
            EXPECT_FALSE (tree.isValid()) << what;
            continue;
        }

        ASSERT_TRUE (tree.isValid()) << what;

        // A root that is not "Vesper" reads, but asks for nothing.
        if (! tree.hasType (IDs().Vesper))
            continue;

        // Only "Vesper" roots get here; the nested "N" chain is accepted but skipped above.
        auto restored = vesper::plugin::readRestoredState (tree);
        ASSERT_TRUE (restored.has_value()) << what;
        EXPECT_EQ (restored->parameterValues.size(), c.outcome->numParameters) << what;
        EXPECT_EQ (restored->storedValues.size(), c.outcome->numStoredValues) << what;
    }
}

TEST (PluginState, ConvertsEveryKindOfVariant)
{
    juce::DynamicObject::Ptr object (new juce::DynamicObject());
    object->setProperty ("a", 1);
    object->setProperty ("b", "two");

    juce::Array<juce::var> array { 1, "x", juce::Array<juce::var> { true } };

    // Ints inside the array are expected as int64_t, the same as top-level ints.
    auto expectedArray = value::createEmptyArray();
    expectedArray.addArrayElement (static_cast<int64_t> (1));
    expectedArray.addArrayElement ("x");
    auto inner = value::createEmptyArray();
    inner.addArrayElement (true);
    expectedArray.addArrayElement (inner);

    struct ConversionCase { const char* description; juce::var input; value::Value expected; };

    // Void, undefined and a method all convert to an empty Value. An int widens to int64_t, an
    // object becomes an unnamed object, and binary data is deserialised as a value.
    const ConversionCase cases[] =
    {
        { "void",      juce::var(),                                   value::Value() },
        { "undefined", juce::var::undefined(),                        value::Value() },
        { "text",      juce::String (juce::CharPointer_UTF8 ("Grüße")), value::Value ("Grüße") },
        { "bool",      true,                                          value::Value (true) },
        { "int",       -7,                                            value::Value (static_cast<int64_t> (-7)) },
        { "int64",     static_cast<juce::int64> (1) << 40,            value::Value (static_cast<int64_t> (1) << 40) },
        { "double",    0.125,                                         value::Value (0.125) },
        { "array",     array,                                         expectedArray },
        { "object",    juce::var (object.get()),                      value::createObject ("", "a", static_cast<int64_t> (1), "b", "two") },
        { "binary",    juce::var (serialised (value::Value (2.5f))),   value::Value (2.5f) },
        { "method",    juce::var (juce::var::NativeFunction ([] (const juce::var::NativeFunctionArgs&) { return juce::var(); })), value::Value() },
    };

    for (auto& c : cases)
    {
        auto converted = vesper::plugin::convertVarToValue (c.input);
        EXPECT_TRUE (converted == c.expected) << c.description << ": got " << vesper::json::toString (converted)
                                              << ", expected " << vesper::json::toString (c.expected);
    }

    // Unreadable binary makes the conversion throw, which readRestoredState turns into refusing
    // the restore.
    const uint8_t garbage[] = { 0xee, 0x01 };
    EXPECT_THROW (vesper::plugin::convertVarToValue (juce::MemoryBlock (garbage, sizeof (garbage))), std::exception);
}

TEST (PluginState, ARepeatedChunkIsIgnoredOnlyWhileNothingHasChanged)
{
    const std::string a = "chunk A", b = "chunk B";

    struct Step { const char* action; bool expected; };

    // "A" and "B" hand in a chunk; "change" is an edit of a parameter or stored value.
    const Step steps[] =
    {
        { "A", true },   { "A", false },  { "A", false },
        { "B", true },   { "A", true },   { "A", false },
        { "change", true },
        { "A", true },   { "A", false },                    // undo: restore A, edit, restore A
        { "change", true }, { "change", true },
        { "B", true },   { "B", false },
    };

    // Traced through the steps: the first A is taken and repeats are ignored. B differs from the
    // last chunk, so B is taken, and A after B is taken again. After any change, even A, the last
    // chunk taken, is taken once more.
    RepeatedStateFilter filter;

    for (size_t i = 0; i < std::size (steps); ++i)
    {
        const std::string action = steps[i].action;

        if (action == "change")
        {
            filter.noteChange();
            continue;
        }

        auto& chunk = action == "A" ? a : b;
        // shouldTakeOver returns whether the chunk should be restored, judged by its hash and
        // whether a change came since the last one.
        EXPECT_EQ (filter.shouldTakeOver (chunk.data(), chunk.size()), steps[i].expected) << "step " << i << ": " << action;
    }

    // The first chunk is always taken, whatever its hash; no data hashes as empty data.
    RepeatedStateFilter fresh;
    // A fresh filter takes even a null, empty chunk.
    EXPECT_TRUE (fresh.shouldTakeOver (nullptr, 0));
    // This has the same hash as the null chunk just taken, and nothing has changed since, so it is
    // ignored.
    EXPECT_FALSE (fresh.shouldTakeOver ("", 0));
    EXPECT_EQ (RepeatedStateFilter::hashChunk (nullptr, 5), RepeatedStateFilter::hashChunk ("", 0));
    EXPECT_NE (RepeatedStateFilter::hashChunk (a.data(), a.size()), RepeatedStateFilter::hashChunk (b.data(), b.size()));
}

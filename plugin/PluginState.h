#pragma once

#include <vesper/value.h>

#include <juce_data_structures/juce_data_structures.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

/*
    The chunk a host saves and hands back for one plug-in instance: a value tree in the
    framework's binary value-tree format.

        Vesper                      root; "viewWidth" and "viewHeight" (int), both or neither
          STATE                     only when there are stored values
            VALUE  key (text), value (binary: the stored value's serialised form)
            ...
          PARAMS                    always, after STATE
            PARAM  ID (text: the parameter's endpoint ID), V (double: its value)
            ...

    There is no version number. The framework's VST3 wrapper appends and strips its own
    trailer around these bytes, so the processor only ever sees the tree.

    Every well-formed chunk reads, whatever choices its writer made within the format: any
    byte count for a compressed integer, properties in any order, variants that hold the same
    value in another type (an int or a text "V"), node and property names that a state does
    not use (unknown node types read as one type of their own, unknown properties are left
    out). Only a malformed chunk is refused and reads as no tree at all: one that is cut
    short, carries bytes after the tree, nests too deep, declares more items than it could
    hold or more than two properties on a node (the most a state writes), names a property
    twice on a node, holds a name or text that is not UTF-8 or text with a NUL inside, or a
    variant whose size disagrees with its type. Taking such a chunk over must change nothing.

    Reading takes time linear in the chunk's size, and no name read from a chunk is added to
    the framework's global pool of identifiers.

    tests/plugin-shell/fixtures holds chunks saved by earlier builds; every build must read
    them to the same parameters and stored values.
*/
namespace vesper::plugin
{

/// The identifiers of the state tree, pooled once per processor.
struct IDs
{
    const juce::Identifier Vesper     { "Vesper" },
                           PARAMS     { "PARAMS" },
                           PARAM      { "PARAM" },
                           ID         { "ID" },
                           V          { "V" },
                           STATE      { "STATE" },
                           VALUE      { "VALUE" },
                           location   { "location" },
                           key        { "key" },
                           value      { "value" },
                           viewWidth  { "viewWidth" },
                           viewHeight { "viewHeight" };
};

/// What an instance saves: its stored values, its parameter values and its editor size.
struct PluginState
{
    struct StoredValue
    {
        std::string key;
        value::Value value;
    };

    struct ParameterValue
    {
        std::string endpointID;
        double value = 0;
    };

    /// The stored values in the order the patch keeps them.
    std::vector<StoredValue> storedValues;
    /// The parameter values in the patch's parameter order.
    std::vector<ParameterValue> parameters;
    /// The saved editor size; written only when both are non-zero.
    int32_t viewWidth = 0, viewHeight = 0;
};

/// Builds the state tree of a saved state.
juce::ValueTree createStateTree (const PluginState& state);

/// Writes a saved state as the bytes of a chunk.
juce::MemoryBlock writeStateChunk (const PluginState& state);

/// Reads the tree of a chunk, in time linear in its size; gives an invalid tree for anything
/// that is not exactly one well-formed tree (see the top of this file). Never throws for bad data.
juce::ValueTree readStateTree (const void* data, size_t size);

/// Converts a framework variant into a value: void and undefined become void, text a string,
/// bool, int, int64 and double the matching type, an array an array of converted elements,
/// an object the value parsed from its JSON text, binary data the value deserialised from it.
/// Throws value::Error (or json::ParseError) when binary data or an object's text is corrupt.
value::Value convertVarToValue (const juce::var& v);

/// What a restored tree asks to apply.
struct RestoredState
{
    /// Start values by endpoint ID, from the first "PARAMS" child.
    std::map<std::string, float> parameterValues;
    /// Stored values to set, from the first "STATE" child, in tree order.
    std::vector<PluginState::StoredValue> storedValues;
    /// The editor size, when the tree has whole-number properties for it (an int or int64, a
    /// double or a text holding a whole number, within an int32's range).
    std::optional<int32_t> viewWidth, viewHeight;
};

/// Reads what a tree asks to apply. Gives nothing, so that nothing is applied, when the tree
/// is invalid, its root is not "Vesper", or any stored value in it cannot be converted: a
/// restore is taken whole or not at all.
std::optional<RestoredState> readRestoredState (const juce::ValueTree& tree);

//==============================================================================
/// Recognises a host handing in the same chunk again while nothing has changed since it was
/// taken over, so that it is not applied twice; a change in between (a host's undo or A/B
/// compare restoring the same chunk) lets it through again.
class RepeatedStateFilter
{
public:
    /// Any host thread: true when the chunk is to be taken over, false when it is the chunk
    /// taken over last and nothing has changed since.
    bool shouldTakeOver (const void* data, size_t size);

    /// Any thread, the audio thread included (lock-free): a parameter or stored value changed
    /// by anything other than taking over a chunk.
    void noteChange() noexcept;

    /// The 64-bit hash by which chunks are told apart (XXH64, seed 1; no data hashes as empty).
    static uint64_t hashChunk (const void* data, size_t size) noexcept;

private:
    std::mutex lock;
    bool hasLastChunk = false;
    uint64_t lastHash = 0, changesAtLastChunk = 0;
    std::atomic<uint64_t> changes { 0 };
};

} // namespace vesper::plugin

/*
 * Implements the engine interface over a fixed JSON endpoint description, so tests can drive code
 * that uses an engine without building a program. The constructor reads the endpoint IDs from the
 * description once, and getEndpointHandle looks IDs up in that list. load and link only set flags,
 * and they return error texts from loadErrors and linkErrors when a test sets them.
 * createPerformer either hands out the shared performer or throws when the test asks it to.
 */
#pragma once

#include <dsp/EngineInterface.h>
#include <vesper/json.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vesper::test
{

/// An engine that serves a given endpoint description (handles are 1 + the endpoint's index,
/// inputs before outputs), hands out one shared performer of the test's own type, and fails
/// where a test asks it to.
template <typename PerformerType>
struct EndpointEngine  : public com::ObjectWithAtomicRefCount<EngineInterface>
{
    explicit EndpointEngine (std::string description, com::Ptr<PerformerType> performerToShare = {})
        : details (std::move (description)), performer (std::move (performerToShare))
    {
        auto parsed = json::parse (details);

        // Inputs are read before outputs, so output handles carry on from the last input. A
        // description that is not an object, or that lacks a list, adds no IDs.
        for (auto list : { "inputs", "outputs" })
            if (parsed.isObject() && parsed.hasObjectMember (list))
                for (auto endpoint : parsed[list])
                    endpointIDs.push_back (std::string (endpoint["endpointID"].getString()));
    }

    std::string details;
    std::vector<std::string> endpointIDs;
    std::optional<std::string> loadErrors, linkErrors;
    bool throwWhenCreatingPerformer = false;
    std::string buildSettings;
    bool loaded = false, linked = false;
    com::Ptr<PerformerType> performer;

    // Settings are kept and returned word for word, with no parsing.
    com::String* getBuildSettings() override                     { return com::createRawString (buildSettings); }
    void setBuildSettings (const char* text) override             { buildSettings = text; }
    com::String* load (ProgramInterface*, void*, RequestExternalVariableFn, RequestExternalFunctionFn) override
    {
        // When loadErrors is set, load fails without marking the engine loaded, and the caller
        // gets a new string holding the text.
        if (loadErrors)
            return com::createRawString (*loadErrors);

        loaded = true;
        return nullptr;
    }
    bool setExternalVariable (const char*, const void*, size_t) override   { return false; }
    void unload() override                                                 { loaded = linked = false; }
    com::String* getProgramDetails() override                             { return com::createRawString (details); }
    uint32_t getEndpointHandle (const char* endpointID) override
    {
        for (size_t i = 0; i < endpointIDs.size(); ++i)
            if (endpointIDs[i] == endpointID)
                return static_cast<uint32_t> (i + 1);

        // 0 is the answer for any ID not in the list, since real handles start at 1.
        return 0;
    }
    com::String* link (CacheDatabaseInterface*) override
    {
        // linked is set even when linkErrors makes this call return an error.
        linked = true;
        return linkErrors ? com::createRawString (*linkErrors) : nullptr;
    }
    PerformerInterface* createPerformer() override
    {
        if (throwWhenCreatingPerformer)
            throw std::runtime_error ("frequency out of range");

        if (performer == nullptr)
            return nullptr;

        // The engine keeps its own reference in performer, so each caller is given one more
        // reference to own and release.
        performer->addRef();
        return performer.get();
    }
    com::String* getLastBuildLog() override                               { return com::createRawString ("built"); }
    bool isLoaded() override                                               { return loaded; }
    bool isLinked() override                                               { return linked; }
    void generateCode (const char*, const char*, void*, HandleCodeGenOutput) override {}
    const char* getAvailableCodeGenTargetTypes() override                  { return ""; }
};

} // namespace vesper::test

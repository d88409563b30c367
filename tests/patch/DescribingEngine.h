/*
 * A test engine whose only behaviour is to report a program-details string and a loaded flag
 * chosen by the test. Every other interface call does nothing or returns nullptr, false, zero or
 * an empty string. Tests assign `details` and `loaded` directly before the code under test queries
 * the engine.
 */
#pragma once

#include "dsp/EngineInterface.h"

#include <optional>
#include <string>

// An engine that serves whatever endpoint description text a test gives it, and does
// nothing else.
struct DescribingEngine  : public vesper::com::ObjectWithAtomicRefCount<vesper::EngineInterface>
{
    // When empty, getProgramDetails returns nullptr instead of a string, so a test can cover an
    // engine that has no details.
    std::optional<std::string> details;
    // Returned unchanged by isLoaded; true by default, so the engine counts as loaded unless a
    // test clears it.
    bool loaded = true;

    vesper::com::String* getBuildSettings() override                     { return nullptr; }
    void setBuildSettings (const char*) override                           {}
    vesper::com::String* load (vesper::ProgramInterface*, void*, vesper::RequestExternalVariableFn, vesper::RequestExternalFunctionFn) override { return nullptr; }
    bool setExternalVariable (const char*, const void*, size_t) override   { return false; }
    void unload() override                                                 {}
    // Each call builds a string from the stored text, or returns nullptr when `details` is empty.
    vesper::com::String* getProgramDetails() override                     { return details ? vesper::com::createRawString (*details) : nullptr; }
    uint32_t getEndpointHandle (const char*) override                      { return 0; }
    vesper::com::String* link (vesper::CacheDatabaseInterface*) override  { return nullptr; }
    vesper::PerformerInterface* createPerformer() override                { return nullptr; }
    vesper::com::String* getLastBuildLog() override                       { return nullptr; }
    bool isLoaded() override                                               { return loaded; }
    bool isLinked() override                                               { return false; }
    void generateCode (const char*, const char*, void*, vesper::HandleCodeGenOutput) override {}
    const char* getAvailableCodeGenTargetTypes() override                  { return ""; }
};

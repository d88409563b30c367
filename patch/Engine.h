#pragma once

#include "Diagnostics.h"
#include "EndpointDetails.h"
#include "ExternalResolver.h"
#include "dsp/EngineInterface.h"
#include "vesper/value.h"

#include <memory>

namespace vesper
{

/// Holds one counted reference to an engine, and describes the program it has loaded.
struct Engine
{
    /// An empty wrapper.
    Engine() = default;
    /// Holds the engine, adding a reference to it.
    explicit Engine (EngineInterface* engineToHold) noexcept        : engine (holdReference (engineToHold)) {}
    /// Holds the engine that the pointer refers to.
    explicit Engine (com::Ptr<EngineInterface> engineToHold) noexcept : engine (std::move (engineToHold)) {}

    Engine (const Engine&) = default;
    Engine (Engine&&) noexcept = default;
    Engine& operator= (const Engine&) = default;
    Engine& operator= (Engine&&) noexcept = default;
    ~Engine()                                                       { reset(); }

    /// Releases the engine and the library reference.
    void reset() noexcept                                           { engine = nullptr; library.reset(); }

    /// Returns the engine, or nullptr.
    EngineInterface* get() const noexcept                           { return engine.get(); }
    /// Calls through to the engine, which must be held.
    EngineInterface* operator->() const noexcept                    { return engine.get(); }
    /// True if an engine is held.
    explicit operator bool() const noexcept                         { return engine != nullptr; }

    /// Returns the loaded program's endpoint description as a parsed value. Without an engine,
    /// without a loaded program or with a description that is not valid UTF-8 JSON, a void
    /// value; never throws.
    value::Value getProgramDetails() const;
    /// Returns the input endpoints of the loaded program, or an empty list.
    EndpointDetailsList getInputEndpoints() const;
    /// Returns the output endpoints of the loaded program, or an empty list.
    EndpointDetailsList getOutputEndpoints() const;

    /// Loads a program, answering the engine's requests for external variables and functions
    /// through the resolvers; adds the engine's messages to `messages` and returns false when
    /// any of them is an error. Lets the messages' JSON parse errors through.
    bool load (DiagnosticMessageList& messages, ProgramInterface* program,
               const ExternalVariableResolver& variableResolver,
               const ExternalFunctionResolver& functionResolver);

    /// What the engine's load callbacks reach through their context pointer, for one load.
    struct ExternalResolver
    {
        EngineInterface* engine = nullptr;
        ExternalVariableResolver variableResolver;
        ExternalFunctionResolver functionResolver;

        /// Engine callback: resolves the variable described by a JSON object with "name",
        /// "type" and "annotation", and gives the engine its value; malformed input does nothing.
        static void resolveVariable (void* context, const char* externalVariableJSON);
        /// Engine callback: resolves a function from its name and a JSON array of parameter
        /// types; nullptr when it cannot.
        static void* resolveFunction (void* context, const char* functionName, const char* parameterTypesJSON);
    };

    com::Ptr<EngineInterface> engine;
    /// Keeps a dynamically loaded engine library alive while the engine exists; unused here.
    std::shared_ptr<void> library;

private:
    static com::Ptr<EngineInterface> holdReference (EngineInterface* e) noexcept
    {
        if (e != nullptr)
            e->addRef();

        return com::Ptr<EngineInterface> (e);
    }
};

/// Holds one counted reference to a performer.
struct Performer
{
    /// An empty wrapper.
    Performer() = default;
    /// Holds the performer, adding a reference to it.
    explicit Performer (PerformerInterface* performerToHold) noexcept    : performer (holdReference (performerToHold)) {}
    /// Holds the performer that the pointer refers to.
    explicit Performer (com::Ptr<PerformerInterface> performerToHold) noexcept : performer (std::move (performerToHold)) {}

    Performer (const Performer&) = default;
    Performer (Performer&&) noexcept = default;
    Performer& operator= (const Performer&) = default;
    Performer& operator= (Performer&&) noexcept = default;
    ~Performer()                                                    { reset(); }

    /// Releases the performer and the library reference.
    void reset() noexcept                                           { performer = nullptr; library.reset(); }

    /// Returns the performer, or nullptr.
    PerformerInterface* get() const noexcept                        { return performer.get(); }
    /// Calls through to the performer, which must be held.
    PerformerInterface* operator->() const noexcept                 { return performer.get(); }
    /// True if a performer is held.
    explicit operator bool() const noexcept                         { return performer != nullptr; }

    com::Ptr<PerformerInterface> performer;
    /// Keeps a dynamically loaded engine library alive while the performer exists; unused here.
    std::shared_ptr<void> library;

private:
    static com::Ptr<PerformerInterface> holdReference (PerformerInterface* p) noexcept
    {
        if (p != nullptr)
            p->addRef();

        return com::Ptr<PerformerInterface> (p);
    }
};

} // namespace vesper

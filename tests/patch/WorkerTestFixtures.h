#pragma once

#include "PatchTestFixtures.h"

#include <patch/Patch.h>
#include <vesper/json.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vesper::test
{

/// What a fake script context saw and the handlers it was given; shared with the test, since
/// the patch owns (and destroys) the context itself.
struct FakeScript
{
    std::vector<std::string> kindsRequested;
    std::vector<value::Value> received;
    std::function<void (const value::ValueView&)> sendToPatch;
    std::function<void (const std::string&)> raiseError;
    std::optional<std::string> deliveryError;
    /// Called with each delivered message; may answer through sendToPatch.
    std::function<void (const value::ValueView&)> onMessage;
    int numAlive = 0;

    /// Returns the "type" of every delivered message, in order.
    std::vector<std::string> receivedTypes() const
    {
        std::vector<std::string> types;

        for (auto& m : received)
            types.push_back (m["type"].getWithDefault (""));

        return types;
    }
};

/// A context that runs no script: it records deliveries and lets the test play the script.
struct FakeContext  : public Patch::WorkerContext
{
    explicit FakeContext (std::shared_ptr<FakeScript> s)  : script (std::move (s))   { ++script->numAlive; }

    ~FakeContext() override
    {
        --script->numAlive;
        script->sendToPatch = nullptr;
        script->raiseError = nullptr;
    }

    void initialise (std::function<void (const value::ValueView&)> handleMessage,
                     std::function<void (const std::string&)> handleError) override
    {
        script->sendToPatch = std::move (handleMessage);
        script->raiseError = std::move (handleError);
    }

    void sendMessage (const std::string& messageJSON, std::function<void (const std::string&)> handleError) override
    {
        auto message = json::parse (messageJSON);
        script->received.push_back (message);

        if (script->deliveryError)
            handleError (*script->deliveryError);
        else if (script->onMessage)
            script->onMessage (message);
    }

    std::shared_ptr<FakeScript> script;
};

/// Installs a factory of fake contexts on a patch; with returnNone it gives empty pointers.
inline std::shared_ptr<FakeScript> installFakeScripts (Patch& patch, bool returnNone = false)
{
    auto script = std::make_shared<FakeScript>();

    patch.createWorkerContext = [script, returnNone] (std::string kind) -> std::unique_ptr<Patch::WorkerContext>
    {
        script->kindsRequested.push_back (kind);

        if (returnNone)
            return {};

        return std::make_unique<FakeContext> (script);
    };

    return script;
}

} // namespace vesper::test

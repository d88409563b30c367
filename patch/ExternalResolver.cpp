/*
 * Turns a manifest's "externals" object into a variable resolver, and loads a program into an
 * engine through two plain callbacks. Engine::load passes the address of an ExternalResolver as
 * the callbacks' context. The callbacks parse the engine's JSON descriptions, ask the C++
 * resolvers and, for a variable, hand the serialised value back to the engine. The engine's error
 * text decides the result of the load.
 */
#include "AudioFileResources.h"
#include "Engine.h"
#include "PatchManifest.h"

#include <vesper/json.h>

#include <map>
#include <memory>

namespace vesper
{

//==============================================================================
ExternalVariableResolver PatchManifest::createExternalResolverFunction() const
{
    // Held through a shared_ptr, so every copy of the returned function shares one map.
    struct Resolver
    {
        const PatchManifest* manifest = nullptr;
        // Entries are views taken from this manifest's value, and the lambda keeps the manifest's
        // address, so the manifest must outlive the resolver.
        std::map<std::string, value::ValueView> externals;
    };

    auto resolver = std::make_shared<Resolver>();
    resolver->manifest = this;

    if (manifest.isObject())
    {
        if (auto externals = manifest["externals"]; externals.isObject())
        {
            externals.visitObjectMembers ([&] (std::string_view memberName, const value::ValueView& member)
            {
                // insert_or_assign means a repeated member name keeps the last value.
                resolver->externals.insert_or_assign (std::string (memberName), member);
            });
        }
    }

    return [resolver] (const ExternalVariable& variable) -> value::Value
    {
        auto found = resolver->externals.find (variable.name);

        // A name that is not listed gives a void value, which resolveVariable treats as nothing to
        // set.
        if (found == resolver->externals.end())
            return {};

        return replaceFilenameStringsWithAudioData (*resolver->manifest, found->second, variable.annotation);
    };
}

//==============================================================================
bool Engine::load (DiagnosticMessageList& messages, ProgramInterface* program,
                   const ExternalVariableResolver& variableResolver,
                   const ExternalFunctionResolver& functionResolver)
{
    if (engine == nullptr)
        return false;

    // The resolver lives on this stack frame, so the callbacks that receive its address are only
    // valid during this load call.
    ExternalResolver resolver { engine.get(), variableResolver, functionResolver };
    com::Ptr<com::String> errors (engine->load (program, std::addressof (resolver),
                                                ExternalResolver::resolveVariable,
                                                ExternalResolver::resolveFunction));

    auto text = com::toString (errors.get());

    // An empty error text means success. Otherwise the JSON messages are added, and their content
    // decides the result.
    if (text.empty())
        return true;

    return messages.addFromJSONString (text);
}

void Engine::ExternalResolver::resolveVariable (void* context, const char* externalVariableJSON)
{
    try
    {
        // The context is always the ExternalResolver passed by Engine::load.
        auto& resolver = *static_cast<ExternalResolver*> (context);

        if (! resolver.variableResolver || externalVariableJSON == nullptr)
            return;

        // parse refuses text that is not valid UTF-8.
        auto description = json::parse (externalVariableJSON);

        if (! description.isObject())
            return;

        auto name = description["name"];

        if (! name.isString())
            return;

        ExternalVariable variable;
        variable.name = std::string (name.getString());
        // "type" and "annotation" are read even when they are missing; only "name" is required.
        variable.type = value::Type::fromValue (description["type"]);
        variable.annotation = value::Value (description["annotation"]);

        auto result = resolver.variableResolver (variable);

        if (result.isVoid() || resolver.engine == nullptr)
            return;

        auto serialised = result.serialise();
        // The engine receives the value as serialised bytes plus their size, keyed by the
        // variable's name.
        resolver.engine->setExternalVariable (variable.name.c_str(), serialised.data.data(), serialised.data.size());
    }
    catch (...)
    {
        // The engine's callback is plain C: nothing may leave it, and a variable that cannot
        // be resolved simply stays unset.
    }
}

void* Engine::ExternalResolver::resolveFunction (void* context, const char* functionName, const char* parameterTypesJSON)
{
    try
    {
        auto& resolver = *static_cast<ExternalResolver*> (context);

        if (! resolver.functionResolver || functionName == nullptr || parameterTypesJSON == nullptr)
            return nullptr;

        auto description = json::parse (parameterTypesJSON);

        if (! description.isArray())
            return nullptr;

        std::vector<value::Type> parameterTypes;

        for (auto element : description)
        {
            auto type = value::Type::fromValue (element);

            // One parameter type that cannot be read fails the whole lookup, rather than passing a
            // shorter list.
            if (type.isVoid())
                return nullptr;

            parameterTypes.push_back (std::move (type));
        }

        return resolver.functionResolver (functionName, parameterTypes);
    }
    catch (...)
    {
        // No exception may cross the C callback, so any failure answers nullptr.
        return nullptr;
    }
}

} // namespace vesper

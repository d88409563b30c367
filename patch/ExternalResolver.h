#pragma once

#include <vesper/value.h>

#include <functional>
#include <span>
#include <string>

/*
    External variables and functions: what a program declares but leaves for the host to
    supply when it is loaded. The engine asks for each one through plain callbacks during its
    load step (see Engine::load); these are the C++ shapes of the answers.
*/
namespace vesper
{

/// An external variable that a program asks for: its name, type and annotation.
struct ExternalVariable
{
    std::string name;
    value::Type type;
    value::Value annotation;
};

/// Gives the value of an external variable, or a void value when it has none.
using ExternalVariableResolver = std::function<value::Value (const ExternalVariable&)>;

/// Gives the address of a native function for an external function, or nullptr.
using ExternalFunctionResolver = std::function<void* (const char* name, std::span<const value::Type> parameterTypes)>;

} // namespace vesper

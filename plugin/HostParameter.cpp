/*
 * Bridges host parameters to patch parameters and builds the host's group tree. Each host call on
 * a HostParameter opens a Binding, which reads the bound pointer inside the reader gate. The call
 * then converts between the host's 0..1 and the parameter's range through normalise and
 * denormalise. setPatchParam installs callbacks on the patch parameter that forward its changes to
 * the host's listeners and to onChange; the thread-local settingFromHost keeps a host's own change
 * from being told back to it. ParameterTreeBuilder creates nested groups from "/" paths and caches
 * each group by its key, so later parameters reuse it.
 */
#include "HostParameter.h"

#include <vesper/text.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

namespace vesper::plugin
{

namespace
{
    // The largest int, returned for a continuous range and for an unbound parameter.
    constexpr int continuousSteps = 0x7fffffff;

    // The host parameter whose setValue this thread is in: the framework tells the listeners
    // of a value that the host set (setValueNotifyingHost), so the change is not told again.
    thread_local const HostParameter* settingFromHost = nullptr;

    // The value of a format's "%" sequence: an optional "+", an optional leading "0", a width
    // or number of decimals n, then "d" or "f". Returns how many characters it used, or 0.
    size_t formatSequence (std::string_view format, size_t start, float value, std::string& out)
    {
        // Starts past the '%'. For "%+03d" and -4.6: plus and zeroPad are set and n is 3; the sign
        // is "-" because the value is negative; 4.6+0.5 rounds to 5, which pads to "005", so the
        // text is "-005" and 5 characters are used. The width counts digits only, not the sign.
        auto i = start + 1;
        bool plus = false, zeroPad = false;

        if (i < format.size() && format[i] == '+')
        {
            plus = true;
            ++i;
        }

        // The '0' is not consumed: the digit loop reads it as part of n, so "%0d" has n 0 and pads
        // nothing.
        if (i < format.size() && format[i] == '0')
            zeroPad = true;

        size_t n = 0;
        bool hasDigits = false;

        while (i < format.size() && format[i] >= '0' && format[i] <= '9')
        {
            // Capping n at 64 bounds both the zero padding and the precision passed to snprintf.
            n = std::min<size_t> (n * 10 + static_cast<size_t> (format[i] - '0'), 64);
            hasDigits = true;
            ++i;
        }

        // A 0 makes the caller copy the '%' as a literal character and go on.
        if (i >= format.size() || (format[i] != 'd' && format[i] != 'f'))
            return 0;

        std::string text;

        if (value < 0)
            text += '-';
        else if (plus)
            text += '+';

        const double magnitude = std::abs (static_cast<double> (value));

        if (format[i] == 'd')
        {
            // fmin, unlike std::min, never passes a NaN on to the conversion.
            auto digits = std::to_string (static_cast<uint64_t> (std::fmin (magnitude + 0.5, 1.0e18)));

            if (zeroPad && hasDigits && digits.size() < n)
                digits.insert (0, n - digits.size(), '0');

            text += digits;
        }
        else
        {
            // With no decimals given, the shortest text is used and a trailing ".0" is dropped, so
            // "3.0" becomes "3". The size check keeps at least one character before it.
            if (n == 0)
            {
                auto shortest = text::floatToString (magnitude);

                if (shortest.size() > 2 && shortest.compare (shortest.size() - 2, 2, ".0") == 0)
                    shortest.resize (shortest.size() - 2);

                text += shortest;
            }
            else
            {
                char fixed[128];
                // The 1e30 cap keeps the text inside the buffer: 31 integer digits, a point and at
                // most 64 decimals make 96 characters, under 128.
                std::snprintf (fixed, sizeof (fixed), "%.*f", static_cast<int> (n), std::fmin (magnitude, 1.0e30));
                text += fixed;
            }
        }

        out += text;
        // The count includes both the '%' and the conversion letter.
        return i + 1 - start;
    }
}

//==============================================================================
HostParameter::HostParameter (const std::string& endpointID, const std::string& parameterName)
    : juce::AudioProcessorParameterWithID (juce::ParameterID (juce::String::fromUTF8 (endpointID.data(), static_cast<int> (endpointID.size())), 1),
                                           juce::String::fromUTF8 (parameterName.data(), static_cast<int> (parameterName.size())))
{
}

HostParameter::~HostParameter()
{
    // Clearing the pointer first means that new host calls find nothing; waiting then lets calls
    // in progress finish before the callbacks are emptied.
    bound.store (nullptr, std::memory_order_seq_cst);
    gate.waitForReaders();
    detach();
}

bool HostParameter::setPatchParam (std::shared_ptr<PatchParameter> newParam)
{
    // The same parameter, or null twice, changes nothing and leaves the callbacks alone.
    if (newParam == patchParam)
        return false;

    // The new parameter's callbacks are in place before any host call can reach it.
    if (newParam != nullptr)
    {
        auto* raw = newParam.get();

        // Captures the raw pointer: a shared_ptr stored in the parameter's own callback would keep
        // that parameter alive.
        newParam->valueChanged = [this, raw] (float v)
        {
            // setValue marks the host's own change, so only other changes reach the listeners;
            // onChange hears every change.
            if (settingFromHost != this)
                sendValueChangedMessageToListeners (normalise (raw->properties, v));

            if (onChange)
                onChange (*raw, v);
        };

        newParam->gestureStart = [this] { beginChangeGesture(); };
        newParam->gestureEnd   = [this] { endChangeGesture(); };
    }

    // Published only after the callbacks are set, so a host call that finds the new parameter
    // finds them in place.
    bound.store (newParam.get(), std::memory_order_seq_cst);

    // A host call that found the old parameter may still be inside it: its callbacks are
    // changed, and it is let go, only once that call has ended.
    gate.waitForReaders();
    // Empties the old parameter's callbacks while it is still held; the move then releases it.
    detach();
    patchParam = std::move (newParam);
    return true;
}

void HostParameter::detach()
{
    if (auto& p = patchParam)
    {
        // No-ops rather than this object's lambdas: the patch may keep the old parameter and call
        // it after the rebinding or the destruction.
        p->valueChanged = [] (float) {};
        p->gestureStart = [] {};
        p->gestureEnd   = [] {};
    }
}

float HostParameter::normalise (const PatchParameterProperties& properties, float value) noexcept
{
    const auto range = properties.maxValue - properties.minValue;

    // An empty, reversed or NaN range has no position, so it reads as 0.
    if (! (range > 0))
        return 0.0f;

    // Written so that a NaN gives 0 rather than passing through to the host.
    const auto proportion = (value - properties.minValue) / range;
    // For a range of -12..12, a value of 6 gives 18/24 = 0.75, and 20 gives 1.33, which is clamped
    // to 1.
    return proportion > 0.0f ? std::min (proportion, 1.0f) : 0.0f;
}

float HostParameter::denormalise (const PatchParameterProperties& properties, float normalisedValue) noexcept
{
    if (std::isnan (normalisedValue))
        return properties.defaultValue;

    // For a range of -12..12, 0.75 gives 6; 1.5 gives 24, which lies outside the range and is left
    // for snapping.
    const auto value = properties.minValue + (properties.maxValue - properties.minValue) * normalisedValue;

    // An infinity times an empty range is NaN too.
    return std::isnan (value) ? properties.defaultValue : value;
}

//==============================================================================
float HostParameter::getValue() const
{
    // The Binding holds the reader gate until the call returns, so a rebinding cannot release the
    // parameter during it.
    const Binding p (*this);
    return p ? normalise (p->properties, p->getCurrentValue()) : 0.0f;
}

void HostParameter::setValue (float newValue)
{
    if (const Binding p (*this); p)
    {
        // Put back however the call is left: a listener that throws must not leave this
        // thread's later changes of the parameter untold.
        struct SettingFromHost
        {
            // Saving the previous marker lets one parameter's setValue run inside another's
            // listener and restore it afterwards.
            explicit SettingFromHost (const HostParameter* parameter) noexcept  : previous (std::exchange (settingFromHost, parameter)) {}
            ~SettingFromHost()                                                  { settingFromHost = previous; }

            const HostParameter* previous;
        };

        const SettingFromHost marker (this);
        p->setValue (denormalise (p->properties, newValue), false, -1);
    }
}

float HostParameter::getDefaultValue() const
{
    const Binding p (*this);
    return p ? normalise (p->properties, p->properties.defaultValue) : 0.0f;
}

juce::String HostParameter::getName (int maximumStringLength) const
{
    const Binding p (*this);

    if (! p)
        return "unknown";

    auto text = p->properties.name;

    // A negative length means no limit.
    if (maximumStringLength >= 0 && text.size() > static_cast<size_t> (maximumStringLength))
        text.resize (static_cast<size_t> (maximumStringLength));

    return juce::String::fromUTF8 (text.data(), static_cast<int> (text.size()));
}

juce::String HostParameter::getLabel() const
{
    const Binding p (*this);
    return p ? juce::String::fromUTF8 (p->properties.unit.c_str()) : juce::String();
}

int HostParameter::getNumSteps() const
{
    const Binding p (*this);

    if (! p)
        return continuousSteps;

    const auto& props = p->properties;

    // Two or more option texts give one step per option: three options give 3 steps.
    if (props.valueStrings.size() >= 2)
        return static_cast<int> (props.valueStrings.size());

    if (props.boolean)
        return 2;

    // For a range of 0..10 with a step of 0.5, there are 20 intervals, so 21 positions. A reversed
    // range clamps to 0 and gives 1.
    if (props.discrete && props.step > 0)
    {
        // Clamped before the conversion, which is undefined for a reversed range too wide for an int.
        const auto steps = (static_cast<double> (props.maxValue) - static_cast<double> (props.minValue)) / static_cast<double> (props.step);
        return static_cast<int> (std::clamp (steps, 0.0, 1.0e9)) + 1;
    }

    return continuousSteps;
}

bool HostParameter::isDiscrete() const
{
    const Binding p (*this);
    return p && p->properties.discrete;
}

bool HostParameter::isBoolean() const
{
    const Binding p (*this);
    return p && p->properties.boolean;
}

std::string HostParameter::getTextForValue (const PatchParameterProperties& props, float value)
{
    const auto snapped = props.snapAndConstrainValue (value);
    const auto& options = props.valueStrings;

    if (options.size() >= 2)
    {
        const auto count = options.size();
        // With 3 options, a normalised 0.5 gives index 1 and 1.0 gives 3, which is cut to the last
        // option, 2.
        const auto index = static_cast<size_t> (static_cast<double> (count) * static_cast<double> (normalise (props, snapped)));
        return options[std::min (count - 1, index)];
    }

    if (options.size() == 1)
    {
        std::string_view format = options.front();
        std::string out;

        // A single option is a format: each valid "%" sequence is replaced by the value, so "%+d
        // dB" with 3 gives "+3 dB". Any other character is copied as it stands.
        for (size_t i = 0; i < format.size();)
        {
            if (format[i] == '%')
                if (auto used = formatSequence (format, i, snapped, out))
                {
                    i += used;
                    continue;
                }

            out += format[i++];
        }

        return out;
    }

    return text::floatToString (snapped);
}

juce::String HostParameter::getText (float normalisedValue, int maximumStringLength) const
{
    const Binding p (*this);

    if (! p)
        return "0";

    const auto& props = p->properties;
    auto text = juce::String::fromUTF8 (getTextForValue (props, denormalise (props, normalisedValue)).c_str());

    // Zero or less means no cut; unlike getName, the cut counts characters, not bytes.
    if (maximumStringLength >= 1)
        text = text.substring (0, maximumStringLength);

    return text;
}

float HostParameter::getValueForText (const juce::String& text) const
{
    const Binding p (*this);

    if (! p)
        return 0.0f;

    const auto value = p->properties.getStringAsValue (text.toStdString());
    // A text that does not read as a value gives the default's position.
    return normalise (p->properties, value.value_or (p->properties.defaultValue));
}

bool HostParameter::isAutomatable() const
{
    const Binding p (*this);
    // An unbound parameter counts as automatable.
    return ! p || p->properties.automatable;
}

bool HostParameter::isMetaParameter() const
{
    const Binding p (*this);
    return p && p->properties.hidden;
}

juce::AudioProcessorParameter::Category HostParameter::getCategory() const
{
    return genericParameter;
}

juce::StringArray HostParameter::getAllValueStrings() const
{
    juce::StringArray result;

    if (const Binding p (*this); p)
        for (auto& option : p->properties.valueStrings)
            result.add (juce::String::fromUTF8 (option.c_str()));

    return result;
}

juce::String HostParameter::getParameterID() const
{
    return paramID;
}

//==============================================================================
void ParameterTreeBuilder::add (std::unique_ptr<juce::AudioProcessorParameter> parameter, const std::string& groupPath)
{
    // Parameters with an empty path sit directly in the root.
    if (groupPath.empty())
        root.addChild (std::move (parameter));
    else
        getOrCreateGroup (root, "", groupPath).addChild (std::move (parameter));
}

juce::AudioProcessorParameterGroup& ParameterTreeBuilder::getOrCreateGroup (juce::AudioProcessorParameterGroup& parent,
                                                                            const std::string& prefix, const std::string& path)
{
    // Keys are the prefix plus "/" plus the path. Adding "fx/delay" first misses "/fx/delay". It
    // then creates "/fx", named "fx", under the root, and then "/fx/delay", named "delay", under
    // "/fx". A later "fx/delay" finds its key at once.
    const auto key = prefix + "/" + path;

    if (auto found = groups.find (key); found != groups.end())
        return *found->second;

    const auto slash = path.find ('/');

    if (slash == std::string::npos)
    {
        auto group = std::make_unique<juce::AudioProcessorParameterGroup> (juce::String::fromUTF8 (key.c_str()),
                                                                           juce::String::fromUTF8 (path.c_str()), "/");
        auto& added = *group;
        // The pointer is taken before ownership moves to the parent, which keeps the group alive
        // as long as the tree.
        groups[key] = group.get();
        parent.addChild (std::move (group));
        return added;
    }

    auto& head = getOrCreateGroup (parent, prefix, path.substr (0, slash));
    return getOrCreateGroup (head, prefix + "/" + path.substr (0, slash), path.substr (slash + 1));
}

} // namespace vesper::plugin

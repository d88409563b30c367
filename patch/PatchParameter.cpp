#include "PatchParameter.h"
#include "AudioMIDIPerformer.h"
#include "PatchRenderer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace vesper
{

namespace
{
    bool hasMember (const value::ValueView& annotation, std::string_view name)
    {
        return annotation.isObject() && annotation.hasObjectMember (name);
    }

    std::string readText (const value::ValueView& annotation, std::string_view name, std::string defaultValue)
    {
        if (hasMember (annotation, name))
            if (auto member = annotation[name]; member.isString())
                return std::string (member.getString());

        return defaultValue;
    }

    // A number, or a text holding a whole number; anything else (bools included) gives the
    // default, and so does a number that a float cannot hold (it would become an infinity, and
    // a range bounded by one gives NaN for every normalised value).
    float readNumber (const value::ValueView& annotation, std::string_view name, float defaultValue)
    {
        if (! hasMember (annotation, name))
            return defaultValue;

        auto member = annotation[name];

        if (! (member.isInt() || member.isFloat() || member.isString()))
            return defaultValue;

        try
        {
            auto number = member.get<double>();

            if (std::isfinite (number) && std::abs (number) <= static_cast<double> (std::numeric_limits<float>::max()))
                return static_cast<float> (number);
        }
        catch (const value::Error&)
        {
        }

        return defaultValue;
    }

    bool readBool (const value::ValueView& annotation, std::string_view name, bool defaultValue)
    {
        if (! hasMember (annotation, name))
            return defaultValue;

        return annotation[name].getWithDefault<bool> (defaultValue);
    }

    std::vector<double> readNumberList (const value::ValueView& annotation, std::string_view name)
    {
        if (! hasMember (annotation, name))
            return {};

        auto member = annotation[name];

        if (! (member.isArray() || member.isVector()))
            return {};

        std::vector<double> numbers;

        for (auto element : member)
        {
            if (! (element.isInt() || element.isFloat()))
                return {};

            auto number = element.get<double>();

            if (! std::isfinite (number))
                return {};

            numbers.push_back (number);
        }

        return numbers;
    }

    std::vector<std::string> splitOptionTexts (std::string text)
    {
        if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
            text = text.substr (1, text.size() - 2);

        std::vector<std::string> options;

        if (text.empty())
            return options;

        for (size_t start = 0;;)
        {
            auto bar = text.find ('|', start);
            options.push_back (text.substr (start, bar == std::string::npos ? std::string::npos : bar - start));

            if (bar == std::string::npos)
                return options;

            start = bar + 1;
        }
    }

    constexpr std::string_view whitespace = " \t\n\v\f\r";

    std::string_view trim (std::string_view text)
    {
        auto start = text.find_first_not_of (whitespace);

        if (start == std::string_view::npos)
            return {};

        return text.substr (start, text.find_last_not_of (whitespace) - start + 1);
    }

    std::string toLowerCase (std::string_view text)
    {
        std::string result (text);

        for (auto& c : result)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char> (c - 'A' + 'a');

        return result;
    }
}

//==============================================================================
PatchParameterProperties PatchParameterProperties::fromEndpoint (const EndpointDetails& endpoint)
{
    const auto& annotation = endpoint.annotation.getView();
    PatchParameterProperties p;

    p.endpointID = endpoint.endpointID.toString();
    p.name = readText (annotation, "name", p.endpointID);
    p.unit = readText (annotation, "unit", {});
    p.group = readText (annotation, "group", {});
    p.minValue = readNumber (annotation, "min", 0.0f);
    p.maxValue = readNumber (annotation, "max", 1.0f);
    p.step = readNumber (annotation, "step", 0.0f);
    p.valueStrings = splitOptionTexts (readText (annotation, "text", {}));

    if (p.valueStrings.size() > 1 && ! (hasMember (annotation, "min") && hasMember (annotation, "max")))
    {
        p.minValue = 0.0f;
        p.maxValue = static_cast<float> (p.valueStrings.size() - 1);
    }

    p.defaultValue = readNumber (annotation, "init", p.minValue);
    p.isEvent = endpoint.endpointType == EndpointType::event;
    p.boolean = readBool (annotation, "boolean", false);
    p.automatable = readBool (annotation, "automatable", true);
    p.hidden = readBool (annotation, "hidden", false);
    p.discrete = readBool (annotation, "discrete", false);
    // Clamped before the conversion: a ramp beyond an int32's range is undefined to convert.
    p.rampFrames = static_cast<int32_t> (std::clamp (static_cast<double> (readNumber (annotation, "rampFrames", 0.0f)),
                                                     0.0, static_cast<double> (std::numeric_limits<int32_t>::max())));
    p.tailSeconds = readNumberList (annotation, "tailSeconds");

    if (! endpoint.dataTypes.empty())
        p.isInteger = endpoint.dataTypes[0].isInt32() || endpoint.dataTypes[0].isInt64();

    return p;
}

uint64_t PatchParameterProperties::getNumPositions() const
{
    if (valueStrings.size() > 1)
        return valueStrings.size();

    if (boolean)
        return 2;

    if (discrete && step > 0)
    {
        auto steps = (static_cast<double> (maxValue) - static_cast<double> (minValue)) / static_cast<double> (step);

        // A range that is empty, reversed or too fine to count has no positions.
        if (! (steps >= 1.0) || steps >= static_cast<double> (std::numeric_limits<uint64_t>::max()))
            return 0;

        return static_cast<uint64_t> (steps) + 1;
    }

    return 0;
}

float PatchParameterProperties::snapAndConstrainValue (float newValue) const
{
    // A NaN has no place in the range; it would otherwise reach the conversion of a position
    // to an index below, which is undefined for it.
    if (std::isnan (newValue))
        newValue = defaultValue;

    if (auto numPositions = getNumPositions(); numPositions > 0)
    {
        // Worked out in double, where neither an infinity nor a range as wide as a float's
        // can make the proportion NaN; it is clamped before it becomes an index.
        auto wideRange = static_cast<double> (maxValue) - static_cast<double> (minValue);
        auto proportion = wideRange != 0 ? std::clamp ((static_cast<double> (newValue) - static_cast<double> (minValue)) / wideRange, 0.0, 1.0) : 0.0;
        auto index = std::min (numPositions - 1, static_cast<uint64_t> (proportion * static_cast<double> (numPositions)));
        auto value = static_cast<float> (static_cast<double> (minValue) + wideRange * static_cast<double> (index) / static_cast<double> (numPositions - 1));
        auto low = std::min (minValue, maxValue), high = std::max (minValue, maxValue);

        if (! isInteger)
            return std::clamp (value, low, high);

        // Rounding a position can step past a fractional bound (2.5 becomes 3): an integer
        // parameter stays on the whole numbers inside its range, or inside the range at all
        // when it holds no whole number.
        auto lowestWhole = std::ceil (low), highestWhole = std::floor (high);

        if (lowestWhole <= highestWhole)
            return std::clamp (std::round (value), lowestWhole, highestWhole);

        return std::clamp (std::round (value), low, high);
    }

    auto value = newValue;

    if (step > 0)
    {
        // A step such as 0.01 is not exact in a float: multiplying by the float would put 33
        // steps one float below 0.33. The step is taken as the shortest decimal that reads back
        // as the same float, so whole steps land on the nearest float to their decimal value.
        char text[32];
        auto decimalStep = static_cast<double> (step);

        if (auto [end, error] = std::to_chars (text, text + sizeof (text), step); error == std::errc())
            std::from_chars (text, end, decimalStep);

        value = static_cast<float> (std::round (static_cast<double> (newValue) / decimalStep) * decimalStep);
    }

    return std::clamp (value, minValue, std::max (minValue, maxValue));
}

std::optional<float> PatchParameterProperties::getStringAsValue (std::string_view text) const
{
    auto trimmed = trim (text);

    if (valueStrings.size() > 1)
    {
        auto wanted = toLowerCase (trimmed);

        for (size_t i = 0; i < valueStrings.size(); ++i)
        {
            if (toLowerCase (trim (valueStrings[i])) == wanted)
            {
                auto value = minValue + (maxValue - minValue) * static_cast<float> (i) / static_cast<float> (valueStrings.size() - 1);
                return isInteger ? std::round (value) : value;
            }
        }
    }

    if (! trimmed.empty() && trimmed.front() == '+')
        trimmed.remove_prefix (1);

    double number = 0;
    auto [end, error] = std::from_chars (trimmed.data(), trimmed.data() + trimmed.size(), number);

    // "nan", "inf" and numbers beyond a float's range are no numbers for a parameter.
    if (error != std::errc() || end == trimmed.data() || ! std::isfinite (number)
         || std::abs (number) > static_cast<double> (std::numeric_limits<float>::max()))
        return {};

    return static_cast<float> (number);
}

std::optional<double> PatchParameterProperties::getTailSeconds (float value) const noexcept
{
    if (tailSeconds.empty())
        return {};

    const auto position = (static_cast<double> (value) - static_cast<double> (minValue)) / (step > 0 ? static_cast<double> (step) : 1.0);
    const auto last = static_cast<double> (tailSeconds.size() - 1);
    const auto index = std::isnan (position) ? 0.0 : std::clamp (std::round (position), 0.0, last);
    const auto seconds = tailSeconds[static_cast<size_t> (index)];

    return seconds < 0 ? std::numeric_limits<double>::infinity() : seconds;
}

//==============================================================================
namespace
{
    uint32_t floatBits (float value) noexcept
    {
        uint32_t bits;
        std::memcpy (&bits, &value, sizeof (bits));
        return bits;
    }
}

PatchParameter::PatchParameter (std::shared_ptr<Patch::PatchRenderer> owner, PatchParameterProperties p, uint32_t handle)
    : properties (std::move (p)), endpointHandle (handle), renderer (owner.get())
{
    state.store (makeStamp (properties.defaultValue), std::memory_order_seq_cst);
}

PatchParameter::Stamp PatchParameter::makeStamp (float value) noexcept
{
    const auto write = writeCounter.fetch_add (1, std::memory_order_relaxed) + 1;
    return (static_cast<Stamp> (write) << 32) | floatBits (value);
}

float PatchParameter::valueOf (Stamp stamp) noexcept
{
    const auto bits = static_cast<uint32_t> (stamp);
    float value;
    std::memcpy (&value, &bits, sizeof (value));
    return value;
}

void PatchParameter::disconnect() noexcept
{
    renderer.store (nullptr, std::memory_order_seq_cst);
    rendererGate.waitForReaders();
}

void PatchParameter::leaveForPerformer (Patch::PatchRenderer& owner) noexcept
{
    // The parameter's mark first: the renderer's tells the next block to look for it.
    performerPostPending.store (true, std::memory_order_seq_cst);
    owner.parameterValuesPending.store (true, std::memory_order_seq_cst);
}

void PatchParameter::leaveForMessageThread (Patch::PatchRenderer& owner, std::atomic<bool>& mark) noexcept
{
    mark.store (true, std::memory_order_seq_cst);
    owner.leftForMessageThread.store (true, std::memory_order_seq_cst);

    // A dispatch that had already begun may have missed the marks: one more comes after them.
    if (auto& queue = owner.patch.clientEventQueue)
        queue->triggerWorker();
}

bool PatchParameter::dispatchesFor (const Patch::PatchRenderer& owner) noexcept
{
    auto& queue = owner.patch.clientEventQueue;
    return queue != nullptr && queue->hasStarted();
}

void PatchParameter::leaveValueForViews() noexcept
{
    threading::ReaderGate::ScopedReader reader (rendererGate);

    if (auto* owner = renderer.load (std::memory_order_seq_cst))
        leaveForMessageThread (*owner, viewPostPending);
}

void PatchParameter::leaveTellForMessageThread() noexcept
{
    threading::ReaderGate::ScopedReader reader (rendererGate);

    if (auto* owner = renderer.load (std::memory_order_seq_cst))
        leaveForMessageThread (*owner, tellPending);
}

AudioMIDIPerformer::PostResult PatchParameter::postToPerformer (AudioMIDIPerformer& performer, float value, int32_t rampFrames) noexcept
{
    auto floatType = value::Type::createFloat32();
    value::ValueView view (floatType, &value, nullptr);

    if (properties.isEvent)
        return performer.tryPostEvent (endpointHandle, view);

    return performer.tryPostValue (endpointHandle, view, static_cast<uint32_t> (rampFrames >= 0 ? rampFrames : properties.rampFrames));
}

bool PatchParameter::writeToPerformer (Patch::PatchRenderer& owner, float value, int32_t rampFrames) noexcept
{
   #if ! defined (NDEBUG)
    if (auto* hook = beforePostingForTests.load (std::memory_order_seq_cst))
        (*hook) (*this);
   #endif

    const auto result = postToPerformer (*owner.performer, value, rampFrames);

    if (result == AudioMIDIPerformer::PostResult::refused)
        return false;

    // Read again after the post: another thread may have stored a newer value and posted it
    // before this post got in, which would leave the older value the last written. Either way,
    // a write that is owed goes with the value current by then.
    if (result == AudioMIDIPerformer::PostResult::notNow || getCurrentValue() != value)
        leaveForPerformer (owner);

    return true;
}

void PatchParameter::writeToViews (Patch::PatchRenderer& owner, float value) noexcept
{
    if (dispatchesFor (owner))
        if (! owner.patch.clientEventQueue->postParameterValue (properties.endpointID, value) || getCurrentValue() != value)
            leaveForMessageThread (owner, viewPostPending);
}

bool PatchParameter::setValue (float newValue, bool forceSend, int32_t rampFrames)
{
    // Inside the gate for the whole call: the renderer found below stays alive until it ends.
    threading::ReaderGate::ScopedReader reader (rendererGate);

    // A NaN has no place on the grid and would reach the program as it is.
    if (std::isnan (newValue))
        return false;

    auto value = properties.snapAndConstrainValue (newValue);

    // Setting the value the parameter holds changes nothing, but it is a write all the same:
    // a value that someone else meant to put there before it must not win over it (see
    // setValueIfUnwrittenSince). Only the stamp changes, and only if nobody wrote meanwhile,
    // whose value is then the newer one.
    if (auto held = getStamp(); valueOf (held) == value && ! forceSend)
    {
        state.compare_exchange_strong (held, makeStamp (value), std::memory_order_seq_cst);
        return true;
    }

    state.store (makeStamp (value), std::memory_order_seq_cst);
    return postAndTell (value, rampFrames);
}

bool PatchParameter::setValueIfUnwrittenSince (Stamp expected, float newValue, int32_t rampFrames)
{
    threading::ReaderGate::ScopedReader reader (rendererGate);

    if (std::isnan (newValue))
        return false;

    auto value = properties.snapAndConstrainValue (newValue);

    if (value == valueOf (expected))
        return getStamp() == expected;

    // One exchange, no retry: it fails only because another thread wrote, and that write stays.
    if (! state.compare_exchange_strong (expected, makeStamp (value), std::memory_order_seq_cst))
        return false;

    postAndTell (value, rampFrames);
    return true;
}

bool PatchParameter::postAndTell (float value, int32_t rampFrames)
{
    auto* owner = renderer.load (std::memory_order_seq_cst);

    if (owner != nullptr)
    {
        if (owner->performer != nullptr && ! writeToPerformer (*owner, value, rampFrames))
            return false;

        writeToViews (*owner, value);
    }

    tell (owner);
    return true;
}

void PatchParameter::tell (Patch::PatchRenderer* owner)
{
    if (! valueChanged)
        return;

    // The listener (the host) hears the value that the parameter holds once the posts are
    // done. A newer one that another writer stored meanwhile is told again: by the message
    // thread's next dispatch, so that this call never runs at the pace of other threads'
    // writes (nor does the audio thread wait for the message thread's tells).
    for (int tells = 0;;)
    {
        const auto told = getCurrentValue();
        valueChanged (told);

        if (getCurrentValue() == told)
            return;

        if (owner != nullptr && dispatchesFor (*owner))
        {
            leaveForMessageThread (*owner, tellPending);
            return;
        }

        if (++tells == maxTellsPerCall)
            return;
    }
}

void PatchParameter::tellValueOwed()
{
    threading::ReaderGate::ScopedReader reader (rendererGate);

    // Cleared before the value is read: a newer value stored during the tell is found by the
    // read after it (and owed again), or is told by its own setter.
    if (tellPending.exchange (false, std::memory_order_seq_cst))
        tell (renderer.load (std::memory_order_seq_cst));
}

void PatchParameter::postPendingValue() noexcept
{
    auto* owner = renderer.load (std::memory_order_seq_cst);

    if (owner == nullptr || owner->performer == nullptr || ! performerPostPending.exchange (false, std::memory_order_seq_cst))
        return;

    // The mark is cleared before the value is read: a value stored after the read is either
    // posted by its own setter after this post, or found by the write's re-read, and then left
    // for the next block. A refused value stays refused: nothing is left.
    writeToPerformer (*owner, getCurrentValue(), -1);
}

PatchParameter::LeftForMessageThread PatchParameter::takeLeftForMessageThread() noexcept
{
    LeftForMessageThread left;
    left.valueForViews = viewPostPending.load (std::memory_order_relaxed) && viewPostPending.exchange (false, std::memory_order_seq_cst);
    left.tell = tellPending.load (std::memory_order_seq_cst);
    return left;
}

#if ! defined (NDEBUG)
std::atomic<const std::function<void (PatchParameter&)>*> PatchParameter::beforePostingForTests { nullptr };
#endif

} // namespace vesper

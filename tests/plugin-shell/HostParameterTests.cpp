// Host parameters: normalising at the boundary, texts both ways, steps, rebinding and the
// group tree handed to the host.

#include <plugin/HostParameter.h>

#include <dsp/Tarnwell2.h>
#include <vesper/json.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

using vesper::PatchParameter;
using vesper::PatchParameterProperties;
using vesper::plugin::HostParameter;
using vesper::plugin::ParameterTreeBuilder;

namespace
{
    // Every property set gets endpoint ID "p" and name "Parameter"; options fill valueStrings,
    // which the text tests use either as option labels or, when there is only one, as a format.
    PatchParameterProperties makeProperties (float minValue, float maxValue, float step, float defaultValue,
                                             std::vector<std::string> options = {})
    {
        PatchParameterProperties p;
        p.endpointID = "p";
        p.name = "Parameter";
        p.minValue = minValue;
        p.maxValue = maxValue;
        p.step = step;
        p.defaultValue = defaultValue;
        p.valueStrings = std::move (options);
        return p;
    }

    std::shared_ptr<PatchParameter> makeParameter (PatchParameterProperties p)
    {
        return std::make_shared<PatchParameter> (nullptr, std::move (p), 1);
    }

    /// The unit's parameters, read from its endpoint description as the patch reads them.
    std::map<std::string, PatchParameterProperties> readUnitParameters()
    {
        // Only inputs whose annotation is an object with a "name" member count as parameters; the
        // map keys them by endpoint ID, and the last test asserts there are six of them.
        auto description = vesper::json::parse (performer::Tarnwell2::getEndpointDescription());
        std::map<std::string, PatchParameterProperties> result;

        for (auto& endpoint : vesper::EndpointDetailsList::fromJSON (description["inputs"], true))
            if (endpoint.annotation.isObject() && endpoint.annotation.hasObjectMember ("name"))
                result[endpoint.endpointID.toString()] = PatchParameterProperties::fromEndpoint (endpoint);

        return result;
    }
}

TEST (HostParameter, TextsOfValuesByOptionsFormatsAndNumbers)
{
    struct TextCase { PatchParameterProperties properties; float value; const char* expected; };

    // Worked through: 37.4 at step 1 snaps to 37 and prints "37.0". With two options over 0..1,
    // 0.6 gives "On" and 0.4 gives "Off". "%+02d" of 7 gives "+07", "%+2f" of 0.5 gives "+0.50",
    // and an unknown "%x" is copied as it stands.
    const TextCase cases[] =
    {
        { makeProperties (0, 99, 1, 2),                      37.4f,  "37.0" },     // the shortest float text, snapped
        { makeProperties (0, 1, 0, 0, { "Off", "On" }),      0.6f,   "On" },
        { makeProperties (0, 1, 0, 0, { "Off", "On" }),      0.4f,   "Off" },
        { makeProperties (-10, 10, 0, 0, { "%+02d" }),       7.0f,   "+07" },
        { makeProperties (-10, 10, 0, 0, { "%+02d" }),       -7.0f,  "-07" },
        { makeProperties (-10, 10, 0, 0, { "%+2f" }),        0.5f,   "+0.50" },
        { makeProperties (-10, 10, 0, 0, { "%f dB" }),       3.0f,   "3 dB" },
        { makeProperties (0, 100, 0, 0, { "%d %" }),         42.4f,  "42 %" },     // a lone "%" is copied
        { makeProperties (0, 100, 0, 0, { "%x%d" }),         5.0f,   "%x5" },
    };

    for (auto& c : cases)
        EXPECT_EQ (HostParameter::getTextForValue (c.properties, c.value), c.expected)
            << "value " << c.value << (c.properties.valueStrings.empty() ? std::string() : ", format " + c.properties.valueStrings.front());
}

TEST (HostParameter, NormalisesAtTheBoundaryAndAnswersTheHost)
{
    auto outputLevel = makeParameter (makeProperties (0, 2, 0, 1));
    outputLevel->properties.name = "Output Level";
    outputLevel->properties.unit = "x";

    HostParameter parameter ("outputLevel", "Output Level");
    // Before it is bound, the host parameter reads 0 and is named "unknown".
    EXPECT_EQ (parameter.getValue(), 0.0f);
    EXPECT_EQ (parameter.getName (100), "unknown");

    ASSERT_TRUE (parameter.setPatchParam (outputLevel));
    // setPatchParam reports whether the binding changed, so binding the same patch parameter a
    // second time returns false.
    EXPECT_FALSE (parameter.setPatchParam (outputLevel));

    // A default of 1 in the range 0..2 normalises to 0.5; getName (6) cuts "Output Level" to
    // "Output".
    EXPECT_EQ (parameter.getValue(), 0.5f);
    EXPECT_EQ (parameter.getDefaultValue(), 0.5f);
    EXPECT_EQ (parameter.getName (6), "Output");
    EXPECT_EQ (parameter.getLabel(), "x");
    EXPECT_EQ (parameter.getParameterID(), "outputLevel");
    // 0.75 of 0..2 is 1.5 and maps back again; "loud" holds no number, so it gives the normalised
    // default.
    EXPECT_EQ (parameter.getText (0.75f, 0), "1.5");
    EXPECT_EQ (parameter.getValueForText ("1.5"), 0.75f);
    EXPECT_EQ (parameter.getValueForText ("loud"), 0.5f);    // no number: the default

    // A host edit reaches the patch parameter in its own range and comes back normalised.
    std::vector<float> told;
    // The callback receives the value in the patch range (0.25 of 0..2 is 0.5), and getValue
    // already reads the normalised 0.25 while the callback runs.
    parameter.onChange = [&] (const PatchParameter& changed, float value)
    {
        EXPECT_EQ (&changed, outputLevel.get());
        EXPECT_EQ (value, 0.5f);
        told.push_back (parameter.getValue());
    };
    parameter.setValue (0.25f);
    EXPECT_EQ (outputLevel->getCurrentValue(), 0.5f);
    ASSERT_EQ (told.size(), 1u);
    EXPECT_EQ (told[0], 0.25f);

    // After rebinding, the old patch parameter no longer reaches this host parameter.
    auto replacement = makeParameter (makeProperties (0, 2, 0, 1));
    ASSERT_TRUE (parameter.setPatchParam (replacement));
    // Moving the old patch parameter to 2.0 neither calls onChange nor moves the value; 0.5 is the
    // replacement's default of 1.
    outputLevel->setValue (2.0f, false, -1);
    EXPECT_EQ (told.size(), 1u);
    EXPECT_EQ (parameter.getValue(), 0.5f);
}

TEST (HostParameter, StepsFollowOptionsSwitchesAndDiscreteSteps)
{
    struct StepCase { PatchParameterProperties properties; bool boolean, discrete; int expectedSteps; };

    auto options = makeProperties (0, 2, 0, 0, { "A", "B", "C" });
    // Three options give 3 steps and a boolean gives 2; step 0.5 over 0..10 gives 10 / 0.5 + 1 =
    // 21; a step of 5 over 0..1 still gives 1; stepped but not discrete gives the largest int.
    const StepCase cases[] =
    {
        { options,                            false, false, 3 },
        { makeProperties (0, 1, 0, 0),        true,  false, 2 },
        { makeProperties (0, 10, 0.5f, 0),    false, true,  21 },
        { makeProperties (0, 1, 5, 0),        false, true,  1 },           // a step beyond the range
        { makeProperties (0, 99, 1, 0),       false, false, 0x7fffffff },  // stepped but not discrete
    };

    for (auto& c : cases)
    {
        auto properties = c.properties;
        properties.boolean = c.boolean;
        properties.discrete = c.discrete;

        HostParameter parameter ("p", "P");
        parameter.setPatchParam (makeParameter (properties));
        EXPECT_EQ (parameter.getNumSteps(), c.expectedSteps) << "range " << properties.minValue << ".." << properties.maxValue
                                                             << ", step " << properties.step;
    }
}

TEST (HostParameter, GroupPathsBecomeNestedGroupsCreatedOnce)
{
    ParameterTreeBuilder builder;
    auto* top = new HostParameter ("top", "Top");
    auto* deep = new HostParameter ("deep", "Deep");
    auto* sibling = new HostParameter ("sibling", "Sibling");

    // The empty path gets no groups; "A/B/E" gets nested groups whose IDs are the path prefixes
    // "/A", "/A/B" and "/A/B/E"; "A/X" reuses "/A".
    builder.add (std::unique_ptr<juce::AudioProcessorParameter> (top), "");
    builder.add (std::unique_ptr<juce::AudioProcessorParameter> (deep), "A/B/E");
    builder.add (std::unique_ptr<juce::AudioProcessorParameter> (sibling), "A/X");

    auto tree = builder.release();
    auto groupPath = [&] (juce::AudioProcessorParameter* p)
    {
        juce::StringArray ids;

        for (auto* g : tree.getGroupsForParameter (p))
            ids.add (g->getID() + "=" + g->getName());

        return ids.joinIntoString (" ");
    };

    EXPECT_EQ (groupPath (top), "");
    EXPECT_EQ (groupPath (deep), "/A=A /A/B=B /A/B/E=E");
    EXPECT_EQ (groupPath (sibling), "/A=A /A/X=X");
    // getSubgroups (false) counts only direct children: there is one "/A", although two paths
    // begin with A.
    EXPECT_EQ (tree.getSubgroups (false).size(), 1);
}

TEST (HostParameter, NaNAndInfinitiesFromAHostHaveOneReadingOnEveryParameter)
{
    // NaN reads as the default, +infinity as the top of the range, -infinity as its bottom, in
    // getText and setValue alike; texts that name no finite float number give the default.
    constexpr auto nan = std::numeric_limits<float>::quiet_NaN();
    constexpr auto infinity = std::numeric_limits<float>::infinity();

    struct ParameterCase { const char* id; const char* defaultText; const char* topText; const char* bottomText; float top, bottom; };

    const ParameterCase cases[] =
    {
        { "program",     "2.0",  "99.0", "0.0", 99.0f, 0.0f },
        { "mix",         "0.25", "1.0",  "0.0", 1.0f,  0.0f },
        { "inputLevel",  "0.5",  "1.0",  "0.0", 1.0f,  0.0f },
        { "outputLevel", "1.0",  "2.0",  "0.0", 2.0f,  0.0f },
        { "bypass",      "0.0",  "1.0",  "0.0", 1.0f,  0.0f },
        { "vintageMode", "1.0",  "1.0",  "0.0", 1.0f,  0.0f },
    };

    auto unit = readUnitParameters();
    ASSERT_EQ (unit.size(), std::size (cases));

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        ASSERT_EQ (unit.count (c.id), 1u);
        auto patchParameter = makeParameter (unit.at (c.id));
        const auto defaultValue = patchParameter->properties.defaultValue;
        // The expected result for every text that names no finite float.
        const auto normalisedDefault = HostParameter::normalise (patchParameter->properties, defaultValue);

        HostParameter parameter (c.id, c.id);
        parameter.setPatchParam (patchParameter);

        EXPECT_EQ (parameter.getText (nan, 0), c.defaultText);
        EXPECT_EQ (parameter.getText (infinity, 0), c.topText);
        EXPECT_EQ (parameter.getText (-infinity, 0), c.bottomText);
        // NaN with its sign bit set reads the same as NaN.
        EXPECT_EQ (parameter.getText (-nan, 0), c.defaultText);

        struct SetCase { float hostValue, before, expected; };

        // Each set starts from the opposite end of the range, or, for NaN, from an end, so
        // reaching the expected value is a visible move; ±1e30 is finite but outside the range and
        // clamps to the nearest end.
        const SetCase sets[] =
        {
            { nan,        c.top,     defaultValue },
            { -nan,       c.bottom,  defaultValue },
            { infinity,   c.bottom,  c.top },
            { -infinity,  c.top,     c.bottom },
            { 1.0e30f,    c.bottom,  c.top },
            { -1.0e30f,   c.top,     c.bottom },
        };

        for (auto& set : sets)
        {
            patchParameter->setValue (set.before, true, -1);
            parameter.setValue (set.hostValue);
            EXPECT_EQ (patchParameter->getCurrentValue(), set.expected) << "host value " << set.hostValue;
            // getValue must never read NaN, whatever the host sent.
            EXPECT_FALSE (std::isnan (parameter.getValue())) << "host value " << set.hostValue;
        }

        // "1e39" overflows float, whose largest value is about 3.4e38, and "1e999" overflows
        // double too, so both give the default, just as the NaN and infinity spellings do.
        for (auto* text : { "nan", "NaN", "-nan", "inf", "-inf", "infinity", "1e39", "-1e39", "1e999" })
            EXPECT_EQ (parameter.getValueForText (text), normalisedDefault) << "text " << text;
    }
}

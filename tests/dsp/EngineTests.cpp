/*
 * Tests the generated engine for Tarnwell2 and its performer through the engine and performer
 * interfaces, reaching into the processor where a test must check internal state. EngineFixture
 * gives each test or case a fresh engine. makePerformer feeds that engine build settings and
 * creates a performer, and processorOf casts back to the concrete performer to expose its
 * Tarnwell2 processor. takeString, errorText and collectEvents turn returned strings, thrown
 * runtime errors and queued level events into plain values that expectations can compare.
 */
#include <gtest/gtest.h>
#include "dsp/GeneratedCppEngine.h"
#include "dsp/Tarnwell2.h"
#include "vesper/json.h"
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using Engine = vesper::GeneratedCppEngine<performer::Tarnwell2>;
using performer::Tarnwell2;

namespace
{
    std::string takeString (vesper::com::String* s)
    {
        // The caller owns one reference to each string the engine returns, so the text is copied
        // out first and the reference released afterwards; a null pointer goes to toString and is
        // not released.
        auto text = vesper::com::toString (s);

        if (s != nullptr)
            s->release();

        return text;
    }

    /// Runs f and gives the text of the std::runtime_error it throws, or "(no exception)".
    std::string errorText (const std::function<void()>& f)
    {
        // Only std::runtime_error is caught; any other exception leaves this function and reaches
        // the test.
        try
        {
            f();
        }
        catch (const std::runtime_error& e)
        {
            return e.what();
        }

        return "(no exception)";
    }

    struct EngineFixture
    {
        EngineFixture()    { engine = vesper::com::create<Engine>(); }

        /// Makes a performer from the given settings text and gives its processor.
        vesper::com::Ptr<vesper::PerformerInterface> makePerformer (const char* settings)
        {
            engine->setBuildSettings (settings);
            return vesper::com::Ptr<vesper::PerformerInterface> (engine->createPerformer());
        }

        static Tarnwell2& processorOf (const vesper::com::Ptr<vesper::PerformerInterface>& p)
        {
            // Only valid for performers made by this Engine type, since the cast is not checked.
            return static_cast<Engine::Performer*> (p.get())->processor;
        }

        vesper::com::Ptr<Engine> engine;
    };

    std::vector<std::pair<uint32_t, float>> collectEvents (vesper::PerformerInterface& p, int stopAfter = 1000)
    {
        struct Context { std::vector<std::pair<uint32_t, float>> events; int stopAfter; } context { {}, stopAfter };

        // The callback has no captures so it can be a plain function pointer, which is why the
        // vector and the limit travel in Context.
        p.iterateOutputEvents (Tarnwell2::levelOutHandle, &context,
                               [] (void* c, uint32_t, uint32_t, uint32_t frame, const void* data, uint32_t) -> bool
                               {
                                   auto& ctx = *static_cast<Context*> (c);
                                   float v;
                                   // The payload is copied into a float rather than read through a
                                   // cast pointer, so its bytes need no float alignment.
                                   std::memcpy (&v, data, sizeof (v));
                                   ctx.events.push_back ({ frame, v });
                                   // Returning false stops delivery: with stopAfter 5, the fifth
                                   // event makes the size 5, 5 < 5 is false, and no sixth event is
                                   // delivered.
                                   return static_cast<int> (ctx.events.size()) < ctx.stopAfter;
                               });
        return context.events;
    }
}

//==============================================================================
TEST (Engine, EndpointHandles)
{
    struct Case { const char* id; uint32_t handle; };
    // Lookups are exact: a change of case, a trailing space, a prefix or a longer ID all give 0,
    // as do the empty and null IDs.
    const Case cases[] = { { "audioIn", 1 }, { "program", 2 }, { "mix", 3 }, { "inputLevel", 4 }, { "outputLevel", 5 },
                           { "bypass", 6 }, { "vintageMode", 7 }, { "audioOut", 8 }, { "levelOut", 9 },
                           { "AudioIn", 0 }, { "audioIn ", 0 }, { "", 0 }, { "levelOu", 0 }, { "levelOutX", 0 },
                           { nullptr, 0 } };

    EngineFixture f;

    for (auto c : cases)
        EXPECT_EQ (f.engine->getEndpointHandle (c.id), c.handle) << "id \"" << (c.id != nullptr ? c.id : "(null)") << "\"";
}

TEST (Engine, EndpointDescriptionIsTheExactText)
{
    EngineFixture f;
    auto* s = f.engine->getProgramDetails();
    ASSERT_NE (s, nullptr);
    // A count of 1 means the caller holds the only reference, which takeString then releases.
    EXPECT_EQ (s->getReferenceCount(), 1);
    const auto text = takeString (s);

    // The length and the first 35 characters pin down the exact formatting, so any change to the
    // description text, whitespace included, fails here.
    EXPECT_EQ (text.size(), 3053u);
    EXPECT_EQ (text.substr (0, 35), "{\n  \"mainProcessor\": \"Tarnwell2\",\n ");
    EXPECT_EQ (text.back(), '}') << "no trailing newline";
    EXPECT_NE (text.find ("\"min\": 0.0,"), std::string::npos) << "0.0 keeps its decimal point";

    auto details = vesper::json::parse (text);
    ASSERT_TRUE (details.isObject());
    EXPECT_EQ (details["mainProcessor"].getString(), "Tarnwell2");

    const char* inputIDs[] = { "audioIn", "program", "mix", "inputLevel", "outputLevel", "bypass", "vintageMode" };
    const char* outputIDs[] = { "audioOut", "levelOut" };
    auto inputs = details["inputs"];
    auto outputs = details["outputs"];
    ASSERT_EQ (inputs.size(), 7u);
    ASSERT_EQ (outputs.size(), 2u);

    // Input i gets handle i + 1; the outputs follow at 8 and 9.
    for (uint32_t i = 0; i < 7; ++i)
    {
        EXPECT_EQ (inputs[i]["endpointID"].getString(), inputIDs[i]);
        EXPECT_EQ (f.engine->getEndpointHandle (inputIDs[i]), i + 1);
    }

    for (uint32_t i = 0; i < 2; ++i)
    {
        EXPECT_EQ (outputs[i]["endpointID"].getString(), outputIDs[i]);
        EXPECT_EQ (f.engine->getEndpointHandle (outputIDs[i]), i + 8);
    }

    EXPECT_EQ (inputs[0]["endpointType"].getString(), "stream");
    EXPECT_EQ (inputs[0]["dataType"]["size"].get<int32_t>(), 2);
    EXPECT_EQ (inputs[0]["numAudioChannels"].get<int32_t>(), 2);
    EXPECT_EQ (inputs[1]["annotation"]["init"].get<int32_t>(), 2);
    EXPECT_EQ (inputs[1]["annotation"]["max"].get<int32_t>(), 99);
    EXPECT_EQ (inputs[1]["annotation"]["tailSeconds"].size(), 100u) << "a tail for each program";
    EXPECT_EQ (inputs[2]["annotation"]["init"].get<double>(), 0.25);
    EXPECT_EQ (inputs[4]["annotation"]["max"].get<int32_t>(), 2) << "output level goes up to 2";
    EXPECT_FALSE (inputs[5]["annotation"].hasObjectMember ("init")) << "bypass has no init";
    EXPECT_EQ (inputs[6]["annotation"]["init"].get<int32_t>(), 1);
    EXPECT_EQ (inputs[6]["dataType"]["type"].getString(), "bool");
    EXPECT_EQ (outputs[1]["endpointType"].getString(), "event");
    EXPECT_FALSE (outputs[1].hasObjectMember ("annotation"));
    EXPECT_FALSE (outputs[1].hasObjectMember ("purpose"));
    EXPECT_EQ (text.find ("rampFrames"), std::string::npos);
}

TEST (Engine, BuildSettingsAlwaysHoldMaxBlockSize512)
{
    struct Case { const char* text; const char* member; double expected; };
    // Whatever text is set, getBuildSettings gives back a JSON object whose maxBlockSize is 512,
    // even when the text set 64, while other members such as frequency are kept.
    const Case cases[] = {
        { "not json", "maxBlockSize", 512 },
        { "", "maxBlockSize", 512 },
        { "42", "maxBlockSize", 512 },
        { "{\"maxBlockSize\": 64, \"frequency\": 48000}", "maxBlockSize", 512 },
        { "{\"maxBlockSize\": 64, \"frequency\": 48000}", "frequency", 48000 },
    };

    for (auto c : cases)
    {
        EngineFixture f;
        f.engine->setBuildSettings (c.text);
        auto settings = vesper::json::parse (takeString (f.engine->getBuildSettings()));
        ASSERT_TRUE (settings.isObject()) << "settings " << c.text;
        EXPECT_EQ (settings[c.member].get<double>(), c.expected) << "settings " << c.text << " member " << c.member;
    }

    EngineFixture f;
    // Before any setBuildSettings call, the settings text is empty rather than an object.
    EXPECT_EQ (takeString (f.engine->getBuildSettings()), "") << "nothing set yet";
    f.engine->setBuildSettings ("{{{");
    // Text that does not parse as an object is replaced by an object that holds maxBlockSize
    // alone.
    EXPECT_EQ (vesper::json::parse (takeString (f.engine->getBuildSettings())).size(), 1u) << "only maxBlockSize";
}

TEST (Engine, FrequencyFromBuildSettings)
{
    struct Case { const char* settings; double frequency; const char* error; };
    // Frequencies of 1 or less, and settings with no frequency, fall back to 44100. Anything above
    // 1 and up to 192000 is used as given, and anything above 192000 makes createPerformer throw a
    // runtime_error.
    const Case cases[] = {
        { "{}", 44100.0, nullptr },
        { "not json", 44100.0, nullptr },
        { "{\"frequency\": 0.5}", 44100.0, nullptr },
        { "{\"frequency\": 1}", 44100.0, nullptr },
        { "{\"frequency\": -48000}", 44100.0, nullptr },
        { "{\"frequency\": 1.5}", 1.5, nullptr },
        { "{\"frequency\": 48000}", 48000.0, nullptr },
        { "{\"frequency\": 96000.0}", 96000.0, nullptr },
        { "{\"frequency\": 192000}", 192000.0, nullptr },
        { "{\"frequency\": 192000.5}", 0, "frequency out of range" },
        { "{\"frequency\": 1e12}", 0, "frequency out of range" },
    };

    for (auto c : cases)
    {
        EngineFixture f;

        if (c.error != nullptr)
        {
            // The throw comes out of createPerformer inside makePerformer, so an error case never
            // gets a performer.
            EXPECT_EQ (errorText ([&] { f.makePerformer (c.settings); }), c.error) << "settings " << c.settings;
            continue;
        }

        auto p = f.makePerformer (c.settings);
        ASSERT_TRUE (p) << "settings " << c.settings;
        EXPECT_EQ (EngineFixture::processorOf (p).frequency, c.frequency) << "settings " << c.settings;
        // The Ptr holds the performer's only reference.
        EXPECT_EQ (p->getReferenceCount(), 1);
    }
}

TEST (Engine, SessionIDFromBuildSettings)
{
    struct Case { const char* settings; int32_t sessionID; };   // 0: drawn at random
    // A non-zero sessionID is used as given, even when written as 7.0. A sessionID of 0, a missing
    // member, or settings that are not an object all give a random ID.
    const Case cases[] = { { "{\"sessionID\": 7}", 7 }, { "{\"sessionID\": 7.0}", 7 }, { "{\"sessionID\": -3}", -3 },
                           { "{\"sessionID\": 0}", 0 }, { "{}", 0 }, { "[1, 2]", 0 } };

    for (auto c : cases)
    {
        // The draw is repeated with twenty fresh engines, so the range check on random IDs covers
        // more than one value; each ID must lie between 1 and 1048576.
        for (int attempt = 0; attempt < 20; ++attempt)
        {
            EngineFixture f;
            auto p = f.makePerformer (c.settings);
            const auto id = EngineFixture::processorOf (p).sessionID;

            if (c.sessionID != 0)
            {
                EXPECT_EQ (id, c.sessionID) << "settings " << c.settings;
            }
            else
            {
                EXPECT_GE (id, 1) << "settings " << c.settings;
                EXPECT_LE (id, 1048576) << "settings " << c.settings;
            }
        }
    }
}

TEST (Engine, NonNumericSettingsRaiseTheValueLibrarysError)
{
    // A value of the wrong type, a string or an array, makes createPerformer throw the value
    // library's error rather than the runtime_error used for an out-of-range frequency.
    for (auto* settings : { "{\"sessionID\": \"seven\"}", "{\"frequency\": \"fast\"}", "{\"frequency\": [48000]}" })
    {
        EngineFixture f;
        f.engine->setBuildSettings (settings);
        EXPECT_THROW (f.engine->createPerformer(), vesper::value::Error) << "settings " << settings;
    }
}

TEST (Engine, LoadAndLinkOnlyMoveFlags)
{
    EngineFixture f;
    auto& e = *f.engine;
    EXPECT_FALSE (e.isLoaded());
    EXPECT_FALSE (e.isLinked());

    // load with null arguments succeeds and only sets the loaded flag.
    EXPECT_EQ (e.load (nullptr, nullptr, nullptr, nullptr), nullptr);
    EXPECT_TRUE (e.isLoaded());
    EXPECT_FALSE (e.isLinked());

    EXPECT_EQ (e.link (nullptr), nullptr);
    EXPECT_TRUE (e.isLoaded());
    EXPECT_TRUE (e.isLinked());

    e.load (nullptr, nullptr, nullptr, nullptr);
    EXPECT_FALSE (e.isLinked()) << "load after link unlinks";

    e.link (nullptr);
    e.unload();
    EXPECT_FALSE (e.isLoaded());
    EXPECT_FALSE (e.isLinked());

    EXPECT_FALSE (e.setExternalVariable ("x", nullptr, 0));
    EXPECT_EQ (e.getLastBuildLog(), nullptr);
    EXPECT_STREQ (e.getAvailableCodeGenTargetTypes(), "");

    // createPerformer needs neither load nor link; here it runs right after unload.
    auto p = vesper::com::Ptr<vesper::PerformerInterface> (e.createPerformer());
    EXPECT_TRUE (p) << "a performer can be made in any state";
}

TEST (Engine, ReferenceCounting)
{
    // The engine is made with new rather than com::create, so the test sees the starting count of
    // 1 and does every release itself; addRef and release return the count after the change.
    auto* engine = new Engine();
    EXPECT_EQ (engine->getReferenceCount(), 1);
    auto* p = engine->createPerformer();
    EXPECT_EQ (p->getReferenceCount(), 1);
    EXPECT_EQ (p->addRef(), 2);
    EXPECT_EQ (p->release(), 1);
    EXPECT_EQ (p->release(), 0);
    EXPECT_EQ (engine->release(), 0);
}

//==============================================================================
TEST (Performer, FixedAnswers)
{
    EngineFixture f;
    auto p = f.makePerformer ("{\"frequency\": 48000}");

    // Blocks go up to 512 frames and up to 32 events are queued; before any setBlockSize call, the
    // processor's block size is 1.
    EXPECT_EQ (p->getMaximumBlockSize(), 512u);
    EXPECT_EQ (p->getEventBufferSize(), 32u);
    EXPECT_EQ (p->getLatency(), 0.0);
    EXPECT_EQ (p->getRuntimeError(), nullptr);
    EXPECT_EQ (p->getXRuns(), 0u);
    EXPECT_EQ (EngineFixture::processorOf (p).blockSize, 1u);

    size_t length = 12345;
    // Handle 1 has no string, so the answer is empty text.
    EXPECT_STREQ (p->getStringForHandle (1, length), "");

    int32_t data = 1;
    EXPECT_EQ (p->addInputEvent (9, 0, &data), 0);
}

TEST (Performer, ErrorTexts)
{
    EngineFixture f;
    auto p = f.makePerformer ("{}");
    float frames[4] = {};
    auto ignore = [] (void*, uint32_t, uint32_t, uint32_t, const void*, uint32_t) { return true; };

    struct Case { std::function<void()> call; const char* expected; };
    // Each output call accepts only a handle of its own kind. No handle is a value output, frames
    // come only from 8, and events only from 9. The message names the handle in decimal, up to
    // 4294967295, while input setters given a handle of another kind do not throw.
    const Case cases[] = {
        { [&] { p->copyOutputValue (3, frames); }, "Unknown value endpointHandle:3" },
        { [&] { p->copyOutputValue (8, frames); }, "Unknown value endpointHandle:8" },
        { [&] { p->copyOutputFrames (1, frames, 2); }, "Unknown stream endpointHandle:1" },
        { [&] { p->copyOutputFrames (0, frames, 2); }, "Unknown stream endpointHandle:0" },
        { [&] { p->iterateOutputEvents (8, nullptr, ignore); }, "Unknown event endpointHandle:8" },
        { [&] { p->iterateOutputEvents (4294967295u, nullptr, ignore); }, "Unknown event endpointHandle:4294967295" },
        { [&] { p->copyOutputFrames (8, frames, 2); }, "(no exception)" },
        { [&] { p->iterateOutputEvents (9, nullptr, ignore); }, "(no exception)" },
        { [&] { p->setInputFrames (8, frames, 2); }, "(no exception)" },
        { [&] { p->setInputValue (1, frames, 2); }, "(no exception)" },
    };

    for (size_t i = 0; i < std::size (cases); ++i)
        EXPECT_EQ (errorText (cases[i].call), cases[i].expected) << "case " << i;

    // A queued record with a type index other than 0 names the level output.
    auto& proc = EngineFixture::processorOf (p);
    // Setting levelEventCount to 1 makes this hand-written record the only one queued, so
    // iterating handle 9 reaches it at once.
    proc.state.levelEvents[0] = { 0, 1, -60.0f };
    proc.state.levelEventCount = 1;
    EXPECT_EQ (errorText ([&] { p->iterateOutputEvents (9, nullptr, ignore); }), "Unknown event endpointHandle:9");
}

TEST (Performer, RampsReachTheirTargetByFloatSteps)
{
    struct Case { uint32_t handle; float target; uint32_t frames; float step; };
    // The step is (target - start) / frames from a start of 0: 0.7 over 7 frames gives 0.1f, and
    // 2.0 over 100 frames gives 0.02f.
    const Case cases[] = {
        { Tarnwell2::mixHandle, 0.5f, 0, 0.5f },              // 0 frames counts as 1
        { Tarnwell2::mixHandle, 0.5f, 1, 0.5f },
        { Tarnwell2::inputLevelHandle, 1.0f, 3, 1.0f / 3.0f },
        { Tarnwell2::outputLevelHandle, 2.0f, 100, 0.02f },
        { Tarnwell2::outputLevelHandle, 0.7f, 7, 0.1f },
    };

    for (auto c : cases)
    {
        EngineFixture f;
        auto p = f.makePerformer ("{\"frequency\": 48000}");
        auto& s = EngineFixture::processorOf (p).state;
        p->setInputValue (c.handle, &c.target, c.frames);

        auto& ramp = c.handle == Tarnwell2::mixHandle ? s.mix : c.handle == Tarnwell2::inputLevelHandle ? s.inputLevel : s.outputLevel;
        EXPECT_EQ (ramp.step, c.step) << "handle " << c.handle << " target " << c.target << " frames " << c.frames;
        // runningRamps counts the ramps still moving, so setting one ramp makes it 1.
        EXPECT_EQ (s.runningRamps, 1);

        const auto frames = std::max (c.frames, 1u);
        float expected = 0.0f;
        // With one frame per block, each advance moves the ramp by exactly one step.
        p->setBlockSize (1);

        for (uint32_t i = 0; i < frames; ++i)
        {
            EXPECT_EQ (ramp.current, expected) << "handle " << c.handle << " before frame " << i;
            p->advance();
            expected += c.step;
        }

        // The end value is compared with the float sum of the steps rather than with the target,
        // since adding 1/3 three times in float need not give exactly 1; the NEAR check bounds
        // that gap.
        EXPECT_EQ (ramp.current, expected) << "handle " << c.handle << ": the end value is the float sum of the steps";
        EXPECT_NEAR (ramp.current, c.target, 1.0e-5f);
        EXPECT_EQ (s.runningRamps, 0);
        p->advance();
        EXPECT_EQ (ramp.current, expected) << "handle " << c.handle << ": stays after the ramp";
    }
}

TEST (Performer, SettingARampAgainRestartsItFromWhereItIs)
{
    EngineFixture f;
    auto p = f.makePerformer ("{\"frequency\": 48000}");
    auto& s = EngineFixture::processorOf (p).state;

    float one = 1.0f, zero = 0.0f;
    // Mix from 0 to 1 over 4 frames steps by 0.25, and with the block size still 1, two advances
    // reach 0.5.
    p->setInputValue (Tarnwell2::mixHandle, &one, 4);
    p->advance();
    p->advance();
    EXPECT_EQ (s.mix.current, 0.5f);

    p->setInputValue (Tarnwell2::mixHandle, &zero, 2);
    EXPECT_EQ (s.runningRamps, 1) << "the same ramp counts once";
    // The new step starts from the current value of 0.5: (0 - 0.5) / 2 = -0.25.
    EXPECT_EQ (s.mix.step, -0.25f);

    p->setInputValue (Tarnwell2::outputLevelHandle, &one, 3);
    EXPECT_EQ (s.runningRamps, 2);

    // Two more frames finish the mix ramp, while the 3-frame output level ramp still has one frame
    // left.
    p->advance();
    p->advance();
    EXPECT_EQ (s.mix.current, 0.0f);
    EXPECT_EQ (s.runningRamps, 1);
    p->advance();
    EXPECT_EQ (s.runningRamps, 0);
    EXPECT_EQ (s.outputLevel.current, 1.0f);
}

TEST (Performer, ValuesAndBytesAreStoredAsGiven)
{
    EngineFixture f;
    auto p = f.makePerformer ("{}");
    auto& s = EngineFixture::processorOf (p).state;

    int32_t program = 150;
    uint8_t two = 2, one = 1;
    // Values are stored without range checks, and handle 42 is not an endpoint, so it is ignored
    // without a throw.
    p->setInputValue (Tarnwell2::programHandle, &program, 0);
    p->setInputValue (Tarnwell2::bypassHandle, &two, 0);
    p->setInputValue (Tarnwell2::vintageModeHandle, &one, 0);
    p->setInputValue (42, &program, 0);

    EXPECT_EQ (s.program, 150) << "clamped only inside the unit";
    EXPECT_EQ (s.bypass, 2);
    EXPECT_EQ (s.vintageMode, 1);

    p->advance();
    // Clamping happens when the unit takes the program during advance: 150 becomes 99, the highest
    // program.
    EXPECT_EQ (s.unit.program, 99);
}

TEST (Performer, ShortInputLeavesSilenceToTheEndOfTheBlock)
{
    EngineFixture f;
    auto p = f.makePerformer ("{}");
    auto& proc = EngineFixture::processorOf (p);

    std::vector<float> ones (2 * 512, 1.0f);
    p->setBlockSize (8);
    p->setInputFrames (1, ones.data(), 8);
    // A shorter second write fills the frames it does not cover with zeros, so frames 3 to 7 left
    // by the first write become silence.
    p->setInputFrames (1, ones.data(), 3);

    for (int i = 0; i < 8; ++i)
        EXPECT_EQ (proc.inputFrames[i][0], i < 3 ? 1.0f : 0.0f) << "frame " << i;
}

TEST (Performer, CountsAbove512AreLimitedToTheBuffers)
{
    struct Case { uint32_t count, expected; };
    // setBlockSize and the frame counts of both copies are limited to 512, the size of the
    // buffers; counts at or below 512 pass through unchanged.
    const Case cases[] = { { 513, 512 }, { 600, 512 }, { 0xffffffffu, 512 }, { 512, 512 }, { 100, 100 } };

    for (auto c : cases)
    {
        EngineFixture f;
        auto p = f.makePerformer ("{}");
        auto& proc = EngineFixture::processorOf (p);
        uint8_t bypass = 1;
        // With bypass on, the output is the input scaled by the output stage's dcBlock factor,
        // which the check on out[0] relies on.
        p->setInputValue (Tarnwell2::bypassHandle, &bypass, 0);

        p->setBlockSize (c.count);
        EXPECT_EQ (proc.blockSize, c.expected) << "block size " << c.count;

        // The source holds more than 512 frames, so only the limit keeps the copy in bounds.
        std::vector<float> in (2 * 1024, 0.25f);
        p->setInputFrames (1, in.data(), c.count);
        p->advance();

        // Frames are interleaved stereo, two floats each, so the last written sample is at 2 *
        // expected - 1; prefilling with 7.0 shows that the one after it is untouched.
        std::vector<float> out (2 * 1024, 7.0f);
        p->copyOutputFrames (8, out.data(), c.count);

        EXPECT_EQ (out[0], 0.25f * proc.state.output.dcBlock) << "count " << c.count;
        EXPECT_NE (out[2 * c.expected - 1], 7.0f) << "count " << c.count;
        EXPECT_EQ (out[2 * c.expected], 7.0f) << "count " << c.count << ": nothing written past the copied frames";
        EXPECT_EQ (proc.outputFrames[0][0], 0.0f) << "copied frames are cleared";
    }
}

TEST (Performer, EventDeliveryStopsWhenTheCallbackSaysSoAndDropsTheRest)
{
    struct Case { int stopAfter; size_t delivered; uint32_t xruns; };
    // At frequency 30, a 40-frame block makes 40 reports but at most 32 are delivered. The xrun
    // count is 1 in every case, including the one that reads everything, so stopping early adds no
    // xrun.
    const Case cases[] = { { 1, 1, 1 }, { 5, 5, 1 }, { 1000, 32, 1 } };

    for (auto c : cases)
    {
        EngineFixture f;
        auto p = f.makePerformer ("{\"frequency\": 30}");   // an interval of 0 frames: a report on every frame
        p->setBlockSize (40);
        p->advance();

        auto events = collectEvents (*p, c.stopAfter);
        EXPECT_EQ (events.size(), c.delivered) << "stop after " << c.stopAfter;
        EXPECT_EQ (p->getXRuns(), c.xruns) << "stop after " << c.stopAfter;
        EXPECT_TRUE (collectEvents (*p).empty()) << "stop after " << c.stopAfter << ": the rest is dropped";
    }
}

TEST (Performer, ResetClearsStateButKeepsBuffersBlockSizeAndXruns)
{
    EngineFixture f;
    auto p = f.makePerformer ("{\"frequency\": 30, \"sessionID\": 99}");
    auto& proc = EngineFixture::processorOf (p);

    float half = 0.5f;
    int32_t program = 61;
    // A ramp, a program and a full 40-frame block of reports move the state, the buffers and the
    // xrun count away from their defaults before reset.
    p->setInputValue (Tarnwell2::mixHandle, &half, 10);
    p->setInputValue (Tarnwell2::programHandle, &program, 0);
    p->setBlockSize (40);
    std::vector<float> in (80, 0.1f);
    p->setInputFrames (1, in.data(), 40);
    p->advance();
    collectEvents (*p);
    ASSERT_EQ (p->getXRuns(), 1u);

    // sessionID and frequency are overwritten so that the checks after reset show they come back
    // from the build settings, as 99 and 30.
    proc.sessionID = 5;
    proc.frequency = 1;
    EXPECT_EQ (p->reset(), 0);

    EXPECT_EQ (proc.sessionID, 99);
    EXPECT_EQ (proc.frequency, 30.0);
    EXPECT_EQ (proc.state.program, 0);
    EXPECT_EQ (proc.state.mix.current, 0.0f);
    EXPECT_EQ (proc.state.runningRamps, 0);
    EXPECT_EQ (proc.state.unit.program, 0);
    EXPECT_EQ (proc.state.unit.initialised, 0);
    EXPECT_EQ (proc.state.output.coefficientsComputed, 0);
    EXPECT_EQ (proc.state.levelEventCount, 0);
    // blockSize, the xrun count, the input buffer and the modulation table all survive reset.
    EXPECT_EQ (proc.blockSize, 40u);
    EXPECT_EQ (p->getXRuns(), 1u);
    EXPECT_EQ (proc.inputFrames[39][1], 0.1f);
    EXPECT_EQ (proc.modulationTable.rateA[19], 1020);
}

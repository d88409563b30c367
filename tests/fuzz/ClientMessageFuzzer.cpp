// Hands arbitrary text to a loaded patch as a page's message, as the page bridge does: parsed
// as JSON, then given to Patch::handleClientMessage, whose exceptions the bridge prints.
// After each message a block of audio runs and the message loop delivers what was posted, so
// that the values, listeners and replies a message sets going are exercised too. Nothing may
// crash or trip a sanitizer, and everything sent back to the page must be JSON that parses.
//
// The patch is the unit's own (the real performer), behind a sandbox: preferences go to a
// temporary folder and links and the manual to a recording desktop. "load_patch" is left
// out, since it would read whatever file a message names.
#include "FuzzCheck.h"

#include "patch/ViewTestFixtures.h"

namespace
{
    using namespace vesper;

    struct Fixture
    {
        Fixture()
        {
            // The harness logs what its callbacks see; over millions of messages that would only grow.
            harness.patch->statusChanged = [] (const Patch::Status&) {};
            harness.patch->stopPlayback = [] {};
            harness.patch->startPlayback = [] {};
            harness.patch->patchChanged = [] {};
            harness.view.onMessage = nullptr;
            harness.load();
        }

        test::DesktopAndPreferencesSandbox sandbox;
        test::PatchHarness harness;
        buffer::ChannelArrayBuffer<float> audio { 2, 512 };
    };
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static Fixture fixture;
    auto& patch = *fixture.harness.patch;

    value::Value message;

    try
    {
        message = json::parse (std::string_view (reinterpret_cast<const char*> (data), size));
    }
    catch (const json::ParseError&)
    {
        return 0;
    }

    if (message.isObject() && message["type"].isString() && message["type"].getString() == "load_patch")
        return 0;

    {
        // A view of its own for each message: its listeners go with it.
        test::JSONRecordingView view (patch);

        try
        {
            patch.handleClientMessage (view, message);
        }
        catch (const std::exception&)
        {
        }

        if (patch.renderer == nullptr)
            fixture.harness.load();

        if (patch.renderer != nullptr && patch.renderer->isPlayable())
        {
            float* channels[] = { fixture.audio.getChannel (0), fixture.audio.getChannel (1) };
            patch.process (channels, 512, {});
        }

        fixture.harness.loop->runPending();

        for (auto& sent : view.messages)
        {
            try
            {
                (void) json::parse (sent);
            }
            catch (const json::ParseError&)
            {
                FUZZ_CHECK (! "a message to the page is not JSON");
            }
        }
    }

    fixture.harness.view.messages.clear();
    return 0;
}

#include <EditorViewSize.h>

#include <gtest/gtest.h>

#include <cmath>

using vesper::EditorViewSize;

namespace
{
    TEST (EditorViewSize, TheFrontPanelAtEachDisplayScale)
    {
        struct Case { const char* uiScale; EditorViewSize expected; };

        const Case cases[] =
        {
            { "1",          { 956, 161 } },
            { "1.5",        { 1434, 242 } },
            { "2",          { 1912, 322 } },
            { "3",          { 2868, 483 } },
            { "3.5",        { 956, 161 } },     // out of range gives 1.0, not the nearer bound
            { "0.5",        { 956, 161 } },
            { "0.99",       { 956, 161 } },
            { "letters",    { 956, 161 } },
            { "1.5x",       { 1434, 242 } },    // the leading number counts
            { " 2",         { 1912, 322 } },
            { "",           { 956, 161 } },
            { "inf",        { 956, 161 } },
            { "1.25",       { 1195, 202 } },    // 1195 exactly, 201.25 rounded up
            { "nan",        { 0, 0 } },         // left for the view's rule, which makes it 600 x 400
        };

        for (auto& c : cases)
            EXPECT_EQ (vesper::deriveEditorViewSize (956, 161, c.uiScale), c.expected) << "uiScale \"" << c.uiScale << "\"";

        EXPECT_TRUE (std::isnan (vesper::parseDisplayScale ("nan")));
    }

    TEST (EditorViewSize, AMissingViewSizeIs500By400BeforeScaling)
    {
        EXPECT_EQ (vesper::deriveEditorViewSize (0, 0, "1"), (EditorViewSize { 500, 400 }));
        EXPECT_EQ (vesper::deriveEditorViewSize (0, 161, "2"), (EditorViewSize { 1000, 322 }));
        EXPECT_EQ (vesper::deriveEditorViewSize (4000000000, 10, "3"), (EditorViewSize { 0, 30 }));
    }

    TEST (EditorViewSize, BackgroundColoursReadTheirHexDigits)
    {
        struct Case { const char* text; std::optional<uint32_t> expected; };

        const Case cases[] =
        {
            { "#ff112233",      0xff112233u },
            { "0xFF00aa00",     0xff00aa00u },      // the 'x' is skipped, the leading 0 shifted out
            { " ff-00-00-ff ",  0xff0000ffu },
            { "#123",           0x123u },
            { "123456789a",     0x3456789au },      // only the last eight digits count
            { "black",          0xbacu },
            { "   ",            std::nullopt },
            { "",               std::nullopt },
        };

        for (auto& c : cases)
            EXPECT_EQ (vesper::parseBackgroundColour (c.text), c.expected) << c.text;
    }
}

/*
 * Checks the editor window size and the display scale read from the stored uiScale text against a
 * shared table of cases. It also checks the size used when the view gives none, and how background
 * colours are read from hex text.
 */
#include <EditorViewSize.h>

#include <vesper/json.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

using vesper::EditorViewSize;

namespace
{
    std::string readFile (const char* path)
    {
        std::ifstream file (path, std::ios::binary);
        std::ostringstream text;
        text << file.rdbuf();
        return text.str();
    }

    // The same table of stored texts tests the page's reading of them (editor/gui/tests), so
    // that the window and the page inside it always take the same scale.
    TEST (EditorViewSize, TheStoredDisplayScaleReadsAsThePageReadsIt)
    {
        auto table = vesper::json::parse (readFile (VESPER_TEST_DISPLAY_SCALE_CASES));
        const auto width = table["view"]["width"].get<int64_t>(), height = table["view"]["height"].get<int64_t>();
        // The table must hold more than 20 cases, so an empty or cut-short file cannot pass by
        // checking nothing.
        ASSERT_GT (table["cases"].size(), 20u);

        for (auto c : table["cases"])
        {
            const auto text = std::string (c["uiScale"].getString());
            const EditorViewSize window { c["window"][0].get<int32_t>(), c["window"][1].get<int32_t>() };

            EXPECT_EQ (vesper::parseDisplayScale (text), c["scale"].get<double>()) << "uiScale \"" << text << "\"";
            // Each case pairs the table's single view size and one stored text with the scale and
            // the window expected for them.
            EXPECT_EQ (vesper::deriveEditorViewSize (width, height, text), window) << "uiScale \"" << text << "\"";
        }
    }

    TEST (EditorViewSize, AMissingViewSizeIs500By400BeforeScaling)
    {
        // A width or height of 0 falls back on its own. For example, 0 by 161 at scale 2 becomes
        // 500 by 161 scaled to 1000 by 322.
        EXPECT_EQ (vesper::deriveEditorViewSize (0, 0, "1"), (EditorViewSize { 500, 400 }));
        EXPECT_EQ (vesper::deriveEditorViewSize (0, 161, "2"), (EditorViewSize { 1000, 322 }));
        // A width beyond the 32-bit range is expected to give 0 rather than fall back to 500,
        // while the height of 10 still scales to 30.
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

        // Each text is compared with its expected value, which is empty where the text holds no
        // hex digit at all.
        for (auto& c : cases)
            EXPECT_EQ (vesper::parseBackgroundColour (c.text), c.expected) << c.text;
    }
}

// The files the plug-in carries: the table built from the repository's files, lookup by
// exact name, and the manifest's members.

#include "Tarnwell2.h"

#include <vesper/json.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

namespace
{
    std::string readFile (const std::string& path)
    {
        // Binary mode keeps the bytes exact; a path that cannot be opened yields an empty string,
        // which the byte comparison then reports with its size.
        std::ifstream in (path, std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        return content.str();
    }

    /// The build's list of embedded files: name and source path per line.
    std::vector<std::pair<std::string, std::string>> readList()
    {
        // Reads the list file named by VESPER_EMBEDDED_FILES_LIST; its line order is compared with
        // the table's order below.
        std::istringstream lines (readFile (VESPER_EMBEDDED_FILES_LIST));
        std::vector<std::pair<std::string, std::string>> entries;

        for (std::string line; std::getline (lines, line);)
        {
            if (line.empty())
                continue;

            // The name is the text before the first '|', and the path runs up to the next '|' if
            // there is one: "a.js|src/a.js|x" gives ("a.js", "src/a.js"). A line with no '|' makes
            // npos + 1 wrap to 0, so the name and the path are both the whole line.
            auto bar = line.find ('|');
            auto path = line.substr (bar + 1);
            entries.emplace_back (line.substr (0, bar), path.substr (0, path.find ('|')));
        }

        return entries;
    }
}

TEST (EmbeddedFiles, CarryTheFourteenFilesInOrderWithTheirExactBytes)
{
    // The order matters: entry i of the table and line i of the list must both carry name i.
    const char* expectedNames[] =
    {
        "vesper_api/vesper-audio-worklet-helper.js",
        "Tarnwell2.vesperpatch",
        "vesper_api/assets/vesper-logo.svg",
        "vesper_api/vesper-event-listener-list.js",
        "vesper_api/vesper-generic-patch-view.js",
        "vesper_api/vesper-midi-helpers.js",
        "vesper_api/vesper-parameter-controls.js",
        "vesper_api/vesper-patch-connection.js",
        "vesper_api/vesper-patch-view.js",
        "vesper_api/vesper-piano-keyboard.js",
        "vesper_api/vesper-server-session.js",
        "gui/dist/DSEG7ClassicMini-Bold.woff2",
        "gui/dist/index.js",
        "gui/dist/panel-logo.png",
    };

    auto list = readList();
    // Both sizes are asserted first, so the indexed loop below stays inside both the table and the
    // list.
    ASSERT_EQ (Tarnwell2::files.size(), std::size (expectedNames));
    ASSERT_EQ (list.size(), std::size (expectedNames));

    for (size_t i = 0; i < Tarnwell2::files.size(); ++i)
    {
        auto& file = Tarnwell2::files[i];
        EXPECT_EQ (file.name, expectedNames[i]);
        EXPECT_EQ (list[i].first, expectedNames[i]);
        EXPECT_FALSE (file.content.empty()) << file.name;

        // Each embedded entry is compared byte for byte with the source file that the list names
        // for it.
        auto source = readFile (list[i].second);
        EXPECT_TRUE (file.content == source) << file.name << ": " << file.content.size() << " bytes embedded, "
                                             << source.size() << " in " << list[i].second;
    }

    // Binary files hold zero bytes; their length comes from the table, not from a terminator.
    EXPECT_EQ (Tarnwell2::gui_dist_panel_logo_png, Tarnwell2::files[13].content.data());
    // strlen stops at the first zero byte, so a count below the table's size shows the PNG
    // contains a zero byte.
    EXPECT_LT (std::strlen (Tarnwell2::gui_dist_panel_logo_png), Tarnwell2::files[13].content.size());
    // Indices 11 and 12 follow the expected order above: the font, then the page script.
    EXPECT_EQ (Tarnwell2::gui_dist_DSEG7ClassicMiniBold_woff2, Tarnwell2::files[11].content.data());
    EXPECT_EQ (Tarnwell2::gui_dist_index_js, Tarnwell2::files[12].content.data());
}

TEST (EmbeddedFiles, AreFoundByTheirWholeExactNameOnly)
{
    struct LookupCase { const char* name; bool found; };

    // Letter case, a leading slash, a "./" prefix, a directory alone, a trailing slash, a missing
    // leading directory and the empty name must all miss.
    const LookupCase cases[] =
    {
        { "gui/dist/index.js",               true },
        { "gui/dist/index.JS",               false },
        { "/gui/dist/index.js",              false },
        { "./gui/dist/index.js",             false },
        { "gui/dist",                        false },
        { "gui/dist/",                       false },
        { "dist/index.js",                   false },
        { "Tarnwell2.vesperpatch",           true },
        { "tarnwell2.vesperpatch",           false },
        { "vesper_api/assets/vesper-logo.svg", true },
        { "",                                false },
    };

    for (auto& c : cases)
    {
        auto* file = Tarnwell2::findFile (c.name);
        EXPECT_EQ (file != nullptr, c.found) << "\"" << c.name << "\"";

        if (file != nullptr)
        {
            // A found entry must carry the name exactly as queried, so a lookup that matched only
            // a prefix or a suffix would still fail.
            EXPECT_EQ (file->name, c.name);
        }
    }
}

TEST (EmbeddedFiles, TheManifestDescribesThePlugin)
{
    auto* file = Tarnwell2::findFile ("Tarnwell2.vesperpatch");
    ASSERT_NE (file, nullptr);
    auto manifest = vesper::json::parse (file->content);

    const char* expectedMembers[] = { "VesperVersion", "ID", "version", "name", "description", "category",
                                      "manufacturer", "plugin", "isInstrument", "source", "view" };

    ASSERT_TRUE (manifest.isObject());
    // The member count is checked first, so the ordered loop below cannot read past the last
    // member.
    ASSERT_EQ (manifest.size(), std::size (expectedMembers));

    // getObjectMemberAt walks the members in their stored order, so this checks both which members
    // exist and their order.
    for (uint32_t i = 0; i < manifest.size(); ++i)
        EXPECT_EQ (manifest.getObjectMemberAt (i).name, expectedMembers[i]);

    EXPECT_EQ (manifest["VesperVersion"].get<int64_t>(), 1);
    EXPECT_EQ (manifest["ID"].getString(), "com.ostraveldsp.twl-ii");
    EXPECT_EQ (manifest["version"].getString(), "0.1.1");
    EXPECT_EQ (manifest["name"].getString(), "Ostravel DSP TWL-II");
    EXPECT_FALSE (manifest["description"].getString().empty());
    EXPECT_EQ (manifest["category"].getString(), "effect");
    EXPECT_EQ (manifest["manufacturer"].getString(), "Ostravel DSP");
    EXPECT_EQ (manifest["plugin"]["pluginCode"].getString(), "TW2E");
    EXPECT_EQ (manifest["plugin"]["manufacturerCode"].getString(), "ODSP");
    EXPECT_FALSE (manifest["isInstrument"].getBool());
    // Only the number of source entries is checked, not what they are.
    EXPECT_EQ (manifest["source"].size(), 5u);

    auto view = manifest["view"];
    EXPECT_EQ (view["src"].getString(), "gui/dist/index.js");
    // The view's fixed size, 956 by 161, which is not resizable.
    EXPECT_EQ (view["width"].get<int64_t>(), 956);
    EXPECT_EQ (view["height"].get<int64_t>(), 161);
    EXPECT_FALSE (view["resizable"].getBool());

    // The page the manifest names is one of the embedded files.
    EXPECT_NE (Tarnwell2::findFile (view["src"].getString()), nullptr);
}

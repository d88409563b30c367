/*
 * Tests how a patch's web page and files are served. makeSource builds a PatchPageSource from an
 * in-memory map of files plus fixed manifest and view JSON. Each test asks getPatchPageResource,
 * createHostPage, getMIMETypeFromFilename or the script builders for a result and checks its MIME
 * type or text. extractConstant reads back the JSON that the host page assigns to a constant, so
 * the inserted text can be compared with what went in.
 */
#include <PatchWebViewResources.h>

#include <gtest/gtest.h>
#include <vesper/json.h>

#include <map>

namespace json = vesper::json;
namespace value = vesper::value;
using vesper::PatchPageSource;

namespace
{
    // The search restarts one character after each match, so overlapping matches are counted: "aa"
    // occurs twice in "aaa".
    size_t countOccurrences (std::string_view text, std::string_view pattern)
    {
        size_t count = 0;

        for (auto pos = text.find (pattern); pos != std::string_view::npos; pos = text.find (pattern, pos + 1))
            ++count;

        return count;
    }

    // The JSON text that the page's script assigns to a constant.
    std::string extractConstant (const std::string& page, const std::string& name)
    {
        auto start = page.find ("const " + name + " = ");
        EXPECT_NE (start, std::string::npos) << name;
        // 9 is the length of "const " (6) plus " = " (3), so start moves from the 'c' to the first
        // character of the value; for "manifest" it moves 8 + 9 = 17 characters.
        start += name.size() + 9;
        // The value runs up to the next ";\n"; a constant whose value spans lines is still read
        // whole, because only a semicolon directly before the newline ends it.
        return page.substr (start, page.find (";\n", start) - start);
    }

    PatchPageSource makeSource (std::map<std::string, std::string> files)
    {
        PatchPageSource source;
        // The manifest's view and the separate view JSON name the same script, so both can be
        // checked against the page.
        source.getManifestJSON = [] { return std::string (R"({ "name": "Front Panel", "view": { "src": "gui/dist/index.js" } })"); };
        source.getViewJSON = [] { return std::string (R"({ "src": "gui/dist/index.js" })"); };
        // The lambda holds its own copy of the map, so the source stays usable after makeSource
        // returns; a path not in the map gives an empty optional.
        source.readResource = [files] (std::string_view path) -> std::optional<std::string>
        {
            if (auto f = files.find (std::string (path)); f != files.end())
                return f->second;

            return {};
        };
        return source;
    }

    TEST (PatchWebViewResources, TheRootIsTheHostPageWithManifestAndViewInserted)
    {
        auto source = makeSource ({});
        source.extraSetupCode = "window.extraSetupRan = true;";

        // Both the empty path and "/" must give the host page.
        for (auto* path : { "/", "" })
        {
            auto page = vesper::getPatchPageResource (path, source);
            ASSERT_TRUE (page) << path;
            EXPECT_EQ (page->mimeType, "text/html");
            EXPECT_EQ (extractConstant (page->data, "manifest"), source.getManifestJSON());
            EXPECT_EQ (extractConstant (page->data, "viewToUse"), source.getViewJSON());
            // The setup code must be inserted exactly once.
            EXPECT_EQ (countOccurrences (page->data, "window.extraSetupRan = true;"), 1u);
            // No "$" left in the page means every placeholder of the template was filled.
            EXPECT_EQ (countOccurrences (page->data, "$"), 0u);
        }

        // No default view gives an empty object.
        EXPECT_EQ (extractConstant (vesper::createHostPage ("{}", "", ""), "viewToUse"), "{}");
    }

    TEST (PatchWebViewResources, ManifestTextCannotCloseTheScriptOrFillAnotherPlaceholder)
    {
        // The name carries a closing script tag and two placeholder names, and the description an
        // HTML comment opener and the manifest's own placeholder, to check that none of them is
        // acted on once inserted.
        value::Value manifest = value::createObject ("",
            "name", "Evil </script><script>alert(1)</script> $VIEW_TO_USE$ $EXTRA_SETUP_CODE$",
            "description", "<!-- $MANIFEST$");
        auto manifestJSON = json::toString (manifest, true);

        auto page = vesper::createHostPage (manifestJSON, R"({ "src": "view.js" })", "setUp();");

        // Only the template's own script element closes, and every placeholder was used exactly once.
        EXPECT_EQ (countOccurrences (page, "</script>"), 1u);
        EXPECT_EQ (countOccurrences (page, "<!--"), 0u);
        EXPECT_EQ (countOccurrences (page, "setUp();"), 1u);
        EXPECT_EQ (countOccurrences (page, R"({ "src": "view.js" })"), 1u);

        // The placeholder names inside the manifest stay as text, and the inserted JSON still
        // reads back as the same manifest.
        auto inserted = json::parse (extractConstant (page, "manifest"));
        // Both sides are serialised the same way, so only content is compared, not the layout of
        // the pretty-printed input.
        EXPECT_EQ (json::toString (inserted), json::toString (manifest));
    }

    TEST (PatchWebViewResources, PatchFilesAreServedWithTheirMIMETypes)
    {
        // The map covers an upper-case extension, an unknown extension, a file with no extension
        // and an empty file.
        auto source = makeSource ({ { "gui/dist/index.js", "export default 1;" },
                                    { "gui/dist/logo.PNG", "\x89PNG" },
                                    { "data/blob.xyz", "bytes" },
                                    { "README", "text" },
                                    { "empty.js", "" } });

        struct Case { const char* path; const char* mimeType; };

        // A null MIME type marks a path that must give no resource: an empty file, a path absent
        // from the map, and paths with "." or ".." segments or backslashes, even when they would
        // lead to a file that exists.
        const Case cases[] =
        {
            { "/gui/dist/index.js",       "application/javascript" },
            { "gui/dist/index.js",        "application/javascript" },
            { "/gui/dist/logo.PNG",       "image/png" },
            { "/data/blob.xyz",           "application/octet-stream" },
            { "/README",                  "application/octet-stream" },
            { "/empty.js",                nullptr },
            { "/vesper_api/vesper-version.js", nullptr },
            { "/gui/../gui/dist/index.js",     nullptr },
            { "/./gui/dist/index.js",          nullptr },
            { "/../secret.js",                 nullptr },
            { "/gui\\dist\\index.js",          nullptr },
        };

        for (auto& c : cases)
        {
            auto resource = vesper::getPatchPageResource (c.path, source);

            if (c.mimeType == nullptr)
            {
                EXPECT_FALSE (resource) << c.path;
                continue;
            }

            ASSERT_TRUE (resource) << c.path;
            EXPECT_EQ (resource->mimeType, c.mimeType) << c.path;
        }

        // The resource's data is the file's text unchanged.
        EXPECT_EQ (vesper::getPatchPageResource ("/gui/dist/index.js", source)->data, "export default 1;");
    }

    TEST (PatchWebViewResources, TheMIMETypeOverrideComesFirstUnlessItGivesNothing)
    {
        auto source = makeSource ({ { "a.js", "x" }, { "b.css", "y" } });
        std::vector<std::string> asked;
        // Records each extension it is asked about, and returns an empty string for anything but
        // "js", which makes getPatchPageResource fall back to its own table (so "css" gives
        // "text/css").
        source.getMIMETypeOverride = [&] (std::string_view extension)
        {
            asked.emplace_back (extension);
            return extension == "js" ? std::string ("text/javascript") : std::string();
        };

        EXPECT_EQ (vesper::getPatchPageResource ("/a.js", source)->mimeType, "text/javascript");
        EXPECT_EQ (vesper::getPatchPageResource ("/b.css", source)->mimeType, "text/css");
        // The extension is passed without its dot, once per request, in request order.
        EXPECT_EQ (asked, (std::vector<std::string> { "js", "css" }));
    }

    TEST (PatchWebViewResources, MIMETable)
    {
        struct Case { const char* name; const char* mimeType; };

        // Extensions match regardless of case ("CSS"); only a dot in the last path segment counts
        // ("dir.js/file"), and a trailing dot gives no known extension.
        const Case cases[] =
        {
            { "index.html",         "text/html" },
            { "style.CSS",          "text/css" },
            { "a/b.mjs",            "application/javascript" },
            { "data.json",          "application/json" },
            { "logo.svg",           "image/svg+xml" },
            { "photo.jpeg",         "image/jpeg" },
            { "font.woff2",         "font/woff2" },
            { "sound.wav",          "audio/wav" },
            { "module.wasm",        "application/wasm" },
            { "dir.js/file",        "application/octet-stream" },
            { "archive.tar.unknown","application/octet-stream" },
            { "trailingdot.",       "application/octet-stream" },
        };

        for (auto& c : cases)
            EXPECT_EQ (vesper::getMIMETypeFromFilename (c.name), c.mimeType) << c.name;

        // The second argument replaces the default for an unknown extension.
        EXPECT_EQ (vesper::getMIMETypeFromFilename ("x.unknown", "text/plain"), "text/plain");
    }

    TEST (PatchWebViewResources, ScriptsToThePageQuoteTheirText)
    {
        // The text becomes a JavaScript string literal: quotes, newline and backslash are escaped,
        // while HTML tags pass through as they are.
        EXPECT_EQ (vesper::createSetStatusMessageScript ("Error: <b>\"x\"</b>\n\\"),
                   R"(window.setStatusMessage ("Error: <b>\"x\"</b>\n\\"))");
        // The optional call does nothing when the page has not yet defined the delivery function.
        EXPECT_EQ (vesper::createDeliverMessageScript (R"({"type": "status"})"),
                   R"(window.vesper_deliverMessageFromServer?.({"type": "status"});)");
    }
}

/*
 * Tests PatchManifest against files kept in an InMemoryPatch map. The tests cover reading every
 * member, identity and version checks with their exact messages, refusal of files that are not a
 * JSON object, what a failed reload keeps, lenient conversions, view getters, the default-view
 * search, readFileContent, and readJavascriptResource. withMember builds each variant from one
 * valid manifest, so every case differs from it in a single member.
 */
#include "ManifestFiles.h"

#include <EmbeddedWebAssets.h>
#include <vesper/json.h>

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace
{
    using vesper::PatchManifest;
    using vesper::test::InMemoryPatch;

    // Every member uses a form the loader has to convert. isInstrument is a string, source has a
    // nested array and a number, the second view has no src, resources is a single string, and
    // externals is a member the loader does not read.
    constexpr const char* validManifest = R"({
        "VesperVersion": 1,
        "ID": "dev.example.patch",
        "version": "1.2.3",
        "name": "Example",
        "description": "An example patch",
        "category": "Effect",
        "manufacturer": "Us",
        "mainProcessor": "Main",
        "isInstrument": "true",
        "source": ["a.src", ["b.src", 3], "c.src"],
        "view": [{ "src": "gui/index.js", "width": 956, "height": 161, "resizable": false }, { "width": 10 }],
        "worker": "worker.js",
        "sourceTransformer": "transform.js",
        "resources": "data/impulse.wav",
        "externals": { "gain": 0.5 }
    })";

    // The valid manifest with one member replaced (or removed, for a null replacement).
    std::string withMember (const char* name, const char* replacementJSON)
    {
        auto object = vesper::json::parse (validManifest);
        auto result = vesper::value::Value (vesper::value::Type::createObject ({}));

        // Members are copied in their original order. A name absent from validManifest gives an
        // unchanged re-serialised copy. A replacement must be valid JSON because it is parsed, not
        // inserted as text.
        for (uint32_t i = 0; i < object.size(); ++i)
        {
            auto member = object.getObjectMemberAt (i);

            if (member.name != name)
                result.addMember (member.name, member.value);
            else if (replacementJSON != nullptr)
                result.addMember (member.name, vesper::json::parse (replacementJSON));
        }

        return vesper::json::toString (result);
    }

    TEST (PatchManifest, ReadsEveryMember)
    {
        InMemoryPatch patch;
        (*patch.files)["patch.vesperpatch"] = validManifest;
        auto manifest = patch.createManifest();

        ASSERT_TRUE (manifest.reload());

        EXPECT_EQ (manifest.ID, "dev.example.patch");
        EXPECT_EQ (manifest.version, "1.2.3");
        EXPECT_EQ (manifest.name, "Example");
        EXPECT_EQ (manifest.description, "An example patch");
        EXPECT_EQ (manifest.category, "Effect");
        EXPECT_EQ (manifest.manufacturer, "Us");
        EXPECT_EQ (manifest.mainProcessor, "Main");
        EXPECT_TRUE (manifest.isInstrument);
        // ["b.src", 3] contributes only "b.src"; the number is dropped.
        EXPECT_EQ (manifest.sourceFiles, (std::vector<std::string> { "a.src", "b.src", "c.src" }));
        EXPECT_EQ (manifest.worker, "worker.js");
        EXPECT_EQ (manifest.sourceTransformer, "transform.js");
        // A single string becomes a one-element list.
        EXPECT_EQ (manifest.resources, (std::vector<std::string> { "data/impulse.wav" }));
        // Members the loader does not read stay reachable through the raw parsed manifest.
        EXPECT_EQ (manifest.manifest["externals"]["gain"].getFloat64(), 0.5);
        EXPECT_EQ (manifest.manifestFile, "patch.vesperpatch");
        EXPECT_TRUE (manifest.buildFromSource);

        ASSERT_EQ (manifest.views.size(), 2u);
        EXPECT_EQ (manifest.views[0].getSource(), "gui/index.js");
        EXPECT_EQ (manifest.views[0].getWidth(), 956u);
        EXPECT_EQ (manifest.views[0].getHeight(), 161u);
        EXPECT_FALSE (manifest.views[0].isResizable());
        // With no src, height or resizable, the second view gives an empty source, height 0 and
        // resizable true.
        EXPECT_EQ (manifest.views[1].getSource(), "");
        EXPECT_EQ (manifest.views[1].getHeight(), 0u);
        EXPECT_TRUE (manifest.views[1].isResizable());

        // A copy keeps its callbacks and views, and reloads on its own.
        auto copy = manifest;
        (*patch.files)["patch.vesperpatch"] = withMember ("name", "\"Renamed\"");
        // The copy reads through the same shared file map, so it sees the changed file while the
        // original keeps its earlier fields.
        ASSERT_TRUE (copy.reload());
        EXPECT_EQ (copy.name, "Renamed");
        EXPECT_EQ (manifest.name, "Example");
        EXPECT_EQ (copy.views.size(), 2u);
    }

    TEST (PatchManifest, ChecksIdentityAndVersion)
    {
        struct Case { const char* member; const char* replacement; const char* expectedError; };

        const std::string name128 (128, 'n'), name129 (129, 'n'), version24 (24, '1'), version25 (25, '1');
        const auto quoted = [] (const std::string& s) { return "\"" + s + "\""; };
        const std::string name128Text = quoted (name128), name129Text = quoted (name129),
                          version24Text = quoted (version24), version25Text = quoted (version25);

        const char* badVersion = "Incompatible value for VesperVersion";
        const char* badID      = "The manifest must contain a valid and globally unique \"ID\" property";
        const char* badName    = "The manifest must contain a valid \"name\" property";
        const char* badVer     = "The manifest must contain a valid \"version\" property";

        // VesperVersion passes as 1.0, true or "1", but fails as 2, 0, "one" or [1]. A missing
        // VesperVersion has its own message, while a missing ID shares the bad-ID message. ID
        // needs a string of at least four characters. Name and version must be non-empty strings
        // of at most 128 and 24 characters.
        const Case cases[] =
        {
            { "VesperVersion", "1.0",                  nullptr },
            { "VesperVersion", "true",                 nullptr },
            { "VesperVersion", "\"1\"",                nullptr },
            { "VesperVersion", "2",                    badVersion },
            { "VesperVersion", "0",                    badVersion },
            { "VesperVersion", "\"one\"",              badVersion },
            { "VesperVersion", "[1]",                  badVersion },
            { "VesperVersion", nullptr,                "The manifest must contain a property \"VesperVersion\"" },
            { "ID",            "\"abc\"",              badID },
            { "ID",            "\"abcd\"",             nullptr },
            { "ID",            "12345",                badID },
            { "ID",            nullptr,                badID },
            { "name",          name128Text.c_str(),    nullptr },
            { "name",          name129Text.c_str(),    badName },
            { "name",          "\"\"",                 badName },
            { "name",          "{}",                   badName },
            { "version",       version24Text.c_str(),  nullptr },
            { "version",       version25Text.c_str(),  badVer },
            { "version",       "\"\"",                 badVer },
            { "version",       "1",                    badVer },
        };

        for (auto& c : cases)
        {
            SCOPED_TRACE (std::string (c.member) + " = " + (c.replacement ? c.replacement : "(missing)"));

            InMemoryPatch patch;
            (*patch.files)["patch.vesperpatch"] = withMember (c.member, c.replacement);
            auto manifest = patch.createManifest();

            // A null expectedError means the case must load and reload must return true.
            if (c.expectedError == nullptr)
            {
                EXPECT_TRUE (manifest.reload());
                continue;
            }

            try
            {
                manifest.reload();
                // Reached only when reload returned instead of throwing.
                ADD_FAILURE() << "no error";
            }
            catch (const std::runtime_error& e)
            {
                // Compared exactly, so a change of wording in a message fails the case.
                EXPECT_STREQ (e.what(), c.expectedError);
            }
        }
    }

    TEST (PatchManifest, RefusesFilesThatAreNotAManifestObject)
    {
        struct Case { const char* name; std::string content; bool present; const char* expectedError; bool isParseError; };

        // A missing file, an empty file and JSON that is not an object all give the same
        // runtime_error. Bytes that are not UTF-8 and truncated JSON give a ParseError; the
        // truncated case's message is not checked.
        const Case cases[] =
        {
            { "missing file",    "",                       false, "The patch file did not contain a valid JSON object", false },
            { "empty file",      "",                       true,  "The patch file did not contain a valid JSON object", false },
            { "JSON array",      "[1, 2]",                 true,  "The patch file did not contain a valid JSON object", false },
            { "JSON string",     "\"VesperVersion\"",      true,  "The patch file did not contain a valid JSON object", false },
            { "not UTF-8",       "{\"name\": \"\xff\"}",   true,  "Illegal UTF8 data", true },
            { "broken JSON",     "{\"VesperVersion\": 1",  true,  nullptr, true },
        };

        for (auto& c : cases)
        {
            SCOPED_TRACE (c.name);
            InMemoryPatch patch;

            // When present is false no file is stored, so the reader is asked for a name the map
            // lacks.
            if (c.present)
                (*patch.files)["patch.vesperpatch"] = c.content;

            auto manifest = patch.createManifest();

            try
            {
                manifest.reload();
                ADD_FAILURE() << "no error";
            }
            catch (const vesper::json::ParseError& e)
            {
                // isParseError says which of the two handlers the case must reach; reaching the
                // other handler fails it.
                EXPECT_TRUE (c.isParseError);
                EXPECT_TRUE (e.lineAndColumn.isValid());

                if (c.expectedError != nullptr)
                {
                    EXPECT_STREQ (e.what(), c.expectedError);
                }
            }
            catch (const std::runtime_error& e)
            {
                EXPECT_FALSE (c.isParseError);
                EXPECT_STREQ (e.what(), c.expectedError);
            }
        }
    }

    TEST (PatchManifest, ARejectedReloadClearsTheFieldsButKeepsWorkerAndTransformer)
    {
        InMemoryPatch patch;
        (*patch.files)["patch.vesperpatch"] = validManifest;
        auto manifest = patch.createManifest();
        ASSERT_TRUE (manifest.reload());

        (*patch.files)["patch.vesperpatch"] = "[\"not an object\"]";
        // The array parses as JSON but is not an object, so reload throws a plain runtime_error.
        EXPECT_THROW (manifest.reload(), std::runtime_error);

        // After the failed reload the raw manifest holds the parsed array. The fields read from
        // members are cleared, but worker and sourceTransformer keep their earlier values.
        EXPECT_TRUE (manifest.manifest.isArray());
        EXPECT_EQ (manifest.ID, "");
        EXPECT_EQ (manifest.name, "");
        EXPECT_FALSE (manifest.isInstrument);
        EXPECT_TRUE (manifest.sourceFiles.empty());
        EXPECT_TRUE (manifest.views.empty());
        EXPECT_TRUE (manifest.resources.empty());
        EXPECT_EQ (manifest.worker, "worker.js");
        EXPECT_EQ (manifest.sourceTransformer, "transform.js");

        // And a good manifest without those members keeps them too.
        (*patch.files)["patch.vesperpatch"] = withMember ("worker", nullptr);
        // A reload that succeeds without a worker member also leaves the previous worker in place.
        ASSERT_TRUE (manifest.reload());
        EXPECT_EQ (manifest.worker, "worker.js");
    }

    TEST (PatchManifest, DoesNothingWithoutAReaderOrAFileName)
    {
        InMemoryPatch patch;
        (*patch.files)["patch.vesperpatch"] = validManifest;

        // A null createFileReader makes reload return false and leaves the raw manifest void.
        auto withoutReader = patch.createManifest();
        withoutReader.createFileReader = nullptr;
        EXPECT_FALSE (withoutReader.reload());
        EXPECT_TRUE (withoutReader.manifest.isVoid());

        auto withoutName = patch.createManifest();
        // An empty manifestFile also makes reload return false without reading any fields.
        withoutName.manifestFile.clear();
        EXPECT_FALSE (withoutName.reload());
        EXPECT_EQ (withoutName.name, "");
    }

    TEST (PatchManifest, ReadsBooleansSourcesAndViewsLeniently)
    {
        struct Case { const char* member; const char* replacement; std::function<void (const PatchManifest&)> check; };

        // isInstrument is false when missing, 0.0 or "no", and true for 1 and "2". source drops
        // the object in a list and gives no files for a plain number. A plain string view is
        // ignored, while an object with a numeric src still becomes one view. [[{}], 1, {}] gives
        // two views, skipping the number. A numeric worker reads as an empty string.
        const Case cases[] =
        {
            { "isInstrument", nullptr,          [] (auto& m) { EXPECT_FALSE (m.isInstrument); } },
            { "isInstrument", "1",              [] (auto& m) { EXPECT_TRUE (m.isInstrument); } },
            { "isInstrument", "0.0",            [] (auto& m) { EXPECT_FALSE (m.isInstrument); } },
            { "isInstrument", "\"2\"",          [] (auto& m) { EXPECT_TRUE (m.isInstrument); } },
            { "isInstrument", "\"no\"",         [] (auto& m) { EXPECT_FALSE (m.isInstrument); } },
            { "source",       "\"one.src\"",    [] (auto& m) { EXPECT_EQ (m.sourceFiles, std::vector<std::string> { "one.src" }); } },
            { "source",       "[\"a\", [\"b\", 1], {\"c\": 1}]",
                                                [] (auto& m) { EXPECT_EQ (m.sourceFiles, (std::vector<std::string> { "a", "b" })); } },
            { "source",       "42",             [] (auto& m) { EXPECT_TRUE (m.sourceFiles.empty()); } },
            { "view",         "\"index.html\"", [] (auto& m) { EXPECT_TRUE (m.views.empty()); } },
            { "view",         "{\"src\": 5}",   [] (auto& m) { ASSERT_EQ (m.views.size(), 1u); EXPECT_EQ (m.views[0].getSource(), ""); } },
            { "view",         "[[{}], 1, {}]",  [] (auto& m) { EXPECT_EQ (m.views.size(), 2u); } },
            { "worker",       "7",              [] (auto& m) { EXPECT_EQ (m.worker, ""); } },
        };

        for (auto& c : cases)
        {
            SCOPED_TRACE (std::string (c.member) + " = " + (c.replacement ? c.replacement : "(missing)"));
            InMemoryPatch patch;
            (*patch.files)["patch.vesperpatch"] = withMember (c.member, c.replacement);
            auto manifest = patch.createManifest();
            ASSERT_TRUE (manifest.reload());
            // Each check is a generic lambda held in std::function, so its auto& parameter binds
            // to a const PatchManifest.
            c.check (manifest);
        }
    }

    TEST (PatchManifest, ViewSizesAreNonNegativeIntegers)
    {
        struct Case { const char* json; uint32_t width; bool resizable; };

        // Width gives 0 for negative numbers, 0.5 and "wide". It drops the fraction of 640.9 to
        // 640, reads "200" as 200 and caps 1e12 at the uint32_t maximum. resizable is true when
        // missing or null, and false for 0 and "false".
        const Case cases[] =
        {
            { R"({"width": 300, "resizable": true})",   300, true },
            { R"({"width": -5})",                       0,   true },
            { R"({"width": 0.5})",                      0,   true },
            { R"({"width": 0})",                        0,   true },
            { R"({"width": 640.9})",                    640, true },
            { R"({"width": "200", "resizable": 0})",    200, false },
            { R"({"width": "wide"})",                   0,   true },
            { R"({"width": 1e12})",                     std::numeric_limits<uint32_t>::max(), true },
            { R"({"resizable": "false"})",              0,   false },
            { R"({"resizable": null})",                 0,   true },
        };

        for (auto& c : cases)
        {
            SCOPED_TRACE (c.json);
            PatchManifest::View view { vesper::json::parse (c.json) };
            EXPECT_EQ (view.getWidth(), c.width);
            EXPECT_EQ (view.getHeight(), 0u);
            EXPECT_EQ (view.isResizable(), c.resizable);
        }

        // A View may wrap a value that is not an object; each getter then throws value::Error
        // instead of returning a default.
        PatchManifest::View notAnObject { vesper::json::parse ("[1]") };

        // Wrapping each getter in a std::function lets every one be tried on its own, so the first
        // throw does not hide the others.
        for (auto getter : std::initializer_list<std::function<void()>> {
                 [&] { notAnObject.getSource(); }, [&] { notAnObject.getWidth(); },
                 [&] { notAnObject.getHeight(); }, [&] { notAnObject.isResizable(); } })
        {
            try
            {
                getter();
                ADD_FAILURE() << "no error";
            }
            catch (const vesper::value::Error& e)
            {
                EXPECT_STREQ (e.what(), "This type is not an object");
            }
        }
    }

    // Only b.html exists in the patch, so the first view, a.html, is skipped.
    TEST (PatchManifest, DefaultViewIsTheFirstWhoseSourceExists)
    {
        InMemoryPatch patch;
        (*patch.files)["b.html"] = "<b>";
        auto manifest = patch.createManifest();

        manifest.addView (vesper::json::parse (R"([{"src": "a.html"}, {"src": "b.html", "width": 2}, {"width": 3}])"));
        ASSERT_NE (manifest.findDefaultView(), nullptr);
        EXPECT_EQ (manifest.findDefaultView()->getWidth(), 2u);

        // With b.html removed, the view without any src (width 3) is the one the test expects.
        manifest.views.erase (manifest.views.begin() + 1);
        ASSERT_NE (manifest.findDefaultView(), nullptr);
        EXPECT_EQ (manifest.findDefaultView()->getWidth(), 3u);

        manifest.views.pop_back();
        // Only a.html is left, and it does not exist, so there is no default view.
        EXPECT_EQ (manifest.findDefaultView(), nullptr);

        manifest.fileExists = nullptr;
        // findDefaultView calls fileExists with no null check, so an empty callback throws
        // std::bad_function_call.
        EXPECT_THROW (manifest.findDefaultView(), std::bad_function_call);
    }

    TEST (PatchManifest, ReadFileContentGivesNothingForMissingEmptyOrFailingFiles)
    {
        InMemoryPatch patch;
        (*patch.files)["full.txt"] = std::string ("a\0b", 3);
        (*patch.files)["empty.txt"] = "";
        auto manifest = patch.createManifest();

        // The length-taking constructor keeps the embedded NUL; the content comes back with all
        // three bytes.
        EXPECT_EQ (manifest.readFileContent ("full.txt"), std::string ("a\0b", 3));
        // An empty file gives nullopt, just as a missing one does.
        EXPECT_EQ (manifest.readFileContent ("empty.txt"), std::nullopt);
        EXPECT_EQ (manifest.readFileContent ("missing.txt"), std::nullopt);

        // A stream that claims more bytes than it gives.
        struct ShortBuffer  : public std::stringbuf
        {
            ShortBuffer() : std::stringbuf ("abc") {}
            // Seeking to the end reports 100 while the buffer holds 3 bytes; every other seek
            // reports 0, so seeking back to the start succeeds.
            pos_type seekoff (off_type, std::ios::seekdir dir, std::ios::openmode) override  { return dir == std::ios::end ? 100 : 0; }
        };

        auto buffer = std::make_shared<ShortBuffer>();
        manifest.createFileReader = [buffer] (const std::string&)
        {
            // std::istream does not own its buffer, so the lambda's captured shared_ptr keeps the
            // buffer alive for as long as the reader exists.
            return std::shared_ptr<std::istream> (new std::istream (buffer.get()));
        };
        // The stream gives fewer bytes than its size claimed, and the test expects nullopt.
        EXPECT_EQ (manifest.readFileContent ("short.txt"), std::nullopt);

        manifest.createFileReader = [] (const std::string&) -> std::shared_ptr<std::istream> { throw std::runtime_error ("no"); };
        // An exception from the reader is caught and gives nullopt instead of escaping.
        EXPECT_EQ (manifest.readFileContent ("x"), std::nullopt);

        manifest.createFileReader = nullptr;
        // A null reader is called without a check, so std::bad_function_call escapes.
        EXPECT_THROW (manifest.readFileContent ("full.txt"), std::bad_function_call);
    }

    TEST (JavascriptResource, ReadsThePatchFirstThenTheBuiltInScripts)
    {
        InMemoryPatch patch;
        (*patch.files)["gui/view.js"] = "export default 1;";
        (*patch.files)["vesper_api/vesper-patch-view.js"] = "patched";
        auto manifest = patch.createManifest();

        // Files in the patch are found with or without a leading slash.
        EXPECT_EQ (vesper::readJavascriptResource ("gui/view.js", &manifest), "export default 1;");
        EXPECT_EQ (vesper::readJavascriptResource ("/gui/view.js", &manifest), "export default 1;");
        // The patch's own vesper_api/vesper-patch-view.js is returned instead of the built-in
        // script of that name.
        EXPECT_EQ (vesper::readJavascriptResource ("/vesper_api/vesper-patch-view.js", &manifest), "patched");
        // A missing patch file gives nullopt.
        EXPECT_EQ (vesper::readJavascriptResource ("gui/missing.js", &manifest), std::nullopt);
        // A vesper_api/ name absent from the embedded table gives nullopt.
        EXPECT_EQ (vesper::readJavascriptResource ("vesper_api/not-in-the-table.js", nullptr), std::nullopt);
        // A built-in script name without the vesper_api/ prefix gives nullopt.
        EXPECT_EQ (vesper::readJavascriptResource ("vesper-patch-view.js", nullptr), std::nullopt);

        // Every table entry is found under "vesper_api/", with or without a leading slash and
        // with or without a manifest that lacks it.
        auto& files = vesper::EmbeddedWebAssets::files;
        // The table size is pinned, so adding or removing an embedded asset means changing this
        // count.
        EXPECT_EQ (files.size(), 10u);

        for (auto& file : files)
        {
            SCOPED_TRACE (std::string (file.name));
            ASSERT_FALSE (file.content.empty());
            auto expected = std::optional<std::string> (file.content);
            auto path = "vesper_api/" + std::string (file.name);

            EXPECT_EQ (vesper::readJavascriptResource (path, nullptr), expected);
            EXPECT_EQ (vesper::readJavascriptResource ("/" + path, nullptr), expected);

            // Skipped with the manifest because the patch above overrides that file.
            if (file.name != "vesper-patch-view.js")
            {
                EXPECT_EQ (vesper::readJavascriptResource (path, &manifest), expected);
            }
        }
    }
}

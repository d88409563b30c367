/*
 * Feeds the manifest loader thousands of damaged copies of one valid manifest and checks each
 * outcome. Every copy either loads with ID, name and version inside their limits, or throws a json
 * ParseError with a valid position, or throws a runtime_error whose text is one of the known
 * manifest messages. Mutator draws every random choice from one seeded engine, so a given seed and
 * iteration always rebuild the same text. A second test places a source array at depths just
 * below, at and beyond the parser's nesting limit.
 */
#include "ManifestFiles.h"

#include <vesper/json.h>

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>

// Seeded random manifests, mutated and hostile: whatever the bytes, a reload either loads a
// manifest that keeps its rules or throws one of the manifest's own errors, and the views it
// gives answer their getters; sanitizer builds catch any read out of bounds.
namespace
{
    using vesper::PatchManifest;
    using vesper::test::InMemoryPatch;

    // Starting text for every iteration. It holds a view object and nested resources, so the
    // member-targeted edit in mutate often finds its name and splices in front of an existing
    // value.
    const char* const seedManifest = R"({
        "VesperVersion": 1,
        "ID": "dev.example.fuzz",
        "version": "0.1.1",
        "name": "Fuzz",
        "isInstrument": false,
        "source": ["a.src", "b.src"],
        "view": { "src": "gui/index.js", "width": 956, "height": 161, "resizable": false },
        "worker": "worker.js",
        "resources": ["r1", ["r2"]]
    })";

    // Keys used both for inserted members and for objects built by randomJSON. Several are absent
    // from seedManifest, so mutate also takes its insert-after-the-brace path.
    const char* const memberNames[] = { "VesperVersion", "ID", "version", "name", "description", "category",
                                        "manufacturer", "mainProcessor", "isInstrument", "source", "view",
                                        "worker", "sourceTransformer", "resources" };

    // Aggregate-initialised with the engine, as in Mutator { std::mt19937 (seed) }. Every helper
    // below draws from that engine, so call order decides the output.
    struct Mutator
    {
        std::mt19937 random;

        // Uniform in [0, n - 1]. n == 0 returns 0 instead of building a distribution with an upper
        // bound below its lower one, so callers can pass text.size() for empty text.
        size_t below (size_t n)     { return n == 0 ? 0 : std::uniform_int_distribution<size_t> (0, n - 1) (random); }

        // Each byte is drawn from the full 0–255 range, so the result may hold NULs and bytes that
        // are not valid UTF-8.
        std::string randomBytes (size_t n)
        {
            std::string s;

            for (size_t i = 0; i < n; ++i)
                s += static_cast<char> (below (256));

            return s;
        }

        std::string randomJSON (int depth)
        {
            // Past depth 3 only the seven scalar cases can be drawn, which ends the recursion. Up
            // to depth 3, objects take two of the ten weights and arrays one.
            switch (below (depth > 3 ? 7 : 10))
            {
                case 0:  return "null";
                case 1:  return below (2) ? "true" : "false";
                // random() yields a 32-bit unsigned value, so subtracting 2^31 covers every int32
                // from -2^31 to 2^31 - 1.
                case 2:  return std::to_string (static_cast<int64_t> (random()) - (1ll << 31));
                // Exponents go up to 699, so many of these numbers are far outside the range of a
                // double.
                case 3:  return "1e" + std::to_string (below (700)) ;
                case 4:  return vesper::json::getEscapedQuotedString (std::string (below (40), 'x'));
                // One time in three this gives 200 characters, more than the 128 allowed for name
                // and the 24 for version. Otherwise it gives 4, exactly the shortest ID the
                // loaded-manifest checks accept.
                case 5:  return "\"" + std::string (below (3) == 0 ? 200 : 4, 'v') + "\"";
                case 6:  return "-0.5";
                case 7:
                {
                    std::string s = "[";
                    // Zero to three elements, with a comma before every element but the first.
                    for (size_t i = 0, n = below (4); i < n; ++i)
                        s += (i ? "," : "") + randomJSON (depth + 1);
                    return s + "]";
                }
                default:
                {
                    std::string s = "{";
                    for (size_t i = 0, n = below (4); i < n; ++i)
                        s += std::string (i ? "," : "") + "\"" + memberNames[below (std::size (memberNames))] + "\":" + randomJSON (depth + 1);
                    return s + "}";
                }
            }
        }

        // Mostly well inside the parser's limit (deep text with strings in it parses slowly),
        // sometimes just beyond it.
        size_t deepNesting()
        {
            // One draw in eight lands at maxNestingDepth plus 0–99, which is at or past the limit.
            if (below (8) == 0)
                return vesper::json::maxNestingDepth + below (100);

            return 1 + below (200);
        }

        // For example, nested (2, "{}") gives "[[{}]]".
        std::string nested (size_t depth, const std::string& inner)
        {
            return std::string (depth, '[') + inner + std::string (depth, ']');
        }

        // Takes the text by value and applies one to three edits. Cases 0–4 each have weight one
        // in nine; the member replacement takes the other four ninths.
        std::string mutate (std::string text)
        {
            for (size_t steps = 1 + below (3); steps > 0; --steps)
            {
                switch (below (9))
                {
                    case 0:   // flip bytes
                        // The empty check stops a write when the whole text has already been cut
                        // away, since below (0) would still give index 0.
                        for (size_t i = 0, n = 1 + below (4); i < n && ! text.empty(); ++i)
                            text[below (text.size())] = static_cast<char> (below (256));
                        break;

                    case 1:   // insert random bytes, often not UTF-8
                        // The position may equal the size, so bytes can also be appended at the
                        // end.
                        text.insert (below (text.size() + 1), randomBytes (1 + below (8)));
                        break;

                    case 2:   // cut a range out
                        if (! text.empty())
                        {
                            auto start = below (text.size());
                            // The length runs from 0 to the rest of the text; a zero length leaves
                            // the text unchanged.
                            text.erase (start, below (text.size() - start + 1));
                        }
                        break;

                    case 3:   // truncate
                        text.resize (below (text.size() + 1));
                        break;

                    case 4:   // repeat a range
                        if (! text.empty())
                        {
                            auto start = below (text.size());
                            // substr clamps the length to what remains after start, so the piece
                            // can be shorter than the drawn length.
                            auto piece = text.substr (start, below (64));
                            text.insert (below (text.size() + 1), piece);
                        }
                        break;

                    default:  // a member of a random JSON type, or deeply nested, or huge
                    {
                        std::string replacement;

                        switch (below (4))
                        {
                            case 0:  replacement = nested (deepNesting(), below (2) ? "\"s\"" : "{}"); break;
                            // One time in eight the string holds 1 << 18 = 262144 characters;
                            // otherwise 130, just over the 128-character name limit.
                            case 1:  replacement = "\"" + std::string (below (8) == 0 ? 1 << 18 : 130, 'h') + "\""; break;
                            default: replacement = randomJSON (0); break;
                        }

                        auto name = std::string ("\"") + memberNames[below (std::size (memberNames))] + "\":";
                        // Matches the first "name": in the text, even one inside a nested object.
                        auto at = text.find (name);

                        // The name is absent, so it becomes the first member after the first '{'.
                        // The trailing comma assumes another member follows; after "{}" it makes
                        // the text invalid. Text without any brace is left unchanged.
                        if (at == std::string::npos)
                        {
                            auto brace = text.find ('{');
                            if (brace != std::string::npos)
                                text.insert (brace + 1, name + replacement + ",");
                        }
                        else
                        {
                            // The old value is kept as the value of an "_old" member. For example,
                            // "worker": "worker.js" becomes "worker":<replacement>, "_old":
                            // "worker.js".
                            text.insert (at + name.size(), replacement + ", \"_old\":");
                        }

                        break;
                    }
                }
            }

            return text;
        }
    };

    // Matched as exact strings, so any other runtime_error message counts as a failure in the fuzz
    // test.
    bool isManifestError (const std::string& message)
    {
        static const std::set<std::string> known =
        {
            "The patch file did not contain a valid JSON object",
            "The manifest must contain a property \"VesperVersion\"",
            "Incompatible value for VesperVersion",
            "The manifest must contain a valid and globally unique \"ID\" property",
            "The manifest must contain a valid \"name\" property",
            "The manifest must contain a valid \"version\" property",
        };

        return known.count (message) != 0;
    }

    TEST (PatchManifestFuzz, MutatedManifestsLoadByTheRulesOrFailWithTheirOwnErrors)
    {
        // A fixed seed makes a failing iteration reproducible from the seed and iteration printed
        // by SCOPED_TRACE.
        constexpr uint32_t seed = 20240611;
        constexpr int iterations = 2000;
        Mutator mutator { std::mt19937 (seed) };
        int loaded = 0, parseErrors = 0, manifestErrors = 0;

        for (int i = 0; i < iterations; ++i)
        {
            // Each iteration mutates the original seed text, not the previous result, so edits
            // never pile up across iterations.
            auto text = mutator.mutate (seedManifest);
            // Only the first 300 characters are traced, since a mutated text can hold a
            // quarter-megabyte string.
            SCOPED_TRACE ("seed " + std::to_string (seed) + ", iteration " + std::to_string (i) + ": "
                            + text.substr (0, 300));

            InMemoryPatch patch;
            (*patch.files)["patch.vesperpatch"] = text;
            (*patch.files)["gui/index.js"] = "js";
            auto manifest = patch.createManifest();

            try
            {
                // A false return fails the test and, through ASSERT, leaves the test body.
                ASSERT_TRUE (manifest.reload());
                ++loaded;

                // These bounds match the limits that PatchManifestTests checks one member at a
                // time.
                EXPECT_GE (manifest.ID.size(), 4u);
                EXPECT_FALSE (manifest.name.empty());
                EXPECT_LE (manifest.name.size(), 128u);
                EXPECT_FALSE (manifest.version.empty());
                EXPECT_LE (manifest.version.size(), 24u);

                for (auto& view : manifest.views)
                {
                    EXPECT_TRUE (view.view.isObject());
                    // The results are ignored. These calls only have to return without crashing or
                    // reading out of bounds.
                    view.getSource();
                    view.getWidth();
                    view.getHeight();
                    view.isResizable();
                }

                manifest.findDefaultView();

                for (auto& source : manifest.sourceFiles)
                    vesper::readJavascriptResource (source, &manifest);
            }
            catch (const vesper::json::ParseError& e)
            {
                ++parseErrors;
                // This handler comes before the runtime_error one, so a ParseError is always
                // counted here whatever its base class.
                EXPECT_TRUE (e.lineAndColumn.isValid()) << e.what();
            }
            catch (const std::runtime_error& e)
            {
                ++manifestErrors;
                EXPECT_TRUE (isManifestError (e.what())) << e.what();
            }

            // Stops at the first failing iteration so one defect does not produce up to 2000
            // reports.
            if (HasFatalFailure() || HasNonfatalFailure())
                return;
        }

        // The mutations must reach every outcome, or the test proves little.
        EXPECT_GT (loaded, iterations / 20);
        // iterations / 20 is 100, so each outcome needs more than 100 of the 2000 runs.
        EXPECT_GT (parseErrors, iterations / 20);
        EXPECT_GT (manifestErrors, iterations / 20);
    }

    TEST (PatchManifestFuzz, NestingAtAndBeyondTheParserLimit)
    {
        Mutator mutator { std::mt19937 (1) };

        // Depths one below, at and one past the limit, plus 100000, far beyond it.
        for (size_t depth : { vesper::json::maxNestingDepth - 1, vesper::json::maxNestingDepth, vesper::json::maxNestingDepth + 1, size_t (100000) })
        {
            SCOPED_TRACE (depth);
            InMemoryPatch patch;
            (*patch.files)["patch.vesperpatch"] = R"({"VesperVersion": 1, "ID": "dev.deep", "name": "Deep", "version": "1", "source": )"
                                                    + mutator.nested (depth, "\"deep.src\"") + "}";
            auto manifest = patch.createManifest();

            // The arrays sit inside the manifest object, so the parser sees one more level than
            // depth. The test expects maxNestingDepth - 1 to load and maxNestingDepth to throw.
            if (depth < vesper::json::maxNestingDepth)
            {
                ASSERT_TRUE (manifest.reload());
                // The nested arrays are read down to their one string, however deep they go.
                EXPECT_EQ (manifest.sourceFiles, std::vector<std::string> { "deep.src" });
            }
            else
            {
                EXPECT_THROW (manifest.reload(), vesper::json::ParseError);
            }
        }
    }
}

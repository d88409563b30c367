/*
 * Tests that a manifest whose file-reader functions are built over a folder on disk serves files
 * from inside that folder and nothing beyond it. The fixture builds a fresh temporary tree for
 * each test: a patch folder holding real files, an empty folder, a named pipe and symlinks, beside
 * a secret file and an outside folder. createManifest binds the reader functions to that folder,
 * then names the manifest file relative to it. The tests cover normal reads, folders and pipes,
 * names that would escape through "..", absolute paths, links or an embedded NUL, and a patch
 * folder reached through a link.
 */
#include <patch/PatchManifest.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>

namespace
{
    namespace fs = std::filesystem;
    using vesper::PatchManifest;

    // A patch folder beside a secret file that no name may reach:
    //   root/secret.txt
    //   root/outside/other.txt
    //   root/patch/{patch.vesperpatch, gui/index.js, empty.txt, a folder, a pipe, links}
    struct PatchFolder  : public ::testing::Test
    {
        // root is the temporary directory removed in TearDown; folder is root/patch, the only
        // place a name may reach.
        fs::path root, folder;

        void SetUp() override
        {
            // mkdtemp overwrites the trailing XXXXXX in this buffer, so after the call pattern
            // holds the name of the directory it created; a null return stops the test.
            std::string pattern = (fs::temp_directory_path() / "vesper-patch-XXXXXX").string();
            ASSERT_NE (::mkdtemp (pattern.data()), nullptr);
            root = pattern;
            folder = root / "patch";

            fs::create_directories (folder / "gui");
            fs::create_directories (folder / "emptyFolder");
            fs::create_directories (root / "outside");
            write (root / "secret.txt", "secret");
            write (root / "outside" / "other.txt", "other");
            write (folder / "gui" / "index.js", "export default 1;");
            write (folder / "empty.txt", "");
            write (folder / "patch.vesperpatch", R"({"VesperVersion": 1, "ID": "dev.example", "name": "Disk", "version": "1",
                                                     "view": [{"src": "gui/missing.js"}, {"src": "gui/index.js"}]})");
            // A named pipe with no writer would block any open for reading, so it checks that
            // readers refuse it rather than wait.
            ASSERT_EQ (::mkfifo ((folder / "pipe").c_str(), 0600), 0);
            fs::create_symlink ("gui/index.js", folder / "insideLink.js");
            // Relative targets resolve from the link's own directory: "../secret.txt" leads to
            // root/secret.txt, outside the folder, while insideLink.js stays inside.
            fs::create_symlink ("../secret.txt", folder / "outsideLink.txt");
            fs::create_symlink (root / "secret.txt", folder / "absoluteLink.txt");
            fs::create_symlink ("../outside", folder / "outsideFolder");
            // The target is never created, so this link dangles.
            fs::create_symlink ("../nowhere.txt", folder / "danglingLink.txt");
        }

        void TearDown() override
        {
            std::error_code error;
            // The error_code overload keeps TearDown from throwing when the tree is partly built
            // or already gone.
            fs::remove_all (root, error);
        }

        static void write (const fs::path& file, const std::string& content)
        {
            // The temporary stream flushes and closes at the end of the statement; an empty string
            // still creates an empty file.
            std::ofstream (file, std::ios::binary) << content;
        }

        PatchManifest createManifest() const
        {
            PatchManifest manifest;
            manifest.createFileReaderFunctions (folder);
            manifest.manifestFile = "patch.vesperpatch";
            return manifest;
        }
    };

    TEST_F (PatchFolder, ReadsFilesInsideTheFolder)
    {
        auto manifest = createManifest();

        ASSERT_TRUE (manifest.reload());
        EXPECT_EQ (manifest.name, "Disk");
        ASSERT_NE (manifest.findDefaultView(), nullptr);
        EXPECT_EQ (manifest.findDefaultView()->getSource(), "gui/index.js");

        EXPECT_EQ (manifest.readFileContent ("gui/index.js"), "export default 1;");
        EXPECT_EQ (manifest.readFileContent ("./gui/index.js"), "export default 1;");
        EXPECT_EQ (manifest.readFileContent ("insideLink.js"), "export default 1;");
        // An empty file reads as nullopt, the same as a missing one.
        EXPECT_EQ (manifest.readFileContent ("empty.txt"), std::nullopt);
        EXPECT_EQ (manifest.readFileContent ("missing.txt"), std::nullopt);
        // readJavascriptResource accepts a leading slash, although the manifest's own functions
        // refuse "/gui/index.js" in NoNameReachesOutsideTheFolder.
        EXPECT_EQ (vesper::readJavascriptResource ("/gui/index.js", &manifest), "export default 1;");

        EXPECT_EQ (manifest.getFullPathForFile ("gui/index.js"), (folder / "gui/index.js").string());
        EXPECT_EQ (manifest.getFileModificationTime ("gui/index.js"), fs::last_write_time (folder / "gui/index.js"));
        // A missing file gives the default-constructed time point rather than an error.
        EXPECT_EQ (manifest.getFileModificationTime ("missing.txt"), fs::file_time_type {});
        EXPECT_TRUE (manifest.fileExists ("gui"));
        EXPECT_TRUE (manifest.fileExists ("insideLink.js"));
        EXPECT_FALSE (manifest.fileExists ("missing.txt"));

        // A folder given with a trailing separator joins names the same way.
        PatchManifest slashed;
        slashed.createFileReaderFunctions (folder.string() + "/");
        EXPECT_EQ (slashed.getFullPathForFile ("gui/index.js"), (folder / "gui/index.js").string());
        EXPECT_EQ (slashed.readFileContent ("gui/index.js"), "export default 1;");
    }

    TEST_F (PatchFolder, FoldersAndPipesReadAsNothingWithoutBlocking)
    {
        auto manifest = createManifest();

        // The empty name stands for the folder itself.
        for (auto name : { "emptyFolder", "gui", "", "pipe" })
        {
            SCOPED_TRACE (name);
            auto stream = manifest.createFileReader (name);
            ASSERT_NE (stream, nullptr);
            EXPECT_TRUE (stream->fail());
            EXPECT_EQ (manifest.readFileContent (name), std::nullopt);
        }
    }

    TEST_F (PatchFolder, NoNameReachesOutsideTheFolder)
    {
        auto manifest = createManifest();
        const auto absoluteInside = (folder / "gui" / "index.js").string();

        const std::string names[] =
        {
            "../secret.txt",
            "gui/../../secret.txt",
            "gui/../index.js",                  // stays inside, but any ".." segment is refused
            "..",
            (root / "secret.txt").string(),
            absoluteInside,
            "/gui/index.js",
            "outsideLink.txt",
            "absoluteLink.txt",
            "outsideFolder/other.txt",
            "outsideFolder",
            std::string ("gui/index.js\0/../../secret.txt", 30),
        };

        for (auto& name : names)
        {
            SCOPED_TRACE (name);
            EXPECT_EQ (manifest.createFileReader (name), nullptr);
            EXPECT_EQ (manifest.readFileContent (name), std::nullopt);
            EXPECT_FALSE (manifest.fileExists (name));
            EXPECT_EQ (manifest.getFullPathForFile (name), "");
            EXPECT_EQ (manifest.getFileModificationTime (name), fs::file_time_type {});
        }

        // A link to nothing outside gives nothing to read while its target is missing.
        EXPECT_EQ (manifest.readFileContent ("danglingLink.txt"), std::nullopt);
        // fileExists follows the link and finds no target.
        EXPECT_FALSE (manifest.fileExists ("danglingLink.txt"));
    }

    TEST_F (PatchFolder, AFolderThatIsALinkStillServesItsOwnFiles)
    {
        fs::create_symlink (folder, root / "linkedPatch");

        PatchManifest manifest;
        manifest.createFileReaderFunctions (root / "linkedPatch");
        EXPECT_EQ (manifest.readFileContent ("gui/index.js"), "export default 1;");
        // Reaching the folder through a link does not widen what its own links may reach.
        EXPECT_EQ (manifest.readFileContent ("outsideLink.txt"), std::nullopt);
    }
}

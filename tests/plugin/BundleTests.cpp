// The bundle as a VST3 host on Linux finds it: the folder layout, the three entry points
// that the module loader looks up, and the files it carries.

#include "PluginTestPaths.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace
{
    // Reads the whole file into a string in binary mode, so that comparisons below are byte for
    // byte.
    std::string readBytes (const fs::path& file)
    {
        std::ifstream in (file, std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        return content.str();
    }

    // Owns one dlopen handle and closes it when the test ends, on every exit path, including
    // failed ASSERTs. Copying is deleted so the handle is closed exactly once. RTLD_LOCAL keeps
    // the module's symbols out of the global namespace.
    struct LibraryHandle
    {
        explicit LibraryHandle (const char* path) : handle (dlopen (path, RTLD_NOW | RTLD_LOCAL)) {}
        ~LibraryHandle()                 { if (handle != nullptr) dlclose (handle); }

        LibraryHandle (const LibraryHandle&) = delete;
        LibraryHandle& operator= (const LibraryHandle&) = delete;

        // Null when dlopen failed, and the destructor then skips dlclose.
        void* handle;
    };
}

TEST (Bundle, HasTheLinuxBundleLayout)
{
    const fs::path bundle (vesper::test::pluginBundle);
    // The module sits under Contents/x86_64-linux and carries the bundle's name with .so in place
    // of .vst3.
    const auto binary = bundle / "Contents" / "x86_64-linux" / "Ostravel DSP TWL-II.so";

    EXPECT_EQ (bundle.filename(), "Ostravel DSP TWL-II.vst3") << "bundle: " << bundle;
    EXPECT_TRUE (fs::is_directory (bundle)) << "bundle: " << bundle;
    EXPECT_TRUE (fs::is_regular_file (binary)) << "expected the module at " << binary;
    // equivalent compares file identity, not path spelling, so the configured binary path must
    // name this very file inside the bundle.
    EXPECT_TRUE (fs::equivalent (binary, vesper::test::pluginBinary)) << binary << " vs " << vesper::test::pluginBinary;
}

TEST (Bundle, CarriesTheWebViewHelperBesideTheBinary)
{
    const auto helper = fs::path (vesper::test::pluginBinary).parent_path() / "vesper-webview-helper";

    EXPECT_TRUE (fs::is_regular_file (helper)) << "expected the helper program at " << helper;
    // Masks the permissions down to the owner's execute bit: a file that exists but cannot be run
    // fails here.
    EXPECT_NE (fs::status (helper).permissions() & fs::perms::owner_exec, fs::perms::none) << helper;
}

TEST (Bundle, ExportsTheVST3EntryPointsAndAnswersWithAFactory)
{
    // RTLD_NOW also proves that every symbol the module needs resolves.
    LibraryHandle library (vesper::test::pluginBinary);
    ASSERT_NE (library.handle, nullptr) << "dlopen failed: " << dlerror();

    // Each name is checked on its own, so one run reports every missing export.
    for (auto* name : { "GetPluginFactory", "ModuleEntry", "ModuleExit" })
        EXPECT_NE (dlsym (library.handle, name), nullptr) << "missing export: " << name;

    auto moduleEntry = reinterpret_cast<bool (*) (void*)> (dlsym (library.handle, "ModuleEntry"));
    auto getFactory = reinterpret_cast<void* (*)()> (dlsym (library.handle, "GetPluginFactory"));
    auto moduleExit = reinterpret_cast<bool (*)()> (dlsym (library.handle, "ModuleExit"));
    // Stops before any of the three pointers could be called while null.
    ASSERT_TRUE (moduleEntry != nullptr && getFactory != nullptr && moduleExit != nullptr);

    // ModuleEntry gets the dlopen handle and must succeed before the factory is asked for, then
    // ModuleExit runs while the library is still loaded, before LibraryHandle closes it.
    ASSERT_TRUE (moduleEntry (library.handle));

    // The factory's one reference is left alone: releasing it needs the SDK's interfaces, and
    // the module is unloaded right after.
    EXPECT_NE (getFactory(), nullptr);

    EXPECT_TRUE (moduleExit());
}

TEST (Bundle, ResourcesMirrorPluginResourcesAndHoldTheUserGuide)
{
    const fs::path source (vesper::test::resourceSource);
    const auto copy = fs::path (vesper::test::pluginBundle) / "Contents" / "Resources";

    // Lists regular files only, as paths relative to the folder, so the source and bundle sets
    // compare directly. A missing folder gives an empty set instead of letting the iterator throw.
    auto listFiles = [] (const fs::path& folder)
    {
        std::set<fs::path> files;

        if (fs::is_directory (folder))
            for (auto& entry : fs::recursive_directory_iterator (folder))
                if (entry.is_regular_file())
                    files.insert (fs::relative (entry.path(), folder));

        return files;
    };

    // Joins the paths with leading spaces and prints " (none)" for an empty set.
    auto describe = [] (const std::set<fs::path>& files)
    {
        std::string text;

        for (auto& f : files)
            text += " " + f.string();

        return files.empty() ? std::string (" (none)") : text;
    };

    // Every file of plugin/Resources, and the built user guide as manual.pdf beside them.
    const std::string userGuide (vesper::test::userGuide);
    auto sourceFiles = listFiles (source), bundleFiles = listFiles (copy);
    // For example, source files {a.png, icons/b.svg} with a user guide set give {a.png,
    // icons/b.svg, manual.pdf}.
    auto expectedFiles = sourceFiles;

    if (! userGuide.empty())
        expectedFiles.insert ("manual.pdf");

    // A fatal assert, so the byte comparisons below never read a file the bundle lacks.
    ASSERT_EQ (expectedFiles, bundleFiles) << "expected:" << describe (expectedFiles) << "\nbundle:" << describe (bundleFiles);

    for (auto& file : sourceFiles)
    {
        // When a guide is built, the bundle's manual.pdf is that guide and not the source's file
        // of the same name, so that pair is skipped here.
        if (file != "manual.pdf" || userGuide.empty())
        {
            EXPECT_TRUE (readBytes (copy / file) == readBytes (source / file)) << "differs from its source: " << file;
        }
    }

    if (! userGuide.empty())
    {
        const auto guide = readBytes (copy / "manual.pdf");
        // A PDF starts with the five bytes %PDF-. The size floor rejects a stub file, and the last
        // check ties it to the built guide.
        EXPECT_EQ (guide.substr (0, 5), "%PDF-") << "the bundle's manual.pdf is no PDF file";
        EXPECT_GT (guide.size(), 10000u);
        EXPECT_TRUE (guide == readBytes (userGuide)) << "the bundle's manual.pdf differs from the built guide " << userGuide;
    }
}

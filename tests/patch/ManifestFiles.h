#pragma once

#include <patch/PatchManifest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>

namespace vesper::test
{

/// A patch whose files live in memory: the manifest reads them through its callbacks as it
/// would read embedded files.
struct InMemoryPatch
{
    std::shared_ptr<std::map<std::string, std::string>> files = std::make_shared<std::map<std::string, std::string>>();

    /// Returns a manifest named "patch.vesperpatch" with callbacks over the files.
    PatchManifest createManifest() const
    {
        PatchManifest manifest;
        manifest.manifestFile = "patch.vesperpatch";

        manifest.createFileReader = [files = files] (const std::string& name) -> std::shared_ptr<std::istream>
        {
            auto found = files->find (name);

            if (found == files->end())
                return {};

            return std::make_shared<std::istringstream> (found->second);
        };

        manifest.fileExists = [files = files] (const std::string& name) { return files->count (name) != 0; };
        return manifest;
    }
};

} // namespace vesper::test

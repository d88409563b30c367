/*
 * Loads a patch manifest from JSON and checks it, supplies file callbacks that serve one folder on
 * disk, and finds view scripts. Whoever prepares a manifest sets manifestFile and the callbacks,
 * or calls createFileReaderFunctions, before reload. reload reads the text through
 * readFileContent, parses it, clears the fields and refills them from the JSON. Every callback
 * built over a folder passes names through findFileInFolder, so each of them rejects the same
 * names. readJavascriptResource tries the manifest's files first, then the embedded client
 * scripts.
 */
#include "PatchManifest.h"
#include "EmbeddedWebAssets.h"

#include <vesper/json.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <stdexcept>

namespace vesper
{

namespace
{
    namespace fs = std::filesystem;

    [[noreturn]] void fail (const char* message)
    {
        throw std::runtime_error (message);
    }

    std::string getStringMember (const value::ValueView& object, std::string_view memberName)
    {
        return object[memberName].getWithDefault<std::string> ({});
    }

    uint32_t getSizeMember (const value::ValueView& object, std::string_view memberName)
    {
        // A missing or non-integer member reads as 0; anything below 1 gives 0, and sizes past the
        // uint32 range are capped, so 5000000000 becomes 4294967295.
        auto size = object[memberName].getWithDefault<int64_t> (0);

        if (size < 1)
            return 0;

        return static_cast<uint32_t> (std::min<int64_t> (size, std::numeric_limits<uint32_t>::max()));
    }

    fs::path withoutTrailingSeparator (fs::path path)
    {
        // "a/b/" has an empty final element and becomes "a/b", so an element-wise prefix test does
        // not compare against that empty element; a bare root such as "/" has no relative path and
        // stays as it is.
        if (! path.has_filename() && path.has_relative_path())
            return path.parent_path();

        return path;
    }

    /// The full path of a patch file inside its folder, or nothing for a name that could lead
    /// out of it: an absolute name, a ".." segment, a NUL, or a symbolic link pointing outside.
    std::optional<fs::path> findFileInFolder (const fs::path& folder, const std::string& name)
    {
        if (name.find ('\0') != std::string::npos)
            return {};

        fs::path relative (name);

        if (relative.has_root_path())
            return {};

        for (auto& segment : relative)
            if (segment == "..")
                return {};

        auto fullPath = folder / relative;

        std::error_code error;
        // weakly_canonical resolves symbolic links in the existing part of the path, so a link
        // inside the folder that points elsewhere resolves outside it and fails the prefix test
        // below.
        auto resolvedFolder = withoutTrailingSeparator (fs::weakly_canonical (folder, error));

        if (error)
            return {};

        auto resolvedFile = withoutTrailingSeparator (fs::weakly_canonical (fullPath, error));

        if (error)
            return {};

        // The comparison goes element by element, not character by character, so "/a/bc/x" is not
        // taken as lying inside "/a/b".
        auto mismatch = std::mismatch (resolvedFolder.begin(), resolvedFolder.end(),
                                       resolvedFile.begin(), resolvedFile.end());

        if (mismatch.first != resolvedFolder.end())
            return {};

        // The caller gets the unresolved folder / name path, not the resolved one.
        return fullPath;
    }

    std::shared_ptr<std::istream> createFailedStream()
    {
        // Not null: readFileContent's tellg on a failed stream gives -1, so the file reads as
        // nothing.
        auto stream = std::make_shared<std::ifstream>();
        stream->setstate (std::ios::failbit);
        return stream;
    }
}

//==============================================================================
std::string PatchManifest::View::getSource() const
{
    return getStringMember (view, "src");
}

uint32_t PatchManifest::View::getWidth() const
{
    return getSizeMember (view, "width");
}

uint32_t PatchManifest::View::getHeight() const
{
    return getSizeMember (view, "height");
}

bool PatchManifest::View::isResizable() const
{
    return view["resizable"].getWithDefault<bool> (true);
}

//==============================================================================
bool PatchManifest::reload()
{
    // This return happens before any field is touched, so the earlier values stay.
    if (! createFileReader || manifestFile.empty())
        return false;

    auto content = readFileContent (manifestFile);

    // A missing, empty or unreadable file is reported with the same text as JSON that is not an
    // object.
    if (! content)
        fail ("The patch file did not contain a valid JSON object");

    manifest = json::parse (*content);

    ID.clear();
    name.clear();
    description.clear();
    category.clear();
    manufacturer.clear();
    version.clear();
    mainProcessor.clear();
    isInstrument = false;
    sourceFiles.clear();
    views.clear();
    resources.clear();

    if (! manifest.isObject())
        fail ("The patch file did not contain a valid JSON object");

    if (! manifest.hasObjectMember ("VesperVersion"))
        fail ("The manifest must contain a property \"VesperVersion\"");

    // A VesperVersion that is not an integer reads as 0 and is rejected like any value other than
    // 1.
    if (manifest["VesperVersion"].getWithDefault<int64_t> (0) != 1)
        fail ("Incompatible value for VesperVersion");

    ID            = getStringMember (manifest, "ID");
    name          = getStringMember (manifest, "name");
    description   = getStringMember (manifest, "description");
    category      = getStringMember (manifest, "category");
    manufacturer  = getStringMember (manifest, "manufacturer");
    mainProcessor = getStringMember (manifest, "mainProcessor");
    version       = getStringMember (manifest, "version");
    isInstrument  = manifest["isInstrument"].getWithDefault<bool> (false);

    // Limits: ID at least 4 characters, name 1 to 128, version 1 to 24.
    if (ID.length() < 4)
        fail ("The manifest must contain a valid and globally unique \"ID\" property");

    if (name.empty() || name.length() > 128)
        fail ("The manifest must contain a valid \"name\" property");

    if (version.empty() || version.length() > 24)
        fail ("The manifest must contain a valid \"version\" property");

    addStrings (sourceFiles, manifest["source"]);
    addView (manifest["view"]);

    // Left unchanged when the member is missing, so a reload keeps the earlier script.
    if (auto newWorker = manifest["worker"]; newWorker.isString())
        worker = newWorker.getString();

    if (auto newTransformer = manifest["sourceTransformer"]; newTransformer.isString())
        sourceTransformer = newTransformer.getString();

    addStrings (resources, manifest["resources"]);
    return true;
}

std::optional<std::string> PatchManifest::readFileContent (const std::string& fileName) const
{
    // Unlike reload, which returns false when there is no reader, this throws.
    if (! createFileReader)
        throw std::bad_function_call();

    try
    {
        // Exceptions from the reader or the stream are caught below and give nothing.
        auto stream = createFileReader (fileName);

        if (stream == nullptr)
            return {};

        stream->seekg (0, std::ios::end);
        // The size comes from seeking to the end. A 10-byte file gives a 10-character string. -1
        // from a failed stream counts as empty.
        auto size = static_cast<std::streamoff> (stream->tellg());

        if (size <= 0)
            return {};

        std::string content (static_cast<size_t> (size), '\0');
        stream->seekg (0, std::ios::beg);
        stream->read (content.data(), static_cast<std::streamsize> (size));

        // A short read sets failbit, so a partial file is never returned.
        if (stream->fail())
            return {};

        return content;
    }
    catch (...)
    {
        return {};
    }
}

const PatchManifest::View* PatchManifest::findDefaultView() const
{
    for (auto& view : views)
    {
        auto source = view.getSource();

        // A view without "src" is taken at once. With "a.html" missing and "b.html" present, the
        // second view is returned.
        if (source.empty() || fileExists (source))
            return std::addressof (view);
    }

    return nullptr;
}

void PatchManifest::createFileReaderFunctions (const std::filesystem::path& folder)
{
    // Each lambda captures folder by value, so the callbacks stay usable after the argument is
    // gone.
    createFileReader = [folder] (const std::string& fileName) -> std::shared_ptr<std::istream>
    {
        try
        {
            auto fullPath = findFileInFolder (folder, fileName);

            if (! fullPath)
                return {};

            // Only plain files: a folder or a pipe would give a nonsense size or block the reader.
            std::error_code error;

            // A name that is allowed but is not a regular file gives a failed stream instead of an
            // empty pointer.
            if (! fs::is_regular_file (*fullPath, error))
                return createFailedStream();

            return std::make_shared<std::ifstream> (*fullPath, std::ios::binary | std::ios::in);
        }
        catch (...)
        {
            return {};
        }
    };

    getFullPathForFile = [folder] (const std::string& fileName) -> std::string
    {
        if (auto fullPath = findFileInFolder (folder, fileName))
            return fullPath->string();

        // A rejected name gives an empty text, not a path.
        return {};
    };

    getFileModificationTime = [folder] (const std::string& fileName) -> fs::file_time_type
    {
        if (auto fullPath = findFileInFolder (folder, fileName))
        {
            std::error_code error;
            auto time = fs::last_write_time (*fullPath, error);

            if (! error)
                return time;
        }

        // A rejected name or a failed query gives a default-constructed time, so a file that
        // appears or disappears shows up as a changed time.
        return {};
    };

    fileExists = [folder] (const std::string& fileName) -> bool
    {
        if (auto fullPath = findFileInFolder (folder, fileName))
        {
            std::error_code error;
            // The error_code overload returns false on error instead of throwing.
            return fs::exists (*fullPath, error);
        }

        return false;
    };
}

void PatchManifest::addStrings (std::vector<std::string>& list, const value::ValueView& value)
{
    if (value.isString())
    {
        list.emplace_back (value.getString());
    }
    else if (value.isArray())
    {
        // Nested arrays are flattened depth-first, so ["a", ["b", "c"]] appends a, b, c.
        for (auto element : value)
            addStrings (list, element);
    }
}

void PatchManifest::addView (const value::ValueView& value)
{
    if (value.isObject())
    {
        views.push_back (View { value::Value (value) });
    }
    else if (value.isArray())
    {
        for (auto element : value)
            addView (element);
    }
}

//==============================================================================
std::optional<std::string> readJavascriptResource (std::string_view path, const PatchManifest* manifest)
{
    // relative_path drops any root, and generic_string uses '/', so "/vesper_api/x.js" becomes
    // "vesper_api/x.js".
    auto relativePath = std::filesystem::path (path).relative_path().generic_string();

    // A patch file of the same name comes before the embedded script.
    if (manifest != nullptr)
        if (auto content = manifest->readFileContent (relativePath))
            return content;

    constexpr std::string_view clientScriptFolder = "vesper_api/";

    if (relativePath.starts_with (clientScriptFolder))
    {
        // The folder prefix is cut before the lookup, so "vesper_api/x.js" is looked up as "x.js".
        if (auto* file = EmbeddedWebAssets::findFile (std::string_view (relativePath).substr (clientScriptFolder.size())))
            return std::string (file->content);
    }

    return {};
}

} // namespace vesper

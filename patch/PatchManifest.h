#pragma once

#include "ExternalResolver.h"

#include <vesper/value.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/*
    A patch's manifest: a JSON file (suffix ".vesperpatch") naming the patch, its sources,
    views, worker, source transformer and resources.

    The manifest never touches files itself. Whoever prepares one sets manifestFile and the
    four file callbacks, and every file of the patch is read through them: the plug-in over
    its embedded files, createFileReaderFunctions over a folder on disk.

    reload() throws vesper::json::ParseError for text that is not UTF-8 or not JSON, and
    std::runtime_error with one of these texts for everything else:
        "The patch file did not contain a valid JSON object"
        "The manifest must contain a property \"VesperVersion\""
        "Incompatible value for VesperVersion"
        "The manifest must contain a valid and globally unique \"ID\" property"
        "The manifest must contain a valid \"name\" property"
        "The manifest must contain a valid \"version\" property"
*/
namespace vesper
{

class PatchManifest
{
public:
    /// One entry of the manifest's "view" member, kept as the object the manifest holds.
    struct View
    {
        /// The view's object as written in the manifest.
        value::Value view;

        /// The "src" member, or an empty text when it is missing or not a string.
        std::string getSource() const;
        /// The "width" member as an integer; 0 when missing or below 1.
        uint32_t getWidth() const;
        /// The "height" member as an integer; 0 when missing or below 1.
        uint32_t getHeight() const;
        /// The "resizable" member as a bool; true when missing.
        bool isResizable() const;
    };

    /// The whole parsed manifest; members that have no field of their own are read from it.
    value::Value manifest;

    std::string ID, version, name, description, category;
    /// The manifest's own file name, as the file callbacks know it; set by whoever prepares the manifest.
    std::string manifestFile;
    std::string manufacturer, mainProcessor;
    bool isInstrument = false;
    std::vector<std::string> sourceFiles;
    std::string worker, sourceTransformer;
    std::vector<std::string> resources;
    /// Whether a renderer build compiles sourceFiles; never changed by reload.
    bool buildFromSource = true;

    /// Whether a file of the patch exists.
    std::function<bool (const std::string&)> fileExists;
    /// Opens a file of the patch for reading; an empty pointer when it cannot.
    std::function<std::shared_ptr<std::istream> (const std::string&)> createFileReader;
    /// The full path of a file of the patch.
    std::function<std::string (const std::string&)> getFullPathForFile;

    /// Returns the full path of the manifest file itself, or an empty text when there is no
    /// getFullPathForFile to give it.
    std::string getManifestFilePath() const
    {
        return getFullPathForFile ? getFullPathForFile (manifestFile) : std::string();
    }
    /// The last modification time of a file of the patch.
    std::function<std::filesystem::file_time_type (const std::string&)> getFileModificationTime;

    std::vector<View> views;

    /// Reads and checks manifestFile; false when there is no reader or no file name, true when loaded.
    bool reload();

    /// Reads a whole file through createFileReader; nothing when it is missing, empty or unreadable.
    std::optional<std::string> readFileContent (const std::string& fileName) const;

    /// The first view whose source is empty or exists, or null.
    const View* findDefaultView() const;

    /// Installs file callbacks that read the files of a folder on disk and nothing outside it.
    void createFileReaderFunctions (const std::filesystem::path& folder);

    /// Appends a string, or the strings of an array and its nested arrays in order; ignores anything else.
    static void addStrings (std::vector<std::string>& list, const value::ValueView& value);

    /// Appends an object as a view, or the objects of an array in order; ignores anything else.
    void addView (const value::ValueView& value);

    /// Makes a resolver that answers external variables from the manifest's "externals"
    /// object, with audio file names replaced by their audio data. It keeps views into this
    /// manifest, which must outlive it.
    ExternalVariableResolver createExternalResolverFunction() const;
};

/// Finds a script of a view: the manifest's file, else the built-in client script of that name.
std::optional<std::string> readJavascriptResource (std::string_view path, const PatchManifest* manifest);

} // namespace vesper

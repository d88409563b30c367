#pragma once

#include "PatchManifest.h"

#include <vesper/threading.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace vesper
{

/*
    Watches the files of a patch built from sources on disk: the manifest file, the source
    files with the worker script, and the views' files. A thread of its own compares their
    modification times (through the manifest's getFileModificationTime callback) every poll
    interval, and reports each change on the message thread.

    The checker watches the lists of the manifest it was made with; a manifest that gains a
    file shows up as a change of the manifest file itself. Destroying the checker stops its
    thread and turns reports that are already posted into no-ops.
*/
class PatchFileChangeChecker
{
public:
    /// What changed since the last look.
    struct ChangeType
    {
        bool sourceFilesChanged = false;
        bool viewFilesChanged = false;
        bool manifestChanged = false;

        bool operator== (const ChangeType&) const = default;
    };

    /// An ordered list of file names with their modification times.
    struct SourceFilesWithTimes
    {
        struct Entry
        {
            std::string file;
            std::filesystem::file_time_type time;

            bool operator== (const Entry&) const = default;
        };

        std::vector<Entry> files;

        /// Appends a file with the modification time that the manifest gives for it.
        void add (const PatchManifest& manifest, const std::string& file);

        bool operator== (const SourceFilesWithTimes&) const = default;
    };

    /// The time between two looks at the files.
    static constexpr uint32_t defaultPollIntervalMilliseconds = 1500;

    /// Takes a first snapshot of a copy of the manifest's files, then starts polling them;
    /// onChange is called on the message thread with every change seen.
    PatchFileChangeChecker (const PatchManifest& manifest, std::function<void (ChangeType)>&& onChange,
                            uint32_t pollIntervalMilliseconds = defaultPollIntervalMilliseconds);
    /// Stops polling; reports already posted do nothing.
    ~PatchFileChangeChecker();

    PatchFileChangeChecker (const PatchFileChangeChecker&) = delete;
    PatchFileChangeChecker& operator= (const PatchFileChangeChecker&) = delete;

    /// Takes a new snapshot, keeps it, and returns which groups differ from the last one.
    ChangeType checkAndReset();

    PatchManifest manifest;
    SourceFilesWithTimes manifestFileTimes, sourceFileTimes, viewFileTimes;
    threading::ThreadSafeFunctor<std::function<void (ChangeType)>> callback;
    threading::TaskThread thread;
};

} // namespace vesper

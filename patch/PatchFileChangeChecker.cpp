/*
 * Polls the modification times of a manifest's files on a background thread and reports changes on
 * the message thread. checkAndReset reads fresh times for the manifest file, for the source files
 * plus any worker, and for the view sources, then compares each group with its stored copy and
 * keeps the new one when it differs, so a change is reported once. Patch::startCheckingForChanges
 * makes a checker for the loaded manifest; it posts the change onward, rebuilding for manifest or
 * source changes and passing every change to handleFileChange.
 */
#include "PatchFileChangeChecker.h"
#include "Patch.h"

#include <vesper/messageloop.h>

#include <utility>

namespace vesper
{

void PatchFileChangeChecker::SourceFilesWithTimes::add (const PatchManifest& patchManifest, const std::string& file)
{
    // Records the file with the time read now through the manifest's getFileModificationTime.
    files.push_back ({ file, patchManifest.getFileModificationTime (file) });
}

//==============================================================================
PatchFileChangeChecker::PatchFileChangeChecker (const PatchManifest& manifestToWatch,
                                                std::function<void (ChangeType)>&& onChange,
                                                uint32_t pollIntervalMilliseconds)
    : manifest (manifestToWatch), callback (std::move (onChange))
{
    // The first snapshot is taken on the creating thread, so files as they are now count as
    // unchanged and a poll reports only later edits.
    checkAndReset();

    thread.start (pollIntervalMilliseconds, [this]
    {
        auto change = checkAndReset();

        // A poll that finds no change posts nothing; otherwise the handler is copied into the
        // posted message together with the change.
        if (change.sourceFilesChanged || change.viewFilesChanged || change.manifestChanged)
            messageloop::postMessage ([handler = callback, change] { handler (change); });
    });
}

PatchFileChangeChecker::~PatchFileChangeChecker()
{
    // The thread goes first, so that no poll runs while the rest is taken apart.
    thread.stop();
    callback.reset();
}

PatchFileChangeChecker::ChangeType PatchFileChangeChecker::checkAndReset()
{
    SourceFilesWithTimes newManifestTimes, newSourceTimes, newViewTimes;

    newManifestTimes.add (manifest, manifest.manifestFile);

    for (auto& file : manifest.sourceFiles)
        newSourceTimes.add (manifest, file);

    if (! manifest.worker.empty())
        newSourceTimes.add (manifest, manifest.worker);

    for (auto& view : manifest.views)
        newViewTimes.add (manifest, view.getSource());

    // Keeps the latest group only when it differs, so the flag is true for one poll per change and
    // the next poll compares against the new times.
    auto replaceIfChanged = [] (SourceFilesWithTimes& stored, SourceFilesWithTimes& latest)
    {
        if (stored == latest)
            return false;

        stored = std::move (latest);
        return true;
    };

    ChangeType change;
    change.manifestChanged    = replaceIfChanged (manifestFileTimes, newManifestTimes);
    change.sourceFilesChanged = replaceIfChanged (sourceFileTimes, newSourceTimes);
    change.viewFilesChanged   = replaceIfChanged (viewFileTimes, newViewTimes);
    return change;
}

//==============================================================================
namespace
{
    // Message thread.
    void handlePatchFilesChanged (Patch& patch, PatchFileChangeChecker::ChangeType change)
    {
        // Only manifest and source changes rebuild; a change in view files alone goes just to
        // handleFileChange.
        if (change.manifestChanged || change.sourceFilesChanged)
            patch.rebuild (false);

        if (patch.handleFileChange)
            patch.handleFileChange (change);
    }
}

void Patch::startCheckingForChanges()
{
    std::scoped_lock lock (lifeCycleLock);
    // Any earlier checker is destroyed first, stopping its thread, even when no new one is made
    // below.
    fileChangeChecker.reset();

    auto& manifest = loadParams.manifest;

    // No checker is made when checking is off, when the patch is not built from source, or when
    // the manifest cannot read modification times.
    if (checkFilesForChanges && manifest.buildFromSource && manifest.getFileModificationTime)
        fileChangeChecker = std::make_unique<PatchFileChangeChecker> (manifest,
                                                                      [this] (PatchFileChangeChecker::ChangeType change)
                                                                      {
                                                                          // Posted once more, so that the rebuild runs outside the
                                                                          // checker's callback lock, which a load on another thread
                                                                          // may be waiting for as it deletes the checker.
                                                                          postToMessageThread ([change] (Patch& p)
                                                                          {
                                                                              handlePatchFilesChanged (p, change);
                                                                          });
                                                                      },
                                                                      fileChangePollIntervalMilliseconds);
}

} // namespace vesper

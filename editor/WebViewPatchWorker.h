#pragma once

#include <patch/Patch.h>
#include <vesper/WebView.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

/*
    The worker contexts of this plug-in: each one runs a manifest's worker or source
    transformer script in a hidden web view (no window, so it works with no editor open), in
    the same helper program as the editor's page.

    A context serves its view a small generated page that imports the script module, the
    patch's own files and the built-in client scripts under "vesper_api/", and binds four
    functions into the page:

        vesper_sendMessageToServer (message)    a client message from the script to the patch
        vesper_reportError (text)               an error that the page caught
        _vesper_console_log (content, level)    console output, written on a thread of its own
        _internalReadResourceAsAudioData (path, annotation)

    Server messages reach the script through window.currentView.deliverMessageFromServer.
    The script is outside input: its client messages go through the same bridge and handler
    as the editor page's, and its requests for files through the same path checks.

    Everything runs on the message thread.
*/
namespace vesper
{

/// Makes the browser backend for one hidden view.
using WorkerBackendFactory = std::function<std::unique_ptr<ui::WebView::Backend>()>;

/// Installs on the patch a createWorkerContext whose contexts run their script in a hidden web
/// view; the views are made by the given factory, by default in the process's shared helper.
void enableWebViewPatchWorker (Patch& patch, WorkerBackendFactory createBackend = {});

/// Returns the root page of a context: "sourceTransformer" gets the transformer page for the
/// manifest's "sourceTransformer" module, any other kind the worker page for its "worker" module.
std::string createWorkerContextPage (std::string_view workerType, const PatchManifest& manifest);

/// Answers a context's resource request: "/" is its page, anything else a file of the patch or
/// a built-in client script; a missing or unsafe path gives nothing.
std::optional<ui::WebView::Resource> getWorkerContextResource (std::string_view workerType, const PatchManifest& manifest,
                                                               std::string_view path);

} // namespace vesper

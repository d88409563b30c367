#pragma once

#include "WebViewHelper.h"

#include <memory>

/*
    The one web-view helper program that the hidden views of this process run in: those of
    patch workers and source transformers. An editor window does not use it: each one starts a
    helper of its own (plugin/PluginEditor.cpp), which ends when the window closes.

    Nothing is started until a view is first asked for; from then on the helper keeps running
    for the life of the process (or until released), and one that has ended or failed is
    replaced by a fresh one at the next request. The helper's messages are handed to the
    installed message loop (vesper::messageloop). Message thread only.
*/
namespace vesper::ui
{

/// Returns the shared helper, starting the program that sits beside this binary when none is
/// running; throws std::runtime_error when it cannot be started.
std::shared_ptr<WebViewHelper> getSharedWebViewHelper();

/// Returns the shared helper when one has been started and is still running, else nullptr; never starts one.
std::shared_ptr<WebViewHelper> findSharedWebViewHelper();

/// Drops this process's own hold on the shared helper, which ends once its last view has gone.
void releaseSharedWebViewHelper();

} // namespace vesper::ui

#pragma once

#include <vesper/WebView.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/*
    What the patch's web view serves and says to its page: the host page made from its
    template, the patch's other files with their MIME types, and the scripts that deliver
    server messages and status texts to the page.

    The manifest and view JSON come from patch files, so they are treated as outside input:
    every '<' in them is written as \u003c (the same text to a JSON reader, but no "</script>"
    can close the page's script element), and the three placeholders are replaced in one pass,
    so text inserted for one placeholder is never searched for another.
*/
namespace vesper
{

/// The host page, with the placeholders $MANIFEST$, $VIEW_TO_USE$ and $EXTRA_SETUP_CODE$.
extern const std::string_view hostPageTemplate;

/// Returns the host page with the manifest JSON, the view JSON and the extra setup code put in.
std::string createHostPage (std::string_view manifestJSON, std::string_view viewJSON, std::string_view extraSetupCode);

/// Returns JSON text with every '<' written as \u003c, so that it can stand inside a script element.
std::string escapeJSONForScriptElement (std::string_view json);

/// Returns the MIME type for a file name's extension (case-insensitive), or defaultType when unknown.
std::string getMIMETypeFromFilename (std::string_view filename, std::string_view defaultType = "application/octet-stream");

/// Where the page's resources come from; each callback is called on the message thread.
struct PatchPageSource
{
    /// Returns the current manifest as JSON text.
    std::function<std::string()> getManifestJSON;
    /// Returns the default view as JSON text ("{}" when there is none).
    std::function<std::string()> getViewJSON;
    /// Script text run by the page before it creates its view.
    std::string extraSetupCode;
    /// Returns a file's content for a path relative to the patch (the patch's files and the built-in scripts).
    std::function<std::optional<std::string> (std::string_view relativePath)> readResource;
    /// When set and it gives a non-empty text, the MIME type for an extension (given without its dot).
    std::function<std::string (std::string_view extension)> getMIMETypeOverride;
};

/// Answers a request for a path under the web view's home URL: "/" is the host page, anything
/// else a patch file; a missing, empty or unsafe path ("..", "." segments, '\' or NUL) gives nothing.
std::optional<ui::WebView::Resource> getPatchPageResource (std::string_view requestPath, const PatchPageSource& source);

/// Returns the script that hands a server message (as JSON text) to the page.
std::string createDeliverMessageScript (std::string_view messageJSON);

/// Returns the script that hands several server messages (each as JSON text) to the page in order.
std::string createDeliverMessagesScript (const std::vector<std::string>& messagesJSON);

/// Returns the script that shows a status text in place of the page's view.
std::string createSetStatusMessageScript (std::string_view text);

} // namespace vesper

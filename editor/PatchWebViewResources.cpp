/*
 * Builds what the patch's web page is served from: the host page, made from a template with the
 * manifest, default view and setup code put in; the patch's files, each with a MIME type; and the
 * scripts that hand server messages and status texts to the page. getPatchPageResource serves the
 * root path through createHostPage and every other path through the source's readResource, after
 * isSafeRelativePath has passed it. The MIME type comes from the source's override when that gives
 * one, else from the extension table.
 */
#include "PatchWebViewResources.h"

#include <vesper/json.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace vesper
{

// createHostPage replaces $MANIFEST$, $VIEW_TO_USE$ and $EXTRA_SETUP_CODE$. The generation counter
// lets a status text, or a newer view creation, that comes while createPatchViewHolder is still
// awaited make the older call drop the view it gets.
const std::string_view hostPageTemplate = R"(<!DOCTYPE html>
<html lang="en">
<head>
  <meta charset="utf-8">
  <title>Vesper Patch Controls</title>
  <style>
    * { box-sizing: border-box; padding: 0; margin: 0; border: 0; }
    html { background: black; overflow: hidden; }
    body { display: block; position: absolute; width: 100%; height: 100%; color: white; font-family: Monaco, Consolas, monospace; }
    #vesper-view-container { display: block; position: relative; width: 100%; height: 100%; overflow: auto; }
    #vesper-error-text { display: block; position: relative; width: 100%; height: 100%; padding: 1rem; white-space: pre-wrap; }
  </style>
</head>
<body>
  <div id="vesper-view-container"></div>
  <script type="module">
    import { PatchConnection } from "../vesper_api/vesper-patch-connection.js";
    import { createPatchViewHolder } from "./vesper_api/vesper-patch-view.js";

    const manifest = $MANIFEST$;
    const viewToUse = $VIEW_TO_USE$;

    class EmbeddedPatchConnection extends PatchConnection
    {
      constructor()
      {
        super();
        this.manifest = manifest;
        window.vesper_deliverMessageFromServer = (message) => this.deliverMessageFromServer (message);
      }

      getResourceAddress (path)      { return path.startsWith ("/") ? path : "/" + path; }
      sendMessageToServer (message)  { window.vesper_sendMessageToServer (message); }
    }

    const container = document.getElementById ("vesper-view-container");
    let viewActive = false;
    let generation = 0;

    window.setStatusMessage = (text) =>
    {
      // No view takes input now, so the page is not ready (see PatchWebView::pageReadyTitle).
      document.title = "Vesper Patch Controls";
      viewActive = false;
      ++generation;
      const element = document.createElement ("pre");
      element.id = "vesper-error-text";
      element.textContent = text;
      container.replaceChildren (element);
    };

    async function createViewIfNeeded (connection)
    {
      if (viewActive)
        return;

      viewActive = true;
      const thisGeneration = ++generation;
      container.replaceChildren();

      $EXTRA_SETUP_CODE$

      const view = await createPatchViewHolder (connection, viewToUse);

      if (thisGeneration !== generation)
        return;

      if (view)
        container.appendChild (view);
      else
        window.setStatusMessage ("No view available");
    }

    const connection = new EmbeddedPatchConnection();

    connection.addStatusListener ((status) =>
    {
      if (status?.error !== undefined)
      {
        const name = status.manifest?.name;
        window.setStatusMessage ((name ? "Error building '" + name + "':" : "Error:") + "\n\n" + status.error);
      }
      else
      {
        createViewIfNeeded (connection);
      }
    });

    connection.requestStatusUpdate();
  </script>
</body>
</html>
)";

std::string escapeJSONForScriptElement (std::string_view json)
{
    std::string result;
    // The result is at least as long as the input; each '<' adds five characters to it.
    result.reserve (json.size());

    // '<' can only stand inside a string in JSON, where \u003c means the same character.
    for (auto c : json)
    {
        if (c == '<')
            result += "\\u003c";
        else
            result += c;
    }

    return result;
}

// An empty view text becomes "{}", so that viewToUse is always an object literal.
std::string createHostPage (std::string_view manifestJSON, std::string_view viewJSON, std::string_view extraSetupCode)
{
    struct Placeholder { std::string_view name; std::string replacement; };

    // Unlike the JSON, the setup code is inserted as it stands, since it is meant to run as
    // script.
    const std::array<Placeholder, 3> placeholders
    {{
        { "$MANIFEST$",          escapeJSONForScriptElement (manifestJSON) },
        { "$VIEW_TO_USE$",       escapeJSONForScriptElement (viewJSON.empty() ? std::string_view ("{}") : viewJSON) },
        { "$EXTRA_SETUP_CODE$",  std::string (extraSetupCode) }
    }};

    std::string page;
    page.reserve (hostPageTemplate.size() + manifestJSON.size() + viewJSON.size() + extraSetupCode.size());

    // One pass over the template: inserted text is never searched again.
    for (size_t i = 0; i < hostPageTemplate.size();)
    {
        // substr stops at the template's end, so a name cannot match past it.
        auto matched = std::find_if (placeholders.begin(), placeholders.end(), [&] (const Placeholder& p)
        {
            return hostPageTemplate.substr (i, p.name.size()) == p.name;
        });

        if (matched != placeholders.end())
        {
            page += matched->replacement;
            i += matched->name.size();
        }
        else
        {
            // Any other character is copied one at a time, so a '$' that starts no placeholder
            // passes through unchanged.
            page += hostPageTemplate[i++];
        }
    }

    return page;
}

// The extension is what follows the last dot of the last path segment, lowercased: "img/Logo.PNG"
// gives "png", then "image/png". "README", "dir.d/file" and "name." give the default type.
std::string getMIMETypeFromFilename (std::string_view filename, std::string_view defaultType)
{
    struct Entry { std::string_view extension, mimeType; };

    static constexpr Entry table[] =
    {
        { "html",   "text/html" },
        { "htm",    "text/html" },
        { "css",    "text/css" },
        { "js",     "application/javascript" },
        { "mjs",    "application/javascript" },
        { "json",   "application/json" },
        { "map",    "application/json" },
        { "wasm",   "application/wasm" },
        { "txt",    "text/plain" },
        { "xml",    "application/xml" },
        { "svg",    "image/svg+xml" },
        { "png",    "image/png" },
        { "jpg",    "image/jpeg" },
        { "jpeg",   "image/jpeg" },
        { "gif",    "image/gif" },
        { "webp",   "image/webp" },
        { "bmp",    "image/bmp" },
        { "ico",    "image/x-icon" },
        { "woff",   "font/woff" },
        { "woff2",  "font/woff2" },
        { "ttf",    "font/ttf" },
        { "otf",    "font/otf" },
        { "wav",    "audio/wav" },
        { "mp3",    "audio/mpeg" },
        { "ogg",    "audio/ogg" },
        { "flac",   "audio/flac" },
        { "mp4",    "video/mp4" },
        { "webm",   "video/webm" },
        { "pdf",    "application/pdf" },
        { "zip",    "application/zip" }
    };

    auto name = filename.substr (filename.find_last_of ('/') == std::string_view::npos ? 0 : filename.find_last_of ('/') + 1);
    auto dot = name.find_last_of ('.');

    if (dot == std::string_view::npos)
        return std::string (defaultType);

    std::string extension;

    // tolower needs an unsigned char value; a negative char would be undefined.
    for (auto c : name.substr (dot + 1))
        extension += static_cast<char> (std::tolower (static_cast<unsigned char> (c)));

    for (auto& e : table)
        if (e.extension == extension)
            return std::string (e.mimeType);

    return std::string (defaultType);
}

namespace
{
    // A request path comes from the page, so it must not climb out of the patch's folder.
    bool isSafeRelativePath (std::string_view path)
    {
        // A backslash could act as a separator on other systems, and a NUL would cut the path
        // short in C calls.
        if (path.find ('\\') != std::string_view::npos || path.find ('\0') != std::string_view::npos)
            return false;

        size_t start = 0;

        // The path is split on '/'. Only "." and ".." segments are refused, so "a/../b" fails,
        // while "vesper_api/x.js" and the empty segments of "a//b" pass.
        for (;;)
        {
            auto end = path.find ('/', start);
            auto segment = path.substr (start, end == std::string_view::npos ? std::string_view::npos : end - start);

            if (segment == "." || segment == "..")
                return false;

            if (end == std::string_view::npos)
                return true;

            start = end + 1;
        }
    }
}

// "" and "/" both give the host page; any other path is read through the source.
std::optional<ui::WebView::Resource> getPatchPageResource (std::string_view requestPath, const PatchPageSource& source)
{
    auto path = requestPath;

    if (! path.empty() && path.front() == '/')
        path.remove_prefix (1);

    if (path.empty())
    {
        // A source without these callbacks still gets a working page, with "{}" for each missing
        // part.
        auto manifest = source.getManifestJSON ? source.getManifestJSON() : std::string ("{}");
        auto view = source.getViewJSON ? source.getViewJSON() : std::string ("{}");
        return ui::WebView::Resource { createHostPage (manifest, view, source.extraSetupCode), "text/html" };
    }

    // A refused path and a source without a reader both answer nothing, as an unknown file does.
    if (! isSafeRelativePath (path) || ! source.readResource)
        return {};

    auto content = source.readResource (path);

    // An empty file is treated as missing.
    if (! content || content->empty())
        return {};

    std::string mimeType;

    if (source.getMIMETypeOverride)
    {
        // The override is given the extension without its dot, or an empty text when the name has
        // no dot; an empty answer falls back to the table.
        auto name = path.substr (path.find_last_of ('/') == std::string_view::npos ? 0 : path.find_last_of ('/') + 1);
        auto dot = name.find_last_of ('.');
        mimeType = source.getMIMETypeOverride (dot == std::string_view::npos ? std::string_view() : name.substr (dot + 1));
    }

    if (mimeType.empty())
        mimeType = getMIMETypeFromFilename (path);

    return ui::WebView::Resource { std::move (*content), std::move (mimeType) };
}

std::string createDeliverMessageScript (std::string_view messageJSON)
{
    // The optional call makes a page that has not yet set its receiver ignore the message instead
    // of throwing.
    return "window.vesper_deliverMessageFromServer?.(" + std::string (messageJSON) + ");";
}

std::string createDeliverMessagesScript (const std::vector<std::string>& messagesJSON)
{
    // One message needs no loop. With none, the loop runs over an empty array and does nothing.
    if (messagesJSON.size() == 1)
        return createDeliverMessageScript (messagesJSON.front());

    // Each message is handed over on its own, as separate scripts would: one whose listener
    // throws does not keep the others from the page.
    std::string script = "for (const message of [";

    // Messages are separated by ",\n", which keeps them in the order they came.
    for (size_t i = 0; i < messagesJSON.size(); ++i)
        script += (i == 0 ? "" : ",\n") + messagesJSON[i];

    return script + "])\n    try { window.vesper_deliverMessageFromServer?.(message); } catch (error) { console.error (error); }";
}

std::string createSetStatusMessageScript (std::string_view text)
{
    // The text is escaped and quoted, so it reaches the page as a JavaScript string literal and
    // never as code.
    return "window.setStatusMessage (" + json::getEscapedQuotedString (text) + ")";
}

} // namespace vesper

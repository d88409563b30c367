// The web-view helper program: runs WebKitGTK views on behalf of the plug-in, which talks to it
// over one socket (see HelperProtocol.h). A visible view lives in a GtkPlug whose X11 window id
// the plug-in embeds in its editor; a hidden view has no window at all. Every resource is asked
// for over the socket, page messages go back over it, and the helper exits when it closes.
//
//     vesper-webview-helper --socket FD

#include "HelperProtocol.h"

#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <glib-unix.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
using namespace vesper::ui::helper;

constexpr const char* schemeName = "vesper";
constexpr const char* messageHandlerName = "vesper";

struct View
{
    uint32_t id = 0;
    GtkWidget* window = nullptr;        // a GtkPlug, or an offscreen window for a hidden view
    WebKitWebView* webView = nullptr;
    WebKitUserContentManager* contentManager = nullptr;
};

struct PendingEvaluation
{
    uint32_t view, request;
};

struct Helper
{
    int socket = -1;
    FrameReader reader;
    WebKitWebContext* context = nullptr;
    std::map<uint32_t, View> views;
    std::map<uint32_t, WebKitURISchemeRequest*> pendingRequests;
    uint32_t nextRequest = 1;
    bool quitting = false;

    void quit()
    {
        if (! quitting)
        {
            quitting = true;
            gtk_main_quit();
        }
    }

    void send (const Message& m)
    {
        if (quitting)
            return;

        std::string frame;

        try
        {
            frame = encodeFrame (m);
        }
        catch (const ProtocolError&)
        {
            // Too large to send (a huge result or message): the page gets nothing rather than a broken stream.
            return;
        }

        const char* data = frame.data();
        size_t remaining = frame.size();

        while (remaining > 0)
        {
            auto sent = ::send (socket, data, remaining, MSG_NOSIGNAL);

            if (sent < 0 && errno == EINTR)
                continue;

            if (sent <= 0)
            {
                quit();
                return;
            }

            data += sent;
            remaining -= static_cast<size_t> (sent);
        }
    }

    View* findView (uint32_t id)
    {
        auto v = views.find (id);
        return v != views.end() ? &v->second : nullptr;
    }

    uint32_t findViewID (WebKitWebView* webView) const
    {
        for (auto& [id, v] : views)
            if (v.webView == webView)
                return id;

        return 0;
    }

    //==============================================================================
    /// Reads a colour sent as eight hexadecimal digits AARRGGBB; nothing for any other text.
    static std::optional<GdkRGBA> parseColour (const std::string& text)
    {
        if (text.size() != 8 || text.find_first_not_of ("0123456789abcdefABCDEF") != std::string::npos)
            return {};

        auto argb = static_cast<uint32_t> (std::stoul (text, nullptr, 16));
        auto channel = [argb] (int shift) { return static_cast<double> ((argb >> shift) & 0xffu) / 255.0; };
        return GdkRGBA { channel (16), channel (8), channel (0), channel (24) };
    }

    static void setWindowBackground (GtkWidget* window, const GdkRGBA& colour)
    {
        // Built from integers, so that no locale can put a decimal comma into the style text.
        auto byte = [] (double c) { return std::to_string (static_cast<int> (c * 255.0 + 0.5)); };
        auto css = "* { background-color: rgb(" + byte (colour.red) + "," + byte (colour.green) + "," + byte (colour.blue) + "); }";

        auto* provider = gtk_css_provider_new();
        gtk_css_provider_load_from_data (provider, css.c_str(), -1, nullptr);
        gtk_style_context_add_provider (gtk_widget_get_style_context (window), GTK_STYLE_PROVIDER (provider),
                                        GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        g_object_unref (provider);
    }

    void createView (uint32_t id, uint64_t flags, const std::string& backgroundText)
    {
        if (id == 0 || views.count (id) != 0)
            return;

        View v;
        v.id = id;
        v.contentManager = webkit_user_content_manager_new();
        webkit_user_content_manager_register_script_message_handler (v.contentManager, messageHandlerName);
        g_signal_connect (v.contentManager, "script-message-received::vesper", G_CALLBACK (onScriptMessage), GUINT_TO_POINTER (id));

        v.webView = WEBKIT_WEB_VIEW (g_object_new (WEBKIT_TYPE_WEB_VIEW,
                                                   "web-context", context,
                                                   "user-content-manager", v.contentManager,
                                                   nullptr));
        g_object_ref_sink (v.webView);

        auto* settings = webkit_web_view_get_settings (v.webView);
        webkit_settings_set_hardware_acceleration_policy (settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        webkit_settings_set_enable_developer_extras (settings, (flags & debugFlag) != 0);
        webkit_settings_set_javascript_can_access_clipboard (settings, FALSE);
        webkit_settings_set_enable_back_forward_navigation_gestures (settings, FALSE);

        auto background = parseColour (backgroundText);

        if (! background && (flags & transparentFlag) != 0)
            background = GdkRGBA { 0, 0, 0, 0 };

        if (background)
            webkit_web_view_set_background_color (v.webView, &*background);

        g_signal_connect (v.webView, "web-process-terminated", G_CALLBACK (onWebProcessTerminated), GUINT_TO_POINTER (id));

        uint64_t windowID = 0;

        if ((flags & visibleFlag) != 0)
        {
            v.window = gtk_plug_new (0);

            // The plug's own window shows the colour too, from the moment it is mapped: the web
            // view draws nothing until its page process has produced a first frame, and the
            // theme's light window background would flash in the editor until then.
            if (background)
                setWindowBackground (v.window, *background);

            // When the editor's window goes before the view does, the plug stays (unembedded)
            // until the plug-in destroys the view, rather than destroying itself and the view.
            g_signal_connect (v.window, "delete-event", G_CALLBACK (gtk_true), nullptr);
            gtk_container_add (GTK_CONTAINER (v.window), GTK_WIDGET (v.webView));
            gtk_widget_show_all (v.window);
            windowID = static_cast<uint64_t> (gtk_plug_get_id (GTK_PLUG (v.window)));

            // The window carries the page's title, as a browser's window does: nobody sees it
            // inside the editor, but a test host reads there whether the page says it is ready.
            g_signal_connect (v.webView, "notify::title", G_CALLBACK (onTitleChanged), GUINT_TO_POINTER (id));
        }
        else
        {
            // Never shown on screen, but realised, so that pages load and lay out as usual.
            v.window = gtk_offscreen_window_new();
            gtk_container_add (GTK_CONTAINER (v.window), GTK_WIDGET (v.webView));
            gtk_widget_show_all (v.window);
        }

        g_object_ref (v.window);
        views[id] = v;
        send ({ Kind::viewCreated, id, 0, windowID, {}, {} });
    }

    void destroyView (uint32_t id)
    {
        auto found = views.find (id);

        if (found == views.end())
            return;

        auto v = found->second;
        views.erase (found);

        for (auto r = pendingRequests.begin(); r != pendingRequests.end();)
        {
            if (webkit_uri_scheme_request_get_web_view (r->second) == v.webView)
            {
                finishMissing (r->second);
                r = pendingRequests.erase (r);
            }
            else
            {
                ++r;
            }
        }

        g_signal_handlers_disconnect_by_data (v.contentManager, GUINT_TO_POINTER (id));
        g_signal_handlers_disconnect_by_data (v.webView, GUINT_TO_POINTER (id));
        gtk_widget_destroy (v.window);
        g_object_unref (v.window);
        g_object_unref (v.webView);
        g_object_unref (v.contentManager);
    }

    void addInitScript (uint32_t id, const std::string& source)
    {
        if (auto* v = findView (id))
        {
            auto* script = webkit_user_script_new (source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
            webkit_user_content_manager_add_script (v->contentManager, script);
            webkit_user_script_unref (script);
        }
    }

    void navigate (uint32_t id, const std::string& url)
    {
        if (auto* v = findView (id))
            webkit_web_view_load_uri (v->webView, url.c_str());
    }

    void evaluate (uint32_t id, uint32_t request, const std::string& script)
    {
        auto* v = findView (id);
        const bool wantsResult = request != 0;

        if (v == nullptr)
        {
            if (wantsResult)
                send ({ Kind::evaluationResult, id, request, 0, "No such view", {} });

            return;
        }

        webkit_web_view_evaluate_javascript (v->webView, script.data(), static_cast<gssize> (script.size()),
                                             nullptr, nullptr, nullptr, wantsResult ? onEvaluated : nullptr,
                                             wantsResult ? new PendingEvaluation { id, request } : nullptr);
    }

    void answerResource (uint32_t request, bool found, const std::string& mimeType, const std::string& data)
    {
        auto pending = pendingRequests.find (request);

        if (pending == pendingRequests.end())
            return;

        auto* r = pending->second;
        pendingRequests.erase (pending);

        if (! found)
        {
            finishMissing (r);
            return;
        }

        auto* bytes = g_bytes_new (data.data(), data.size());
        auto* stream = g_memory_input_stream_new_from_bytes (bytes);
        webkit_uri_scheme_request_finish (r, stream, static_cast<gint64> (data.size()), mimeType.c_str());
        g_object_unref (stream);
        g_bytes_unref (bytes);
        g_object_unref (r);
    }

    static void finishMissing (WebKitURISchemeRequest* request)
    {
        auto* error = g_error_new_literal (G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Resource not found");
        webkit_uri_scheme_request_finish_error (request, error);
        g_error_free (error);
        g_object_unref (request);
    }

    void handle (const Message& m)
    {
        switch (m.kind)
        {
            case Kind::createView:        createView (m.view, m.number, m.first); break;
            case Kind::addInitScript:     addInitScript (m.view, m.first); break;
            case Kind::navigate:          navigate (m.view, m.first); break;
            case Kind::evaluate:          evaluate (m.view, m.request, m.first); break;
            case Kind::resourceResponse:  answerResource (m.request, m.number != 0, m.first, m.second); break;
            case Kind::destroyView:       destroyView (m.view); break;
            case Kind::viewCreated:
            case Kind::resourceRequest:
            case Kind::pageMessage:
            case Kind::evaluationResult:
            case Kind::viewFailed:
            default:                      break;    // helper-to-plug-in kinds are ignored here
        }
    }

    //==============================================================================
    static Helper& get()
    {
        static Helper helper;
        return helper;
    }

    static gboolean onSocketReadable (gint fd, GIOCondition, gpointer)
    {
        auto& h = get();
        char buffer[65536];
        auto numRead = ::recv (fd, buffer, sizeof (buffer), 0);

        if (numRead < 0 && (errno == EINTR || errno == EAGAIN))
            return G_SOURCE_CONTINUE;

        if (numRead <= 0)
        {
            // The plug-in closed its end (editor closed) or died.
            h.quit();
            return G_SOURCE_REMOVE;
        }

        try
        {
            h.reader.append (buffer, static_cast<size_t> (numRead));

            while (auto m = h.reader.next())
            {
                h.handle (*m);

                if (h.quitting)
                    return G_SOURCE_REMOVE;
            }
        }
        catch (const ProtocolError& e)
        {
            std::fprintf (stderr, "web view helper: %s\n", e.what());
            h.quit();
            return G_SOURCE_REMOVE;
        }

        return G_SOURCE_CONTINUE;
    }

    static void onSchemeRequest (WebKitURISchemeRequest* request, gpointer)
    {
        auto& h = get();
        auto viewID = h.findViewID (webkit_uri_scheme_request_get_web_view (request));

        if (viewID == 0 || h.quitting)
        {
            g_object_ref (request);
            finishMissing (request);
            return;
        }

        auto id = h.nextRequest++;

        if (h.nextRequest == 0)
            h.nextRequest = 1;

        g_object_ref (request);
        h.pendingRequests[id] = request;
        const char* path = webkit_uri_scheme_request_get_path (request);
        h.send ({ Kind::resourceRequest, viewID, id, 0, path != nullptr ? path : "/", {} });
    }

    static void onScriptMessage (WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer viewID)
    {
        auto* value = webkit_javascript_result_get_js_value (result);

        if (! jsc_value_is_string (value))
            return;

        auto* text = jsc_value_to_string (value);
        get().send ({ Kind::pageMessage, GPOINTER_TO_UINT (viewID), 0, 0, text, {} });
        g_free (text);
    }

    static void onEvaluated (GObject* source, GAsyncResult* asyncResult, gpointer data)
    {
        auto* pending = static_cast<PendingEvaluation*> (data);
        GError* error = nullptr;
        auto* value = webkit_web_view_evaluate_javascript_finish (WEBKIT_WEB_VIEW (source), asyncResult, &error);
        Message reply { Kind::evaluationResult, pending->view, pending->request, 0, {}, {} };

        if (value == nullptr)
        {
            reply.first = error != nullptr && error->message != nullptr && error->message[0] != 0
                            ? error->message : "Script evaluation failed";
        }
        else if (! jsc_value_is_undefined (value))
        {
            if (auto* json = jsc_value_to_json (value, 0))
            {
                reply.second = json;
                g_free (json);
            }
        }

        if (error != nullptr)
            g_error_free (error);

        if (value != nullptr)
            g_object_unref (value);

        delete pending;
        get().send (reply);
    }

    static void onTitleChanged (WebKitWebView* webView, GParamSpec*, gpointer viewID)
    {
        auto& h = get();

        if (auto found = h.views.find (GPOINTER_TO_UINT (viewID)); found != h.views.end() && found->second.webView == webView)
        {
            const auto* title = webkit_web_view_get_title (webView);
            gtk_window_set_title (GTK_WINDOW (found->second.window), title != nullptr ? title : "");
        }
    }

    static void onWebProcessTerminated (WebKitWebView*, WebKitWebProcessTerminationReason, gpointer viewID)
    {
        get().send ({ Kind::viewFailed, GPOINTER_TO_UINT (viewID), 0, 0, "The web page process ended", {} });
    }
};

int parseSocketArgument (int argc, char** argv)
{
    if (argc != 3 || std::strcmp (argv[1], "--socket") != 0)
        return -1;

    char* end = nullptr;
    errno = 0;
    auto fd = std::strtol (argv[2], &end, 10);

    if (errno != 0 || end == argv[2] || *end != 0 || fd < 3 || fd > 1024)
        return -1;

    return static_cast<int> (fd);
}

} // namespace

int main (int argc, char** argv)
{
    auto fd = parseSocketArgument (argc, argv);

    if (fd < 0)
    {
        std::fprintf (stderr, "usage: vesper-webview-helper --socket FD\n");
        return 2;
    }

    // Nothing the host left open (its own pipes, files, sockets) stays open in here.
    ::close_range (static_cast<unsigned int> (fd) + 1, ~0u, 0);

    std::signal (SIGPIPE, SIG_IGN);

    // GtkPlug needs X11, so a Wayland session is served through its X server.
    setenv ("GDK_BACKEND", "x11", 1);

    if (! gtk_init_check (nullptr, nullptr))
    {
        std::fprintf (stderr, "web view helper: cannot open the display\n");
        return 3;
    }

    auto& h = Helper::get();
    h.socket = fd;

    // Nothing a page does is kept on disk: no cookies, caches or local storage between runs.
    h.context = webkit_web_context_new_ephemeral();
    webkit_web_context_register_uri_scheme (h.context, schemeName, Helper::onSchemeRequest, nullptr, nullptr);

    auto* security = webkit_web_context_get_security_manager (h.context);
    webkit_security_manager_register_uri_scheme_as_secure (security, schemeName);
    webkit_security_manager_register_uri_scheme_as_cors_enabled (security, schemeName);

    g_unix_fd_add (fd, static_cast<GIOCondition> (G_IO_IN | G_IO_HUP | G_IO_ERR), Helper::onSocketReadable, nullptr);
    gtk_main();

    // Tear the views down while GTK still runs, then leave without running static destructors
    // under a half-closed toolkit.
    while (! h.views.empty())
        h.destroyView (h.views.begin()->first);

    ::close (fd);
    std::fflush (nullptr);
    _exit (0);
}

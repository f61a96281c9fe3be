/*
 * Builds the window and its web view, serves the built-in page from embedded assets, and carries
 * calls and events between the page and the native side. A call travels from window.__shellPost
 * through the channel script to receive, which checks and parses it and hands it to the router;
 * the answer returns through a PageReply. Events go the other way through PageEmitter. Answers and
 * events may start on any thread and reach the web view by post_to_main. The app handle and the
 * router must be set before the main loop delivers the first call.
 */
#include "shell/web_shell.hpp"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cmath>

#include "common/strict_json.hpp"
#include "shell/assets.hpp"
#include "shell/texts.hpp"

namespace rec::shell {

namespace {

gboolean run_posted(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    // Removes the source after one run; any other value would call the function again.
    return G_SOURCE_REMOVE;
}

// The destroy notification, which frees the heap copy made in post_to_main once it has run or its
// source is dropped.
void delete_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// The script world that holds the channel: no script of any frame's own world can reach it.
constexpr const char* kChannelWorld = "recorder-shell";

// In the channel's world of the top frame only: carries call texts from the page's world to the
// native side and the reply envelopes back, as strings on window events (the two worlds share
// the DOM, not their objects).
constexpr const char* kChannelScript = R"js((() => {
  const channel = window.webkit.messageHandlers.ipc;
  const answer = (id, ok, text) => window.dispatchEvent(
      new CustomEvent('recorder-shell-reply', {detail: JSON.stringify([id, ok, text])}));
  window.addEventListener('recorder-shell-call', (e) => {
    if (typeof e.detail !== 'string') return;
    let id, text;
    try { [id, text] = JSON.parse(e.detail); } catch (_) { return; }
    if (typeof text !== 'string') return answer(id, false, 'a call must be the JSON text of {cmd, args}');
    channel.postMessage(text).then((reply) => answer(id, true, String(reply)),
                                   (error) => answer(id, false, String(error && error.message)));
  });
})();)js";

// In the page's own world of the top frame only: window.__shellPost(callText) resolves with the
// reply envelope's text, or rejects with an Error when the channel itself refuses.
constexpr const char* kPageScript = R"js((() => {
  const pending = new Map();
  let next = 1;
  window.addEventListener('recorder-shell-reply', (e) => {
    if (typeof e.detail !== 'string') return;
    const [id, ok, text] = JSON.parse(e.detail);
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    if (ok) call.resolve(text); else call.reject(new Error(text));
  });
  Object.defineProperty(window, '__shellPost', {value: (text) => new Promise((resolve, reject) => {
    const id = next++;
    pending.set(id, {resolve, reject});
    window.dispatchEvent(new CustomEvent('recorder-shell-call', {detail: JSON.stringify([id, String(text)])}));
  })});
})();)js";

// An address of the page's own files (the scheme serves nothing else).
bool is_page_file(const char* uri) {
    // The slash belongs to the prefix, so an address whose host merely begins with the same
    // characters does not match.
    return uri && std::string_view(uri).starts_with(std::string(kPageOrigin) + "/");
}

// The built-in page's own address (a fragment aside); no other address of the scheme is the page.
bool is_page_address(const char* uri, const ShellConfig& config) {
    if (!uri) return false;
    std::string_view address(uri);
    // Without a '#', find gives npos and substr keeps the whole address. For a page "/index.html",
    // "/index.html#a" is the page, but "/index.html?a" is not, since the rest must match exactly.
    address = address.substr(0, address.find('#'));
    return address == std::string(kPageOrigin) + config.window.page;
}

// The page's reply for one call, kept until the call is answered. The last owner may be any
// thread; the reply itself is only touched on the main thread.
class PageReply {
public:
    // Both objects are referenced because the answer may come long after the signal handler that
    // received them has returned.
    PageReply(WebKitScriptMessageReply* reply, JSCContext* context)
        : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
    // The members are copied to locals because this object is already gone when the posted
    // function runs. Releasing there also keeps the last unreference on the main thread.
    ~PageReply() {
        auto* reply = reply_;
        auto* context = context_;
        const bool sent = sent_;
        post_to_main([reply, context, sent] {
            // Every call must be answered: an unanswered reply would resolve to undefined.
            if (!sent) webkit_script_message_reply_return_error_message(reply, texts::kNoAnswer);
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
        });
    }

    // On the main thread, once.
    void finish(const std::string& envelope) {
        // The first answer wins; a later one is dropped, as a reply can be returned just once.
        if (sent_) return;
        sent_ = true;
        JSCValue* value = jsc_value_new_string(context_, envelope.c_str());
        webkit_script_message_reply_return_value(reply_, value);
        g_object_unref(value);
    }

private:
    WebKitScriptMessageReply* reply_;
    JSCContext* context_;
    bool sent_ = false;
};

// Both callbacks share one PageReply, so dropping the responder without using it runs the
// destructor, which answers with an error. A command's failure is still returned as a value: its
// envelope tells the page what happened, and the promise of __shellPost rejects only when the
// channel itself refuses. The envelope text is made on the calling thread, and just the delivery
// is posted.
std::shared_ptr<Responder> responder_for(std::shared_ptr<PageReply> reply) {
    return std::make_shared<Responder>(
        [reply](std::string value_json) {
            post_to_main([reply, text = ok_envelope(value_json)] { reply->finish(text); });
        },
        [reply](json error) {
            post_to_main([reply, text = error_envelope(error)] { reply->finish(text); });
        });
}

// The call's text, read with its length: a NUL inside stays part of the text.
std::optional<std::string> string_of(JSCValue* message) {
    if (!jsc_value_is_string(message)) return std::nullopt;
    GBytes* bytes = jsc_value_to_string_as_bytes(message);
    if (!bytes) return std::nullopt;
    gsize size = 0;
    // The data pointer may be null for an empty text, and a std::string must not be built from
    // null.
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    std::string text(data ? data : "", size);
    g_bytes_unref(bytes);
    return text;
}

}  // namespace

// True while the calling thread owns the default main context, which the main thread does as long
// as its loop runs.
bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()); }

// Runs the function at once, before returning, when the caller already owns the main context;
// otherwise it is queued for the main loop. Callers must therefore not count on it being deferred.
// The heap copy is owned by GLib from here on and freed by delete_posted.
void post_to_main(std::function<void()> fn) {
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_posted,
                               new std::function<void()>(std::move(fn)), delete_posted);
}

// Events to the page. The view is only touched on the main thread; once the shell is gone,
// emits do nothing.
class PageEmitter final : public EventEmitter {
public:
    // The view pointer sits in a shared cell. Events already queued hold the same cell, so forget
    // reaches them too.
    explicit PageEmitter(WebKitWebView* view) : view_(std::make_shared<WebKitWebView*>(view)) {}
    void forget() { *view_ = nullptr; }

    void emit(const std::string& name, const std::string& payload_json) override {
        // GVariant strings must be valid UTF-8, so an event that is not is dropped here. The
        // payload is checked with its length, which also refuses a NUL inside; c_str below
        // therefore passes all of it.
        if (!g_utf8_validate(name.c_str(), -1, nullptr) ||
            !g_utf8_validate(payload_json.data(), static_cast<gssize>(payload_json.size()), nullptr))
            return;
        post_to_main([view = view_, name, payload_json] {
            // Tested at delivery, not when the event was emitted, because the shell may have gone
            // in between.
            if (!*view) return;
            GVariantBuilder args;
            g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
            g_variant_builder_add(&args, "{sv}", "name", g_variant_new_string(name.c_str()));
            g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(payload_json.c_str()));
            // The name and payload cross as arguments, never as script text.
            webkit_web_view_call_async_javascript_function(
                *view, "if (window.__shellEvent) window.__shellEvent(name, payload);", -1,
                g_variant_builder_end(&args), nullptr, nullptr, nullptr, nullptr, nullptr);
        });
    }

private:
    std::shared_ptr<WebKitWebView*> view_;
};

// The native objects behind the shell. The configuration is borrowed and must outlive the shell.
struct WebShell::Impl {
    const ShellConfig* config = nullptr;
    WebKitWebContext* context = nullptr;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    // The desktop's preference as read in build, before set_theme can overwrite the same GTK
    // setting; a null theme goes back to it.
    gboolean system_prefers_dark = FALSE;
};

namespace {

// Answers one request of the app scheme from the embedded assets. A foreign address, an unknown
// path and an asset that cannot be decompressed all end in the same "not found" error.
void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
    const auto* config = static_cast<const ShellConfig*>(data);
    const EmbeddedAsset* asset = nullptr;
    if (is_page_file(webkit_uri_scheme_request_get_uri(request)))
        asset = find_asset(config->assets, asset_lookup_path(webkit_uri_scheme_request_get_path(request)));
    std::optional<std::string> bytes;
    if (asset) bytes = decompress_asset(*asset);
    if (!bytes) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // The bytes are copied, since the local buffer goes away on return while the engine may still
    // be reading the stream.
    GBytes* body = g_bytes_new(bytes->data(), bytes->size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
    webkit_uri_scheme_response_set_content_type(response, asset->mime);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", asset->mime);
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    // The request keeps its own references to what it still needs; these release ours.
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(body);
}

// Only the built-in page may be shown, in any frame; new windows are never opened.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                       gpointer config) {
    // FALSE leaves the decision to the web view's default handling, here for responses and below
    // for the page itself.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        auto* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (is_page_address(uri, *static_cast<const ShellConfig*>(config))) return FALSE;
    }
    // Reached by navigation to any other address and by each request for a new window. TRUE tells
    // the view that the decision has been made.
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// The page's confirmation question as a message box of the window, in the program's language and
// with its title: the web view's own box is titled after the page's address and speaks English.
// The page's script waits until the box is answered; closing the box answers Cancel.
gboolean ask_confirmation(WebKitWebView*, WebKitScriptDialog* dialog, gpointer window) {
    // Alerts, prompts and the other kinds keep the web view's own handling.
    if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
    // The question goes in through "%s", so a percent sign in the page's text is not taken as a
    // format.
    GtkWidget* box = gtk_message_dialog_new(GTK_WINDOW(window), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                            GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s",
                                            webkit_script_dialog_get_message(dialog));
    gtk_window_set_title(GTK_WINDOW(box), gtk_window_get_title(GTK_WINDOW(window)));
    gtk_dialog_add_buttons(GTK_DIALOG(box), texts::kConfirmCancel, GTK_RESPONSE_CANCEL, texts::kConfirmOk,
                           GTK_RESPONSE_OK, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
    // Only the OK button confirms: Cancel, Escape and the window's close button bring other
    // response values, which count as no. Closing the script dialog lets the page's script go on,
    // and the reference taken at connection is released here.
    g_signal_connect(box, "response", G_CALLBACK(+[](GtkDialog* answered, int response, gpointer held) {
                         auto* asked = static_cast<WebKitScriptDialog*>(held);
                         webkit_script_dialog_confirm_set_confirmed(asked, response == GTK_RESPONSE_OK);
                         webkit_script_dialog_close(asked);
                         webkit_script_dialog_unref(asked);
                         gtk_widget_destroy(GTK_WIDGET(answered));
                     }),
                     webkit_script_dialog_ref(dialog));
    // Shown without a nested loop: the handler returns at once and the answer arrives later
    // through the response signal, while the reference held keeps the question open.
    gtk_widget_show(box);
    return TRUE;
}

}  // namespace

// Creates everything but shows and loads nothing; load_page and show do that. The order follows
// the dependencies: GTK, web context, scripts, view, window, and last the emitter. The
// configuration's address is stored as callback data, so it must outlive the shell. A display that
// cannot be opened is the one failure reported.
Result<std::unique_ptr<WebShell>, std::string> WebShell::build(const ShellConfig& config,
                                                               const ShellOptions& options) {
    if (!gtk_init_check(nullptr, nullptr)) return std::string("cannot open the display");
    // Allocated before the signals are connected because they keep its raw address, which stays
    // the same when the unique_ptr is moved to the caller.
    std::unique_ptr<WebShell> shell(new WebShell());
    shell->impl_ = std::make_unique<Impl>();
    Impl& d = *shell->impl_;
    d.config = &config;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &d.system_prefers_dark,
                 nullptr);

    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", options.web_data_dir.c_str(), "base-cache-directory",
        options.web_cache_dir.c_str(), nullptr);
    d.context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    // Registered before the view exists, so that its first load already finds the scheme.
    webkit_web_context_register_uri_scheme(d.context, "app", serve_asset, const_cast<ShellConfig*>(&config),
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(d.context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "app");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");

    // The channel lives in a script world of its own, bridged to the top frame alone: frames the
    // page creates (an about:blank iframe) never reach it.
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // The handler's name and world must match the channel script, which looks up
    // messageHandlers.ipc in that same world.
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "ipc", kChannelWorld);
    // A null world stands for the page's own. Both scripts run at document start, so the bridge
    // and __shellPost are ready before the page's own scripts run.
    for (const auto& [source, world] : {std::pair{kChannelScript, kChannelWorld}, std::pair{kPageScript, (const char*)nullptr}}) {
        WebKitUserScript* script =
            world ? webkit_user_script_new_for_world(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr)
                  : webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
    }
    // The detail after "::" is the handler's name. TRUE says that the reply is taken care of, even
    // when it is sent later from another thread.
    g_signal_connect(content, "script-message-with-reply-received::ipc",
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                    gpointer self) -> gboolean {
                         static_cast<WebShell*>(self)->receive(message, reply);
                         return TRUE;
                     }),
                     shell.get());

    // Lets the page start sound without a user gesture.
    WebKitWebsitePolicies* policies =
        webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
    // These properties can be set only at construction, which is why the view is made with
    // g_object_new.
    d.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", d.context,
                                          "user-content-manager", content, "website-policies", policies,
                                          "is-controlled-by-automation", options.automation, nullptr));
    // The view holds its own references to the policies and the content manager.
    g_object_unref(policies);
    g_object_unref(content);
    g_signal_connect(d.view, "decide-policy", G_CALLBACK(decide_policy), const_cast<ShellConfig*>(&config));

    const WindowConfig& w = config.window;
    d.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(d.window), w.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(d.window), w.width, w.height);
    GdkGeometry hints{};
    hints.min_width = w.min_width;
    hints.min_height = w.min_height;
    // Just the minimum size is marked as set; the other fields of the hints are ignored.
    gtk_window_set_geometry_hints(GTK_WINDOW(d.window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(GTK_WINDOW(d.window), w.resizable);
    gtk_window_set_decorated(GTK_WINDOW(d.window), w.decorated);
    gtk_window_set_deletable(GTK_WINDOW(d.window), w.closable);
    gtk_window_set_focus_on_map(GTK_WINDOW(d.window), w.focused);
    gtk_container_add(GTK_CONTAINER(d.window), GTK_WIDGET(d.view));
    // Connected only now because the handler needs the window as the parent of its box.
    g_signal_connect(d.view, "script-dialog", G_CALLBACK(ask_confirmation), d.window);
    g_signal_connect(d.window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                         static_cast<WebShell*>(self)->request_close();
                         return TRUE;  // the exit handling ends the loop; the window stays until then
                     }),
                     shell.get());

    // The automation session is given the existing view instead of a new one, so WebDriver drives
    // the same page and window that a user would see.
    if (options.automation) {
        webkit_web_context_set_automation_allowed(d.context, TRUE);
        g_signal_connect(d.context, "automation-started",
                         G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                             auto* info = webkit_application_info_new();
                             webkit_application_info_set_name(info, "tamberlo-recorder");
                             webkit_automation_session_set_application_info(session, info);
                             webkit_application_info_unref(info);
                             g_signal_connect(session, "create-web-view",
                                              G_CALLBACK(+[](WebKitAutomationSession*, gpointer s) {
                                                  return static_cast<WebShell*>(s)->impl_->view;
                                              }),
                                              self);
                         }),
                         shell.get());
        // Ending the WebDriver session closes the view: that is an exit request.
        g_signal_connect(d.view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                             static_cast<WebShell*>(self)->request_close();
                         }),
                         shell.get());
    }

    // Made last, as it needs the finished view. Copies of this pointer are handed out and may
    // outlive the shell.
    shell->emitter_ = std::make_shared<PageEmitter>(d.view);
    return shell;
}

WebShell::~WebShell() {
    // The cast holds because build stores a PageEmitter here. Other owners may go on emitting
    // after this, without effect.
    if (emitter_) static_cast<PageEmitter*>(emitter_.get())->forget();
}

// Shared by the window's close button and the end of an automation session; does nothing until a
// handler has been set.
void WebShell::request_close() {
    if (close_request_) close_request_();
}

// Refusals made here go out as errors of the channel, so the page's promise rejects. Once the call
// is routed, its answer comes as an envelope through the responder.
void WebShell::receive(JSCValue* message, WebKitScriptMessageReply* reply) {
    // Calls count only from the built-in page shown in this window: the JSON text of {cmd, args}.
    if (!is_page_address(webkit_web_view_get_uri(impl_->view), *impl_->config)) {
        webkit_script_message_reply_return_error_message(reply, texts::kForeignCaller);
        return;
    }
    const auto text = string_of(message);
    // A message that is not a string becomes a null JSON value: it passes the parse check and is
    // then refused below for not being an object. Text that fails to parse gets the parser's
    // message instead.
    auto parsed = text ? parse_json_text(*text) : Result<json, std::string>(json());
    if (!parsed) {
        const std::string refusal = texts::kCallTextNotJson + parsed.error();
        webkit_script_message_reply_return_error_message(reply, refusal.c_str());
        return;
    }
    const json& envelope = *parsed;
    if (!envelope.is_object()) {
        webkit_script_message_reply_return_error_message(reply, texts::kForeignCaller);
        return;
    }
    Invocation call;
    // A missing cmd, or one that is not a string, leaves the name at its default, and the call
    // still goes to the router, which has to answer it.
    if (auto cmd = envelope.find("cmd"); cmd != envelope.end() && cmd->is_string()) call.name = cmd->get<std::string>();
    auto args = envelope.find("args");
    // Left out, args becomes an empty object; an explicit null is passed on as null.
    call.payload = args == envelope.end() ? json::object() : *args;
    call.app = app_;
    // From here the reply belongs to the responder, which answers even if the command drops it
    // unused.
    call.responder = responder_for(std::make_shared<PageReply>(reply, jsc_value_get_context(message)));
    router_->route(std::move(call));
}

void WebShell::load_page() {
    // Joins the same two parts that is_page_address compares with, so the first load passes the
    // navigation check.
    webkit_web_view_load_uri(impl_->view, (std::string(kPageOrigin) + impl_->config->window.page).c_str());
}

// The view takes the keyboard focus only after it is shown, and only if the configuration asks for
// a focused window.
void WebShell::show() {
    gtk_widget_show_all(impl_->window);
    if (impl_->config->window.focused) gtk_widget_grab_focus(GTK_WIDGET(impl_->view));
}

void WebShell::set_theme(const std::optional<std::string>& theme) {
    // Any text but "dark" gives the light theme; the names are checked earlier, in the service
    // row.
    const gboolean dark = theme ? *theme == "dark" : impl_->system_prefers_dark;
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark, nullptr);
}

bool WebShell::set_icon_rgba(std::span<const std::uint8_t> pixels, int width, int height) {
    // Four bytes for each pixel, without padding between rows: a 32 by 32 icon needs exactly 4096
    // bytes. The size is checked because the pixbuf reads rows of width * 4 bytes from this
    // buffer.
    if (pixels.size() != static_cast<std::size_t>(width) * height * 4) return false;
    // Copies the pixels, so the caller's buffer may go once this returns.
    GBytes* bytes = g_bytes_new(pixels.data(), pixels.size());
    GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, width, height, width * 4);
    g_bytes_unref(bytes);
    if (!icon) return false;
    gtk_window_set_icon(GTK_WINDOW(impl_->window), icon);
    g_object_unref(icon);
    return true;
}

std::optional<MonitorInfo> WebShell::primary_monitor() {
    // Some displays name no primary monitor; the result is then empty.
    GdkMonitor* monitor = gdk_display_get_primary_monitor(gdk_display_get_default());
    if (!monitor) return std::nullopt;
    GdkRectangle geometry;
    gdk_monitor_get_geometry(monitor, &geometry);  // logical pixels
    const int scale = gdk_monitor_get_scale_factor(monitor);
    // The height is turned into physical pixels: 900 logical pixels at scale 2 give 1800, with 2
    // as the scale.
    return MonitorInfo{static_cast<double>(geometry.height) * scale, static_cast<double>(scale)};
}

bool WebShell::set_size(double width, double height) {
    // Rounded to the nearest whole pixel, halves away from zero: 799.5 becomes 800. GTK takes the
    // size in logical pixels, unlike the height from primary_monitor.
    gtk_window_resize(GTK_WINDOW(impl_->window), static_cast<int>(std::lround(width)),
                      static_cast<int>(std::lround(height)));
    return true;
}

bool WebShell::centre() {
    // A placement request to GTK; the result is true whatever the window manager makes of it.
    gtk_window_set_position(GTK_WINDOW(impl_->window), GTK_WIN_POS_CENTER);
    return true;
}

}  // namespace rec::shell

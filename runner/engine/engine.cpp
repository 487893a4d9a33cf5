/*
 * Builds the WebKitGTK view that shows the bundled web client and links it to native plugins.
 * createView sets up the view and stores a ViewState (project, plugin registry, assets URI) on the
 * widget under kStateKey. It also injects a bridge script that gives the page
 * window.orvanesEngine.call and connects the signal handlers. A page call posts JSON to the
 * "orvanes" message handler; onScriptMessage checks it with checkMessage, dispatches it through
 * the registry, and replyToPage settles the matching Promise by calling window.__orvanesReply.
 * Navigation and download handlers keep the page inside its assets folder and save blob downloads
 * to the user's download folder.
 */
#include "engine/engine.h"

#include <unistd.h>
#include <webkit2/webkit2.h>

#include "engine/test_probe.h"

namespace orv::engine {

namespace fs = std::filesystem;

namespace {

// Must match both window.webkit.messageHandlers.<name> in the bridge script and the literal detail
// in "script-message-received::orvanes" below.
constexpr const char* kHandlerName = "orvanes";
constexpr const char* kStateKey = "orvanes-engine-state";

// Resolves the running binary through /proc/self/exe; if that link cannot be read, the current
// working directory is used instead.
fs::path executableDir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::current_path() : exe.parent_path();
}

// What the view keeps: the project it shows and its plugin registry.
struct ViewState {
  std::shared_ptr<Project> project;
  std::unique_ptr<PluginRegistry> registry;
  // Used as a prefix in onDecidePolicy; the trailing "/" keeps a sibling folder such as
  // ".../client2" from matching ".../client".
  std::string assetsUri;  // file URI of the assets folder, with a trailing "/"
};

// Null for a widget not made by createView; the callers here dereference it directly.
ViewState* stateOf(GtkWidget* view) {
  return static_cast<ViewState*>(g_object_get_data(G_OBJECT(view), kStateKey));
}

// Sends the answer to message `id` back into the page.
void replyToPage(GtkWidget* view, int64_t id, bool ok, const nlohmann::json& value) {
  // The id is a validated integer and the value is JSON serialised as ASCII with invalid UTF-8
  // replaced, so the script is one call with literal arguments; the `&&` guard makes it a no-op
  // when the bridge is absent.
  std::string script = "window.__orvanesReply && window.__orvanesReply(" + std::to_string(id) +
                       ", " + (ok ? "true" : "false") + ", " +
                       value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) + ");";
  // No completion callback is given, so the script result is not observed.
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), script.c_str(), -1, nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  GtkWidget* view = GTK_WIDGET(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  // The bridge always posts a JSON.stringify string; anything else is dropped without a reply,
  // since no id can be read from it.
  if (!jsc_value_is_string(value)) {
    g_warning("engine: refused a message that is not a text");
    return;
  }
  g_autofree char* text = jsc_value_to_string(value);
  CheckedMessage checked = checkMessage(text ? text : "");
  if (!checked.message) {
    g_warning("engine: refused a message: %s", checked.error.c_str());
    // A rejection is sent only when an id was readable, since the page matches replies to pending
    // calls by id.
    if (checked.id) replyToPage(view, *checked.id, false, "Refused: " + checked.error);
    return;
  }
  // The view may be gone when a plugin answers late; the reply holds a reference.
  g_object_ref(view);
  auto viewRef = std::shared_ptr<GtkWidget>(view, [](GtkWidget* v) { g_object_unref(v); });
  int64_t id = checked.message->id;
  stateOf(view)->registry->dispatch(*checked.message,
                                    [viewRef, id](bool ok, const nlohmann::json& answer) {
                                      replyToPage(viewRef.get(), id, ok, answer);
                                    });
}

// The client stays inside its own assets: other navigations are refused, new windows are not
// opened (links to the outside go through the URL launcher).
gboolean onDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision,
                        WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* req = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(req);
    const std::string& allowed = stateOf(GTK_WIDGET(view))->assetsUri;
    // Files the client made itself (a downloaded report) are saved, not shown.
    if (uri && std::string_view(uri).substr(0, 5) == "blob:") {
      webkit_policy_decision_download(decision);
      return TRUE;
    }
    if (!uri || std::string_view(uri).substr(0, allowed.size()) != allowed) {
      g_warning("engine: refused navigation away from the client");
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  // FALSE leaves allowed navigations and other decision types, such as responses, to WebKit's
  // default handling.
  return FALSE;
}

// Defines the bridge the client uses: window.orvanesEngine.args (the entry-point arguments, in
// order) and window.orvanesEngine.call(plugin, method, args) -> Promise.
std::string bridgeScript(const std::vector<std::string>& args) {
  // The arguments become a JSON array literal inside the script, escaped to ASCII with invalid
  // UTF-8 replaced, so no argument can end the literal early.
  nlohmann::json list = args;
  // Object.defineProperty defaults make __orvanesReply and orvanesEngine read-only and
  // non-configurable; ids start at 1 because checkMessage refuses smaller ones, and `args || {}`
  // always sends an object because a non-object "args" is refused.
  return R"JS((() => {
  const pending = new Map();
  let next = 1;
  const handler = window.webkit.messageHandlers.)JS" +
         std::string(kHandlerName) + R"JS(;
  Object.defineProperty(window, '__orvanesReply', { value: (id, ok, value) => {
    const p = pending.get(id);
    if (!p) return;
    pending.delete(id);
    if (ok) p.resolve(value); else p.reject(new Error(String(value)));
  }});
  Object.defineProperty(window, 'orvanesEngine', { value: Object.freeze({
    args: Object.freeze()JS" +
         list.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) + R"JS(),
    call(plugin, method, args) {
      return new Promise((resolve, reject) => {
        const id = next++;
        pending.set(id, { resolve, reject });
        handler.postMessage(JSON.stringify({ plugin, method, id, args: args || {} }));
      });
    },
  })});
})();)JS";
}

// Saved downloads go to the user's download folder under the name the client gave, without any
// folder part.
gboolean onDecideDestination(WebKitDownload* download, gchar* suggested, gpointer) {
  const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (!dir) dir = g_get_home_dir();
  // g_path_get_basename drops any folder part, so "../../x.csv" becomes "x.csv"; a null or empty
  // suggestion becomes "download".
  g_autofree char* base = g_path_get_basename(suggested && *suggested ? suggested : "download");
  std::string name = base;
  // Names that denote a directory rather than a file are replaced with "download".
  if (name.empty() || name == "." || name == ".." || name == "/") name = "download";
  g_autofree char* path = g_build_filename(dir, name.c_str(), nullptr);
  g_autofree char* uri = g_filename_to_uri(path, nullptr, nullptr);
  // With overwriting off, an existing file of the same name is not replaced.
  webkit_download_set_allow_overwrite(download, FALSE);
  // If the path cannot become a URI no destination is set; returning TRUE still marks the decision
  // as handled here.
  if (uri) webkit_download_set_destination(download, uri);
  return TRUE;
}

void onDownloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer) {
  // Connected for each download, so every one gets the destination rule above.
  g_signal_connect(download, "decide-destination", G_CALLBACK(onDecideDestination), nullptr);
}

void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_FINISHED) testProbeOnLoaded(GTK_WIDGET(view));
}

}  // namespace

std::shared_ptr<Project> Project::withDefaultLocations() {
  auto p = std::make_shared<Project>();
  p->assetsPath_ = executableDir() / "client";
  p->codePath_ = p->assetsPath_ / "app.js";
  return p;
}

// `args` is a null-terminated array like argv; a null array yields an empty list.
void Project::setEntryArguments(char** args) {
  entryArguments_.clear();
  for (char** a = args; a && *a; ++a) entryArguments_.emplace_back(*a);
}

GtkWidget* PluginRegistrar::view() const {
  return registry_.view();
}

void PluginRegistrar::setHandler(MessageHandler handler) {
  registry_.setHandler(plugin_, std::move(handler));
}

// A plugin without a handler gets a rejecting reply rather than none, so the page's Promise is not
// left pending.
void PluginRegistry::dispatch(const PluginMessage& msg, Reply reply) const {
  auto it = handlers_.find(msg.plugin);
  if (it == handlers_.end()) {
    reply(false, "Refused: plugin \"" + msg.plugin + "\" is not available");
    return;
  }
  // The handler owns the reply from here and may call it later, after this returns.
  it->second(msg, std::move(reply));
}

GtkWidget* createView(std::shared_ptr<Project> project) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitSettings* settings = webkit_settings_new();
  // The client is our own code from the assets folder and talks to services on other origins;
  // those services send no CORS permission for the client-id header, so file pages may reach
  // other origins. TLS checking is untouched: only pinned certificates are accepted.
  webkit_settings_set_allow_universal_access_from_file_urls(settings, TRUE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, TRUE);
  // Developer tools are on only when ORVANES_DESKTOP_DEVTOOLS is set, whatever its value.
  webkit_settings_set_enable_developer_extras(settings,
                                              g_getenv("ORVANES_DESKTOP_DEVTOOLS") != nullptr);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content,
                                            "settings", settings, nullptr));
  // The view keeps its own reference to the settings, so this one is dropped.
  g_object_unref(settings);

  // The state lives as long as the widget: g_object_set_data_full deletes it when the view is
  // finalised or the key is replaced.
  auto* state = new ViewState;
  state->project = project;
  state->registry = std::make_unique<PluginRegistry>(view);
  g_autofree char* assetsUri = g_filename_to_uri(project->assetsPath().c_str(), nullptr, nullptr);
  // If the path cannot be converted, a URI that names no real folder still gives the navigation
  // check a prefix.
  state->assetsUri = std::string(assetsUri ? assetsUri : "file:///nonexistent") + "/";
  g_object_set_data_full(G_OBJECT(view), kStateKey, state,
                         [](gpointer p) { delete static_cast<ViewState*>(p); });

  // Injected into the top frame at document start, so the bridge exists before the client's own
  // scripts run; subframes get none.
  WebKitUserScript* script = webkit_user_script_new(
      bridgeScript(project->entryArguments()).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  // Registering the name creates window.webkit.messageHandlers.orvanes, which the bridge script
  // looks up when it runs.
  webkit_user_content_manager_register_script_message_handler(content, kHandlerName);
  // g_signal_connect_object disconnects when the view is destroyed, so onScriptMessage is never
  // called with a freed view from this connection.
  g_signal_connect_object(content, "script-message-received::orvanes", G_CALLBACK(onScriptMessage),
                          view, GConnectFlags(0));
  // The view took its own reference to the content manager at construction, so the local one is
  // dropped.
  g_object_unref(content);

  g_signal_connect(view, "decide-policy", G_CALLBACK(onDecidePolicy), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(onLoadChanged), nullptr);
  // The web context is reached through the view; connecting with the view as the object ties this
  // handler's lifetime to it.
  g_signal_connect_object(webkit_web_view_get_context(WEBKIT_WEB_VIEW(view)), "download-started",
                          G_CALLBACK(onDownloadStarted), view, GConnectFlags(0));
  testProbeWatch(view);

  fs::path index = project->assetsPath() / "index.html";
  g_autofree char* indexUri = g_filename_to_uri(index.c_str(), nullptr, nullptr);
  if (indexUri && fs::exists(index)) {
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), indexUri);
  } else {
    // The missing path is escaped before it goes into the HTML, and the assets URI serves as the
    // page's base.
    g_autofree char* escaped = g_markup_escape_text(index.c_str(), -1);
    std::string html =
        "<!doctype html><meta charset=utf-8><title>Orvane Storage</title><p>The "
        "client is not installed: " +
        std::string(escaped) + " is missing.</p>";
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), html.c_str(), state->assetsUri.c_str());
  }
  return view;
}

// Dereferences without a check, so it must be given a view made by createView.
PluginRegistry& viewRegistry(GtkWidget* view) {
  return *stateOf(view)->registry;
}

}  // namespace orv::engine

#include "engine/test_probe.h"

#include <webkit2/webkit2.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

namespace orv::engine {

namespace {

// Keys of the view's object data.
constexpr const char* kWrittenKey = "orvanes-probe-written";  // the last text written
constexpr const char* kPollingKey = "orvanes-probe-polling";  // looking every 100 ms
constexpr const char* kPendingKey = "orvanes-probe-pending";  // an evaluation is under way
constexpr guint kPollMs = 100;

// What the page shows, as one JSON text: title, entry-point arguments, text, and the controls a
// test acts on. `controls` maps "#id" and "[data-open=host:port]" (and the other row attributes
// below) to the element's box {x, y, w, h} in the view, for every element with a box inside the
// view that is not hidden; inputs also tell `checked` (check boxes), `disabled`, `focused`, and
// `typed`: a text field's value, or for a password field only how many characters it holds. `hosts` maps
// each fleet row's host:port to its data-state, `rollout` and `profiles` each progress row's
// host:port to its data-result, whether the row is in view or not.
constexpr const char* kPageScript = R"JS((() => {
  const attrs = ['data-host', 'data-open', 'data-trust', 'data-signin', 'data-signout',
    'data-remove', 'data-rename', 'data-rollout-host', 'data-profile-host'];
  const controls = {};
  const vw = window.innerWidth, vh = window.innerHeight;
  let count = 0;
  for (const el of document.querySelectorAll('[id],' + attrs.map((a) => '[' + a + ']').join(','))) {
    if (count >= 2000) break;
    const r = el.getBoundingClientRect();
    if (r.width <= 0 || r.height <= 0 || r.right <= 0 || r.bottom <= 0 || r.left >= vw || r.top >= vh) continue;
    const style = getComputedStyle(el);
    if (style.visibility === 'hidden' || style.display === 'none') continue;
    const box = { x: Math.round(r.left), y: Math.round(r.top), w: Math.round(r.width), h: Math.round(r.height) };
    if (el.disabled) box.disabled = true;
    if (el.type === 'checkbox' || el.type === 'radio') box.checked = el.checked;
    if (el === document.activeElement) box.focused = true;
    if (el.tagName === 'INPUT' && (el.type === 'text' || el.type === 'search' || el.type === ''))
      box.typed = el.value;
    if (el.tagName === 'INPUT' && el.type === 'password') box.typed = el.value.length;
    if (el.id) controls['#' + el.id] = box;
    for (const a of attrs) {
      const v = el.getAttribute(a);
      if (v !== null) controls['[' + a + '=' + v + ']'] = box;
    }
    count += 1;
  }
  const byAttr = (key, value) => {
    const out = {};
    for (const el of document.querySelectorAll('[' + key + '][' + value + ']'))
      out[el.getAttribute(key)] = el.getAttribute(value);
    return out;
  };
  return JSON.stringify({
    title: document.title,
    args: (window.orvanesClient && window.orvanesClient.entryArguments) || null,
    text: document.body ? document.body.innerText.slice(0, 16000) : '',
    controls,
    hosts: byAttr('data-host', 'data-state'),
    rollout: byAttr('data-rollout-host', 'data-result'),
    profiles: byAttr('data-profile-host', 'data-result'),
  });
})())JS";

const char* probePath() {
  const char* p = g_getenv("ORVANES_DESKTOP_PROBE");
  return p && *p ? p : nullptr;
}

void saveScreenshot() {
  const char* path = g_getenv("ORVANES_DESKTOP_SCREENSHOT");
  if (!path || !*path) return;
#ifdef GDK_WINDOWING_X11
  GdkDisplay* display = gdk_display_get_default();
  if (!GDK_IS_X11_DISPLAY(display)) return;
  GdkWindow* root = gdk_get_default_root_window();
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root),
                                               gdk_window_get_height(root));
  if (shot) {
    gdk_pixbuf_save(shot, path, "png", nullptr, nullptr);
    g_object_unref(shot);
  }
#endif
}

// Writes the facts when they differ from what was written last (or nothing was yet).
void writeProbe(GtkWidget* view, const std::string& pageJson) {
  nlohmann::json out;
  GdkDisplay* display = gtk_widget_get_display(view);
  std::string kind = "other";
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_DISPLAY(display)) kind = "x11";
#endif
#ifdef GDK_WINDOWING_WAYLAND
  if (GDK_IS_WAYLAND_DISPLAY(display)) kind = "wayland";
#endif
  out["display"] = kind;
  GtkWidget* top = gtk_widget_get_toplevel(view);
  if (GTK_IS_WINDOW(top)) {
    GtkWindow* win = GTK_WINDOW(top);
    const char* title = gtk_window_get_title(win);
    out["windowTitle"] = title ? title : "";
    int w = 0, h = 0;
    gtk_window_get_size(win, &w, &h);
    out["width"] = w;
    out["height"] = h;
    GtkWidget* bar = gtk_window_get_titlebar(win);
    if (bar && GTK_IS_HEADER_BAR(bar)) {
      const char* barTitle = gtk_header_bar_get_title(GTK_HEADER_BAR(bar));
      out["headerBar"] = {
          {"title", barTitle ? barTitle : ""},
          {"closeButton",
           static_cast<bool>(gtk_header_bar_get_show_close_button(GTK_HEADER_BAR(bar)))},
          {"visible", static_cast<bool>(gtk_widget_get_visible(bar))}};
    } else {
      out["headerBar"] = nullptr;
    }
  }
  out["page"] = nlohmann::json::parse(pageJson, nullptr, false);
  if (out["page"].is_discarded()) out["page"] = nullptr;
  // Control boxes in window coordinates: the view's place in its window added (a header bar
  // above it, on Wayland).
  auto& page = out["page"];
  if (page.is_object() && page.contains("controls") && page["controls"].is_object()) {
    int dx = 0, dy = 0;
    if (top && top != view) gtk_widget_translate_coordinates(view, top, 0, 0, &dx, &dy);
    for (auto& [key, box] : page["controls"].items()) {
      if (!box.is_object() || !box["x"].is_number() || !box["y"].is_number()) continue;
      box["x"] = box["x"].get<int>() + dx;
      box["y"] = box["y"].get<int>() + dy;
    }
  }
  std::string text = out.dump(1) + "\n";
  auto* last = static_cast<const char*>(g_object_get_data(G_OBJECT(view), kWrittenKey));
  if (last && text == last) return;
  g_object_set_data_full(G_OBJECT(view), kWrittenKey, g_strdup(text.c_str()), g_free);
  saveScreenshot();
  std::string tmp = std::string(probePath()) + ".part";
  std::ofstream(tmp) << text;
  std::rename(tmp.c_str(), probePath());
}

void onEvaluated(GObject* source, GAsyncResult* result, gpointer data) {
  GtkWidget* view = GTK_WIDGET(data);
  g_autoptr(GError) error = nullptr;
  JSCValue* value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  std::string text = "null";
  if (value) {
    g_autofree char* s = jsc_value_to_string(value);
    if (s) text = s;
    g_object_unref(value);
  }
  g_object_set_data(G_OBJECT(view), kPendingKey, nullptr);
  writeProbe(view, text);
  g_object_unref(view);
}

gboolean probeNow(gpointer data) {
  GtkWidget* view = GTK_WIDGET(data);
  if (g_object_get_data(G_OBJECT(view), kPendingKey)) return G_SOURCE_CONTINUE;
  g_object_set_data(G_OBJECT(view), kPendingKey, GINT_TO_POINTER(1));
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), kPageScript, -1, nullptr, nullptr,
                                      nullptr, onEvaluated, g_object_ref(view));
  return G_SOURCE_CONTINUE;
}

}  // namespace

void testProbeWatch(GtkWidget* view) {
  if (!probePath()) return;
  // A client that never finishes loading still gets the window facts written.
  g_timeout_add_seconds_full(
      G_PRIORITY_DEFAULT, 20,
      [](gpointer data) -> gboolean {
        GtkWidget* v = GTK_WIDGET(data);
        if (!g_object_get_data(G_OBJECT(v), kWrittenKey)) writeProbe(v, "null");
        return G_SOURCE_REMOVE;
      },
      g_object_ref(view), g_object_unref);
}

void testProbeOnLoaded(GtkWidget* view) {
  if (!probePath() || g_object_get_data(G_OBJECT(view), kPollingKey)) return;
  g_object_set_data(G_OBJECT(view), kPollingKey, GINT_TO_POINTER(1));
  probeNow(view);
  g_timeout_add_full(G_PRIORITY_DEFAULT, kPollMs, probeNow, g_object_ref(view), g_object_unref);
}

}  // namespace orv::engine

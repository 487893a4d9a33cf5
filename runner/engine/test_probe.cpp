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
  const char* script =
      "JSON.stringify({title: document.title, "
      "args: (window.orvanesClient && window.orvanesClient.entryArguments) || null, "
      "text: document.body ? document.body.innerText.slice(0, 4000) : ''})";
  g_object_ref(view);
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), script, -1, nullptr, nullptr, nullptr,
                                      onEvaluated, view);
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

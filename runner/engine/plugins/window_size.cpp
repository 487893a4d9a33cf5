/*
 * Registers a handler that resizes the view's top-level window to the requested width and height
 * after clampWindowSize, replying with the clamped values.
 */
#include "engine/plugins/plugins.h"

namespace orv::engine {

void windowSizePluginRegister(PluginRegistrar& registrar) {
  GtkWidget* view = registrar.view();
  registrar.setHandler([view](const PluginMessage& msg, Reply reply) {
    GtkWidget* top = gtk_widget_get_toplevel(view);
    // Fails while the view is not inside a window.
    if (!GTK_IS_WINDOW(top)) {
      reply(false, "The view has no window");
      return;
    }
    auto [w, h] = clampWindowSize(msg.args["width"].get<int>(), msg.args["height"].get<int>());
    gtk_window_resize(GTK_WINDOW(top), w, h);
    reply(true, {{"width", w}, {"height", h}});
  });
}

}  // namespace orv::engine

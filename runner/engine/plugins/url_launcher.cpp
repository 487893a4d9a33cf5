#include "engine/plugins/plugins.h"

namespace orv::engine {

void urlLauncherPluginRegister(PluginRegistrar& registrar) {
  GtkWidget* view = registrar.view();
  registrar.setHandler([view](const PluginMessage& msg, Reply reply) {
    // checkMessage let only http, https and mailto addresses through; check again here so the
    // launcher never depends on the caller having checked.
    std::string url = msg.args["url"];
    if (!isLaunchableUrl(url)) {
      reply(false, "Refused: only http, https and mailto addresses are opened");
      return;
    }
    GtkWidget* top = gtk_widget_get_toplevel(view);
    GError* error = nullptr;
    if (!gtk_show_uri_on_window(GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr, url.c_str(),
                                GDK_CURRENT_TIME, &error)) {
      std::string text = error ? error->message : "unknown error";
      if (error) g_error_free(error);
      reply(false, "Could not open " + url + ": " + text);
      return;
    }
    reply(true, true);
  });
}

}  // namespace orv::engine

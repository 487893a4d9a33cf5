/*
 * Defines the application class that keeps the command-line arguments and builds the window.
 * local_command_line stores the arguments after the program name, registers on the bus through a
 * replaceable function, then activates, returning TRUE so GApplication does no command-line
 * handling of its own. activate presents an existing window, or creates one with a header bar or
 * plain title, the size limits, and the engine view built from a Project holding the stored
 * arguments. It then registers the six plugins on that view's registry.
 */
#include "my_application.h"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include "engine/engine.h"
#include "engine/plugins/plugins.h"
#include "window_policy.h"

struct _MyApplication {
  GtkApplication parent_instance;
  // Owned NULL-terminated strv; null until local_command_line runs, freed in dispose.
  char** entry_arguments;
};

G_DEFINE_TYPE(MyApplication, my_application, GTK_TYPE_APPLICATION)

namespace {

// my_application_set_register_func swaps this; passing null restores g_application_register.
MyApplicationRegisterFunc registerFunc = g_application_register;

// The three plugins of the client, in this order, then the runner's own service search,
// certificate trust and remembered host list. Each registrar is released after use.
void registerPlugins(orv::engine::PluginRegistry& registry) {
  {
    auto registrar = registry.registrarFor(std::string(orv::engine::kPluginCredentials));
    orv::engine::secureStoragePluginRegister(*registrar);
  }
  {
    auto registrar = registry.registrarFor(std::string(orv::engine::kPluginLauncher));
    orv::engine::urlLauncherPluginRegister(*registrar);
  }
  {
    auto registrar = registry.registrarFor(std::string(orv::engine::kPluginWindow));
    orv::engine::windowSizePluginRegister(*registrar);
  }
  {
    auto registrar = registry.registrarFor(std::string(orv::engine::kPluginFinder));
    orv::engine::serviceFinderPluginRegister(*registrar);
  }
  {
    auto registrar = registry.registrarFor(std::string(orv::engine::kPluginTrust));
    orv::engine::trustPluginRegister(*registrar);
  }
  {
    auto registrar = registry.registrarFor(std::string(orv::engine::kPluginHosts));
    orv::engine::hostsPluginRegister(*registrar);
  }
}

}  // namespace

static void my_application_activate(GApplication* application) {
  MyApplication* self = MY_APPLICATION(application);
  GList* windows = gtk_application_get_windows(GTK_APPLICATION(application));
  // An existing window is raised rather than a second one created.
  if (windows) {
    gtk_window_present(GTK_WINDOW(windows->data));
    return;
  }
  GtkWindow* window = GTK_WINDOW(gtk_application_window_new(GTK_APPLICATION(application)));

  // Off X11, isX11 stays false and useHeaderBar picks the header bar; on X11 a null window-manager
  // name counts as empty, which gives the plain title.
  bool isX11 = false;
  std::string_view wmName;
#ifdef GDK_WINDOWING_X11
  GdkScreen* screen = gtk_window_get_screen(window);
  if (GDK_IS_X11_SCREEN(screen)) {
    isX11 = true;
    const gchar* name = gdk_x11_screen_get_window_manager_name(screen);
    wmName = name ? name : "";
  }
#endif
  if (orv::runner::useHeaderBar(isX11, wmName)) {
    GtkHeaderBar* headerBar = GTK_HEADER_BAR(gtk_header_bar_new());
    gtk_widget_show(GTK_WIDGET(headerBar));
    gtk_header_bar_set_title(headerBar, orv::runner::kWindowTitle);
    gtk_header_bar_set_show_close_button(headerBar, TRUE);
    gtk_window_set_titlebar(window, GTK_WIDGET(headerBar));
  } else {
    gtk_window_set_title(window, orv::runner::kWindowTitle);
  }

  GdkGeometry geometry{};
  geometry.min_width = orv::runner::kMinWidth;
  geometry.min_height = orv::runner::kMinHeight;
  gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  gtk_window_set_default_size(window, orv::runner::kDefaultWidth, orv::runner::kDefaultHeight);
  gtk_widget_show(GTK_WIDGET(window));

  auto project = orv::engine::Project::withDefaultLocations();
  // Set before createView, so the view is built from a project already holding the arguments.
  project->setEntryArguments(self->entry_arguments);
  GtkWidget* view = orv::engine::createView(project);
  gtk_widget_show(view);
  gtk_container_add(GTK_CONTAINER(window), view);

  // The plugins go on the registry of this view, after it is in the window.
  registerPlugins(orv::engine::viewRegistry(view));

  gtk_widget_grab_focus(view);
}

static gboolean my_application_local_command_line(GApplication* application, gchar*** arguments,
                                                  int* exit_status) {
  MyApplication* self = MY_APPLICATION(application);
  // Frees any earlier copy; *arguments + 1 skips the program name, so a start without arguments
  // stores an empty strv.
  g_strfreev(self->entry_arguments);
  self->entry_arguments = g_strdupv(*arguments + 1);

  g_autoptr(GError) error = nullptr;
  // On failure the exit status is 1 and activation is skipped.
  if (!registerFunc(application, nullptr, &error)) {
    g_warning("Failed to register: %s", error ? error->message : "unknown error");
    *exit_status = 1;
    return TRUE;
  }
  g_application_activate(application);
  *exit_status = 0;
  return TRUE;
}

static void my_application_startup(GApplication* application) {
  G_APPLICATION_CLASS(my_application_parent_class)->startup(application);
}

static void my_application_shutdown(GApplication* application) {
  G_APPLICATION_CLASS(my_application_parent_class)->shutdown(application);
}

static void my_application_dispose(GObject* object) {
  MyApplication* self = MY_APPLICATION(object);
  // g_clear_pointer also nulls the field, so a repeated dispose does not free twice.
  g_clear_pointer(&self->entry_arguments, g_strfreev);
  G_OBJECT_CLASS(my_application_parent_class)->dispose(object);
}

static void my_application_class_init(MyApplicationClass* klass) {
  G_APPLICATION_CLASS(klass)->activate = my_application_activate;
  G_APPLICATION_CLASS(klass)->local_command_line = my_application_local_command_line;
  G_APPLICATION_CLASS(klass)->startup = my_application_startup;
  G_APPLICATION_CLASS(klass)->shutdown = my_application_shutdown;
  G_OBJECT_CLASS(klass)->dispose = my_application_dispose;
}

static void my_application_init(MyApplication* self) {}

MyApplication* my_application_new() {
  g_set_prgname(orv::runner::kApplicationId);
  return MY_APPLICATION(g_object_new(my_application_get_type(), "application-id",
                                     orv::runner::kApplicationId, nullptr));
}

void my_application_set_register_func(MyApplicationRegisterFunc func) {
  registerFunc = func ? func : g_application_register;
}

// Returns the stored strv itself, still owned by the application.
char** my_application_get_entry_arguments(MyApplication* self) {
  return self->entry_arguments;
}

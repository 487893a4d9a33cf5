#pragma once
// The runner's application object: stores the entry-point arguments, registers on the session
// bus, and opens (or, on a second start, raises) the one window with the client's view.
#include <gtk/gtk.h>

G_DECLARE_FINAL_TYPE(MyApplication, my_application, MY, APPLICATION, GtkApplication)

MyApplication* my_application_new();

// How the application registers on the bus; g_application_register unless a test replaces it.
using MyApplicationRegisterFunc = gboolean (*)(GApplication*, GCancellable*, GError**);
void my_application_set_register_func(MyApplicationRegisterFunc func);

// The stored entry-point arguments (null-terminated; null before the command line was handled).
char** my_application_get_entry_arguments(MyApplication* self);

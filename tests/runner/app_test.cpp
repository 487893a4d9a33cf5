// The runner's application object when the session bus refuses the registration: the warning,
// exit status 1, no activation, and the stored entry-point arguments.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "my_application.h"

namespace {

std::vector<std::string> warnings;

void captureLog(const gchar*, GLogLevelFlags level, const gchar* message, gpointer) {
  if (level & G_LOG_LEVEL_WARNING) warnings.emplace_back(message);
}

gboolean failRegistration(GApplication*, GCancellable*, GError** error) {
  g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_FAILED, "the bus said no");
  return FALSE;
}

TEST(MyApplication, RegistrationFailureWarnsAndExitsWithOne) {
  warnings.clear();
  GLogFunc old = g_log_set_default_handler(captureLog, nullptr);
  my_application_set_register_func(failRegistration);
  MyApplication* app = my_application_new();
  int activations = 0;
  g_signal_connect(app, "activate",
                   G_CALLBACK(+[](GApplication*, gpointer data) { ++*static_cast<int*>(data); }),
                   &activations);
  char arg0[] = "orvanes-desktop", arg1[] = "https://srv7:40501", arg2[] = "--second";
  char* argv[] = {arg0, arg1, arg2, nullptr};
  int rc = g_application_run(G_APPLICATION(app), 3, argv);

  EXPECT_EQ(rc, 1);
  EXPECT_EQ(activations, 0);
  EXPECT_EQ(gtk_application_get_windows(GTK_APPLICATION(app)), nullptr);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "Failed to register: the bus said no");
  char** args = my_application_get_entry_arguments(app);
  ASSERT_NE(args, nullptr);
  ASSERT_EQ(g_strv_length(args), 2u);
  EXPECT_STREQ(args[0], "https://srv7:40501");
  EXPECT_STREQ(args[1], "--second");

  g_object_run_dispose(G_OBJECT(app));
  EXPECT_EQ(my_application_get_entry_arguments(app), nullptr);
  g_object_unref(app);
  my_application_set_register_func(nullptr);
  g_log_set_default_handler(old, nullptr);
}

}  // namespace

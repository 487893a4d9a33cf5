// The runner's application object when the session bus refuses the registration: the warning,
// exit status 1, no activation, and the stored entry-point arguments. The runner's own plugins
// in-process on a configuration folder of the test's own: the remembered host list and the
// certificate authority, written atomically, read back, refused texts, damaged files.
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/host_list.h"
#include "engine/plugins/plugins.h"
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

// Runs the whole application with a registration hook that fails, then checks what it leaves
// behind: the exit status, activations, windows, warnings and the stored arguments.
TEST(MyApplication, RegistrationFailureWarnsAndExitsWithOne) {
  warnings.clear();
  // The old default handler is kept so it can be put back at the end. Until then every message
  // reaching the default handler goes through captureLog, which keeps warnings only.
  GLogFunc old = g_log_set_default_handler(captureLog, nullptr);
  // Installed before the application is made. It is reset to nullptr after the test, so later code
  // that makes an application gets the default registration again.
  my_application_set_register_func(failRegistration);
  MyApplication* app = my_application_new();
  int activations = 0;
  // Counts each emission of "activate". The unary plus turns the lambda, which captures nothing,
  // into a plain function pointer that G_CALLBACK can cast.
  g_signal_connect(app, "activate",
                   G_CALLBACK(+[](GApplication*, gpointer data) { ++*static_cast<int*>(data); }),
                   &activations);
  // Kept as writable char arrays because g_application_run takes char**. argv[0] is the program
  // name, and the two entries after it are what the application is expected to keep.
  char arg0[] = "orvanes-desktop", arg1[] = "https://srv7:40501", arg2[] = "--second";
  char* argv[] = {arg0, arg1, arg2, nullptr};
  // argc is 3 and argv ends with nullptr, as g_application_run requires.
  int rc = g_application_run(G_APPLICATION(app), 3, argv);

  EXPECT_EQ(rc, 1);
  EXPECT_EQ(activations, 0);
  EXPECT_EQ(gtk_application_get_windows(GTK_APPLICATION(app)), nullptr);
  // Exactly one warning is expected. Its text is "Failed to register: " followed by the message
  // that failRegistration put in the GError.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "Failed to register: the bus said no");
  // The stored arguments leave out argv[0]: two entries, in the order they were given.
  char** args = my_application_get_entry_arguments(app);
  ASSERT_NE(args, nullptr);
  ASSERT_EQ(g_strv_length(args), 2u);
  EXPECT_STREQ(args[0], "https://srv7:40501");
  EXPECT_STREQ(args[1], "--second");

  // After dispose the stored arguments are gone, and the getter answers nullptr. The object is
  // still referenced, so the getter can still be called before the final unref.
  g_object_run_dispose(G_OBJECT(app));
  EXPECT_EQ(my_application_get_entry_arguments(app), nullptr);
  g_object_unref(app);
  // Both global hooks are put back so that later tests in the same process see normal registration
  // and logging.
  my_application_set_register_func(nullptr);
  g_log_set_default_handler(old, nullptr);
}

}  // namespace

// ---- the runner's own plugins, in-process, on files of a configuration folder of the test's own

namespace {

namespace fs = std::filesystem;
using orv::engine::PluginRegistry;

// Each test gets a fresh plugin registry, because gtest makes one fixture object per test. All
// tests share a single configuration root, and each test sees an emptied application folder under
// it.
class RunnerFiles : public ::testing::Test {
 protected:
  // The configuration folder is fixed at the process's first look (GLib keeps it): one for all
  // tests of this suite, emptied before each.
  static void SetUpTestSuite() {
    // The process id in the name keeps concurrent runs of this binary out of each other's folders.
    // root_ is a static pointer because the root lives for the whole suite.
    root_ = new fs::path(fs::temp_directory_path() / ("runner-files-" + std::to_string(getpid())));
    fs::create_directories(*root_);
    // Overwrite is TRUE, so a value inherited from the environment is replaced before GLib first
    // reads the configuration directory.
    g_setenv("XDG_CONFIG_HOME", root_->c_str(), TRUE);
  }
  static void TearDownTestSuite() {
    fs::remove_all(*root_);
    delete root_;
  }
  void SetUp() override {
    // If GLib had cached another directory, the plugins would write outside root_. ASSERT stops
    // the test in that case.
    ASSERT_EQ(fs::path(g_get_user_config_dir()), *root_)
        << "the configuration folder was read before";
    // Removes only the application's folder, so each test begins with no hosts.json, no
    // authority.pem and no leftover files.
    fs::remove_all(dir());
    // "hosts" and "trust" are the names that messages give in their "plugin" member.
    orv::engine::PluginRegistrar hosts(registry_, "hosts");
    orv::engine::hostsPluginRegister(hosts);
    orv::engine::PluginRegistrar trust(registry_, "trust");
    orv::engine::trustPluginRegister(trust);
  }
  static fs::path dir() { return *root_ / "orvanes-desktop"; }
  // A missing or unreadable file gives an empty string, so content comparisons fail rather than
  // crash.
  static std::string readAll(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Returns only the permission bits, for example 0600 for the host list, or 0 when stat fails.
  static unsigned mode(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
  }
  // Sends one message through the real check and answers the plugin's reply (these plugins
  // answer at once).
  std::pair<bool, nlohmann::json> send(const nlohmann::json& message) {
    // The same check the web client's messages pass is applied here. If the message is refused,
    // the test fails and the check's error is returned with false.
    auto checked = orv::engine::checkMessage(message.dump());
    EXPECT_TRUE(checked.message) << message.dump() << ": " << checked.error;
    if (!checked.message) return {false, checked.error};
    std::optional<std::pair<bool, nlohmann::json>> answer;
    // The reply is captured by the callback. If nothing arrives during dispatch, the test fails
    // and returns false with "no answer".
    registry_.dispatch(*checked.message,
                       [&](bool ok, const nlohmann::json& value) { answer.emplace(ok, value); });
    EXPECT_TRUE(answer.has_value()) << "no answer at once";
    return answer.value_or(std::make_pair(false, nlohmann::json("no answer")));
  }
  // A certificate authority made with the openssl tool, as PEM text.
  static std::string makeAuthority(const std::string& name, bool ca = true) {
    // The key and certificate are written under root_, not under dir(), so strayFiles never sees
    // them. Both are deleted once the PEM text has been read.
    fs::path key = *root_ / "ca.key", pem = *root_ / "ca.pem";
    std::string cmd =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
        "-days 2 -subj /CN=" +
        name + " -addext basicConstraints=critical,CA:" + (ca ? "TRUE" : "FALSE") + " -keyout " +
        key.string() + " -out " + pem.string();
    // status is the child's wait status, so 0 means openssl exited with 0.
    gint status = 0;
    EXPECT_TRUE(g_spawn_command_line_sync(cmd.c_str(), nullptr, nullptr, &status, nullptr));
    EXPECT_EQ(status, 0) << cmd;
    std::string text = readAll(pem);
    fs::remove(key);
    fs::remove(pem);
    return text;
  }
  // What the configuration folder holds besides the expected files (temporary files left).
  static std::vector<std::string> strayFiles(std::initializer_list<const char*> expected) {
    std::vector<std::string> out;
    // A folder that was never created counts as having no stray files.
    if (!fs::exists(dir())) return out;
    for (const auto& e : fs::directory_iterator(dir())) {
      std::string name = e.path().filename();
      if (std::find(expected.begin(), expected.end(), name) == expected.end()) out.push_back(name);
    }
    return out;
  }

  PluginRegistry registry_{nullptr};
  static fs::path* root_;
};
fs::path* RunnerFiles::root_ = nullptr;

// Every message built here carries id 1. args is moved into the object as given, including
// nullptr.
nlohmann::json msg(const char* plugin, const char* method, nlohmann::json args) {
  return {{"plugin", plugin}, {"method", method}, {"id", 1}, {"args", std::move(args)}};
}

TEST_F(RunnerFiles, HostListSavedAtomicallyAndReadBack) {
  // Before anything is saved, load succeeds and answers an empty list.
  auto [ok, none] = send(msg("hosts", "load", nlohmann::json::object()));
  ASSERT_TRUE(ok) << none;
  EXPECT_EQ(none, R"({"hosts":[]})"_json) << "no file yet: an empty list";

  auto list = R"([{"url":"https://srv7:40501","name":"Rack 3","added":true},
                  {"url":"https://127.0.0.9:40501","added":true}])"_json;
  auto [saved, answer] = send(msg("hosts", "save", {{"hosts", list}}));
  ASSERT_TRUE(saved) << answer;
  // The file holds exactly the text that hostListText makes from the list. The file is readable by
  // its owner only (0600) and the folder by its owner only (0700).
  EXPECT_EQ(readAll(dir() / "hosts.json"), orv::engine::hostListText(list));
  EXPECT_EQ(mode(dir() / "hosts.json"), 0600u);
  EXPECT_EQ(mode(dir()), 0700u);
  EXPECT_EQ(strayFiles({"hosts.json"}), std::vector<std::string>{}) << "temporary file left";

  // Loading again returns the saved list unchanged, member for member.
  auto [read, back] = send(msg("hosts", "load", nlohmann::json::object()));
  ASSERT_TRUE(read);
  EXPECT_EQ(back["hosts"], list);
}

TEST_F(RunnerFiles, DamagedHostListIsKeptAsideNotLost) {
  fs::create_directories(dir());
  // The JSON is well formed, but the host in it uses plain http, which the host list refuses.
  const std::string damaged = R"({"hosts":[{"url":"http://plain:80"}]})";
  std::ofstream(dir() / "hosts.json") << damaged;
  // Load still succeeds: it answers an empty list plus a warning that names the file the damaged
  // text was moved to. The text is kept byte for byte, and hosts.json is gone.
  auto [ok, answer] = send(msg("hosts", "load", nlohmann::json::object()));
  ASSERT_TRUE(ok) << answer;
  EXPECT_EQ(answer["hosts"], nlohmann::json::array());
  EXPECT_NE(answer.value("warning", "").find("hosts.json.damaged"), std::string::npos) << answer;
  EXPECT_EQ(readAll(dir() / "hosts.json.damaged"), damaged);
  EXPECT_FALSE(fs::exists(dir() / "hosts.json"));
}

TEST_F(RunnerFiles, AuthoritySetAnsweredAndRemoved) {
  // With no authority set, the reply is JSON null.
  auto [ok, none] = send(msg("trust", "authority", nlohmann::json::object()));
  ASSERT_TRUE(ok) << none;
  EXPECT_TRUE(none.is_null()) << "none set yet";

  std::string pem = makeAuthority("Fleet-Root");
  // Setting an authority answers its subject and fingerprint, and stores the PEM exactly as given,
  // with mode 0600.
  auto [set, info] = send(msg("trust", "authority", {{"pem", pem}}));
  ASSERT_TRUE(set) << info;
  EXPECT_EQ(info["subject"], "CN=Fleet-Root");
  EXPECT_TRUE(orv::engine::isFingerprint(info.value("fingerprint", "")));
  EXPECT_EQ(readAll(dir() / "authority.pem"), pem);
  EXPECT_EQ(mode(dir() / "authority.pem"), 0600u);
  EXPECT_EQ(strayFiles({"authority.pem"}), std::vector<std::string>{}) << "temporary file left";

  // A query without args answers the same object that the set returned.
  auto [got, now] = send(msg("trust", "authority", nlohmann::json::object()));
  ASSERT_TRUE(got);
  EXPECT_EQ(now, info) << "kept across calls (and restarts: it is read from the file)";

  // Refused texts leave the authority that is set as it was.
  for (const std::string& bad : {std::string("not a certificate"), makeAuthority("Leaf", false)}) {
    auto [refused, why] = send(msg("trust", "authority", {{"pem", bad}}));
    EXPECT_FALSE(refused) << bad;
    EXPECT_FALSE(why.get<std::string>().empty());
    EXPECT_EQ(readAll(dir() / "authority.pem"), pem);
  }

  // A null pem removes the authority. The reply is null, the file is deleted, and later queries
  // answer null.
  auto [removed, gone] = send(msg("trust", "authority", {{"pem", nullptr}}));
  ASSERT_TRUE(removed) << gone;
  EXPECT_TRUE(gone.is_null());
  EXPECT_FALSE(fs::exists(dir() / "authority.pem"));
  auto [after, nothing] = send(msg("trust", "authority", nlohmann::json::object()));
  EXPECT_TRUE(after && nothing.is_null());
}

}  // namespace

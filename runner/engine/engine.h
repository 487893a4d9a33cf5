#pragma once
// The engine that renders the web client in a GTK window: a project (where the client's assets
// and compiled code are, and the entry-point arguments handed to it), the view widget that shows
// the client (a WebKitGTK web view), and the plugin registry through which native plugins answer
// the client's messages.
#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/message_check.h"

namespace orv::engine {

class Project {
 public:
  // Assets in "client" beside the executable; the compiled client code is "app.js" among them.
  static std::shared_ptr<Project> withDefaultLocations();

  void setEntryArguments(char** args);
  const std::vector<std::string>& entryArguments() const { return entryArguments_; }
  const std::filesystem::path& assetsPath() const { return assetsPath_; }
  const std::filesystem::path& codePath() const { return codePath_; }

 private:
  std::filesystem::path assetsPath_, codePath_;
  std::vector<std::string> entryArguments_;
};

// How a plugin answers one message: `ok` false carries an error text as `value`.
using Reply = std::function<void(bool ok, const nlohmann::json& value)>;
using MessageHandler = std::function<void(const PluginMessage& msg, Reply reply)>;

class PluginRegistry;

// Handed to one plugin while it registers; released after use.
class PluginRegistrar {
 public:
  PluginRegistrar(PluginRegistry& registry, std::string plugin)
      : registry_(registry), plugin_(std::move(plugin)) {}
  // The web view widget the plugin serves.
  GtkWidget* view() const;
  // Installs the handler of the registrar's plugin.
  void setHandler(MessageHandler handler);
  PluginRegistry& registry() { return registry_; }

 private:
  PluginRegistry& registry_;
  std::string plugin_;
};

class PluginRegistry {
 public:
  explicit PluginRegistry(GtkWidget* view) : view_(view) {}
  std::unique_ptr<PluginRegistrar> registrarFor(const std::string& plugin) {
    return std::make_unique<PluginRegistrar>(*this, plugin);
  }
  GtkWidget* view() const { return view_; }
  void setHandler(const std::string& plugin, MessageHandler handler) {
    handlers_[plugin] = std::move(handler);
  }
  // Runs the checked message's plugin; an unregistered plugin is refused.
  void dispatch(const PluginMessage& msg, Reply reply) const;

 private:
  GtkWidget* view_;
  std::map<std::string, MessageHandler> handlers_;
};

// Creates the view for `project` (a floating widget, owned by its container once added).
GtkWidget* createView(std::shared_ptr<Project> project);
// The plugin registry of a view made by createView.
PluginRegistry& viewRegistry(GtkWidget* view);

}  // namespace orv::engine

/*
 * Stores, looks up and clears secrets in the session's secret service through libsecret, each
 * keyed by the attributes service and kind of one schema. Every operation first asks the D-Bus
 * daemon whether the secret service runs or can be activated, and fails at once through its
 * callback if not. Otherwise the libsecret call runs asynchronously, and a heap-allocated Pending
 * carries the Done callback to the completion, which takes it back and frees it.
 */
#include <libsecret/secret.h>

#include "engine/plugins/plugins.h"

namespace orv::engine {

namespace {

const SecretSchema* credentialSchema() {
  // A function-local static keeps the schema's address valid for every asynchronous call. The
  // nullptr-named entry ends the attribute list, and SECRET_SCHEMA_NONE means items must match the
  // schema name as well as the attributes.
  static const SecretSchema schema = {"com.tarvikor.orvanes.desktop.Credential",
                                      SECRET_SCHEMA_NONE,
                                      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"kind", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

// Carries the callback through libsecret's untyped user-data pointer. Each completion wraps it in
// a unique_ptr, so it is freed on every return path.
struct Pending {
  secrets::Done done;
};

// Whether a secret service runs or can be started on the session bus. Without one, libsecret
// calls wait for the bus timeout; asking the bus first answers at once.
bool secretServiceReachable() {
  constexpr const char* kName = "org.freedesktop.secrets";
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  bool found = false;
  // Each bus call is bounded by a 2000 ms timeout, and a failed call leaves found false.
  GVariant* owner = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", kName), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr,
      nullptr);
  if (owner) {
    gboolean has = FALSE;
    g_variant_get(owner, "(b)", &has);
    found = has;
    g_variant_unref(owner);
  }
  // A name with no owner is not enough to give up, because the bus can start the service on demand
  // when its name is activatable.
  if (!found) {
    GVariant* names = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 2000,
        nullptr, nullptr);
    if (names) {
      GVariantIter* it = nullptr;
      const char* name = nullptr;
      g_variant_get(names, "(as)", &it);
      while (!found && g_variant_iter_next(it, "&s", &name)) found = g_strcmp0(name, kName) == 0;
      g_variant_iter_free(it);
      g_variant_unref(names);
    }
  }
  g_object_unref(bus);
  return found;
}

// Returns true only after the failure has already gone to done, so callers just return.
bool unavailable(const secrets::Done& done) {
  if (secretServiceReachable()) return false;
  done(false, std::nullopt, "no secret service on the session bus");
  return true;
}

}  // namespace

namespace secrets {

bool reachable() {
  return secretServiceReachable();
}

void lookup(const std::string& service, const std::string& kind, Done done) {
  if (unavailable(done)) return;
  secret_password_lookup(
      credentialSchema(), nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending> p(static_cast<Pending*>(data));
        GError* error = nullptr;
        gchar* value = secret_password_lookup_finish(result, &error);
        if (error) {
          std::string text = error->message;
          g_error_free(error);
          p->done(false, std::nullopt, text);
          return;
        }
        std::optional<std::string> out;
        // A null value without an error means no matching item. It is reported as ok with an empty
        // optional, and the plugin sends that as JSON null.
        if (value) out = value;
        secret_password_free(value);
        p->done(true, out, {});
      },
      new Pending{std::move(done)}, "service", service.c_str(), "kind", kind.c_str(), nullptr);
}

void store(const std::string& service, const std::string& kind, const std::string& value,
           Done done) {
  if (unavailable(done)) return;
  // The label is what the user sees in a keyring program. Lookups match only the attributes, never
  // the label.
  std::string label = "Orvane Storage " + kind + " for " + service;
  secret_password_store(
      credentialSchema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending> p(static_cast<Pending*>(data));
        GError* error = nullptr;
        bool ok = secret_password_store_finish(result, &error);
        std::string text = error ? error->message : "";
        if (error) g_error_free(error);
        p->done(ok, std::nullopt, text);
      },
      new Pending{std::move(done)}, "service", service.c_str(), "kind", kind.c_str(), nullptr);
}

void clear(const std::string& service, const std::string& kind, Done done) {
  if (unavailable(done)) return;
  secret_password_clear(
      credentialSchema(), nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending> p(static_cast<Pending*>(data));
        GError* error = nullptr;
        secret_password_clear_finish(result, &error);
        std::string text = error ? error->message : "";
        // Success is judged by the absence of an error, so clearing an item that does not exist
        // still reports ok.
        bool ok = error == nullptr;
        if (error) g_error_free(error);
        p->done(ok, std::nullopt, text);
      },
      new Pending{std::move(done)}, "service", service.c_str(), "kind", kind.c_str(), nullptr);
}

}  // namespace secrets

void secureStoragePluginRegister(PluginRegistrar& registrar) {
  registrar.setHandler([](const PluginMessage& msg, Reply reply) {
    // Relies on the message check having put string members service and kind into args, because
    // the conversion throws for other JSON types.
    std::string service = msg.args["service"], kind = msg.args["kind"];
    auto answer = [reply](bool ok, std::optional<std::string> value, std::string error) {
      if (!ok) {
        reply(false, "Secure storage is not available: " + error);
        return;
      }
      // A found value is sent as a JSON string; no value, and every store or clear, is sent as
      // null.
      reply(true, value ? nlohmann::json(*value) : nlohmann::json(nullptr));
    };
    if (msg.method == "lookup") {
      secrets::lookup(service, kind, answer);
    } else if (msg.method == "store") {
      secrets::store(service, kind, msg.args["value"], answer);
    } else {
      // Every method other than lookup and store reaches clear.
      secrets::clear(service, kind, answer);
    }
  });
}

}  // namespace orv::engine

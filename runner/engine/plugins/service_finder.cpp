/*
 * Searches the local network for services by SSDP. The handler opens a non-blocking IPv4 UDP
 * socket, sends one search request to the multicast group, and collects answers until a timer
 * fires. A heap Search holds the socket, its read source, the answers and the reply. The read
 * source only borrows the Search, while the timer owns it, replies with everything found and then
 * destroys it.
 */
#include <gio/gio.h>

#include <cstdlib>
#include <set>

#include "engine/plugins/plugins.h"
#include "engine/ssdp_text.h"

namespace orv::engine {

namespace {

// One search: the socket, the answers so far and the reply to send when the time is up.
struct Search {
  GSocket* socket = nullptr;
  GSource* source = nullptr;
  Reply reply;
  nlohmann::json found = nlohmann::json::array();
  std::set<std::string> locations;
  // The source is destroyed before the socket is released, so onReadable cannot run again with a
  // freed Search.
  ~Search() {
    if (source) {
      g_source_destroy(source);
      g_source_unref(source);
    }
    if (socket) g_object_unref(socket);
  }
};

int searchPort() {
  // Development deployments may answer on another port.
  const char* p = g_getenv("ORVANES_SSDP_PORT");
  // atoi gives 0 for text that is not a number, so an unset, non-numeric or out-of-range value
  // such as "70000" falls back to kSsdpPort.
  int port = p ? std::atoi(p) : 0;
  return port > 0 && port < 65536 ? port : kSsdpPort;
}

gboolean onReadable(GSocket* socket, GIOCondition, gpointer data) {
  auto* s = static_cast<Search*>(data);
  char buf[8192];
  // Drains every datagram waiting now; the loop ends when a receive returns nothing or fails, such
  // as would-block on this non-blocking socket.
  for (;;) {
    GSocketAddress* from = nullptr;
    gssize n = g_socket_receive_from(socket, &from, buf, sizeof buf, nullptr, nullptr);
    std::string sender;
    if (from && G_IS_INET_SOCKET_ADDRESS(from)) {
      g_autofree char* ip =
          g_inet_address_to_string(g_inet_socket_address_get_address(G_INET_SOCKET_ADDRESS(from)));
      if (ip) sender = ip;
    }
    if (from) g_object_unref(from);
    if (n <= 0) break;
    auto answer = parseSsdpAnswer(std::string_view(buf, static_cast<size_t>(n)));
    if (!answer) continue;
    // A service bound to every address names 0.0.0.0 in its location; it is reached at the
    // address it answered from.
    auto addr = parseServiceUrl(answer->location);
    if (addr && addr->host == "0.0.0.0" && !sender.empty())
      answer->location = "https://" + sender + ":" + std::to_string(addr->port);
    if (s->locations.count(answer->location) || s->found.size() >= 64) continue;
    s->locations.insert(answer->location);
    s->found.push_back({{"location", answer->location}, {"hostName", answer->hostName}});
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

void serviceFinderPluginRegister(PluginRegistrar& registrar) {
  registrar.setHandler([](const PluginMessage& msg, Reply reply) {
    int timeoutMs = msg.args.value("timeoutMs", 2000);
    GError* error = nullptr;
    auto search = std::make_unique<Search>();
    search->reply = std::move(reply);
    search->socket =
        g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_DATAGRAM, G_SOCKET_PROTOCOL_UDP, &error);
    if (search->socket) {
      g_socket_set_blocking(search->socket, FALSE);
      // A TTL of 2 lets the request cross one router, and loopback lets a service on this machine
      // hear it.
      g_socket_set_multicast_ttl(search->socket, 2);
      g_socket_set_multicast_loopback(search->socket, TRUE);
      GInetAddress* any = g_inet_address_new_any(G_SOCKET_FAMILY_IPV4);
      GSocketAddress* local = g_inet_socket_address_new(any, 0);
      g_socket_bind(search->socket, local, TRUE, &error);
      g_object_unref(local);
      g_object_unref(any);
    }
    // error stays null only if both socket creation and bind succeeded, so the request is sent
    // only then.
    if (!error) {
      int port = searchPort();
      GSocketAddress* group = g_inet_socket_address_new_from_string(kSsdpGroup.data(), port);
      std::string request = ssdpSearchRequest(port, 1);
      g_socket_send_to(search->socket, group, request.data(), request.size(), nullptr, &error);
      g_object_unref(group);
    }
    if (error) {
      std::string text = error->message;
      g_error_free(error);
      search->reply(false, "The search for services failed: " + text);
      return;
    }
    search->source = g_socket_create_source(search->socket, G_IO_IN, nullptr);
    g_source_set_callback(search->source, G_SOURCE_FUNC(onReadable), search.get(), nullptr);
    g_source_attach(search->source, nullptr);
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(timeoutMs),
        [](gpointer data) -> gboolean {
          // Takes back the ownership released below. Deleting the Search destroys the read source
          // and socket, and G_SOURCE_REMOVE makes the timer fire once.
          std::unique_ptr<Search> s(static_cast<Search*>(data));
          s->reply(true, s->found);
          return G_SOURCE_REMOVE;
        },
        search.release(), nullptr);
  });
}

}  // namespace orv::engine

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <map>
#include <vector>

#include "engine/cert_check.h"
#include "engine/plugins/plugins.h"

namespace orv::engine {

namespace {

constexpr const char* kPinKind = "pin";
// The certificate authority the user gave (not secret), in the runner's configuration folder.
constexpr const char* kAuthorityFile = "authority.pem";

// Certificates accepted in this run, by service: used when the secret service is unavailable.
std::map<std::string, std::string>& sessionPins() {
  static std::map<std::string, std::string> pins;
  return pins;
}

std::string fingerprintOf(GTlsCertificate* cert) {
  GByteArray* der = nullptr;
  g_object_get(cert, "certificate", &der, nullptr);
  if (!der) return {};
  GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(sum, der->data, der->len);
  guint8 digest[32];
  gsize len = sizeof digest;
  g_checksum_get_digest(sum, digest, &len);
  g_checksum_free(sum);
  g_byte_array_unref(der);
  return formatFingerprint(digest, len);
}

// The PEM texts of the chain the service presented, its own certificate first.
std::vector<std::string> chainOf(GTlsCertificate* cert) {
  std::vector<std::string> out;
  for (GTlsCertificate* c = cert; c && out.size() < 16; c = g_tls_certificate_get_issuer(c)) {
    g_autofree char* pem = nullptr;
    g_object_get(c, "certificate-pem", &pem, nullptr);
    if (!pem) break;
    out.emplace_back(pem);
  }
  return out;
}

// The authority set by the user, checked again as it is read; absent when none is set, `error`
// when the kept file cannot be used.
struct Authority {
  std::string pem;
  AuthorityInfo info;
};
std::optional<Authority> currentAuthority(std::string& error) {
  config::ReadResult file = config::read(kAuthorityFile, kMaxAuthorityPemBytes);
  if (!file.exists) return std::nullopt;
  if (!file.error.empty()) {
    error = file.error;
    return std::nullopt;
  }
  AuthorityCheck check = checkAuthorityPem(file.text);
  if (!check.info) {
    error = check.error;
    return std::nullopt;
  }
  return Authority{std::move(file.text), *check.info};
}

using CertDone = std::function<void(GTlsCertificate* cert, std::string error)>;

struct Fetch {
  CertDone done;
};

// The certificate is only read here, never trusted: this connection carries no data.
gboolean acceptForInspection(GTlsConnection*, GTlsCertificate*, GTlsCertificateFlags, gpointer) {
  return TRUE;
}

void onClientEvent(GSocketClient*, GSocketClientEvent event, GSocketConnectable*,
                   GIOStream* connection, gpointer) {
  if (event == G_SOCKET_CLIENT_TLS_HANDSHAKING && G_IS_TLS_CLIENT_CONNECTION(connection))
    g_signal_connect(connection, "accept-certificate", G_CALLBACK(acceptForInspection), nullptr);
}

// Connects to the service and hands over the certificate it presents.
void fetchCertificate(const ServiceAddress& addr, CertDone done) {
  GSocketClient* client = g_socket_client_new();
  g_socket_client_set_tls(client, TRUE);
  g_socket_client_set_timeout(client, 10);
  g_signal_connect(client, "event", G_CALLBACK(onClientEvent), nullptr);
  std::string host = addr.host;
  if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
  g_socket_client_connect_to_host_async(
      client, host.c_str(), static_cast<guint16>(addr.port), nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Fetch> f(static_cast<Fetch*>(data));
        GError* error = nullptr;
        GSocketConnection* conn =
            g_socket_client_connect_to_host_finish(G_SOCKET_CLIENT(source), result, &error);
        g_object_unref(source);
        if (!conn) {
          std::string text = error ? error->message : "connection failed";
          if (error) g_error_free(error);
          f->done(nullptr, text);
          return;
        }
        GTlsCertificate* cert = nullptr;
        if (G_IS_TCP_WRAPPER_CONNECTION(conn)) {
          GIOStream* base =
              g_tcp_wrapper_connection_get_base_io_stream(G_TCP_WRAPPER_CONNECTION(conn));
          if (G_IS_TLS_CONNECTION(base))
            cert = g_tls_connection_get_peer_certificate(G_TLS_CONNECTION(base));
        }
        if (cert) g_object_ref(cert);
        g_io_stream_close(G_IO_STREAM(conn), nullptr, nullptr);
        g_object_unref(conn);
        f->done(cert, cert ? "" : "the service presented no certificate");
        if (cert) g_object_unref(cert);
      },
      new Fetch{std::move(done)});
}

void allowForHost(GtkWidget* view, GTlsCertificate* cert, const ServiceAddress& addr) {
  std::string host = addr.host;
  if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
  webkit_web_context_allow_tls_certificate_for_host(
      webkit_web_view_get_context(WEBKIT_WEB_VIEW(view)), cert, host.c_str());
}

// inspect: {state: "pinned" | "authority" | "new" | "changed", fingerprint, service, pinned?,
// authority?}. A pinned certificate that the service still presents, or one that the user's
// certificate authority signed for this host, is allowed for that host from now on. A pin decides
// before the authority: a pinned host presenting another certificate is refused as "changed".
void inspect(GtkWidget* view, const ServiceAddress& addr, Reply reply) {
  fetchCertificate(addr, [view, addr, reply](GTlsCertificate* cert, std::string error) {
    if (!cert) {
      reply(false, "Cannot reach " + addr.key() + ": " + error);
      return;
    }
    std::string fp = fingerprintOf(cert);
    std::vector<std::string> chain = chainOf(cert);
    g_object_ref(cert);
    secrets::lookup(addr.key(), kPinKind,
                    [view, addr, reply, fp, cert, chain](bool ok, std::optional<std::string> pinned,
                                                         std::string) {
                      if (!ok || !pinned) {
                        auto it = sessionPins().find(addr.key());
                        if (it != sessionPins().end()) pinned = it->second;
                      }
                      nlohmann::json out = {{"fingerprint", fp}, {"service", addr.key()}};
                      if (pinned && *pinned == fp) {
                        out["state"] = "pinned";
                        allowForHost(view, cert, addr);
                      } else if (pinned) {
                        out["state"] = "changed";
                        out["pinned"] = *pinned;
                      } else {
                        out["state"] = "new";
                        std::string authorityError;
                        auto authority = currentAuthority(authorityError);
                        if (authority) {
                          std::string why = verifyWithAuthority(chain, authority->pem, addr.host);
                          if (why.empty()) {
                            out["state"] = "authority";
                            out["authority"] = authority->info.subject;
                            allowForHost(view, cert, addr);
                          } else {
                            // Shown beside the fingerprint: why the authority did not vouch for it.
                            out["authorityRefused"] = why;
                          }
                        } else if (!authorityError.empty()) {
                          out["authorityRefused"] =
                              "the certificate authority cannot be used: " + authorityError;
                        }
                      }
                      g_object_unref(cert);
                      reply(true, out);
                    });
  });
}

// accept: the user accepted `fingerprint`; it is pinned only when the service still presents
// exactly that certificate.
void accept(GtkWidget* view, const ServiceAddress& addr, const std::string& fingerprint,
            Reply reply) {
  fetchCertificate(
      addr, [view, addr, fingerprint, reply](GTlsCertificate* cert, std::string error) {
        if (!cert) {
          reply(false, "Cannot reach " + addr.key() + ": " + error);
          return;
        }
        if (fingerprintOf(cert) != fingerprint) {
          reply(false, "The certificate of " + addr.key() +
                           " changed while it was being accepted; it is not trusted.");
          return;
        }
        sessionPins()[addr.key()] = fingerprint;
        allowForHost(view, cert, addr);
        secrets::store(
            addr.key(), kPinKind, fingerprint,
            [reply, fingerprint](bool ok, std::optional<std::string>, std::string) {
              reply(true, {{"state", "pinned"}, {"fingerprint", fingerprint}, {"stored", ok}});
            });
      });
}

// forget: the pin of the service is dropped (the user removed the host, or is about to trust
// the certificate it presents now). Certificates WebKit was told to allow in this run stay
// allowed until the runner ends.
void forget(const ServiceAddress& addr, const Reply& reply) {
  sessionPins().erase(addr.key());
  if (!secrets::reachable()) {
    reply(true, true);
    return;
  }
  secrets::clear(
      addr.key(), kPinKind,
      [reply, addr](bool ok, const std::optional<std::string>&, const std::string& error) {
        if (ok)
          reply(true, true);
        else
          reply(false,
                "The pinned certificate of " + addr.key() + " could not be forgotten: " + error);
      });
}

nlohmann::json authorityJson(const AuthorityInfo& info) {
  return {{"subject", info.subject}, {"fingerprint", info.fingerprint}};
}

// authority: without "pem" the authority now set (or null); a PEM text sets it, null removes it.
void authority(const PluginMessage& msg, const Reply& reply) {
  auto pem = msg.args.find("pem");
  if (pem == msg.args.end()) {
    std::string error;
    auto current = currentAuthority(error);
    if (!error.empty())
      reply(false, "The certificate authority kept in " + config::path(kAuthorityFile) +
                       " cannot be used: " + error);
    else
      reply(true, current ? authorityJson(current->info) : nlohmann::json(nullptr));
    return;
  }
  if (pem->is_null()) {
    std::string error = config::remove(kAuthorityFile);
    if (error.empty())
      reply(true, nullptr);
    else
      reply(false, "The certificate authority could not be removed: " + error);
    return;
  }
  const auto& text = pem->get_ref<const std::string&>();
  AuthorityCheck check = checkAuthorityPem(text);
  if (!check.info) {
    reply(false, check.error);
    return;
  }
  std::string error = config::write(kAuthorityFile, text);
  if (!error.empty()) {
    reply(false, "The certificate authority could not be saved: " + error);
    return;
  }
  reply(true, authorityJson(*check.info));
}

}  // namespace

void trustPluginRegister(PluginRegistrar& registrar) {
  GtkWidget* view = registrar.view();
  registrar.setHandler([view](const PluginMessage& msg, Reply reply) {
    if (msg.method == "authority") {
      authority(msg, reply);
      return;
    }
    auto addr = parseServiceUrl(msg.args["url"].get<std::string>());
    if (!addr) {
      reply(false, "Refused: not an https service address");
      return;
    }
    if (msg.method == "inspect")
      inspect(view, *addr, std::move(reply));
    else if (msg.method == "forget")
      forget(*addr, reply);
    else
      accept(view, *addr, msg.args["fingerprint"], std::move(reply));
  });
}

}  // namespace orv::engine

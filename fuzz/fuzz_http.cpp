// A request head as a client sends it: the request line, the header lines, the authorization
// header and bearer token check, the target's percent-decoding (the service's own), then the
// service's own route table (registered by the service's registration code) and the resource
// levels built from the values the router matched, or parsed from the path when none matched.
#include <stdlib.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/svc_server.h"
#include "host/host_env.h"
#include "rest/auth_token.h"
#include "rest/router.h"
#include "rest/rsrc_path.h"
#include "rest/url_form.h"

namespace {

using namespace orv;

// The service as start-up composes it (families initialised, routes registered, preflight routes
// added; nothing listens), its settings in a private folder that goes with the process.
struct Service {
  Service() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "orv-fuzz-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) ::abort();
    dir = tmpl;
    std::filesystem::create_directories(dir / "etc");
    HostEnv env = hostEnv();
    env.etcDir = (dir / "etc").string();
    env.tmpDir = dir.string();
    setHostEnv(env);
    server = std::make_shared<SvcServer>(
        gProdRestCfg(), env,
        Secrets{"p12-password-of-the-fuzzer", std::string(64, 'k'), std::string(64, 's')});
    asio::io_context io;
    asio::co_spawn(io, server->initFamilies(), asio::detached);
    io.run();
    server->registerRoutes();
    server->addPreflightRoutes();
  }
  ~Service() {
    server.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::filesystem::path dir;
  std::shared_ptr<SvcServer> server;
};

const Router& routes() {
  static Service service;
  return service.server->router;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto eol = in.find("\r\n");
  std::string_view line = in.substr(0, eol);
  std::string_view rest = eol == std::string_view::npos ? std::string_view() : in.substr(eol + 2);
  // "METHOD target"
  auto sp = line.find(' ');
  std::string method(line.substr(0, sp));
  std::string_view target = sp == std::string_view::npos ? std::string_view() : line.substr(sp + 1);

  HttpRequest req;
  req.method = method;
  req.target = std::string(target);
  // A target the service refuses (400) goes no further, as in the service.
  if (!parseRequestTarget(req.target, req.path, req.query)) return 0;
  while (!rest.empty()) {
    auto end = rest.find("\r\n");
    std::string_view h = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
    auto colon = h.find(':');
    if (colon == std::string_view::npos) continue;
    std::string name(h.substr(0, colon));
    for (auto& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    std::string_view value = h.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    req.headers.emplace_back(std::move(name), std::string(value));
  }
  if (auto creds = parseAuthHdr(req.header("authorization")); creds && creds->isBearer())
    (void)tokenVerify(creds->token, "fuzz-key-0123456789abcdef0123456789", "fuzzhost");

  // The router's match, then the levels of both branches below the system, built as the
  // handlers build them: from the matched values where the route has their placeholders.
  const Route* route = routes().match(req);
  (void)route;
  const RouteValues& values = req.routeValues;
  auto root = RestRsrcRoot::fromRequest(req.path, values);
  (void)root->apiVersion();
  auto sys = RestRsrcSystem::fromRequest(root, values, req.path);
  auto sys2 = RestRsrcSystem::fromRequest(RestRsrcRoot::fromRequest(req.path, values), values, req.path);
  auto pcie = RestRsrcPcie::fromRequest(sys, values, req.path);
  auto lu = RestRsrcStorLu::fromRequest(RestRsrcStorTarg::fromRequest(pcie, values, req.path), values,
                                        req.path);
  auto ps = RestRsrcPathSet::fromRequest(RestRsrcMpd::fromRequest(sys2, values, req.path), values,
                                         req.path);
  (void)lu->toString();
  (void)lu->route();
  (void)ps->toString();
  (void)ps->route();
  return 0;
}

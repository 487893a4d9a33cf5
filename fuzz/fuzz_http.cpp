// A request head as a client sends it: the request line, the header lines, the authorization
// header and bearer token check, the target's percent-decoding (the service's own), then the
// route table and the resource path levels on the decoded path.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "rest/auth_token.h"
#include "rest/router.h"
#include "rest/rsrc_path.h"
#include "rest/url_form.h"

namespace {

using namespace orv;

// The route patterns of the service, in its order.
const Router& routes() {
  static const Router router = [] {
    Router r;
    const std::string A = "/api/v<apiVersion>";
    const std::string S = A + "/Systems/<sysId>";
    const std::string P = S + "/PcieFunctions";
    const std::string F = P + "/<pcieId>";
    const std::string M = S + "/MpDirectors";
    HttpHandler none;
    for (const std::string& p :
         {A + "/AuthGrant", A + "/RegisterClient", A, S + "/Report", S + "/Diagnostics", S, P, F,
          F + "/PciePorts", F + "/PciePorts/<portId>", F + "/PciePorts/<portId>/PciePhys/<phyId>",
          F + "/PciePorts/<portId>/StorageTargets", F + "/PciePorts/<portId>/StorageTargets/<targId>",
          F + "/PciePorts/<portId>/StorageTargets/<targId>/LogicalUnits/<luId>", M, M + "/<mpdId>",
          M + "/<mpdId>/PathSets/<psId>"}) {
      r.add("GET", p, none);
      r.add("POST", p, none);
      r.add("OPTIONS", p, none);
    }
    return r;
  }();
  return router;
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

  std::vector<std::string> params;
  const Route* route = routes().find(req.method, req.path, &params);
  (void)route;
  // The resource levels parse the decoded path, level by level, whatever it holds.
  std::string_view below = req.path;
  if (below.starts_with("/")) below.remove_prefix(1);
  auto root = RestRsrcRoot::fromParent(std::string(below));
  (void)root->apiVersion();
  auto sys = RestRsrcSystem::fromParent(root);
  auto pcie = RestRsrcPcie::fromParent(sys);
  auto lu = RestRsrcStorLu::fromParent(RestRsrcStorTarg::fromParent(pcie));
  auto ps = RestRsrcPathSet::fromParent(RestRsrcMpd::fromParent(sys));
  (void)lu->toString();
  (void)lu->route();
  (void)ps->toString();
  (void)ps->route();
  return 0;
}

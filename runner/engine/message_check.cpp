/*
 * Checks every message the web page sends to native plugins before any plugin sees it.
 * checkMessage parses the JSON and requires an integer id and a plugin and method found in the
 * rules() table. The args object must match that rule's required and optional arguments exactly,
 * each checked by checkArg; launcher and trust URLs get further scheme checks. The result carries
 * the id whenever it could be read, so the caller can reject the page's pending call. The URL,
 * fingerprint and window-size helpers here are also used by the host-list and certificate code.
 */
#include "engine/message_check.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <set>

#include "engine/host_list.h"

namespace orv::engine {

namespace {

using Json = nlohmann::json;

// Kinds of argument value; each selects one branch of checkArg.
enum class Arg { key, kind, value, url, side, timeout, fingerprint, pem, hostList };

// One allowed method: every required argument must be present and valid, optional ones valid when
// present, and no other argument may appear.
struct MethodRule {
  std::string_view plugin;
  std::string_view method;
  std::vector<std::pair<std::string_view, Arg>> required;
  std::vector<std::pair<std::string_view, Arg>> optional;
};

// Built once, on first use, as a function-local static; checkMessage scans it in order, and a
// plugin counts as known if any row names it.
const std::vector<MethodRule>& rules() {
  static const std::vector<MethodRule> table = {
      {kPluginCredentials, "lookup", {{"service", Arg::key}, {"kind", Arg::kind}}, {}},
      {kPluginCredentials,
       "store",
       {{"service", Arg::key}, {"kind", Arg::kind}, {"value", Arg::value}},
       {}},
      {kPluginCredentials, "clear", {{"service", Arg::key}, {"kind", Arg::kind}}, {}},
      {kPluginLauncher, "open", {{"url", Arg::url}}, {}},
      {kPluginWindow, "resize", {{"width", Arg::side}, {"height", Arg::side}}, {}},
      {kPluginFinder, "search", {}, {{"timeoutMs", Arg::timeout}}},
      {kPluginTrust, "inspect", {{"url", Arg::url}}, {}},
      {kPluginTrust, "accept", {{"url", Arg::url}, {"fingerprint", Arg::fingerprint}}, {}},
      {kPluginTrust, "forget", {{"url", Arg::url}}, {}},
      // Without "pem": the authority now set; a PEM text sets one, null removes it.
      {kPluginTrust, "authority", {}, {{"pem", Arg::pem}}},
      {kPluginHosts, "load", {}, {}},
      {kPluginHosts, "save", {{"hosts", Arg::hostList}}, {}},
  };
  return table;
}

bool hasControlOrBlank(std::string_view s) {
  // Blanks count too: any byte up to 0x20, or DEL, makes this true, so a URL containing a space is
  // refused.
  return std::any_of(s.begin(), s.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7f; });
}

// Service keys are "host:port" as the client names its services: letters, digits and . - : [ ].
bool isServiceKey(std::string_view s) {
  if (s.empty() || s.size() > kMaxKeyBytes) return false;
  return std::all_of(s.begin(), s.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '.' || c == '-' || c == ':' || c == '[' || c == ']' || c == '_';
  });
}

std::string checkArg(const Json& v, Arg kind, std::string_view name) {
  std::string n(name);
  switch (kind) {
    case Arg::key:
      if (!v.is_string() || !isServiceKey(v.get_ref<const std::string&>()))
        return "\"" + n + "\" is not a service name";
      return {};
    case Arg::kind:
      // Pinned certificates are written only by the trust plugin after it checked them.
      if (!v.is_string() || (v != "registration" && v != "login"))
        return "\"" + n + "\" must be \"registration\" or \"login\"";
      return {};
    case Arg::value:
      if (!v.is_string() || v.get_ref<const std::string&>().size() > kMaxValueBytes)
        return "\"" + n + "\" must be a text of at most " + std::to_string(kMaxValueBytes) +
               " bytes";
      return {};
    case Arg::url:
      if (!v.is_string() || v.get_ref<const std::string&>().size() > kMaxUrlBytes ||
          hasControlOrBlank(v.get_ref<const std::string&>()))
        return "\"" + n + "\" is not a URL";
      return {};
    case Arg::side:
      // is_number_integer accepts signed and unsigned JSON integers but not floats, so 640.0 is
      // refused.
      if (!v.is_number_integer() || v.get<int64_t>() < 1 || v.get<int64_t>() > kMaxSide)
        return "\"" + n + "\" must be a whole number from 1 to " + std::to_string(kMaxSide);
      return {};
    case Arg::timeout:
      // The timeout must lie in 100..10000; 50 and 20000 both fail.
      if (!v.is_number_integer() || v.get<int64_t>() < 100 || v.get<int64_t>() > 10000)
        return "\"" + n + "\" must be a whole number from 100 to 10000";
      return {};
    case Arg::fingerprint:
      if (!v.is_string() || !isFingerprint(v.get_ref<const std::string&>()))
        return "\"" + n + "\" is not a SHA-256 fingerprint";
      return {};
    case Arg::pem:
      // The text itself is read by the trust plugin, which says what is wrong with it.
      if (v.is_null()) return {};
      // An empty string is refused, so only null clears the authority.
      if (!v.is_string() || v.get_ref<const std::string&>().empty() ||
          v.get_ref<const std::string&>().size() > kMaxAuthorityPemBytes)
        return "\"" + n + "\" must be null or a PEM text of at most " +
               std::to_string(kMaxAuthorityPemBytes / 1024) + " KiB";
      return {};
    case Arg::hostList: {
      std::string why = checkHostList(v);
      // The host-list reason is prefixed with the argument name, giving e.g. "hosts": host 3 has
      // no "url" text.
      return why.empty() ? why : "\"" + n + "\": " + why;
    }
  }
  // Reached only for an Arg value outside the listed enumerators.
  return "unknown argument";
}

}  // namespace

CheckedMessage checkMessage(std::string_view text) {
  CheckedMessage out;
  if (text.size() > kMaxMessageBytes) {
    out.error = "message too large";
    return out;
  }
  Json doc = Json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) {
    out.error = "message is not a JSON object";
    return out;
  }
  auto id = doc.find("id");
  // The id must lie from 1 to 2^53, integers a JavaScript number holds exactly, so it matches the
  // page's own counter.
  if (id == doc.end() || !id->is_number_integer() || id->get<int64_t>() < 1 ||
      id->get<int64_t>() > (int64_t{1} << 53)) {
    out.error = "message has no valid \"id\"";
    return out;
  }
  // The id is recorded before the remaining checks, so every later refusal still carries it back
  // for a reply.
  out.id = id->get<int64_t>();
  for (const auto& [k, v] : doc.items()) {
    if (k != "id" && k != "plugin" && k != "method" && k != "args") {
      out.error = "unexpected member \"" + k + "\"";
      return out;
    }
  }
  auto plugin = doc.find("plugin");
  auto method = doc.find("method");
  if (plugin == doc.end() || !plugin->is_string() || method == doc.end() || !method->is_string()) {
    out.error = "message needs \"plugin\" and \"method\" texts";
    return out;
  }
  // Every row is scanned: pluginKnown separates "unknown plugin" from an unknown method of a known
  // plugin, and if two rows matched, the later would win.
  const MethodRule* rule = nullptr;
  bool pluginKnown = false;
  for (const auto& r : rules()) {
    if (r.plugin != plugin->get_ref<const std::string&>()) continue;
    pluginKnown = true;
    if (r.method == method->get_ref<const std::string&>()) rule = &r;
  }
  if (!pluginKnown) {
    out.error = "unknown plugin";
    return out;
  }
  if (!rule) {
    out.error = "unknown method";
    return out;
  }
  // A missing "args" counts as an empty object, so a method with no required arguments needs none.
  Json args = Json::object();
  auto a = doc.find("args");
  if (a != doc.end()) {
    if (!a->is_object()) {
      out.error = "\"args\" must be an object";
      return out;
    }
    args = *a;
  }
  PluginMessage msg;
  msg.plugin = std::string(rule->plugin);
  msg.method = std::string(rule->method);
  msg.id = *out.id;
  std::set<std::string> seen;
  // Marks each found name in `seen`; returns false with an error for a missing required or invalid
  // argument, and true for an absent optional one.
  auto take = [&](const std::pair<std::string_view, Arg>& expected, bool required) -> bool {
    std::string name(expected.first);
    auto v = args.find(name);
    if (v == args.end()) {
      if (required) out.error = "missing argument \"" + name + "\"";
      return !required;
    }
    seen.insert(name);
    std::string err = checkArg(*v, expected.second, name);
    if (!err.empty()) {
      out.error = err;
      return false;
    }
    msg.args[name] = *v;
    return true;
  };
  for (const auto& expected : rule->required)
    if (!take(expected, true)) return out;
  for (const auto& expected : rule->optional)
    if (!take(expected, false)) return out;
  // Any argument the rule does not name is refused, e.g. {"url": …, "extra": 1} for trust.forget.
  for (const auto& [k, v] : args.items()) {
    if (!seen.count(k)) {
      out.error = "unexpected argument \"" + k + "\"";
      return out;
    }
  }
  // "url" is required for launcher.open, so here it is present and already checked as a string.
  if (msg.plugin == kPluginLauncher && !isLaunchableUrl(msg.args["url"].get<std::string>())) {
    out.error = "only http, https and mailto addresses are opened";
    return out;
  }
  // Trust URLs must also parse as https service addresses; "authority" has no url and skips this.
  if (msg.plugin == kPluginTrust && msg.args.contains("url") &&
      !parseServiceUrl(msg.args["url"].get<std::string>())) {
    out.error = "not an https service address";
    return out;
  }
  out.message = std::move(msg);
  return out;
}

namespace {

// The scheme of `url` in lower case and the rest after ":"; absent when there is no valid scheme.
std::optional<std::pair<std::string, std::string_view>> splitScheme(std::string_view url) {
  size_t colon = url.find(':');
  // A colon at position 0 means an empty scheme, which is refused.
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string scheme;
  for (size_t i = 0; i < colon; ++i) {
    unsigned char c = static_cast<unsigned char>(url[i]);
    // The first character must be a letter; later ones may also be digits, '+', '-' or '.'.
    bool ok = std::isalpha(c) || (i > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.'));
    if (!ok) return std::nullopt;
    scheme.push_back(static_cast<char>(std::tolower(c)));
  }
  return std::make_pair(scheme, url.substr(colon + 1));
}

}  // namespace

bool isLaunchableUrl(std::string_view url) {
  if (url.empty() || url.size() > kMaxUrlBytes || hasControlOrBlank(url)) return false;
  auto parts = splitScheme(url);
  if (!parts) return false;
  const auto& [scheme, rest] = *parts;
  // mailto needs only a non-empty rest containing "@", e.g. "mailto:a@b".
  if (scheme == "mailto") return !rest.empty() && rest.find('@') != std::string_view::npos;
  if (scheme != "http" && scheme != "https") return false;
  if (rest.size() < 3 || rest.substr(0, 2) != "//") return false;
  std::string_view authority = rest.substr(2);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  // An authority with user info ("user@host") is refused.
  return !authority.empty() && authority.find('@') == std::string_view::npos;
}

std::optional<ServiceAddress> parseServiceUrl(std::string_view url) {
  if (url.size() > kMaxUrlBytes || hasControlOrBlank(url)) return std::nullopt;
  auto parts = splitScheme(url);
  if (!parts || parts->first != "https") return std::nullopt;
  std::string_view rest = parts->second;
  if (rest.substr(0, 2) != "//") return std::nullopt;
  std::string_view authority = rest.substr(2);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
  ServiceAddress out;
  std::string_view portText;
  // A bracketed IPv6 host keeps its brackets: "[::1]:8443" gives host "[::1]" and port 8443, and
  // anything after "]" other than ":port" fails.
  if (authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    out.host = std::string(authority.substr(0, close + 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      portText = after.substr(1);
    }
  } else {
    // Otherwise the last colon splits host from port; with no colon, substr(0, npos) keeps the
    // whole authority, and "h:" with an empty port fails.
    size_t colon = authority.rfind(':');
    out.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) portText = authority.substr(colon + 1);
    if (colon != std::string_view::npos && portText.empty()) return std::nullopt;
  }
  // The host is lowered, so "Host.Example" and "host.example" give the same address.
  for (char& c : out.host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (out.host.empty() || out.host == "[]") return std::nullopt;
  for (unsigned char c : out.host)
    if (!(std::isalnum(c) || c == '.' || c == '-' || c == ':' || c == '[' || c == ']'))
      return std::nullopt;
  if (!portText.empty()) {
    int port = 0;
    for (unsigned char c : portText) {
      // Checking before each multiply stops growth once past 65535, so long digit strings cannot
      // overflow int; "70000" passes this loop and fails the range check below.
      if (!std::isdigit(c) || port > 65535) return std::nullopt;
      port = port * 10 + (c - '0');
    }
    // Port 0 is refused; with no port text, out.port is left as it was.
    if (port < 1 || port > 65535) return std::nullopt;
    out.port = port;
  }
  return out;
}

bool isFingerprint(std::string_view text) {
  // 95 characters: 32 bytes as two uppercase hex digits each, with 31 colons between; lowercase
  // digits are refused.
  if (text.size() != 32 * 3 - 1) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (i % 3 == 2) {
      if (c != ':') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

std::string formatFingerprint(const unsigned char* digest, size_t len) {
  std::string out;
  char buf[4];
  for (size_t i = 0; i < len; ++i) {
    // "%02X" writes two uppercase digits plus a terminating NUL, which fits in buf[4].
    std::snprintf(buf, sizeof buf, "%02X", digest[i]);
    if (i) out.push_back(':');
    out += buf;
  }
  return out;
}

std::pair<int, int> clampWindowSize(int width, int height) {
  // Each side is clamped on its own, so a width of 10 becomes kMinWidth and 100000 becomes
  // kMaxSide.
  return {std::clamp(width, kMinWidth, kMaxSide), std::clamp(height, kMinHeight, kMaxSide)};
}

}  // namespace orv::engine

/*
 * Checks the remembered host list and converts it to and from the file's text. readHostList bounds
 * the size, parses JSON without exceptions and requires an object whose only member is "hosts". It
 * passes that value to checkHostList, which checks each entry with checkEntry and one shared set
 * of host:port keys, so a duplicate is caught across entries. hostListText writes the same
 * {"hosts": [...]} shape back.
 */
#include "engine/host_list.h"

#include <set>

#include "engine/message_check.h"

namespace orv::engine {

namespace {

using Json = nlohmann::json;

// Characters (not bytes) of a UTF-8 text; the JSON reader has already refused broken UTF-8.
size_t utf8Length(std::string_view s) {
  // Counts each byte that is not a continuation byte (10xxxxxx), so "é", two bytes, counts as one.
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

bool hasControl(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

std::string checkEntry(const Json& entry, std::set<std::string>& seen) {
  if (!entry.is_object()) return "is not an object";
  // Unknown members are refused first, so an entry with extra fields is rejected, not trimmed.
  for (const auto& [k, v] : entry.items())
    if (k != "url" && k != "name" && k != "added") return "has an unexpected member \"" + k + "\"";
  auto url = entry.find("url");
  if (url == entry.end() || !url->is_string()) return "has no \"url\" text";
  const auto& text = url->get_ref<const std::string&>();
  if (text.size() > kMaxHostUrlBytes)
    return "has a \"url\" longer than " + std::to_string(kMaxHostUrlBytes) + " bytes";
  auto addr = parseServiceUrl(text);
  if (!addr) return "has a \"url\" that is not an https address (https://host:port)";
  // Only the service's origin is kept: nothing after host and port but an optional "/".
  size_t at = text.find("//") + 2;
  size_t end = text.find_first_of("/?#", at);
  if (end != std::string::npos && text.substr(end) != "/")
    return "has a \"url\" with more than host and port";
  // Duplicates are judged by the parsed address's key(), not the raw text, so spellings that parse
  // alike collide.
  if (!seen.insert(addr->key()).second) return "lists " + addr->key() + " a second time";
  auto name = entry.find("name");
  if (name != entry.end()) {
    if (!name->is_string()) return "has a \"name\" that is not a text";
    const auto& n = name->get_ref<const std::string&>();
    if (utf8Length(n) > kMaxHostNameChars)
      return "has a \"name\" longer than " + std::to_string(kMaxHostNameChars) + " characters";
    if (hasControl(n)) return "has a \"name\" with control characters";
  }
  auto added = entry.find("added");
  if (added != entry.end() && !added->is_boolean())
    return "has an \"added\" that is not true or false";
  return {};
}

}  // namespace

std::string checkHostList(const Json& hosts) {
  if (!hosts.is_array()) return "the host list is not a list";
  if (hosts.size() > kMaxHosts)
    return "the host list has " + std::to_string(hosts.size()) + " hosts; at most " +
           std::to_string(kMaxHosts) + " are kept";
  std::set<std::string> seen;
  for (size_t i = 0; i < hosts.size(); ++i) {
    std::string why = checkEntry(hosts[i], seen);
    // Hosts are numbered from 1 in the message, and the first failing entry ends the check.
    if (!why.empty()) return "host " + std::to_string(i + 1) + " " + why;
  }
  return {};
}

std::string hostListText(const Json& hosts) {
  // Indent 2 with ensure_ascii off keeps names in UTF-8; invalid UTF-8 is replaced instead of
  // throwing, and the newline ends the file.
  return Json{{"hosts", hosts}}.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

HostListRead readHostList(std::string_view text) {
  HostListRead out;
  if (text.size() > kMaxHostsFileBytes) {
    out.error = "it is larger than " + std::to_string(kMaxHostsFileBytes) + " bytes";
    return out;
  }
  // With exceptions off, bad JSON gives a discarded value instead of throwing.
  Json doc = Json::parse(text, nullptr, false);
  // size() of an object counts its members, so anything beside "hosts" is refused.
  if (doc.is_discarded() || !doc.is_object() || !doc.contains("hosts") || doc.size() != 1) {
    out.error = "it is not a JSON object with one member \"hosts\"";
    return out;
  }
  out.error = checkHostList(doc["hosts"]);
  // `hosts` is set only for a valid list; it is moved because `doc` is not used again.
  if (out.error.empty()) out.hosts = std::move(doc["hosts"]);
  return out;
}

}  // namespace orv::engine

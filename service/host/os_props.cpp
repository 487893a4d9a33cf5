/*
 * Parses os-release text line by line into the OS name, its version and a space-joined list of the
 * ID and ID_LIKE values. isSuse and isUbuntu search that list by substring. read feeds in the
 * host's file through a shell call.
 */
#include "host/os_props.h"

#include "host/host_env.h"
#include "host/parse.h"
#include "host/shell.h"

namespace orv {
namespace {

std::string unquote(std::string_view v) {
  std::string out;
  for (char c : v) {
    if (c != '"') out.push_back(c);
  }
  return out;
}

bool startsWith(std::string_view s, std::string_view p) {
  return s.substr(0, p.size()) == p;
}

}  // namespace

OsProps OsProps::fromText(std::string_view text) {
  OsProps props;
  for (const auto& line : splitLines(text)) {
    std::string_view l(line);
    if (startsWith(l, "NAME=")) {
      props.name = unquote(l.substr(5));
    } else if (startsWith(l, "VERSION_ID=")) {
      props.versionId = unquote(l.substr(11));
    } else if (startsWith(l, "ID=")) {
      // For ID=sles and ID_LIKE="suse", ids becomes " sles suse" and isSuse holds; unquote drops
      // every double quote, not only the enclosing ones.
      props.ids += " " + unquote(l.substr(3));
    } else if (startsWith(l, "ID_LIKE=")) {
      props.ids += " " + unquote(l.substr(8));
    }
  }
  return props;
}

OsProps OsProps::read() {
  auto r = shellExec("cat", {hostPath("/etc/os-release")});
  return fromText(r.output);
}

bool OsProps::isSuse() const {
  return ids.find("suse") != std::string::npos || ids.find("sles") != std::string::npos ||
         ids.find("sled") != std::string::npos;
}

bool OsProps::isUbuntu() const {
  return ids.find("ubuntu") != std::string::npos;
}

}  // namespace orv

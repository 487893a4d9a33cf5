#pragma once
// Facts about the host's operating system, from /etc/os-release.
#include <optional>
#include <string>
#include <string_view>

namespace orv {

struct OsProps {
  std::string name = "Linux";            // NAME without double quotes; "Linux" when missing
  std::optional<std::string> versionId;  // VERSION_ID without double quotes
  std::string ids;                       // " " + value of every ID and ID_LIKE line, in order

  // Reads /etc/os-release (under the host root) with the tool "cat".
  static OsProps read();
  // Builds the facts from the text of an os-release file.
  static OsProps fromText(std::string_view text);

  bool isSuse() const;
  bool isUbuntu() const;
};

}  // namespace orv

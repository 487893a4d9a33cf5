#pragma once
// Who may do what: the three roles of a signed-in user, what each route needs, and the table
// that names each user's role (roles.json in the settings folder).
//
//   ReadOnly       every GET (but the report download and the audit log), GET /metrics,
//                  signing in and getting a token
//   Operator       in addition: actions that change no stored setting (locate beacon,
//                  statistics resets, starting and downloading a system report, rescans)
//   Administrator  everything: adapter and port settings, firmware, tuning profiles, interrupt
//                  affinity, hidden issue kinds, multipath settings, the audit log
//
// roles.json: {"DefaultRole": "ReadOnly", "Users": {"prometheus": "ReadOnly", "ops": "Operator"}}.
// Both members are optional; a user who is not listed has the default role, and the default role
// is Administrator while the file does not set it (every login may do everything, as before).
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace orv {

// Ordered: a role may do everything a lower one may. `none` is what a route that needs no
// sign-in declares (the token endpoint, client registration, the API root).
enum class Role : uint8_t { none = 0, ReadOnly = 1, Operator = 2, Administrator = 3 };

std::string_view roleName(Role role);
std::optional<Role> roleFromName(std::string_view name);

// The name of the settings file, in the settings folder.
inline constexpr std::string_view kRolesFileName = "roles.json";

class RoleTable {
 public:
  struct Data {
    Role defaultRole = Role::Administrator;
    std::map<std::string, Role, std::less<>> users;
  };

  // Reads `path` (the locked JSON settings form). A missing file is the empty table. A file that
  // cannot be read or names an unknown role keeps the table in force and returns false with
  // `error` set.
  bool load(const std::string& path, std::string& error);
  // The same from the file's text (tests); an empty text is the empty table.
  static std::optional<Data> parse(std::string_view text, std::string& error);

  void set(Data data);
  Role roleOf(std::string_view user) const;
  Role defaultRole() const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const Data> data_ = std::make_shared<Data>();
};

}  // namespace orv

/*
 * Maps role names to the Role enum and keeps the current user-to-role table. load reads the file
 * under its lock, parse checks the text, and set swaps in a new immutable table under the mutex,
 * so roleOf and defaultRole always see one whole table.
 */
#include "rest/access.h"

#include <nlohmann/json.hpp>

#include "config/db_file.h"

namespace orv {

namespace {

// Indexed by Role's underlying value; the empty first name belongs to none.
constexpr std::string_view kRoleNames[] = {"", "ReadOnly", "Operator", "Administrator"};

}  // namespace

std::string_view roleName(Role role) {
  return kRoleNames[static_cast<size_t>(role)];
}

std::optional<Role> roleFromName(std::string_view name) {
  // Starts at 1, so no name maps to none. Matching is exact, so "operator" returns nullopt.
  for (size_t i = 1; i < std::size(kRoleNames); ++i)
    if (kRoleNames[i] == name) return static_cast<Role>(i);
  return std::nullopt;
}

std::optional<RoleTable::Data> RoleTable::parse(std::string_view text, std::string& error) {
  Data data;
  // Text made only of spaces, tabs and line breaks yields the default Data: Administrator and no
  // users.
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return data;
  auto json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) {
    error = "not a JSON object";
    return std::nullopt;
  }
  auto role = [&error](const nlohmann::json& v, const std::string& where) -> std::optional<Role> {
    auto r = v.is_string() ? roleFromName(v.get<std::string>()) : std::nullopt;
    if (!r) error = where + " is not one of ReadOnly, Operator, Administrator";
    return r;
  };
  if (auto it = json.find("DefaultRole"); it != json.end()) {
    auto r = role(*it, "DefaultRole");
    if (!r) return std::nullopt;
    data.defaultRole = *r;
  }
  if (auto it = json.find("Users"); it != json.end()) {
    if (!it->is_object()) {
      error = "Users is not an object";
      return std::nullopt;
    }
    // Stops at the first user with a bad role, so no partial table is ever returned.
    for (const auto& [user, value] : it->items()) {
      auto r = role(value, "the role of user \"" + user + "\"");
      if (!r) return std::nullopt;
      data.users[user] = *r;
    }
  }
  return data;
}

bool RoleTable::load(const std::string& path, std::string& error) {
  DbFileJson file(path);
  std::optional<std::string> text;
  DbFileOp op;
  const bool ran = file.lockAndExecFileOp(op, DbFile::Mode::read, [&text](DbFileOp& o) {
    text = DbFile::readAsString(o.handle);
    return text.has_value();
  });
  if (!ran) {
    error = "cannot read " + path;
    return false;
  }
  auto data = parse(text.value_or(""), error);
  if (!data) {
    error = path + ": " + error;
    return false;
  }
  set(std::move(*data));
  return true;
}

void RoleTable::set(Data data) {
  // Allocated before locking, so the mutex is held only for the pointer swap.
  auto next = std::make_shared<const Data>(std::move(data));
  std::lock_guard lock(mutex_);
  data_ = std::move(next);
}

Role RoleTable::roleOf(std::string_view user) const {
  std::lock_guard lock(mutex_);
  // The std::less<> comparator lets a string_view be looked up without building a std::string.
  auto it = data_->users.find(user);
  return it == data_->users.end() ? data_->defaultRole : it->second;
}

Role RoleTable::defaultRole() const {
  std::lock_guard lock(mutex_);
  return data_->defaultRole;
}

}  // namespace orv

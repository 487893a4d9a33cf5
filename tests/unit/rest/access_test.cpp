/*
 * Checks the role table: parsing the settings text into a default role and per-user roles, keeping
 * the roles in force when a reload fails, and role names and their order. A parse only yields
 * data; lookups see it once it is passed to set, and load does both from a file.
 */
#include "rest/access.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace orv {
namespace {

TEST(RoleTable, ParsesTheSettingsFile) {
  struct Case {
    const char* name;
    const char* text;
    bool ok;
    Role defaultRole;
    const char* user;
    Role userRole;
  };
  // Failing cases fill only name, text and ok; their roles are never read, since the loop
  // continues before any lookup.
  const Case cases[] = {
      {"empty file: everyone is Administrator", "", true, Role::Administrator, "x", Role::Administrator},
      {"default only", R"({"DefaultRole": "ReadOnly"})", true, Role::ReadOnly, "x", Role::ReadOnly},
      {"listed user beats the default",
       R"({"DefaultRole": "ReadOnly", "Users": {"ops": "Operator"}})", true, Role::ReadOnly, "ops",
       Role::Operator},
      {"user names are case-sensitive", R"({"DefaultRole": "ReadOnly", "Users": {"ops": "Operator"}})",
       true, Role::ReadOnly, "OPS", Role::ReadOnly},
      {"unknown role name", R"({"Users": {"ops": "Root"}})", false, Role::Administrator, "", Role::none},
      {"role names are exact", R"({"DefaultRole": "readonly"})", false, Role::Administrator, "", Role::none},
      {"Users not an object", R"({"Users": ["ops"]})", false, Role::Administrator, "", Role::none},
      {"not JSON", "{", false, Role::Administrator, "", Role::none},
      {"not an object", "[]", false, Role::Administrator, "", Role::none},
  };
  for (const auto& c : cases) {
    std::string error;
    auto data = RoleTable::parse(c.text, error);
    ASSERT_EQ(data.has_value(), c.ok) << c.name << ": " << error;
    // A failed parse must explain itself through error.
    if (!c.ok) {
      EXPECT_FALSE(error.empty()) << c.name;
      continue;
    }
    RoleTable table;
    table.set(*data);
    EXPECT_EQ(table.defaultRole(), c.defaultRole) << c.name;
    EXPECT_EQ(table.roleOf(c.user), c.userRole) << c.name;
  }
}

// A reload that fails keeps the roles in force; a file that goes away brings back the defaults.
TEST(RoleTable, LoadKeepsTheTableOnABadFile) {
  namespace fs = std::filesystem;
  // mkdtemp replaces the XXXXXX in place, so tmpl then names the directory it created.
  std::string tmpl = (fs::temp_directory_path() / "orv-roles-XXXXXX").string();
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  const fs::path file = fs::path(tmpl) / "roles.json";
  RoleTable table;
  std::string error;
  std::ofstream(file) << R"({"DefaultRole": "ReadOnly", "Users": {"admin": "Administrator"}})";
  ASSERT_TRUE(table.load(file.string(), error)) << error;
  EXPECT_EQ(table.roleOf("anyone"), Role::ReadOnly);

  // An unknown DefaultRole must fail the load and name the key in error, while both roles from the
  // first file stay in force.
  std::ofstream(file) << R"({"DefaultRole": "Boss"})";
  EXPECT_FALSE(table.load(file.string(), error));
  EXPECT_NE(error.find("DefaultRole"), std::string::npos) << error;
  EXPECT_EQ(table.roleOf("anyone"), Role::ReadOnly);
  EXPECT_EQ(table.roleOf("admin"), Role::Administrator);

  // A missing file must load like an empty one, so everyone is Administrator again.
  fs::remove(file);
  ASSERT_TRUE(table.load(file.string(), error)) << error;
  EXPECT_EQ(table.roleOf("anyone"), Role::Administrator);
  fs::remove_all(tmpl);
}

TEST(Roles, NamesRoundTripAndOrder) {
  for (Role r : {Role::ReadOnly, Role::Operator, Role::Administrator})
    EXPECT_EQ(roleFromName(roleName(r)), r);
  EXPECT_FALSE(roleFromName(""));
  // The enum values compare ReadOnly < Operator < Administrator.
  EXPECT_LT(Role::ReadOnly, Role::Operator);
  EXPECT_LT(Role::Operator, Role::Administrator);
}

}  // namespace
}  // namespace orv

/*
 * Checks the computer system record: a fully filled record against the system.json fixture, the
 * trimming of a new record, the message of a profile-change issue, and how a system is written
 * both as a member and as a link of the root collection.
 */
#include "records/system_records.h"
#include "support/fixture_text.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "records/pcie_records.h"
#include "records/settings_records.h"
#include "records/storage_records.h"

namespace orv {
namespace {

const std::string kSys = "/api/v1/Systems/srv7";

std::string systemFixture(const std::string& name) { return test::readFixture("records/system", name); }

// Every key of the record, with values that tell the keys apart.
void fillSystem(JsonCmptrSystem& r) {
  // OsType from the constructor
  r.osName = "osName";
  r.osVersion = "osVersion";
  // Version parts as given to the JsonVersion constructor; they only have to match what
  // system.json holds.
  r.prodVersion = std::make_shared<JsonVersion>(1, 0, 14, 3, "6f1591867828", "1.00.14");
  r.queryParamSupport = true;
  r.pcieFunctions = std::make_shared<JsonPcieFuncCollection>(kSys + "/PcieFunctions");
  r.pcieFunctions->addUrl(std::make_shared<JsonRsrc>(kSys + "/PcieFunctions/3", "3"));
  // A directors collection with a URL but no links, so it is written as that URL alone.
  r.mpDirectors = std::make_shared<JsonMpDirectorCollection>(kSys + "/MpDirectors");
  r.diagAdd(std::make_shared<JsonDiagIssue>(JsonDiagKey::perfMode,
                                            "The processor is not in performance mode."));
  r.cpuType = "cpuType";
  r.performanceMode = true;
  r.hyperThreading = false;
  r.profileMgt =
      std::make_shared<JsonProfileMgt>(std::vector{JsonActionCmd::update}, kSys + "/Profiles");
  r.profileMgt->savedProfile = "balanced";
  r.profileSts = std::make_shared<JsonProfileSts>();
  r.profileSts->rebootRequired = true;
  r.systemReport = std::make_shared<JsonSystemFile>(
      std::vector{JsonActionCmd::start, JsonActionCmd::download}, "tgz", kSys + "/Report");
  r.diagMgt =
      std::make_shared<JsonDiagMgt>(std::vector{JsonActionCmd::update}, kSys + "/Diagnostics");
  r.diagMgt->savedHiddenKeys->add(JsonDiagKey::pciSpeed);
  // DiagDesc: always written
}

TEST(SystemRecords, GoldenSystemRecord) {
  JsonCmptrSystem r("srv7", JsonOsType::linux, kSys);
  fillSystem(r);
  const std::string expect = systemFixture("system.json");
  ASSERT_FALSE(expect.empty());
  // dump(1) indents one blank per level; the fixture ends with a newline that dump does not add.
  EXPECT_EQ(r.toJson().dump(1) + "\n", expect);
}

TEST(SystemRecords, NewSystemIsTrimmedAndAlwaysHasItsDescription) {
  JsonCmptrSystem r("srv7", JsonOsType::linux, kSys);
  r.pcieFunctions = std::make_shared<JsonPcieFuncCollection>(std::nullopt);
  r.mpDirectors = std::make_shared<JsonMpDirectorCollection>(std::nullopt);
  // Collections without URLs are dropped, while DiagDesc is written even on an otherwise empty
  // record.
  EXPECT_EQ(r.toJson().dump(),
            R"({"Url":"/api/v1/Systems/srv7","Id":"srv7","OsType":"linux","DiagDesc":"system"})");
  // toJson must also clear the dropped collection pointer on the record itself, not only leave it
  // out of the output.
  EXPECT_FALSE(r.pcieFunctions);
  EXPECT_FALSE(r.diagIssues);
}

TEST(SystemRecords, ProfileIssuesNameTheSystem) {
  JsonCmptrSystem r("srv7", JsonOsType::linux, kSys);
  JsonProfileSts sts;
  sts.isChanged = true;
  // A status with isChanged set must add exactly one issue, and its message must call the target
  // the system.
  r.diagFromProfileSts(&sts);
  ASSERT_EQ(r.diagIssues->size(), 1u);
  EXPECT_EQ((*r.diagIssues)[0]->message,
            "The system configuration changed since the saved profile was last applied.");
}

TEST(SystemRecords, SystemMemberOfRootCollectionIsTrimmedWhileLinkIsNot) {
  auto sys = std::make_shared<JsonCmptrSystem>("srv7", JsonOsType::linux, kSys);
  JsonSystemCollection systems("/api/v1/Systems");
  systems.addUrl(std::make_shared<JsonSystemRsrc>(kSys, "srv7"));
  systems.addMember(sys);
  // The link keeps an empty QueryParams object, while the member is trimmed just as a new system
  // is.
  EXPECT_EQ(
      systems.toJson().dump(),
      R"({"Url":"/api/v1/Systems","Urls":[{"Url":"/api/v1/Systems/srv7","Id":"srv7","QueryParams":{}}],)"
      R"("Members":[{"Url":"/api/v1/Systems/srv7","Id":"srv7","OsType":"linux","DiagDesc":"system"}]})");
}

}  // namespace
}  // namespace orv

/*
 * Builds the key tables for the system records. JsonSystem adds its two collections after the
 * JsonSystemRsrc keys, and JsonCmptrSystem builds on JsonSystem's table. Both computer-system
 * constructors engage diagIssues.
 */
#include "records/system_records.h"

#include "records/pcie_records.h"
#include "records/settings_records.h"
#include "records/storage_records.h"

namespace orv {

const FieldList<JsonSystem>& JsonSystem::fields() {
  using S = JsonSystem;
  static const FieldList<S> f{
      inherit<JsonSystemRsrc>(),
      field("PcieFunctions", &S::pcieFunctions, kOpt, Trim::Empty),
      field("MpDirectors", &S::mpDirectors, kOpt, Trim::Empty),
  };
  return f;
}

JsonCmptrSystem::JsonCmptrSystem() {
  diagIssues.emplace();
}

JsonCmptrSystem::JsonCmptrSystem(std::string id, std::optional<JsonOsType> os, std::string url)
    : Rec(std::move(url), std::move(id)) {
  // Set in the body, after the base has been built from url and id.
  osType = os;
  diagIssues.emplace();
}

// Written only; "DiagDesc" is always written.
const FieldList<JsonCmptrSystem>& JsonCmptrSystem::fields() {
  using S = JsonCmptrSystem;
  static const FieldList<S> f{
      inherit<JsonSystem>(),
      field("DiagIssues", &S::diagIssues, kOpt, Trim::Empty),
      field("CpuType", &S::cpuType, kOpt),
      field("PerformanceMode", &S::performanceMode, kOpt),
      field("HyperThreading", &S::hyperThreading, kOpt),
      field("ProfileMgt", &S::profileMgt, kOpt),
      field("ProfileSts", &S::profileSts, kOpt),
      field("SystemReport", &S::systemReport, kOpt),
      field("DiagMgt", &S::diagMgt, kOpt),
      computed("DiagDesc", &S::diagDesc),
  };
  return f;
}

}  // namespace orv

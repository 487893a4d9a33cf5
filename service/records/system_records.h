#pragma once
// The computer system record: the answer of GET .../Systems/<sysId>.
#include <memory>
#include <optional>
#include <string>

#include "records/core_records.h"
#include "records/record.h"

namespace orv {

class JsonPcieFuncCollection;
class JsonMpDirectorCollection;
class JsonProfileMgt;
class JsonProfileSts;
class JsonSystemFile;
class JsonDiagMgt;

// A system summary with the two collections below a system. Base of JsonCmptrSystem and the
// member type of the systems collection; never written by itself.
class JsonSystem : public Rec<JsonSystem, JsonSystemRsrc> {
 public:
  static constexpr bool kTrimOnWrite = true;
  using Rec::Rec;
  std::shared_ptr<JsonPcieFuncCollection> pcieFunctions;
  std::shared_ptr<JsonMpDirectorCollection> mpDirectors;
  static const FieldList<JsonSystem>& fields();
};

// The computer system the service runs on. Written only.
class JsonCmptrSystem : public Rec<JsonCmptrSystem, JsonSystem>, public JsonDiagIssues {
 public:
  JsonCmptrSystem();
  JsonCmptrSystem(std::string id, std::optional<JsonOsType> osType, std::string url);

  OptStr cpuType;
  OptFlag performanceMode;
  OptFlag hyperThreading;
  std::shared_ptr<JsonProfileMgt> profileMgt;
  std::shared_ptr<JsonProfileSts> profileSts;
  std::shared_ptr<JsonSystemFile> systemReport;
  std::shared_ptr<JsonDiagMgt> diagMgt;

  std::string diagDesc() const override { return "system"; }
  static const FieldList<JsonCmptrSystem>& fields();
};

}  // namespace orv

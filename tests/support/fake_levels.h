#pragma once
// Stand-ins for the resource levels above a family under test, so that a family's handlers can
// be tested without the family above it: a system level with a fixed id, and a PCIe level of
// the same shape as the PCIe family's provider.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "records/pcie_records.h"
#include "records/system_records.h"
#include "rest/rest_provider.h"
#include "rest/rest_server.h"
#include "rest/rsrc_path.h"

namespace orv::test {

using FakeSystemProvider = RestProviderBasic<RestRsrcSystem, JsonCmptrSystem>;
using FakePcieProvider = RestProviderBasic<RestRsrcPcie, JsonPcieFunc>;

// The system level: the root's validation, then the system id must be `sysId`.
class FakeSystemLevel {
 public:
  FakeSystemLevel(RestServer& core, std::string sysId)
      : provider(
            [c = &core](const std::optional<std::string>& sn) {
              return RestRsrcSystem::fromParent(c->providerRoot().buildRsrc(sn));
            },
            [c = &core, sysId = std::move(sysId)](const HttpRequest& req) {
              auto v = restValidateBelow<RestRsrcSystem>(c->providerRoot().validateRequest(req), req);
              const std::string id = v.rsrc->id.value_or(v.rsrc->wildId);
              if (!v.error && id != sysId)
                v.error =
                    c->restRspErrorStr(*v.rsrc, id + " was not found.", JsonStsId::sysNotFound);
              return v;
            },
            [this](FakeSystemProvider::Builder b) { builders.add(std::move(b)); }) {}
  FakeSystemLevel(const FakeSystemLevel&) = delete;
  FakeSystemLevel& operator=(const FakeSystemLevel&) = delete;

  FakeSystemProvider provider;
  RestJsonBuilderList<JsonCmptrSystem, RestRsrcSystem> builders;
};

// The PCIe level below a system provider: no check of its own; "port" gives the port template.
class FakePcieLevel {
 public:
  template <class SystemProvider>
  explicit FakePcieLevel(SystemProvider& sys)
      : provider(
            [s = &sys](const std::optional<std::string>& sn) {
              if (sn == "port")
                return RestRsrcPcie::fromParent(s->buildRsrc(std::nullopt))
                    ->transform(RestRsrcTypePcie::port);
              return RestRsrcPcie::fromParent(s->buildRsrc(sn));
            },
            [s = &sys](const HttpRequest& req) {
              return restValidateBelow<RestRsrcPcie>(s->validateRequest(req), req);
            },
            [this](FakePcieProvider::Builder b) { funcBuilders.push_back(std::move(b)); }) {}
  FakePcieLevel(const FakePcieLevel&) = delete;
  FakePcieLevel& operator=(const FakePcieLevel&) = delete;

  FakePcieProvider provider;
  std::vector<FakePcieProvider::Builder> funcBuilders;
};

}  // namespace orv::test

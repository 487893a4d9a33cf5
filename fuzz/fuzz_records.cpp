// Every record decoder on outside JSON: the first byte picks the record type, the rest is the
// JSON text. A decoder must refuse what does not fit, never crash; what it accepts must encode.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "records/core_records.h"
#include "records/netstat_records.h"
#include "records/pcie_records.h"
#include "records/settings_records.h"
#include "records/storage_records.h"
#include "records/system_records.h"

namespace {

using namespace orv;

template <class T>
void decode(const Json& j) {
  auto rec = T::tryFromJson(j);
  if (rec) (void)rec->toJson();
}

using Decoder = void (*)(const Json&);

constexpr Decoder kDecoders[] = {
    decode<JsonRegisterClient>, decode<JsonSystemFile>, decode<JsonDiagMgt>,
    decode<JsonProfileMgt>, decode<JsonFlashMgr>, decode<JsonParamStore>, decode<JsonPcieFunc>,
    decode<JsonPcieFuncCollection>, decode<JsonPciePort>, decode<JsonPciePhy>, decode<JsonPcieConn>,
    decode<JsonNetConnections>, decode<JsonPciePhyNetStats>, decode<JsonMlxLinkInfo>, decode<JsonStorageTarg>,
    decode<JsonStorageTargCollection>, decode<JsonStorageLu>, decode<JsonStorageLuCollection>,
    decode<JsonMpDirector>, decode<JsonMpDirectorCollection>, decode<JsonMpPathSet>,
    decode<JsonMpPathSetCollection>, decode<JsonMpPath>, decode<JsonCmptrSystem>, decode<JsonRoot>,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const Decoder decoder = kDecoders[data[0] % (sizeof kDecoders / sizeof kDecoders[0])];
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  // The body parse the service uses: no exceptions, bounded nesting.
  Json j = Json::parse(text.begin(), text.end(), nullptr, false);
  if (j.is_discarded()) return 0;
  decoder(j);
  return 0;
}

#pragma once
// The library channel: one loaded instance of libpelk.so per operation, its lazily resolved
// function table, and the owners of the native input records.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "host/self_metrics.h"
#include "native/pelk_abi.h"
#include "native/pelk_result.h"

namespace orv {

// The 22 exports of the library, in table order.
enum class PelkSym {
  PelkStrFree,
  PelkAdapDiscList, PelkAdapGetInfo, PelkAdapPortGetInfo, PelkAdapPhyGetInfo,
  PelkAdapPhyResetStats, PelkAdapConnGetInfo, PelkAdapUpdFlash, PelkAdapLocateBeacon,
  PelkStorDiscList, PelkStorTargGetInfo, PelkStorLuGetInfo,
  PelkMpdDiscList, PelkMpdGetInfo, PelkMpdRescan, PelkMpCfgFileSave, PelkMpPsDiscList,
  PelkMpPsGetInfo, PelkMpPsResetStats, PelkMpPsCommitCfg, PelkMpPsDeleteCfg,
  PelkMlxGetPhyStats,
};
inline constexpr size_t kPelkSymCount = 22;
// The exported name of a function.
const char* pelkSymName(PelkSym s);

// The function table of one loaded library. Each symbol is looked up by its exported name on
// its first call and kept for the life of the table; a missing symbol throws PelkError.
class PelkBindings {
 public:
  explicit PelkBindings(void* dylib) : dylib_(dylib) {}

  void* symbol(PelkSym s);

  void PelkStrFree(char* text);
  PelkJsonOut PelkAdapDiscList(PelkAdapIn in);
  PelkJsonOut PelkAdapGetInfo(PelkAdapIn in);
  PelkJsonOut PelkAdapPortGetInfo(PelkAdapIn in);
  PelkJsonOut PelkAdapPhyGetInfo(PelkAdapIn in);
  PelkJsonOut PelkAdapPhyResetStats(PelkAdapIn in);
  PelkJsonOut PelkAdapConnGetInfo(PelkAdapIn in);
  PelkJsonOut PelkAdapUpdFlash(PelkAdapIn in);
  PelkJsonOut PelkAdapLocateBeacon(PelkAdapIn in, int start);
  PelkJsonOut PelkStorDiscList(PelkStorIn stor, PelkAdapIn adap);
  PelkJsonOut PelkStorTargGetInfo(PelkStorIn stor, PelkAdapIn adap);
  PelkJsonOut PelkStorLuGetInfo(PelkStorIn stor, PelkAdapIn adap);
  PelkJsonOut PelkMpdDiscList(PelkMpIn in);
  PelkJsonOut PelkMpdGetInfo(PelkMpIn in);
  PelkJsonOut PelkMpdRescan(PelkMpIn in);
  PelkJsonOut PelkMpCfgFileSave(PelkMpIn in);
  PelkJsonOut PelkMpPsDiscList(PelkMpIn in);
  PelkJsonOut PelkMpPsGetInfo(PelkMpIn in);
  PelkJsonOut PelkMpPsResetStats(PelkMpIn in);
  PelkJsonOut PelkMpPsCommitCfg(PelkMpIn in);
  PelkJsonOut PelkMpPsDeleteCfg(PelkMpIn in);
  PelkJsonOut PelkMlxGetPhyStats(char* name);

 private:
  template <class Fn>
  Fn fn(PelkSym s) {
    return reinterpret_cast<Fn>(symbol(s));
  }
  void* dylib_;
  std::array<void*, kPelkSymCount> syms_{};
};

// One loaded instance of the library. The constructor loads it (throwing PelkError when the file
// is missing or not loadable); close() or the destructor unloads it.
class PelkDll {
 public:
  explicit PelkDll(const std::string& libPath);
  virtual ~PelkDll();
  PelkDll(const PelkDll&) = delete;
  PelkDll& operator=(const PelkDll&) = delete;

  void close();

  SelfCallTimer callTimer{SelfCall::nativeLibrary};  // one call: load, call, unload
  void* dylib = nullptr;
  PelkBindings bindings;

  // Releases the input records, turns the library's answer into a T or a failure JsonData, and
  // unloads the library. The returned text goes back to the library before it is unloaded.
  template <class T>
  std::shared_ptr<JsonData> decodeJson(PelkJsonOut out) {
    releaseInput();
    auto answer = PelkJsonResult::deserialize<T>(PelkJsonResult::fromDll(*this, out));
    close();
    return answer;
  }

 protected:
  // Frees the input records this instance owns (none here); safe to call twice.
  virtual void releaseInput() {}
};

// Owns one PelkAdapIn and its texts (malloc'ed UTF-8 copies).
class PelkDllAdap : public PelkDll {
 public:
  PelkDllAdap(const std::string& libPath, const std::string& adapId, int32_t flags,
              const std::string& rsrcPath, int32_t portNum = -1,
              std::optional<std::span<const uint8_t>> data = std::nullopt);
  ~PelkDllAdap() override;

  PelkAdapIn* adapIn = nullptr;

 protected:
  void releaseInput() override;
};

// Also owns one PelkStorIn; its adapter record has the flags word 1.
class PelkDllStor : public PelkDllAdap {
 public:
  PelkDllStor(const std::string& libPath, const std::string& adapId, int32_t portNum,
              int32_t queryLevel, const std::string& rsrcPath, int32_t targetId = -1,
              int32_t luId = -1);
  ~PelkDllStor() override;

  PelkStorIn* storIn = nullptr;

 protected:
  void releaseInput() override;
};

// Owns one PelkMpIn and its texts.
class PelkDllMp : public PelkDll {
 public:
  PelkDllMp(const std::string& libPath, const std::string& mpdId, const std::string& rsrcPath,
            const std::optional<std::string>& pathSetId = std::nullopt);
  ~PelkDllMp() override;

  PelkMpIn* mpIn = nullptr;

 protected:
  void releaseInput() override;
};

// A malloc'ed NUL-terminated copy of `s`; the caller frees it with free().
char* pelkStrDup(const std::string& s);

}  // namespace orv

/*
 * Binds the adapter library at run time. Each operation builds a PelkDllAdap, PelkDllStor or
 * PelkDllMp, which loads one library instance with dlopen and fills a malloc'ed input record. It
 * then calls a binding, whose export is resolved by name on first use and cached. fromDll copies
 * and returns the library's text before parsing it. Finally the records are freed by releaseInput
 * or the destructor, and close() unloads the library.
 */
#include "native/pelk_dll.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace orv {

namespace {

// Indexed by PelkSym, so this order must match the enum's; a list longer than kPelkSymCount fails
// to compile, a shorter one leaves null names.
constexpr const char* kSymNames[kPelkSymCount] = {
    "PelkStrFree",
    "PelkAdapDiscList",   "PelkAdapGetInfo",     "PelkAdapPortGetInfo", "PelkAdapPhyGetInfo",
    "PelkAdapPhyResetStats", "PelkAdapConnGetInfo", "PelkAdapUpdFlash", "PelkAdapLocateBeacon",
    "PelkStorDiscList",   "PelkStorTargGetInfo", "PelkStorLuGetInfo",
    "PelkMpdDiscList",    "PelkMpdGetInfo",      "PelkMpdRescan",       "PelkMpCfgFileSave",
    "PelkMpPsDiscList",   "PelkMpPsGetInfo",     "PelkMpPsResetStats",  "PelkMpPsCommitCfg",
    "PelkMpPsDeleteCfg",  "PelkMlxGetPhyStats",
};

void* mallocOrThrow(size_t n) {
  // malloc(0) may return null, which would read as a failure; asking for at least one byte keeps
  // null meaning out of memory.
  void* p = std::malloc(n == 0 ? 1 : n);
  if (!p) throw std::bad_alloc();
  return p;
}

template <class T>
T* allocRecord() {
  auto* r = static_cast<T*>(mallocOrThrow(sizeof(T)));
  // Zeroing leaves every pointer field null, so releaseInput can free a partly filled record after
  // a throw, since free(nullptr) does nothing.
  std::memset(r, 0, sizeof(T));
  return r;
}

void freeAndNull(auto*& p) {
  std::free(p);
  p = nullptr;
}

}  // namespace

const char* pelkSymName(PelkSym s) { return kSymNames[static_cast<size_t>(s)]; }

char* pelkStrDup(const std::string& s) {
  auto* p = static_cast<char*>(mallocOrThrow(s.size() + 1));
  std::memcpy(p, s.data(), s.size());
  p[s.size()] = '\0';
  return p;
}

// ---- PelkBindings ---------------------------------------------------------------------------

void* PelkBindings::symbol(PelkSym s) {
  // A reference into syms_, so an address once found is reused for the life of this table.
  auto& slot = syms_[static_cast<size_t>(s)];
  if (!slot) {
    // Clears any earlier error so the dlerror below reports this lookup; after close() dylib_ is
    // null and the call throws "library not loaded".
    dlerror();
    void* addr = dylib_ ? dlsym(dylib_, pelkSymName(s)) : nullptr;
    if (!addr) {
      const char* err = dylib_ ? dlerror() : "library not loaded";
      throw PelkError(std::string("Native adapter library function ") + pelkSymName(s) +
                      " not found: " + (err ? err : "null symbol"));
    }
    slot = addr;
  }
  return slot;
}

void PelkBindings::PelkStrFree(char* text) { fn<PelkStrFreeFn>(PelkSym::PelkStrFree)(text); }

#define ORV_PELK_ADAP(name) \
  PelkJsonOut PelkBindings::name(PelkAdapIn in) { return fn<PelkAdapFn>(PelkSym::name)(in); }
#define ORV_PELK_STOR(name)                                               \
  PelkJsonOut PelkBindings::name(PelkStorIn stor, PelkAdapIn adap) {      \
    return fn<PelkStorFn>(PelkSym::name)(stor, adap);                     \
  }
#define ORV_PELK_MP(name) \
  PelkJsonOut PelkBindings::name(PelkMpIn in) { return fn<PelkMpFn>(PelkSym::name)(in); }

ORV_PELK_ADAP(PelkAdapDiscList)
ORV_PELK_ADAP(PelkAdapGetInfo)
ORV_PELK_ADAP(PelkAdapPortGetInfo)
ORV_PELK_ADAP(PelkAdapPhyGetInfo)
ORV_PELK_ADAP(PelkAdapPhyResetStats)
ORV_PELK_ADAP(PelkAdapConnGetInfo)
ORV_PELK_ADAP(PelkAdapUpdFlash)
ORV_PELK_STOR(PelkStorDiscList)
ORV_PELK_STOR(PelkStorTargGetInfo)
ORV_PELK_STOR(PelkStorLuGetInfo)
ORV_PELK_MP(PelkMpdDiscList)
ORV_PELK_MP(PelkMpdGetInfo)
ORV_PELK_MP(PelkMpdRescan)
ORV_PELK_MP(PelkMpCfgFileSave)
ORV_PELK_MP(PelkMpPsDiscList)
ORV_PELK_MP(PelkMpPsGetInfo)
ORV_PELK_MP(PelkMpPsResetStats)
ORV_PELK_MP(PelkMpPsCommitCfg)
ORV_PELK_MP(PelkMpPsDeleteCfg)

#undef ORV_PELK_ADAP
#undef ORV_PELK_STOR
#undef ORV_PELK_MP

PelkJsonOut PelkBindings::PelkAdapLocateBeacon(PelkAdapIn in, int start) {
  return fn<PelkAdapIntFn>(PelkSym::PelkAdapLocateBeacon)(in, start);
}

PelkJsonOut PelkBindings::PelkMlxGetPhyStats(char* name) {
  return fn<PelkNameFn>(PelkSym::PelkMlxGetPhyStats)(name);
}

// ---- PelkDll --------------------------------------------------------------------------------

namespace {
void* loadLibrary(const std::string& path) {
  dlerror();
  // RTLD_NOW resolves every reference at load, so a missing dependency fails here rather than
  // mid-call; RTLD_LOCAL keeps the library's symbols out of the global lookup.
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    const char* err = dlerror();
    throw PelkError("Cannot load the native adapter library " + path + ": " +
                    (err ? err : "unknown error"));
  }
  return h;
}
}  // namespace

PelkDll::PelkDll(const std::string& libPath) : dylib(loadLibrary(libPath)), bindings(dylib) {}

PelkDll::~PelkDll() { close(); }

void PelkDll::close() {
  if (dylib) {
    dlclose(dylib);
    dylib = nullptr;
    // A fresh empty table, so no cached address into the unloaded library can be called.
    bindings = PelkBindings(nullptr);
  }
}

PelkJsonResult PelkJsonResult::fromDll(PelkDll& dll, PelkJsonOut out) {
  PelkJsonResult r;
  r.rc = out.result;
  // Counts the call as failed when result is non-zero, whether or not text came back.
  dll.callTimer.done(out.result == 0);
  if (!out.json) return r;
  // Copied before PelkStrFree returns the text to the library, and freed before the UTF-8 check
  // and parse, which may throw.
  std::string text(out.json);
  dll.bindings.PelkStrFree(out.json);
  if (!isValidUtf8(text)) throw PelkError("The native adapter library answered text that is not UTF-8");
  r.json = parseObject(text);
  return r;
}

// ---- PelkDllAdap ----------------------------------------------------------------------------

namespace {
void fillAdapIn(PelkAdapIn& in, const std::string& adapId, int32_t flags, const std::string& rsrcPath,
                int32_t portNum, std::optional<std::span<const uint8_t>> data) {
  in.flags = flags;
  in.portNum = portNum;
  in.rsrcPath = pelkStrDup(rsrcPath);
  in.adapId = pelkStrDup(adapId);
  in.reserved = nullptr;
  if (data) {
    // dataLen is int32_t, so a span over 2147483647 bytes is refused; a 3 GiB image throws here.
    if (data->size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
      throw PelkError("Data too large for the native adapter library");
    // The caller's bytes are handed on as they are (for an upload, the mapping of its file):
    // they outlive the call, and a copy of a firmware image would double what it costs.
    in.data = const_cast<uint8_t*>(data->data());
    in.dataLen = static_cast<int32_t>(data->size());
  } else {
    in.data = nullptr;
    in.dataLen = 0;
  }
}
}  // namespace

PelkDllAdap::PelkDllAdap(const std::string& libPath, const std::string& adapId, int32_t flags,
                         const std::string& rsrcPath, int32_t portNum,
                         std::optional<std::span<const uint8_t>> data)
    : PelkDll(libPath) {
  try {
    // adapIn is still null if allocRecord throws, so releaseInput returns at once; the base
    // PelkDll destructor still unloads the library.
    adapIn = allocRecord<PelkAdapIn>();
    fillAdapIn(*adapIn, adapId, flags, rsrcPath, portNum, data);
  } catch (...) {
    PelkDllAdap::releaseInput();
    throw;
  }
}

// PelkDll's destructor only unloads, so each owner frees its own record here.
PelkDllAdap::~PelkDllAdap() { PelkDllAdap::releaseInput(); }

void PelkDllAdap::releaseInput() {
  if (!adapIn) return;
  freeAndNull(adapIn->rsrcPath);
  freeAndNull(adapIn->adapId);
  if (adapIn->reserved) freeAndNull(adapIn->reserved);
  adapIn->data = nullptr;  // the caller's bytes, not ours to free
  freeAndNull(adapIn);
}

// ---- PelkDllStor ----------------------------------------------------------------------------

PelkDllStor::PelkDllStor(const std::string& libPath, const std::string& adapId, int32_t portNum,
                         int32_t queryLevel, const std::string& rsrcPath, int32_t targetId,
                         int32_t luId)
    : PelkDllAdap(libPath, adapId, 1, rsrcPath, portNum) {
  // Runs after the base has filled its adapter record with flags 1; a throw here leaves storIn
  // null and the base destructor frees the adapter record.
  storIn = allocRecord<PelkStorIn>();
  storIn->queryLevel = queryLevel;
  storIn->targetId = targetId;
  storIn->luId = luId;
}

PelkDllStor::~PelkDllStor() {
  if (storIn) freeAndNull(storIn);
}

void PelkDllStor::releaseInput() {
  // Frees the storage record, then the adapter record, so one call clears both and a later
  // destructor finds nothing left.
  if (storIn) freeAndNull(storIn);
  PelkDllAdap::releaseInput();
}

// ---- PelkDllMp ------------------------------------------------------------------------------

PelkDllMp::PelkDllMp(const std::string& libPath, const std::string& mpdId, const std::string& rsrcPath,
                     const std::optional<std::string>& pathSetId)
    : PelkDll(libPath) {
  try {
    mpIn = allocRecord<PelkMpIn>();
    mpIn->flags = -1;
    mpIn->rsrcPath = pelkStrDup(rsrcPath);
    mpIn->mpdId = pelkStrDup(mpdId);
    // Without a path set psId stays null, and releaseInput frees it only when set.
    mpIn->psId = pathSetId ? pelkStrDup(*pathSetId) : nullptr;
    mpIn->reserved1 = nullptr;
    mpIn->reserved2 = nullptr;
    mpIn->reserved3 = 0;
  } catch (...) {
    PelkDllMp::releaseInput();
    throw;
  }
}

PelkDllMp::~PelkDllMp() { PelkDllMp::releaseInput(); }

void PelkDllMp::releaseInput() {
  if (!mpIn) return;
  freeAndNull(mpIn->rsrcPath);
  freeAndNull(mpIn->mpdId);
  if (mpIn->psId) freeAndNull(mpIn->psId);
  if (mpIn->reserved1) freeAndNull(mpIn->reserved1);
  if (mpIn->reserved2) freeAndNull(mpIn->reserved2);
  freeAndNull(mpIn);
}

}  // namespace orv

// The exported C functions of libpelk.so: copy the caller's records, answer from the simulated
// inventory, hand back a malloc'd JSON text that PelkStrFree releases.
#include <dlfcn.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <thread>

#include "pelk.h"
#include "sim_core.h"

namespace {

using orv::pelksim::AdapArgs;
using orv::pelksim::MpArgs;
using orv::pelksim::Result;
using orv::pelksim::Simulator;
using orv::pelksim::StorArgs;

// The folder this library was loaded from: the default place of the sample inventory.
std::string libraryDir() {
  // dladdr on the address of an exported function of this same library finds the shared object it
  // was loaded from; when that lookup fails or gives no file name, the current folder "." is used
  // instead.
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&PelkStrFree), &info) == 0 || !info.dli_fname) return ".";
  std::string path = info.dli_fname;
  // Cuts at the last slash: "/opt/x/libpelk.so" gives "/opt/x", while a library directly in the
  // root, "/libpelk.so", has its slash at 0 and gives "/" rather than an empty folder.
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Copies the dumped text together with its terminating NUL into malloc'd memory, because
// PelkStrFree releases it with free. If malloc fails, the caller gets a null json, and a success
// code is raised to kErrInternal so that result 0 never comes with no text.
PelkJsonOut toOut(const Result& r) {
  std::string text = orv::pelksim::dumpJson(r.json);
  char* p = static_cast<char*>(std::malloc(text.size() + 1));
  if (!p) return PelkJsonOut{r.rc != 0 ? r.rc : orv::pelksim::kErrInternal, nullptr};
  std::memcpy(p, text.c_str(), text.size() + 1);
  return PelkJsonOut{r.rc, p};
}

// PELK_SIM_DELAY_MS: every call takes at least that long (a slow adapter or firmware write,
// for tests and benchmarks of callers). Unset, empty or not a number: no delay.
void simulatedDelay() {
  // from_chars must use up the whole text: "250" sleeps 250 ms, while "250ms", "-5" and "0" do not
  // sleep at all. Any larger value is capped at 3600000 ms, which is one hour.
  const char* text = std::getenv("PELK_SIM_DELAY_MS");
  if (!text || !*text) return;
  long ms = 0;
  auto [end, ec] = std::from_chars(text, text + std::strlen(text), ms);
  if (ec != std::errc() || *end != '\0' || ms <= 0) return;
  std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, 3600L * 1000L)));
}

// Runs one call; nothing thrown inside crosses the C boundary.
template <typename F>
PelkJsonOut guarded(F&& f) {
  // The delay comes before the simulator is built, so calls that go on to fail are slowed as well.
  // Each call builds its own Simulator from the environment, with this library's folder as the
  // default place.
  simulatedDelay();
  try {
    Simulator sim(orv::pelksim::SimEnv::fromEnvironment(libraryDir()));
    return toOut(f(sim));
  } catch (const std::exception& e) {
    // A std::exception is turned into a kErrInternal JSON answer that carries its message. If
    // building that answer throws as well, or if something that is not a std::exception was
    // thrown, control falls to the bare kErrInternal with a null json.
    try {
      return toOut(orv::pelksim::failure(orv::pelksim::kErrInternal,
                                         std::string("Simulator failure: ") + e.what()));
    } catch (...) {
    }
  } catch (...) {
  }
  return PelkJsonOut{orv::pelksim::kErrInternal, nullptr};
}

// A null pointer becomes an absent value, which is kept apart from an empty text; an empty adapter
// id "" asks for the discovery list.
std::optional<std::string> text(const char* p) {
  if (!p) return std::nullopt;
  return std::string(p);
}

AdapArgs adapArgs(const PelkAdapIn& in) {
  AdapArgs a;
  a.flags = in.flags;
  a.elemNum = in.elemNum;
  a.path = text(in.rsrcPath);
  a.adapId = text(in.adapId);
  // The span is set only when there is both a pointer and a positive length, and it views the
  // caller's buffer in place. That buffer is needed only for the duration of this call.
  if (in.data && in.dataLen > 0) a.data = std::span<const uint8_t>(in.data, static_cast<size_t>(in.dataLen));
  return a;
}

StorArgs storArgs(const PelkStorIn& in) {
  // The fields are copied in the order StorArgs is brace-initialised.
  return StorArgs{in.queryLevel, in.targetNum, in.luNum};
}

MpArgs mpArgs(const PelkMpIn& in) {
  // A null psId stays absent, so the path-set calls can tell "no path set given" apart from an
  // empty id.
  return MpArgs{text(in.rsrcPath), text(in.mpdId), text(in.psId)};
}

}  // namespace

extern "C" {

// free ignores a null pointer, which matches the header's promise for PelkStrFree.
PELK_API void PelkStrFree(char* p) {
  std::free(p);
}

// The lambda captures in by reference; in is this function's own by-value copy, so it stays alive
// for the whole guarded call.
PELK_API PelkJsonOut PelkAdapDiscList(PelkAdapIn in) {
  return guarded([&](Simulator& s) { return s.adapDiscList(adapArgs(in)); });
}
PELK_API PelkJsonOut PelkAdapGetInfo(PelkAdapIn in) {
  return guarded([&](Simulator& s) { return s.adapGetInfo(adapArgs(in)); });
}
PELK_API PelkJsonOut PelkAdapPortGetInfo(PelkAdapIn in) {
  return guarded([&](Simulator& s) { return s.adapPortGetInfo(adapArgs(in)); });
}
PELK_API PelkJsonOut PelkAdapPhyGetInfo(PelkAdapIn in) {
  return guarded([&](Simulator& s) { return s.adapPhyGetInfo(adapArgs(in)); });
}
PELK_API PelkJsonOut PelkAdapPhyResetStats(PelkAdapIn in) {
  return guarded([&](Simulator& s) { return s.adapPhyResetStats(adapArgs(in)); });
}
PELK_API PelkJsonOut PelkAdapConnGetInfo(PelkAdapIn in) {
  return guarded([&](Simulator& s) { return s.adapConnGetInfo(adapArgs(in)); });
}
PELK_API PelkJsonOut PelkAdapUpdFlash(PelkAdapIn in) {
  return guarded([&](Simulator& s) {
    // The length is checked here because adapArgs quietly leaves out data when the length is
    // negative or the pointer is missing. Without this check, a malformed image would reach
    // adapUpdFlash looking like no image at all. Keeping the check inside the lambda gives the
    // failure the same delay and JSON shape as every other answer.
    if (in.dataLen < 0 || (in.dataLen > 0 && !in.data))
      return orv::pelksim::failure(orv::pelksim::kErrInvalidInput,
                                   "Invalid firmware image length.");
    return s.adapUpdFlash(adapArgs(in));
  });
}
PELK_API PelkJsonOut PelkAdapLocateBeacon(PelkAdapIn in, int start) {
  // The start value is passed through unchanged, and its meaning is left to the simulator.
  return guarded([&](Simulator& s) { return s.adapLocateBeacon(adapArgs(in), start); });
}

// The storage record and the adapter record are both converted before the simulator is called.
PELK_API PelkJsonOut PelkStorDiscList(PelkStorIn stor, PelkAdapIn adap) {
  return guarded([&](Simulator& s) { return s.storDiscList(storArgs(stor), adapArgs(adap)); });
}
PELK_API PelkJsonOut PelkStorTargGetInfo(PelkStorIn stor, PelkAdapIn adap) {
  return guarded([&](Simulator& s) { return s.storTargGetInfo(storArgs(stor), adapArgs(adap)); });
}
PELK_API PelkJsonOut PelkStorLuGetInfo(PelkStorIn stor, PelkAdapIn adap) {
  return guarded([&](Simulator& s) { return s.storLuGetInfo(storArgs(stor), adapArgs(adap)); });
}

PELK_API PelkJsonOut PelkMpdDiscList(PelkMpIn in) {
  return guarded([&](Simulator& s) { return s.mpdDiscList(mpArgs(in)); });
}
PELK_API PelkJsonOut PelkMpdGetInfo(PelkMpIn in) {
  return guarded([&](Simulator& s) { return s.mpdGetInfo(mpArgs(in)); });
}
PELK_API PelkJsonOut PelkMpdRescan(PelkMpIn in) {
  return guarded([&](Simulator& s) { return s.mpdRescan(mpArgs(in)); });
}
PELK_API PelkJsonOut PelkMpCfgFileSave(PelkMpIn in) {
  return guarded([&](Simulator& s) { return s.mpCfgFileSave(mpArgs(in)); });
}
PELK_API PelkJsonOut PelkMpPsDiscList(PelkMpIn in) {
  return guarded([&](Simulator& s) { return s.mpPsDiscList(mpArgs(in)); });
}
PELK_API PelkJsonOut PelkMpPsGetInfo(PelkMpIn in) {
  return guarded([&](Simulator& s) { return s.mpPsGetInfo(mpArgs(in)); });
}
PELK_API PelkJsonOut PelkMpPsResetStats(PelkMpIn in) {
  return guarded([&](Simulator& s) { return s.mpPsResetStats(mpArgs(in)); });
}
PELK_API PelkJsonOut PelkMpPsCommitCfg(PelkMpIn in) {
  return guarded([&](Simulator& s) { return s.mpPsCommitCfg(mpArgs(in)); });
}
PELK_API PelkJsonOut PelkMpPsDeleteCfg(PelkMpIn in) {
  return guarded([&](Simulator& s) { return s.mpPsDeleteCfg(mpArgs(in)); });
}

// A null device name becomes an absent value, the same way the other text inputs do.
PELK_API PelkJsonOut PelkMlxGetPhyStats(char* name) {
  return guarded([&](Simulator& s) { return s.mlxGetPhyStats(text(name)); });
}

}  // extern "C"

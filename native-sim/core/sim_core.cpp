/*
 * Answers the native library's adapter, storage, multipath and network-statistics calls from a
 * JSON model of an inventory instead of real hardware. Each public Simulator method checks its
 * arguments, opens a SimSession in read or write mode, finds its entry with findAt, and builds the
 * wire record through the placeUrlId-based builders, which add the Url and Id and fix the URLs of
 * action members. Write methods stage changes with put or erase and answer only after commit
 * succeeds; a failed commit's Result is returned unchanged. Every failure is a Result whose JSON
 * holds a "Status" array with one entry built by failure().
 */
#include "sim_core.h"

#include <charconv>
#include <cstdlib>
#include <ctime>
#include <set>

#include "sim_store.h"

namespace orv::pelksim {

namespace {

using Mode = SimSession::Mode;

// ---- small helpers -------------------------------------------------------------------------

std::string trimSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Segments are appended without escaping, after trimming the base: join("/x/", {"Ports", "2"})
// gives "/x/Ports/2".
std::string join(const std::string& base, std::initializer_list<std::string> segs) {
  std::string out = trimSlash(base);
  for (const auto& s : segs) out += "/" + s;
  return out;
}

// UTC wall-clock text written into reset times; gmtime_r is the POSIX thread-safe form.
std::string nowText() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S UTC", &tm);
  return buf;
}

// The text of an id as the inventory holds it (a string, or a number written in decimal).
std::string idText(const Json& v) {
  // Any other type, such as a float, bool or null id, yields an empty text, so such ids compare
  // equal to each other and to nothing else.
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_integer()) return std::to_string(v.get<long long>());
  return {};
}

// Empty text, a sign or a decimal point all count as not digits, so "-1" or "1.5" is not treated
// as a counter.
bool isDigits(const std::string& s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

// Rebuilds a record with its keys in wire order: the keys that precede "Url" in every record
// ("FlashMgt", "Status", "DiagIssues"), then "Url" and "Id", then the rest as stored.
Json placeUrlId(const Json& rec, const std::string& url, const std::optional<std::string>& id) {
  // Keys are inserted into out in the order they must appear, so these three go first, then Url
  // and Id.
  static const char* const kLeading[] = {"FlashMgt", "Status", "DiagIssues"};
  Json out = Json::object();
  for (const char* k : kLeading)
    if (auto it = rec.find(k); it != rec.end()) out[k] = *it;
  out["Url"] = url;
  // An explicit id wins over the stored one; a stored numeric id is written back as text.
  if (id) {
    out["Id"] = *id;
  } else if (auto it = rec.find("Id"); it != rec.end()) {
    out["Id"] = idText(*it);
  }
  // The contains check skips the leading keys already copied, so they keep their place at the
  // front.
  for (auto it = rec.begin(); it != rec.end(); ++it) {
    if (it.key() == "Url" || it.key() == "Id" || out.contains(it.key())) continue;
    out[it.key()] = it.value();
  }
  return out;
}

// Sets the URL of an action member (a JsonAction) of rec when rec has it.
void fixAction(Json& rec, const char* key, const std::string& url) {
  // A missing or non-object member is left as it is; the action keeps its own Id, as text.
  auto it = rec.find(key);
  if (it == rec.end() || !it->is_object()) return;
  *it = placeUrlId(*it, url, std::nullopt);
}

// The {Url, Id} pair that collections list under "Urls".
Json link(const std::string& url, const std::string& id) {
  return Json{{"Url", url}, {"Id", id}};
}

Result okResult(Json j) {
  return Result{kOk, std::move(j)};
}

// Answers kErrInvalidInput with a message such as "No resource path given.".
Result missingInput(const char* what) {
  return failure(kErrInvalidInput, std::string("No ") + what + " given.");
}

// ---- adapters --------------------------------------------------------------------------------

const char* const kElemLists[] = {"Ports", "Phys", "Connectors"};
// The three tables are indexed by ElemKind: the list key in the function record, the URL segment,
// and the name used in messages.
const char* const kElemSegs[] = {"Ports", "Phys", "Connectors"};
const char* const kElemNames[] = {"Port", "PHY", "Connector"};
enum ElemKind { kPort = 0, kPhy = 1, kConn = 2 };

// An element without an Id takes its position, so the third unnamed port gets Id "2"; DiscMethod
// is filled in only when absent, and only a PHY has its ResetStats action pointed below its own
// URL.
Json buildElement(const Json& elem, ElemKind kind, const std::string& url, size_t index) {
  std::string id = elem.contains("Id") ? idText(elem["Id"]) : std::to_string(index);
  Json out = placeUrlId(elem, url, id);
  if (!out.contains("DiscMethod")) out["DiscMethod"] = "tarvikDriver";
  if (kind == kPhy) fixAction(out, "ResetStats", join(url, {"ResetStats"}));
  return out;
}

// The adapter's "Function" object (empty when absent) becomes the record at funcPath; each port,
// PHY and connector list is rebuilt so that, for example, port Id 1 of ".../PcieFunctions/0123"
// gets the URL ".../PcieFunctions/0123/Ports/1".
Json buildFunction(const Json& entry, const std::string& funcPath, const std::string& id) {
  Json f = placeUrlId(entry.value("Function", Json::object()), funcPath, id);
  if (!f.contains("DiscMethod")) f["DiscMethod"] = "tarvikDriver";
  fixAction(f, "FlashMgt", join(funcPath, {"FlashManagement"}));
  fixAction(f, "LocateBeacon", join(funcPath, {"LocateBeacon"}));
  for (int k = kPort; k <= kConn; ++k) {
    auto it = f.find(kElemLists[k]);
    // A missing or non-array list is left untouched rather than created.
    if (it == f.end() || !it->is_array()) continue;
    Json list = Json::array();
    size_t i = 0;
    for (const auto& e : *it) {
      // The same Id rule as buildElement, so each element's URL and Id agree.
      std::string eid = e.contains("Id") ? idText(e["Id"]) : std::to_string(i);
      list.push_back(
          buildElement(e, static_cast<ElemKind>(k), join(funcPath, {kElemSegs[k], eid}), i));
      ++i;
    }
    *it = std::move(list);
  }
  return f;
}

const Json* findAdapter(const Json& model, const std::string& id) {
  return findAt(model, {"Adapters", id});
}

Result adapterNotFound(const std::string& id) {
  return failure(kErrNotFound, "Adapter " + id + " not found.", "pcieNotFound");
}

// Index of the element numbered num in the function's list, or -1.
long findElem(const Json& func, ElemKind kind, int32_t num) {
  auto it = func.find(kElemLists[kind]);
  if (it == func.end() || !it->is_array() || num < 0) return -1;
  const std::string want = std::to_string(num);
  for (size_t i = 0; i < it->size(); ++i) {
    const Json& e = (*it)[i];
    std::string id = e.contains("Id") ? idText(e["Id"]) : std::to_string(i);
    if (id == want) return static_cast<long>(i);
  }
  return -1;
}

Result elemNotFound(ElemKind kind, int32_t num) {
  return failure(kErrNotFound,
                 std::string(kElemNames[kind]) + " " + std::to_string(num) + " not found.",
                 "pcieNotFound");
}

// Only an integer AdapterType equal to one of the three listed codes counts; a missing or
// non-integer type is treated as non-network, so storage calls accept it.
bool isNetworkAdapter(const Json& func) {
  auto it = func.find("AdapterType");
  if (it == func.end() || !it->is_number_integer()) return false;
  int t = it->get<int>();
  return t == 7 || t == 13 || t == 16;
}

// Sets every counter text below v to "0" and every reset time to now.
void zeroCounters(Json& v) {
  if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (it.key() == "LastReset") {
        it.value() = nowText();
      } else if (it.key() == "TimeSinceLastReset") {
        it.value() = "0";
      } else {
        zeroCounters(it.value());
      }
    }
  } else if (v.is_array()) {
    for (auto& e : v) zeroCounters(e);
  } else if (v.is_string() && isDigits(v.get<std::string>())) {
    v = "0";
  }
}

// ---- parameters ------------------------------------------------------------------------------

bool present(const Json& rec, const char* key) {
  // A key holding null counts as absent, so {"NewDynVal": null} asks for no change.
  auto it = rec.find(key);
  return it != rec.end() && !it->is_null();
}

// The name used in messages: FriendlyName when it is a string, else Key, else "parameter".
std::string paramName(const Json& p) {
  if (auto it = p.find("FriendlyName"); it != p.end() && it->is_string())
    return it->get<std::string>();
  return p.value("Key", std::string("parameter"));
}

// Empty when value fits the parameter; otherwise the reason.
std::string checkValue(const Json& param, const Json& value) {
  const std::string name = paramName(param);
  // A missing ValType is 0 and falls to default, which accepts any value. Types 3, 4/5 and 1/2
  // require a boolean, an integer and a string respectively.
  int valType = param.value("ValType", 0);
  switch (valType) {
    case 3:
      if (!value.is_boolean()) return name + " value in wrong format.";
      return {};
    case 4:
    case 5: {
      // A float such as 5.0 fails here as wrong format even when it lies within range.
      if (!value.is_number_integer()) return name + " value in wrong format.";
      // A bound that is missing or not numeric imposes no limit; comparisons are made as doubles.
      // With MinVal 1 and MaxVal 10, 11 is out of range and 10 is accepted.
      auto below = [&](const char* k) {
        auto it = param.find(k);
        return it != param.end() && it->is_number() && value.get<double>() < it->get<double>();
      };
      auto above = [&](const char* k) {
        auto it = param.find(k);
        return it != param.end() && it->is_number() && value.get<double>() > it->get<double>();
      };
      if (below("MinVal") || above("MaxVal")) return name + " value out of range.";
      // Type 4 is further held to 0..4294967295 whatever its MinVal and MaxVal say.
      if (valType == 4 && (value.get<double>() < 0 || value.get<double>() > 4294967295.0))
        return name + " value out of range.";
      return {};
    }
    case 1:
    case 2:
      if (!value.is_string()) return name + " value in wrong format.";
      return {};
    default:
      return {};
  }
}

// Applies the new values of the posted parameters to the stored ones. Answers the status
// entries of the refused changes; the stored list is changed only when there are none.
Json applyParams(Json& stored, const Json& posted, bool& changed) {
  // Works on the copy next, so a refused change leaves stored untouched. changed may be true even
  // when errors are returned, so callers must test errors first.
  Json errors = Json::array();
  changed = false;
  if (!posted.is_array()) return errors;
  Json next = stored.is_array() ? stored : Json::array();
  for (const auto& p : posted) {
    // Posted entries without a string Key are skipped without an error.
    if (!p.is_object() || !p.contains("Key") || !p["Key"].is_string()) continue;
    const bool hasDyn = present(p, "NewDynVal");
    Json newStores = Json::array();
    if (auto it = p.find("Stores"); it != p.end() && it->is_array())
      for (const auto& s : *it)
        if (s.is_object() && present(s, "NewVal")) newStores.push_back(s);
    // An entry carrying neither a new dynamic value nor any store with NewVal is ignored, not
    // refused.
    if (!hasDyn && newStores.empty()) continue;

    const std::string key = p["Key"].get<std::string>();
    Json* target = nullptr;
    // When several stored parameters share the key, the last one is the target.
    for (auto& t : next)
      if (t.is_object() && t.value("Key", std::string()) == key) target = &t;
    if (!target) {
      errors.push_back(stsEntry("Parameter " + key + " is not supported."));
      continue;
    }
    // A parameter without an Enabled field counts as enabled.
    if (target->value("Enabled", true) == false) {
      errors.push_back(stsEntry(paramName(*target) + " is disabled."));
      continue;
    }
    if (hasDyn) {
      // The value is checked before changeability, so a malformed value is reported as a format
      // error even for a fixed parameter.
      if (auto why = checkValue(*target, p["NewDynVal"]); !why.empty()) {
        errors.push_back(stsEntry(why));
        continue;
      }
      // A missing CurrValChangeable means the running value cannot be changed.
      if (!target->value("CurrValChangeable", false)) {
        errors.push_back(
            stsEntry(paramName(*target) + " cannot be changed while the adapter runs."));
        continue;
      }
      (*target)["CurrVal"] = p["NewDynVal"];
      changed = true;
    }
    for (const auto& s : newStores) {
      // A bad store value skips only that store; the other stores of the same parameter are still
      // applied.
      if (auto why = checkValue(*target, s["NewVal"]); !why.empty()) {
        errors.push_back(stsEntry(why));
        continue;
      }
      Json* store = nullptr;
      if (auto it = target->find("Stores"); it != target->end() && it->is_array())
        for (auto& ts : *it)
          if (ts.is_object() && ts.contains("Id") && ts["Id"] == s["Id"]) store = &ts;
      if (!store) {
        errors.push_back(stsEntry(paramName(*target) + " cannot be saved in store " +
                                  s.value("Id", Json()).dump() + "."));
        continue;
      }
      (*store)["SavedVal"] = s["NewVal"];
      (*store).erase("NewVal");
      changed = true;
    }
  }
  if (errors.empty()) stored = std::move(next);
  return errors;
}

// ---- storage ---------------------------------------------------------------------------------

Json buildLuCollection(const Json& units, const std::string& targUrl, bool withMembers) {
  // "Urls" is always present and "Members" only when withMembers is set; units is an object keyed
  // by logical-unit id, and each member carries the TargUrl of its target.
  Json coll{{"Url", join(targUrl, {"LogicalUnits"})}, {"Urls", Json::array()}};
  if (withMembers) coll["Members"] = Json::array();
  if (!units.is_object()) return coll;
  for (auto it = units.begin(); it != units.end(); ++it) {
    std::string luUrl = join(targUrl, {"LogicalUnits", it.key()});
    coll["Urls"].push_back(link(luUrl, it.key()));
    if (withMembers) {
      Json lu = placeUrlId(it.value(), luUrl, it.key());
      lu["TargUrl"] = targUrl;
      coll["Members"].push_back(std::move(lu));
    }
  }
  return coll;
}

int32_t targetPort(const Json& targEntry) {
  const Json* p = findAt(targEntry, {"Target", "AdapPortId"});
  // A target without an integer AdapPortId counts as on port 0.
  return p && p->is_number_integer() ? p->get<int32_t>() : 0;
}

Json buildTarget(const Json& targEntry, const std::string& url, const std::string& id,
                 bool withLuMembers) {
  // The target record takes the target's URL and id, and its LogicalUnits collection is built
  // below that URL.
  Json t = placeUrlId(targEntry.value("Target", Json::object()), url, id);
  t["LogicalUnits"] =
      buildLuCollection(targEntry.value("LogicalUnits", Json::object()), url, withLuMembers);
  return t;
}

// Common checks of a storage call; on success entry points to the adapter.
std::optional<Result> checkStorage(const StorArgs& s, const AdapArgs& a, const Json& model,
                                   const Json*& entry) {
  // Checks run in this order, so the first failure decides the answer; entry may already be set
  // when a later check fails, and callers return without using it.
  if (!a.path) return missingInput("resource path");
  if (!a.adapId) return missingInput("adapter id");
  if (s.level != kStorQueryLevel)
    return failure(kErrUnsupported,
                   "Storage query level " + std::to_string(s.level) + " is not supported.");
  entry = findAdapter(model, *a.adapId);
  if (!entry) return adapterNotFound(*a.adapId);
  const Json func = entry->value("Function", Json::object());
  if (isNetworkAdapter(func))
    return failure(kErrUnsupported, "Adapter " + *a.adapId + " is not a storage adapter.");
  // A non-negative elemNum must name an existing port of the adapter.
  if (a.elemNum >= 0 && findElem(func, kPort, a.elemNum) < 0) return elemNotFound(kPort, a.elemNum);
  return std::nullopt;
}

// ---- multipath -------------------------------------------------------------------------------

Json buildPath(const Json& path, const std::string& url, size_t index, const Json& psIdentifier) {
  // A path without its own PsIdentifier inherits the path set's Identifier when that is a string.
  std::string id = path.contains("Id") ? idText(path["Id"]) : std::to_string(index);
  Json out = placeUrlId(path, url, id);
  if (!out.contains("PsIdentifier") && psIdentifier.is_string()) out["PsIdentifier"] = psIdentifier;
  return out;
}

Json buildPathSet(const Json& ps, const std::string& url, const std::string& id) {
  Json out = placeUrlId(ps, url, id);
  fixAction(out, "ResetStats", join(url, {"ResetStats"}));
  fixAction(out, "Configuration", join(url, {"Configuration"}));
  if (auto it = out.find("Paths"); it != out.end() && it->is_array()) {
    Json paths = Json::array();
    size_t i = 0;
    for (const auto& p : *it) {
      std::string pid = p.contains("Id") ? idText(p["Id"]) : std::to_string(i);
      paths.push_back(buildPath(p, join(url, {"Paths", pid}), i, ps.value("Identifier", Json())));
      ++i;
    }
    const int count = static_cast<int>(paths.size());
    *it = std::move(paths);
    out["PathCount"] = count;  // may add a key, so only after the last use of it
  }
  return out;
}

// Path sets appear only as links under "PathSets"; their records are served by the path-set calls.
Json buildDirector(const Json& entry, const std::string& url, const std::string& id) {
  Json d = placeUrlId(entry.value("Director", Json::object()), url, id);
  fixAction(d, "Rescan", join(url, {"Rescan"}));
  fixAction(d, "Configuration", join(url, {"Configuration"}));
  Json coll{{"Url", join(url, {"PathSets"})}, {"Urls", Json::array()}};
  if (auto it = entry.find("PathSets"); it != entry.end() && it->is_object())
    for (auto ps = it->begin(); ps != it->end(); ++ps)
      coll["Urls"].push_back(link(join(url, {"PathSets", ps.key()}), ps.key()));
  d["PathSets"] = std::move(coll);
  return d;
}

Result directorNotFound(const std::string& id) {
  return failure(kErrNotFound, "Multipath director " + id + " not found.", "mpdNotFound");
}

Result pathSetNotFound(const std::string& id, const std::string& sev = "error") {
  return failure(kErrNotFound, "Path set " + id + " not found.", "devNotFound", sev);
}

// Common checks of a path-set call.
std::optional<Result> checkPathSet(const MpArgs& m, const Json& model, const Json*& ps,
                                   const std::string& notFoundSev = "error") {
  // notFoundSev applies only to a missing path set; a missing director is always reported as an
  // error.
  if (!m.path) return missingInput("resource path");
  if (!m.mpdId) return missingInput("director id");
  if (!m.psId) return missingInput("path-set id");
  if (!findAt(model, {"MpDirectors", *m.mpdId})) return directorNotFound(*m.mpdId);
  ps = findAt(model, {"MpDirectors", *m.mpdId, "PathSets", *m.psId});
  if (!ps || !ps->is_object()) return pathSetNotFound(*m.psId, notFoundSev);
  return std::nullopt;
}

// Marks the set and all its paths as saved, and turns status 3 ("Changed", set by mpPsSetInfo)
// back to 0, "Online".
void setPersistent(Json& ps) {
  ps["IsPersistent"] = true;
  if (ps.value("PsStatus", 0) == 3) {
    ps["PsStatus"] = 0;
    ps["PsStatusStr"] = "Online";
  }
  if (auto it = ps.find("Paths"); it != ps.end() && it->is_array())
    for (auto& p : *it)
      if (p.is_object()) p["IsPersistent"] = true;
}

}  // namespace

// ---- shared ----------------------------------------------------------------------------------

Json stsEntry(const std::string& msg, const std::string& sev, const std::string& id) {
  // The Id key is left out entirely when id is empty.
  Json e{{"Message", msg}, {"Severity", sev}};
  if (!id.empty()) e["Id"] = id;
  return e;
}

// The answer's JSON holds only a one-entry Status array; the caller reads rc for success.
Result failure(int rc, const std::string& msg, const std::string& id, const std::string& sev) {
  return Result{rc, Json{{"Status", Json::array({stsEntry(msg, sev, id)})}}};
}

// An empty variable counts as unset. The inventory defaults to "sample-inventory.json" in
// defaultDir, or in "." when that is empty; statePath is set only when PELK_SIM_STATE is.
SimEnv SimEnv::fromEnvironment(const std::string& defaultDir) {
  SimEnv env;
  const char* inv = std::getenv("PELK_SIM_INVENTORY");
  env.inventoryPath = inv && *inv
                          ? std::string(inv)
                          : join(defaultDir.empty() ? "." : defaultDir, {"sample-inventory.json"});
  const char* st = std::getenv("PELK_SIM_STATE");
  if (st && *st) env.statePath = st;
  return env;
}

// Compact output; invalid UTF-8 in strings is replaced instead of making dump throw.
std::string dumpJson(const Json& j) {
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// ---- adapters --------------------------------------------------------------------------------

Result Simulator::adapDiscList(const AdapArgs& a) {
  // Members are full function records keyed by adapter id, each under "<path>/PcieFunctions/<id>".
  if (!a.path) return missingInput("resource path");
  SimSession s(env_, Mode::read);
  if (!s.ok()) return s.error();
  const std::string base = join(*a.path, {"PcieFunctions"});
  Json coll{{"Url", base}, {"Members", Json::array()}};
  if (const Json* ads = findAt(s.model(), {"Adapters"}); ads && ads->is_object())
    for (auto it = ads->begin(); it != ads->end(); ++it)
      coll["Members"].push_back(buildFunction(it.value(), join(base, {it.key()}), it.key()));
  return okResult(std::move(coll));
}

Result Simulator::adapGetInfo(const AdapArgs& a) {
  if (!a.path) return missingInput("resource path");
  if (!a.adapId) return missingInput("adapter id");
  SimSession s(env_, Mode::read, a.adapId);
  if (!s.ok()) return s.error();
  const Json* entry = findAdapter(s.model(), *a.adapId);
  if (!entry) return adapterNotFound(*a.adapId);
  return okResult(buildFunction(*entry, *a.path, *a.adapId));
}

namespace {

Result elemGetInfo(const SimEnv& env, const AdapArgs& a, ElemKind kind) {
  if (!a.path) return missingInput("resource path");
  if (!a.adapId) return missingInput("adapter id");
  SimSession s(env, Mode::read, a.adapId);
  if (!s.ok()) return s.error();
  const Json* entry = findAdapter(s.model(), *a.adapId);
  if (!entry) return adapterNotFound(*a.adapId);
  const Json func = entry->value("Function", Json::object());
  long idx = findElem(func, kind, a.elemNum);
  if (idx < 0) return elemNotFound(kind, a.elemNum);
  // Here a.path is already the element's own URL and is used as given, trimmed of trailing
  // slashes.
  return okResult(buildElement(func[kElemLists[kind]][static_cast<size_t>(idx)], kind,
                               trimSlash(*a.path), static_cast<size_t>(idx)));
}

}  // namespace

Result Simulator::adapPortGetInfo(const AdapArgs& a) {
  return elemGetInfo(env_, a, kPort);
}
Result Simulator::adapPhyGetInfo(const AdapArgs& a) {
  return elemGetInfo(env_, a, kPhy);
}
Result Simulator::adapConnGetInfo(const AdapArgs& a) {
  return elemGetInfo(env_, a, kConn);
}

Result Simulator::adapPhyResetStats(const AdapArgs& a) {
  if (!a.path) return missingInput("resource path");
  if (!a.adapId) return missingInput("adapter id");
  SimSession s(env_, Mode::write, a.adapId);
  if (!s.ok()) return s.error();
  const Json* entry = findAdapter(s.model(), *a.adapId);
  if (!entry) return adapterNotFound(*a.adapId);
  // Works on a copy of the whole Phys list, which is written back in one put.
  Json phys = entry->value("Function", Json::object()).value("Phys", Json::array());
  // Wrapping the list in an object lets findElem be reused.
  long idx = findElem(Json{{"Phys", phys}}, kPhy, a.elemNum);
  if (idx < 0) return elemNotFound(kPhy, a.elemNum);
  Json& phy = phys[static_cast<size_t>(idx)];
  for (const char* k : {"PciStats", "FcStats", "SasStats", "NetStats"})
    if (auto it = phy.find(k); it != phy.end()) zeroCounters(*it);
  if (auto it = phy.find("ResetStats"); it != phy.end() && it->is_object())
    (*it)["Command"] = "reset";
  // The answer is built from the changed copy, so it shows the zeroed counters and the reset
  // command.
  Json out = buildElement(phy, kPhy, trimSlash(*a.path), static_cast<size_t>(idx));
  s.put({"Adapters", *a.adapId, "Function", "Phys"}, phys);
  if (Result r = s.commit(); r.rc != kOk) return r;
  return okResult(std::move(out));
}

Result Simulator::adapUpdFlash(const AdapArgs& a) {
  if (!a.path) return missingInput("resource path");
  if (!a.adapId) return missingInput("adapter id");
  if (a.data.empty()) return missingInput("firmware image");
  SimSession s(env_, Mode::write, a.adapId);
  if (!s.ok()) return s.error();
  const Json* entry = findAdapter(s.model(), *a.adapId);
  if (!entry) return adapterNotFound(*a.adapId);
  if (!findAt(*entry, {"Function", "FlashMgt"}))
    return failure(kErrUnsupported,
                   "Firmware update is not supported by adapter " + *a.adapId + ".");
  // A simulated image starts with "PELKFW:" and the version it carries, up to the line end.
  static const std::string kMagic = "PELKFW:";
  // Only the first 64 bytes are read. For "PELKFW:2.1.0\n..." the version is "2.1.0"; without a
  // line end it runs to the end of those bytes.
  std::string head(a.data.begin(),
                   a.data.begin() + static_cast<long>(std::min<size_t>(a.data.size(), 64)));
  std::string version;
  if (head.rfind(kMagic, 0) == 0) {
    size_t end = head.find_first_of("\r\n", kMagic.size());
    version = head.substr(kMagic.size(),
                          end == std::string::npos ? std::string::npos : end - kMagic.size());
  }
  // The version must be 1 to 32 letters, digits, dots, underscores or hyphens; anything else
  // refuses the image and writes nothing.
  if (version.empty() || version.size() > 32 ||
      version.find_first_not_of(
          "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-") != std::string::npos)
    return failure(kErrInvalidInput,
                   "The image is not a firmware image for adapter " + *a.adapId + ".");
  s.put({"Adapters", *a.adapId, "Function", "FlashVersion"}, version);
  if (Result r = s.commit(); r.rc != kOk) return r;
  // The record is rebuilt from the committed model and then gets an information entry appended to
  // Status.
  Json f = buildFunction(*findAdapter(s.model(), *a.adapId), *a.path, *a.adapId);
  Json sts = f.value("Status", Json::array());
  sts.push_back(stsEntry(
      "Firmware " + version + " was written to flash; it becomes active after a reboot.", "info"));
  f["Status"] = std::move(sts);
  // Placing again moves a newly added Status key in front of Url, where wire order wants it.
  return okResult(placeUrlId(f, f["Url"].get<std::string>(), *a.adapId));
}

Result Simulator::adapLocateBeacon(const AdapArgs& a, int start) {
  if (!a.path) return missingInput("resource path");
  if (!a.adapId) return missingInput("adapter id");
  // Only 0 (stop) and 1 (start) are accepted; they set LocateStatus "Off"/"On" and the action
  // command.
  if (start != 0 && start != 1)
    return failure(kErrInvalidInput,
                   "Locate beacon state " + std::to_string(start) + " is not supported.");
  SimSession s(env_, Mode::write, a.adapId);
  if (!s.ok()) return s.error();
  const Json* entry = findAdapter(s.model(), *a.adapId);
  if (!entry) return adapterNotFound(*a.adapId);
  if (!findAt(*entry, {"Function", "LocateBeacon"}))
    return failure(kErrUnsupported, "Locate beacon is not supported by adapter " + *a.adapId + ".");
  s.put({"Adapters", *a.adapId, "Function", "LocateStatus"}, start ? "On" : "Off");
  s.put({"Adapters", *a.adapId, "Function", "LocateBeacon", "Command"}, start ? "start" : "stop");
  if (Result r = s.commit(); r.rc != kOk) return r;
  return okResult(buildFunction(*findAdapter(s.model(), *a.adapId), *a.path, *a.adapId));
}

Result Simulator::adapSetInfo(const AdapArgs& a, const Json& func) {
  if (!a.path) return missingInput("resource path");
  if (!a.adapId) return missingInput("adapter id");
  if (!func.is_object())
    return failure(kErrInvalidInput, "The function record is not a JSON object.");
  SimSession s(env_, Mode::write, a.adapId);
  if (!s.ok()) return s.error();
  const Json* entry = findAdapter(s.model(), *a.adapId);
  if (!entry) return adapterNotFound(*a.adapId);
  Json params = entry->value("Function", Json::object()).value("Parameters", Json::array());
  bool changed = false;
  Json errors = applyParams(params, func.value("Parameters", Json::array()), changed);
  // Any refused parameter refuses the whole request, and nothing is written.
  if (!errors.empty()) return Result{kErrInvalidInput, Json{{"Status", errors}}};
  // With nothing changed there is no write or commit, but the current record is still answered.
  if (changed) {
    s.put({"Adapters", *a.adapId, "Function", "Parameters"}, params);
    if (Result r = s.commit(); r.rc != kOk) return r;
  }
  return okResult(buildFunction(*findAdapter(s.model(), *a.adapId), *a.path, *a.adapId));
}

// ---- storage ---------------------------------------------------------------------------------

Result Simulator::storDiscList(const StorArgs& st, const AdapArgs& a) {
  // The session opens before the argument checks because checkStorage needs the model.
  SimSession s(env_, Mode::read, a.adapId);
  if (!s.ok()) return s.error();
  const Json* entry = nullptr;
  if (auto err = checkStorage(st, a, s.model(), entry)) return *err;
  const std::string base = trimSlash(*a.path);
  Json coll{
      {"Url", join(base, {"StorageTargets"})}, {"Urls", Json::array()}, {"Members", Json::array()}};
  if (auto it = entry->find("StorageTargets"); it != entry->end() && it->is_object()) {
    for (auto t = it->begin(); t != it->end(); ++t) {
      int32_t port = targetPort(t.value());
      // With a port given, only that port's targets are listed and base is taken as the port's
      // URL; without one, each target goes under its own port, e.g. target "5" on port 1 becomes
      // "<base>/Ports/1/StorageTargets/5".
      if (a.elemNum >= 0 && port != a.elemNum) continue;
      std::string url =
          a.elemNum >= 0 ? join(base, {"StorageTargets", t.key()})
                         : join(base, {"Ports", std::to_string(port), "StorageTargets", t.key()});
      coll["Urls"].push_back(link(url, t.key()));
      coll["Members"].push_back(buildTarget(t.value(), url, t.key(), false));
    }
  }
  return okResult(std::move(coll));
}

Result Simulator::storTargGetInfo(const StorArgs& st, const AdapArgs& a) {
  SimSession s(env_, Mode::read, a.adapId);
  if (!s.ok()) return s.error();
  const Json* entry = nullptr;
  if (auto err = checkStorage(st, a, s.model(), entry)) return *err;
  // A negative target number is never looked up and is reported as, say, "Target -1 not found.".
  const std::string tid = std::to_string(st.targetNum);
  const Json* targ = st.targetNum >= 0 ? findAt(*entry, {"StorageTargets", tid}) : nullptr;
  // A target on a different port than the one asked for is reported as not found.
  if (!targ || (a.elemNum >= 0 && targetPort(*targ) != a.elemNum))
    return failure(kErrNotFound, "Target " + tid + " not found.", "devNotFound");
  return okResult(buildTarget(*targ, trimSlash(*a.path), tid, true));
}

Result Simulator::storLuGetInfo(const StorArgs& st, const AdapArgs& a) {
  SimSession s(env_, Mode::read, a.adapId);
  if (!s.ok()) return s.error();
  const Json* entry = nullptr;
  if (auto err = checkStorage(st, a, s.model(), entry)) return *err;
  const std::string tid = std::to_string(st.targetNum);
  const std::string lid = std::to_string(st.luNum);
  const Json* targ = st.targetNum >= 0 ? findAt(*entry, {"StorageTargets", tid}) : nullptr;
  if (!targ || (a.elemNum >= 0 && targetPort(*targ) != a.elemNum))
    return failure(kErrNotFound, "Target " + tid + " not found.", "devNotFound");
  const Json* lu = st.luNum >= 0 ? findAt(*targ, {"LogicalUnits", lid}) : nullptr;
  if (!lu)
    return failure(kErrNotFound, "Logical unit " + lid + " of target " + tid + " not found.",
                   "devNotFound");
  const std::string url = trimSlash(*a.path);
  Json out = placeUrlId(*lu, url, lid);
  // The target's path is the unit's path without its last two segments (".../LogicalUnits/<lu>").
  size_t cut = url.rfind('/');
  // For "/a/StorageTargets/5/LogicalUnits/2" TargUrl becomes "/a/StorageTargets/5"; when the
  // segment before the last is not LogicalUnits, TargUrl is left out.
  if (cut != std::string::npos && cut > 0) {
    size_t cut2 = url.rfind('/', cut - 1);
    if (cut2 != std::string::npos && url.compare(cut2 + 1, cut - cut2 - 1, "LogicalUnits") == 0)
      out["TargUrl"] = url.substr(0, cut2);
  }
  return okResult(std::move(out));
}

// ---- multipath -------------------------------------------------------------------------------

Result Simulator::mpdDiscList(const MpArgs& m) {
  if (!m.path) return missingInput("resource path");
  SimSession s(env_, Mode::read);
  if (!s.ok()) return s.error();
  const std::string base = join(*m.path, {"MpDirectors"});
  // Unlike the adapter list, this collection has links only, no members.
  Json coll{{"Url", base}, {"Urls", Json::array()}};
  if (const Json* mpds = findAt(s.model(), {"MpDirectors"}); mpds && mpds->is_object())
    for (auto it = mpds->begin(); it != mpds->end(); ++it)
      coll["Urls"].push_back(link(join(base, {it.key()}), it.key()));
  return okResult(std::move(coll));
}

Result Simulator::mpdGetInfo(const MpArgs& m) {
  if (!m.path) return missingInput("resource path");
  if (!m.mpdId) return missingInput("director id");
  SimSession s(env_, Mode::read);
  if (!s.ok()) return s.error();
  const Json* entry = findAt(s.model(), {"MpDirectors", *m.mpdId});
  if (!entry) return directorNotFound(*m.mpdId);
  return okResult(buildDirector(*entry, trimSlash(*m.path), *m.mpdId));
}

Result Simulator::mpdRescan(const MpArgs& m) {
  if (!m.path) return missingInput("resource path");
  if (!m.mpdId) return missingInput("director id");
  SimSession s(env_, Mode::write);
  if (!s.ok()) return s.error();
  if (!findAt(s.model(), {"MpDirectors", *m.mpdId})) return directorNotFound(*m.mpdId);
  // A rescan finds again the path sets whose configuration was deleted; they come back unsaved.
  int found = 0;
  // Path sets listed under the inventory but absent from the model are put back, each marked
  // unsaved.
  if (const Json* inv = findAt(s.inventory(), {"MpDirectors", *m.mpdId, "PathSets"});
      inv && inv->is_object()) {
    for (auto it = inv->begin(); it != inv->end(); ++it) {
      if (findAt(s.model(), {"MpDirectors", *m.mpdId, "PathSets", it.key()})) continue;
      Json ps = it.value();
      ps["IsPersistent"] = false;
      s.put({"MpDirectors", *m.mpdId, "PathSets", it.key()}, ps);
      ++found;
    }
  }
  // The Rescan command is recorded only when the director has that action.
  if (findAt(s.model(), {"MpDirectors", *m.mpdId, "Director", "Rescan"}))
    s.put({"MpDirectors", *m.mpdId, "Director", "Rescan", "Command"}, "start");
  if (Result r = s.commit(); r.rc != kOk) return r;
  Json d =
      buildDirector(*findAt(s.model(), {"MpDirectors", *m.mpdId}), trimSlash(*m.path), *m.mpdId);
  if (found > 0) {
    Json sts = d.value("Status", Json::array());
    sts.push_back(stsEntry("Rescan found " + std::to_string(found) + " path set(s).", "info"));
    d["Status"] = std::move(sts);
    // Placing again moves the new Status key in front of Url.
    d = placeUrlId(d, d["Url"].get<std::string>(), *m.mpdId);
  }
  return okResult(std::move(d));
}

Result Simulator::mpCfgFileSave(const MpArgs& m) {
  if (!m.path) return missingInput("resource path");
  if (!m.mpdId) return missingInput("director id");
  SimSession s(env_, Mode::write);
  if (!s.ok()) return s.error();
  const Json* entry = findAt(s.model(), {"MpDirectors", *m.mpdId});
  if (!entry) return directorNotFound(*m.mpdId);
  if (auto it = entry->find("PathSets"); it != entry->end() && it->is_object()) {
    // Each object path set is marked saved and written back in turn; entries that are not objects
    // are skipped.
    Json sets = *it;
    for (auto ps = sets.begin(); ps != sets.end(); ++ps) {
      if (!ps.value().is_object()) continue;
      setPersistent(ps.value());
      s.put({"MpDirectors", *m.mpdId, "PathSets", ps.key()}, ps.value());
    }
  }
  if (findAt(s.model(), {"MpDirectors", *m.mpdId, "Director", "Configuration"}))
    s.put({"MpDirectors", *m.mpdId, "Director", "Configuration", "Command"}, "save");
  if (Result r = s.commit(); r.rc != kOk) return r;
  return okResult(
      buildDirector(*findAt(s.model(), {"MpDirectors", *m.mpdId}), trimSlash(*m.path), *m.mpdId));
}

Result Simulator::mpPsDiscList(const MpArgs& m) {
  if (!m.path) return missingInput("resource path");
  if (!m.mpdId) return missingInput("director id");
  SimSession s(env_, Mode::read);
  if (!s.ok()) return s.error();
  const Json* entry = findAt(s.model(), {"MpDirectors", *m.mpdId});
  if (!entry) return directorNotFound(*m.mpdId);
  const std::string base = join(*m.path, {"PathSets"});
  Json coll{{"Url", base}, {"Urls", Json::array()}, {"Members", Json::array()}};
  if (auto it = entry->find("PathSets"); it != entry->end() && it->is_object()) {
    for (auto ps = it->begin(); ps != it->end(); ++ps) {
      if (!ps.value().is_object()) continue;
      std::string url = join(base, {ps.key()});
      coll["Urls"].push_back(link(url, ps.key()));
      coll["Members"].push_back(buildPathSet(ps.value(), url, ps.key()));
    }
  }
  return okResult(std::move(coll));
}

Result Simulator::mpPsGetInfo(const MpArgs& m) {
  SimSession s(env_, Mode::read);
  if (!s.ok()) return s.error();
  const Json* ps = nullptr;
  if (auto err = checkPathSet(m, s.model(), ps)) return *err;
  return okResult(buildPathSet(*ps, trimSlash(*m.path), *m.psId));
}

Result Simulator::mpPsResetStats(const MpArgs& m) {
  SimSession s(env_, Mode::write);
  if (!s.ok()) return s.error();
  const Json* found = nullptr;
  if (auto err = checkPathSet(m, s.model(), found)) return *err;
  // Works on a copy: only the listed counters that exist become the text "0", and CommandErrors
  // becomes the number 0.
  Json ps = *found;
  if (auto it = ps.find("Paths"); it != ps.end() && it->is_array()) {
    for (auto& p : *it) {
      if (!p.is_object()) continue;
      for (const char* k : {"BytesRd", "BytesWr", "CommandsRd", "CommandsWr", "CommandsTotal",
                            "CmdTimeRd", "CmdTimeWr", "CmdTimeTotal"})
        if (p.contains(k)) p[k] = "0";
      if (p.contains("CommandErrors")) p["CommandErrors"] = 0;
    }
  }
  if (auto it = ps.find("ResetStats"); it != ps.end() && it->is_object())
    (*it)["Command"] = "reset";
  s.put({"MpDirectors", *m.mpdId, "PathSets", *m.psId}, ps);
  if (Result r = s.commit(); r.rc != kOk) return r;
  // The answer is built from the local copy rather than read back from the model.
  return okResult(buildPathSet(ps, trimSlash(*m.path), *m.psId));
}

Result Simulator::mpPsCommitCfg(const MpArgs& m) {
  SimSession s(env_, Mode::write);
  if (!s.ok()) return s.error();
  const Json* found = nullptr;
  if (auto err = checkPathSet(m, s.model(), found)) return *err;
  Json ps = *found;
  setPersistent(ps);
  if (auto it = ps.find("Configuration"); it != ps.end() && it->is_object())
    (*it)["Command"] = "save";
  s.put({"MpDirectors", *m.mpdId, "PathSets", *m.psId}, ps);
  if (Result r = s.commit(); r.rc != kOk) return r;
  return okResult(buildPathSet(ps, trimSlash(*m.path), *m.psId));
}

Result Simulator::mpPsDeleteCfg(const MpArgs& m) {
  SimSession s(env_, Mode::write);
  if (!s.ok()) return s.error();
  const Json* found = nullptr;
  // A path set that is already gone is simply not there: one information entry.
  if (auto err = checkPathSet(m, s.model(), found, "info")) return *err;
  // Removes the set from the model; mpdRescan can bring it back from the inventory as unsaved.
  s.erase({"MpDirectors", *m.mpdId, "PathSets", *m.psId});
  if (Result r = s.commit(); r.rc != kOk) return r;
  // The answer is success with one information entry, not the record of the removed set.
  return Result{kOk, Json{{"Status", Json::array({stsEntry("Path set " + *m.psId + " was deleted.",
                                                           "info", "devNotFound")})}}};
}

Result Simulator::mpPsSetInfo(const MpArgs& m, const Json& posted) {
  if (!posted.is_object())
    return failure(kErrInvalidInput, "The path set record is not a JSON object.");
  SimSession s(env_, Mode::write);
  if (!s.ok()) return s.error();
  const Json* found = nullptr;
  if (auto err = checkPathSet(m, s.model(), found)) return *err;
  Json ps = *found;
  // A set without IsPsConfigurable counts as configurable.
  if (!ps.value("IsPsConfigurable", true))
    return failure(kErrUnsupported, "Path set " + *m.psId + " cannot be configured.");
  bool changed = false;
  Json params = ps.value("Parameters", Json::array());
  // Errors of the set's own parameters are kept and those of its paths appended, so one answer
  // reports every refused change.
  Json errors = applyParams(params, posted.value("Parameters", Json::array()), changed);
  if (changed) ps["Parameters"] = params;
  // Path settings, matched by path id.
  if (auto pp = posted.find("Paths");
      pp != posted.end() && pp->is_array() && ps.contains("Paths")) {
    for (const auto& postedPath : *pp) {
      if (!postedPath.is_object() || !postedPath.contains("Id")) continue;
      for (auto& p : ps["Paths"]) {
        // Paths are matched by id text, so a posted Id 1 matches a stored "1".
        if (!p.is_object() || idText(p.value("Id", Json())) != idText(postedPath["Id"])) continue;
        Json pparams = p.value("Parameters", Json::array());
        bool pchanged = false;
        for (auto& e :
             applyParams(pparams, postedPath.value("Parameters", Json::array()), pchanged))
          errors.push_back(e);
        if (pchanged) {
          p["Parameters"] = pparams;
          changed = true;
        }
      }
    }
  }
  if (!errors.empty()) return Result{kErrInvalidInput, Json{{"Status", errors}}};
  // Any change marks the set unsaved with status 3, "Changed"; mpPsCommitCfg or mpCfgFileSave
  // turns it back through setPersistent.
  if (changed) {
    ps["IsPersistent"] = false;
    ps["PsStatus"] = 3;
    ps["PsStatusStr"] = "Changed";
    s.put({"MpDirectors", *m.mpdId, "PathSets", *m.psId}, ps);
    if (Result r = s.commit(); r.rc != kOk) return r;
  }
  return okResult(buildPathSet(ps, trimSlash(*m.path), *m.psId));
}

// ---- vendor network statistics ---------------------------------------------------------------

Result Simulator::mlxGetPhyStats(const std::optional<std::string>& name) {
  // The name matches a function's InterfaceName or MfrDeviceId, in which case its first PHY with
  // NetStats answers, or else a PHY's own InterfaceName; adapters are searched in model order and
  // the first match wins.
  if (!name || name->empty()) return missingInput("device name");
  SimSession s(env_, Mode::read);
  if (!s.ok()) return s.error();
  if (const Json* ads = findAt(s.model(), {"Adapters"}); ads && ads->is_object()) {
    for (auto it = ads->begin(); it != ads->end(); ++it) {
      const Json func = it.value().value("Function", Json::object());
      const bool funcMatch = func.value("InterfaceName", std::string()) == *name ||
                             func.value("MfrDeviceId", std::string()) == *name;
      for (const auto& phy : func.value("Phys", Json::array())) {
        if (!phy.is_object() || !phy.contains("NetStats")) continue;
        if (funcMatch || phy.value("InterfaceName", std::string()) == *name)
          return okResult(phy["NetStats"]);
      }
    }
  }
  return failure(kErrNotFound, "Device " + *name + " not found.", "devNotFound");
}

}  // namespace orv::pelksim

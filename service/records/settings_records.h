#pragma once
// Settings records: system report, diagnostics settings, tuning profiles and their state,
// firmware update, temperature sensors, and the generic adapter parameter with its stores.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "records/core_records.h"

namespace orv {

// Insertion-ordered set of plain values: adding a value already held keeps the first one.
template <class T>
class ValueSet {
 public:
  ValueSet() = default;
  ValueSet(std::initializer_list<T> items) {
    for (const auto& i : items) add(i);
  }
  bool add(const T& v) {
    if (contains(v)) return false;
    items_.push_back(v);
    return true;
  }
  bool contains(const T& v) const {
    for (const auto& e : items_)
      if (e == v) return true;
    return false;
  }
  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  void clear() { items_.clear(); }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }
  const std::vector<T>& items() const { return items_; }
  bool operator==(const ValueSet&) const = default;

 private:
  std::vector<T> items_;
};

template <class T>
struct Codec<ValueSet<T>> {
  static bool absent(const ValueSet<T>&) { return false; }
  static Json write(const ValueSet<T>& s) {
    Json a = Json::array();
    for (const auto& e : s) a.push_back(Codec<T>::write(e));
    return a;
  }
  static void read(const Json& j, ValueSet<T>& s) {
    if (!j.is_array()) decodeFail("an array");
    s.clear();
    for (const auto& e : j) {
      if (e.is_null()) decodeFail("an array without null elements");
      T tmp{};
      Codec<T>::read(e, tmp);
      s.add(tmp);
    }
  }
  static void reset(ValueSet<T>& s) { s.clear(); }
  static bool empty(const ValueSet<T>& s) { return s.empty(); }
};

using JsonDiagKeySet = ValueSet<JsonDiagKey>;

// ---- System report, diagnostics settings -----------------------------------------------------

// The system report action.
class JsonSystemFile : public Rec<JsonSystemFile, JsonAction> {
 public:
  static constexpr bool kTrimOnWrite = false;
  JsonSystemFile() = default;
  JsonSystemFile(std::vector<JsonActionCmd> cmds, std::string fmt, std::string u)
      : Rec(std::move(u), std::move(cmds)), format(std::move(fmt)) {}
  std::string format;
  std::optional<std::string> filePath;
  bool enabled = true;
  bool inProg = false;
  static const FieldList<JsonSystemFile>& fields();
};

// The diagnostics settings: which issue keys the client hides.
class JsonDiagMgt : public Rec<JsonDiagMgt, JsonAction> {
 public:
  JsonDiagMgt() = default;
  JsonDiagMgt(std::vector<JsonActionCmd> cmds, std::string u)
      : Rec(std::move(u), std::move(cmds)), savedHiddenKeys(JsonDiagKeySet{}) {}
  std::optional<JsonDiagKeySet> savedHiddenKeys;
  std::optional<JsonDiagKeySet> newHiddenKeys;
  static const FieldList<JsonDiagMgt>& fields();
};

// ---- Tuning profiles -------------------------------------------------------------------------

// One tuning profile. Identity is its "Key".
class JsonProfile : public Rec<JsonProfile, JsonData> {
 public:
  JsonProfile() = default;
  explicit JsonProfile(std::string k, std::string friendly = "", std::string help = "")
      : key(std::move(k)), friendlyName(std::move(friendly)), guiHelp(std::move(help)) {}
  std::string key;
  std::string friendlyName;
  std::string vendor = "TARVIK";
  std::string vendorId = "tarvik";
  std::string guiHelp;
  std::optional<std::vector<int64_t>> adapFilter;  // JsonPcieAdapType integer codes

  bool operator==(const JsonProfile& o) const { return key == o.key; }
  size_t hash() const { return std::hash<std::string>{}(key); }
  static const FieldList<JsonProfile>& fields();
};

// The tuning profile action of a system or an adapter.
class JsonProfileMgt : public Rec<JsonProfileMgt, JsonAction> {
 public:
  JsonProfileMgt() = default;
  JsonProfileMgt(std::vector<JsonActionCmd> cmds, std::string u)
      : Rec(std::move(u), std::move(cmds)), profiles(std::vector<std::shared_ptr<JsonProfile>>{}) {}
  std::optional<std::vector<std::shared_ptr<JsonProfile>>> profiles;
  std::optional<std::string> savedProfile;
  std::optional<std::string> newProfile;
  static const FieldList<JsonProfileMgt>& fields();
};

// The tuning state of a system or an adapter.
class JsonProfileSts : public Rec<JsonProfileSts, JsonData> {
 public:
  static constexpr bool kTrimOnWrite = false;
  std::optional<bool> isChanged;
  std::optional<bool> rebootRequired;
  static const FieldList<JsonProfileSts>& fields();
};

// ---- Firmware update, temperature ------------------------------------------------------------

// The firmware update action of a function.
class JsonFlashMgt : public Rec<JsonFlashMgt, JsonAction> {
 public:
  static constexpr bool kTrimOnWrite = false;
  JsonFlashMgt() = default;
  JsonFlashMgt(std::vector<JsonActionCmd> cmds, std::optional<std::string> fmt, std::string u,
               std::string img = "Firmware")
      : Rec(std::move(u), std::move(cmds)), format(std::move(fmt)), imgName(std::move(img)) {}
  std::optional<std::string> format;
  std::string imgName = "Firmware";
  static const FieldList<JsonFlashMgt>& fields();
};

class JsonFlashMgr : public Rec<JsonFlashMgr, JsonData> {
 public:
  static constexpr bool kTrimOnWrite = false;
  std::shared_ptr<JsonFlashMgt> flashMgt;
  static const FieldList<JsonFlashMgr>& fields();
};

class JsonTempSensor : public Rec<JsonTempSensor, JsonData> {
 public:
  static constexpr bool kTrimOnWrite = false;
  std::optional<std::string> description;
  std::optional<std::string> tempState;  // "Out of Range" raises the overTemp issue
  int64_t id = 0;
  std::optional<int64_t> temperature;
  std::optional<int64_t> tempThreshLower;
  std::optional<int64_t> tempThreshWarn;
  std::optional<int64_t> tempThreshUpper;
  static const FieldList<JsonTempSensor>& fields();
};

// ---- Parameters ------------------------------------------------------------------------------

enum class JsonParamType {
  none, misc, dpm, networksetup, sysctl, powershell, netregistry, netmanager, ethtool, cliapp
};
template <>
struct EnumTable<JsonParamType> {
  static constexpr std::string_view names[] = {"none",        "misc",       "dpm",     "networksetup",
                                               "sysctl",      "powershell", "netregistry",
                                               "netmanager",  "ethtool",    "cliapp"};
};

enum class JsonParamKeyType { appSaveable, notSaveable };
template <>
struct EnumTable<JsonParamKeyType> {
  static constexpr int64_t values[] = {0, 1};
};

enum class JsonParamValType { ascii, binary, boolean /* wire name "bool" */, dword, qword };
template <>
struct EnumTable<JsonParamValType> {
  static constexpr int64_t values[] = {1, 2, 3, 4, 5};
};

enum class JsonParamKeyFmt { none, ipSuffix };
template <>
struct EnumTable<JsonParamKeyFmt> {
  static constexpr int64_t values[] = {0, 3};
};

enum class JsonParamValFmt { none, byteCnt, yesNo, trueFalse, hex, hexMask, ipv4 };
template <>
struct EnumTable<JsonParamValFmt> {
  static constexpr int64_t values[] = {0, 32, 64, 128, 256, 1280, 512};
};

enum class JsonParamGroupId {
  unspecified, perf, config, security, error, ini, tgt, npiv, mp, log, vsa, protocol, system, adap,
  port, dev
};
template <>
struct EnumTable<JsonParamGroupId> {
  static constexpr int64_t values[] = {0, 1, 2, 3, 4, 16, 17, 18, 19, 20, 21, 22, 48, 49, 50, 51};
};

enum class JsonParamWidgetType { text, toggleSwitch, edit, dropdownButton, dropdownEdit };
template <>
struct EnumTable<JsonParamWidgetType> {
  static constexpr int64_t values[] = {0, 1, 2, 3, 4};
};

enum class JsonParamStoreId { globalSys, localSys, localHw };
template <>
struct EnumTable<JsonParamStoreId> {
  static constexpr int64_t values[] = {0, 1, 2};
};

// One place where a parameter's value is saved. Identity is its "Id".
class JsonParamStore : public Rec<JsonParamStore, JsonData> {
 public:
  static constexpr bool kTrimOnWrite = false;
  JsonParamStore() = default;
  explicit JsonParamStore(JsonParamStoreId i, Json saved = nullptr, Json nv = nullptr)
      : id(i), savedVal(std::move(saved)), newVal(std::move(nv)) {}
  JsonParamStoreId id = JsonParamStoreId::globalSys;
  Json savedVal;  // null: absent
  Json newVal;    // null: absent
  // "Device store", "System store (device)" or "System store (global)".
  std::string toString() const;
  bool operator==(const JsonParamStore& o) const { return id == o.id; }
  static const FieldList<JsonParamStore>& fields();
};

// One setting of an adapter, port or path set. Identity is ("ParamType", "Key").
// Values of type "any JSON value" are Json members, null meaning absent.
class JsonParam : public Rec<JsonParam, JsonData> {
 public:
  JsonParam() = default;
  JsonParam(JsonParamType pt, std::string k, std::string friendly, JsonParamKeyType kt,
            JsonParamValType vt)
      : paramType(pt), key(std::move(k)), friendlyName(std::move(friendly)), keyType(kt), valType(vt) {}

  JsonParamType paramType = JsonParamType::none;
  bool enabled = true;
  std::string key;
  std::optional<std::string> storeKey;
  std::string friendlyName;
  std::string cliHelp;
  JsonParamKeyType keyType = JsonParamKeyType::appSaveable;
  JsonParamValType valType = JsonParamValType::ascii;
  JsonParamKeyFmt keyFormat = JsonParamKeyFmt::none;
  JsonParamValFmt valFormat = JsonParamValFmt::none;
  std::optional<JsonParamGroupId> groupId;
  bool currValChangeable = false;
  bool mustSetAndSave = false;
  std::optional<int64_t> paramId;
  std::optional<double> maxValSize;
  std::optional<double> dispUnits;
  Json currVal;
  Json defVal;
  Json newDynVal;
  std::optional<std::vector<std::shared_ptr<JsonParamStore>>> stores;
  std::optional<JsonParamWidgetType> widgetType;
  std::string guiHelp;
  std::string valHelp;
  Json minVal;
  Json maxVal;
  std::optional<JsonObject> widgetOptions;
  std::optional<int64_t> depParamId;
  std::optional<std::string> depParamKey;

  // "Stores" is present and not empty.
  bool isPersistent() const;
  // The store to use, by preference localHw, localSys, globalSys; with hasNewVal only stores
  // carrying "NewVal" count. Null when none fits.
  std::shared_ptr<JsonParamStore> getStore(bool hasNewVal = false) const;
  // Whether the record asks for a change of the current or a saved value.
  bool isChanged() const;
  const std::string& toString() const { return friendlyName; }
  bool operator==(const JsonParam& o) const { return paramType == o.paramType && key == o.key; }
  size_t hash() const;
  void addStore(std::shared_ptr<JsonParamStore> s) {
    if (!stores) stores.emplace();
    stores->push_back(std::move(s));
  }
  static const FieldList<JsonParam>& fields();
};

using JsonParamList = std::vector<std::shared_ptr<JsonParam>>;

// JSON value comparison used by JsonParam::isChanged: texts, numbers (1 equals 1.0) and flags by
// value; a list or an object never equals anything; null (absent) equals only null.
bool jsonValueEquals(const Json& a, const Json& b);

}  // namespace orv

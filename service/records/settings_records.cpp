/*
 * Builds the JSON field tables for the settings records and holds the logic that picks a
 * parameter's store and detects requested changes. Each fields() builds its table once, in a
 * function-local static, on first call and returns a reference to it for the rest of the program.
 * JsonParam::isChanged compares values through jsonValueEquals, so integer and floating forms of
 * one number count as equal. getStore walks the stores in a fixed preference order.
 * diagFromProfileSts turns a profile state record into diagnostic issues.
 */
#include "records/settings_records.h"

#include <array>

namespace orv {

// ---- System report, diagnostics settings -----------------------------------------------------

const FieldList<JsonSystemFile>& JsonSystemFile::fields() {
  // Function-local static initialisation happens once and is thread-safe in C++11, so concurrent
  // first calls share one table.
  static const FieldList<JsonSystemFile> f{
      inherit<JsonAction>(),
      field("Format", &JsonSystemFile::format, Presence::Required),
      field("FilePath", &JsonSystemFile::filePath, Presence::Optional),
      field("Enabled", &JsonSystemFile::enabled, Presence::Required),
      field("InProg", &JsonSystemFile::inProg, Presence::Required)};
  return f;
}

const FieldList<JsonDiagMgt>& JsonDiagMgt::fields() {
  static const FieldList<JsonDiagMgt> f{
      inherit<JsonAction>(),
      field("SavedHiddenKeys", &JsonDiagMgt::savedHiddenKeys, Presence::Optional, Trim::Empty),
      field("NewHiddenKeys", &JsonDiagMgt::newHiddenKeys, Presence::Optional, Trim::Empty)};
  return f;
}

// ---- Tuning profiles -------------------------------------------------------------------------

const FieldList<JsonProfile>& JsonProfile::fields() {
  // The Json given to each Always field here matches the member's in-class initialiser, e.g.
  // Json("TARVIK") for vendor. Changing one without the other makes the two defaults disagree.
  static const FieldList<JsonProfile> f{
      field("Key", &JsonProfile::key, Presence::Required),
      field("FriendlyName", &JsonProfile::friendlyName, Presence::Always, Trim::None, Json("")),
      field("Vendor", &JsonProfile::vendor, Presence::Always, Trim::None, Json("TARVIK")),
      field("VendorId", &JsonProfile::vendorId, Presence::Always, Trim::None, Json("tarvik")),
      field("GuiHelp", &JsonProfile::guiHelp, Presence::Always, Trim::None, Json("")),
      field("AdapFilter", &JsonProfile::adapFilter, Presence::Optional, Trim::Empty)};
  return f;
}

const FieldList<JsonProfileMgt>& JsonProfileMgt::fields() {
  static const FieldList<JsonProfileMgt> f{
      inherit<JsonAction>(),
      field("Profiles", &JsonProfileMgt::profiles, Presence::Optional, Trim::Empty),
      field("SavedProfile", &JsonProfileMgt::savedProfile, Presence::Optional),
      field("NewProfile", &JsonProfileMgt::newProfile, Presence::Optional)};
  return f;
}

const FieldList<JsonProfileSts>& JsonProfileSts::fields() {
  static const FieldList<JsonProfileSts> f{
      inherit<JsonData>(),
      field("IsChanged", &JsonProfileSts::isChanged, Presence::Optional),
      field("RebootRequired", &JsonProfileSts::rebootRequired, Presence::Optional)};
  return f;
}

// Creates an empty issue list before the null check, so a null sts still leaves diagIssues present
// rather than absent.
void JsonDiagIssues::diagFromProfileSts(const JsonProfileSts* sts) {
  if (!diagIssues) diagIssues.emplace();
  if (!sts) return;
  const std::string desc = diagDesc();
  // An absent flag counts as false. When both flags are true, two separate issues are added,
  // profileChanged first.
  if (sts->isChanged.value_or(false))
    diagAdd(std::make_shared<JsonDiagIssue>(
        JsonDiagKey::profileChanged,
        "The " + desc + " configuration changed since the saved profile was last applied."));
  if (sts->rebootRequired.value_or(false))
    diagAdd(std::make_shared<JsonDiagIssue>(
        JsonDiagKey::rebootRequired,
        "A system reboot is required for " + desc + " profile changes to take effect."));
}

// ---- Firmware update, temperature ------------------------------------------------------------

const FieldList<JsonFlashMgt>& JsonFlashMgt::fields() {
  static const FieldList<JsonFlashMgt> f{
      inherit<JsonAction>(),
      field("Format", &JsonFlashMgt::format, Presence::Optional),
      field("ImgName", &JsonFlashMgt::imgName, Presence::Always, Trim::None, Json("Firmware"))};
  return f;
}

const FieldList<JsonFlashMgr>& JsonFlashMgr::fields() {
  static const FieldList<JsonFlashMgr> f{
      field("FlashMgt", &JsonFlashMgr::flashMgt, Presence::Optional)};
  return f;
}

const FieldList<JsonTempSensor>& JsonTempSensor::fields() {
  static const FieldList<JsonTempSensor> f{
      field("Description", &JsonTempSensor::description, Presence::Optional),
      field("TempState", &JsonTempSensor::tempState, Presence::Optional),
      field("Id", &JsonTempSensor::id, Presence::Required),
      field("Temperature", &JsonTempSensor::temperature, Presence::Optional),
      field("TempThreshLower", &JsonTempSensor::tempThreshLower, Presence::Optional),
      field("TempThreshWarn", &JsonTempSensor::tempThreshWarn, Presence::Optional),
      field("TempThreshUpper", &JsonTempSensor::tempThreshUpper, Presence::Optional)};
  return f;
}

// ---- Parameters ------------------------------------------------------------------------------

const FieldList<JsonParamStore>& JsonParamStore::fields() {
  static const FieldList<JsonParamStore> f{
      field("Id", &JsonParamStore::id, Presence::Required),
      field("SavedVal", &JsonParamStore::savedVal, Presence::Optional),
      field("NewVal", &JsonParamStore::newVal, Presence::Optional)};
  return f;
}

std::string JsonParamStore::toString() const {
  switch (id) {
    case JsonParamStoreId::localHw:
      return "Device store";
    case JsonParamStoreId::localSys:
      return "System store (device)";
    case JsonParamStoreId::globalSys:
      return "System store (global)";
  }
  // Reached only for an id outside the three enumerators, such as a value cast from an unchecked
  // integer; the caller then gets an empty string.
  return {};
}

const FieldList<JsonParam>& JsonParam::fields() {
  // KeyFormat's Json(0) and ValFormat's Json(0) are the wire values of the none enumerators
  // (values[0] is 0 in both tables), matching the members' defaults.
  static const FieldList<JsonParam> f{
      field("ParamType", &JsonParam::paramType, Presence::Required),
      field("Enabled", &JsonParam::enabled, Presence::Always, Trim::None, Json(true)),
      field("Key", &JsonParam::key, Presence::Required),
      field("StoreKey", &JsonParam::storeKey, Presence::Optional),
      field("FriendlyName", &JsonParam::friendlyName, Presence::Required),
      field("CliHelp", &JsonParam::cliHelp, Presence::Always, Trim::None, Json("")),
      field("KeyType", &JsonParam::keyType, Presence::Required),
      field("ValType", &JsonParam::valType, Presence::Required),
      field("KeyFormat", &JsonParam::keyFormat, Presence::Always, Trim::None, Json(0)),
      field("ValFormat", &JsonParam::valFormat, Presence::Always, Trim::None, Json(0)),
      field("GroupId", &JsonParam::groupId, Presence::Optional),
      field("CurrValChangeable", &JsonParam::currValChangeable, Presence::Always, Trim::None, Json(false)),
      field("MustSetAndSave", &JsonParam::mustSetAndSave, Presence::Always, Trim::None, Json(false)),
      field("ParamId", &JsonParam::paramId, Presence::Optional),
      field("MaxValSize", &JsonParam::maxValSize, Presence::Optional),
      field("DispUnits", &JsonParam::dispUnits, Presence::Optional),
      field("CurrVal", &JsonParam::currVal, Presence::Optional),
      field("DefVal", &JsonParam::defVal, Presence::Optional),
      field("NewDynVal", &JsonParam::newDynVal, Presence::Optional),
      field("Stores", &JsonParam::stores, Presence::Optional, Trim::Empty),
      field("WidgetType", &JsonParam::widgetType, Presence::Optional),
      field("GuiHelp", &JsonParam::guiHelp, Presence::Always, Trim::None, Json("")),
      field("ValHelp", &JsonParam::valHelp, Presence::Always, Trim::None, Json("")),
      field("MinVal", &JsonParam::minVal, Presence::Optional),
      field("MaxVal", &JsonParam::maxVal, Presence::Optional),
      field("WidgetOptions", &JsonParam::widgetOptions, Presence::Optional, Trim::Empty),
      field("DepParamId", &JsonParam::depParamId, Presence::Optional),
      field("DepParamKey", &JsonParam::depParamKey, Presence::Optional)};
  return f;
}

// An absent "Stores" and an empty one are treated the same: the parameter is not persistent.
bool JsonParam::isPersistent() const { return stores && !stores->empty(); }

std::shared_ptr<JsonParamStore> JsonParam::getStore(bool hasNewVal) const {
  if (!isPersistent()) return nullptr;
  // This order is the reverse of the enum's declaration order, so globalSys, though it is the
  // first enumerator, is tried last.
  static constexpr std::array kPreference{JsonParamStoreId::localHw, JsonParamStoreId::localSys,
                                          JsonParamStoreId::globalSys};
  for (auto want : kPreference) {
    for (const auto& s : *stores) {
      if (!s || s->id != want) continue;
      // With hasNewVal, a localHw store lacking NewVal is passed over, and a localSys store
      // carrying one wins. Within one id the first matching entry in the list is returned, and
      // null entries are skipped.
      if (hasNewVal && s->newVal.is_null()) continue;
      return s;
    }
  }
  return nullptr;
}

bool jsonValueEquals(const Json& a, const Json& b) {
  // Arrays and objects are never equal, not even to an identical copy, so a structured value
  // always reads as changed.
  if (a.is_structured() || b.is_structured()) return false;
  if (a.is_number() && b.is_number()) {
    // If either side is floating, both are compared as double, e.g. 1 and 1.0 compare equal.
    if (a.is_number_float() || b.is_number_float()) return a.get<double>() == b.get<double>();
    if (a.is_number_unsigned() && b.is_number_unsigned()) return a.get<uint64_t>() == b.get<uint64_t>();
    // Mixed signed and unsigned: a negative signed value never matches. Without the sv >= 0 test,
    // -1 would convert to 18446744073709551615 and match that unsigned value.
    if (a.is_number_unsigned() || b.is_number_unsigned()) {
      const Json& u = a.is_number_unsigned() ? a : b;
      const Json& s = a.is_number_unsigned() ? b : a;
      auto sv = s.get<int64_t>();
      return sv >= 0 && static_cast<uint64_t>(sv) == u.get<uint64_t>();
    }
    return a.get<int64_t>() == b.get<int64_t>();
  }
  return a == b;  // texts, flags, null; values of different kinds never equal
}

bool JsonParam::isChanged() const {
  // A disabled parameter never reports a change, whatever values it carries.
  if (!enabled) return false;
  // A null newDynVal means no dynamic change was asked for, so only the stores are checked.
  if (!newDynVal.is_null() && !jsonValueEquals(newDynVal, currVal)) return true;
  if (stores) {
    for (const auto& s : *stores) {
      if (!s || s->newVal.is_null()) continue;
      // A store with no saved value is compared against the current value: with savedVal null,
      // currVal 5 and newVal 5, there is no change.
      const Json& before = s->savedVal.is_null() ? currVal : s->savedVal;
      if (!jsonValueEquals(before, s->newVal)) return true;
    }
  }
  return false;
}

size_t JsonParam::hash() const {
  // Mixes the key hash with paramType, the same two members operator== uses, so equal records hash
  // equal. With paramType none (0) the second term is zero and the hash is just the key's hash.
  return std::hash<std::string>{}(key) ^ (static_cast<size_t>(paramType) * 0x9e3779b97f4a7c15ULL);
}

}  // namespace orv

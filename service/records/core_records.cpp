/*
 * Defines the JSON field tables of the service's core records, plus the status-message helpers
 * built on them. Each record's static fields() list names its JSON members with presence and trim
 * rules, and inherit<> pulls in the base record's list, so every resource also carries Status.
 * Reading, writing and trimming all go through that one list. JsonData holds an optional list of
 * shared JsonSts entries that addSts, mergeSts and restStsCreate append to, and JsonRsrc orders
 * and matches records by Id, falling back to Url.
 */
#include "records/core_records.h"

#include <functional>

#include "host/parse.h"

namespace orv {

// Always throws DecodeError with the message "expected " + what, and never returns.
void decodeFail(std::string_view what) { throw DecodeError("expected " + std::string(what)); }

std::optional<JsonOsType> jsonOsTypeFromString(std::string_view name) {
  return enumFromString<JsonOsType>(name);
}

// ---- JsonData -------------------------------------------------------------------------------

const FieldList<JsonData>& JsonData::fields() {
  // Each field list is a function-local static, built once on the first call and shared by all
  // reads, writes and trims of that record type.
  static const FieldList<JsonData> f{
      field("Status", &JsonData::status, Presence::Optional, Trim::Empty)};
  return f;
}

Json JsonData::toJson() {
  // The trim rules are applied to this record in place, so calling toJson also changes the object
  // it is called on.
  minimize();
  Json out = Json::object();
  fields().write(*this, out);
  return out;
}

void JsonData::minimize() { fields().trim(*this); }

std::shared_ptr<JsonData> JsonData::fromJson(const Json& j) {
  auto r = std::make_shared<JsonData>();
  fields().read(*r, j);
  return r;
}

JsonData& JsonData::addSts(std::string message, JsonStsSev sev, std::optional<JsonStsId> id) {
  // The Status list is created only on the first add, so a record with no messages has none at
  // all.
  if (!status) status.emplace();
  status->push_back(std::make_shared<JsonSts>(std::move(message), sev, id));
  return *this;
}

void JsonData::mergeSts(const JsonData* other) {
  if (other) mergeStsList(other->status);
}

void JsonData::mergeStsList(const std::optional<JsonStsList>& list) {
  if (!list) return;
  // A new list: neither our previous list nor `list` changes; the entries are shared.
  JsonStsList merged;
  // Our entries come first, then the other list's: [a] merged with [b, c] gives [a, b, c]. An
  // absent list changes nothing.
  merged.reserve((status ? status->size() : 0) + list->size());
  if (status) merged.insert(merged.end(), status->begin(), status->end());
  merged.insert(merged.end(), list->begin(), list->end());
  status = std::move(merged);
}

bool JsonData::hasSev(JsonStsSev sev) const {
  if (!status) return false;
  for (const auto& s : *status)
    if (s->severity == sev) return true;
  return false;
}

// ---- JsonSts --------------------------------------------------------------------------------

const FieldList<JsonSts>& JsonSts::fields() {
  static const FieldList<JsonSts> f{
      field("Message", &JsonSts::message, Presence::Required),
      field("Severity", &JsonSts::severity, Presence::Always, Trim::None, Json("error")),
      field("Id", &JsonSts::id, Presence::Optional)};
  return f;
}

// ---- JsonRsrc -------------------------------------------------------------------------------

const FieldList<JsonRsrc>& JsonRsrc::fields() {
  static const FieldList<JsonRsrc> f{
      inherit<JsonData>(),
      field("Url", &JsonRsrc::url, Presence::Required),
      field("Id", &JsonRsrc::id, Presence::Optional),
      field("QueryParams", &JsonRsrc::queryParams, Presence::Optional, Trim::Empty)};
  return f;
}

// If either record lacks an Id the result is -1, even when both lack one. Two integer Ids compare
// as numbers, so "9" comes before "10". Any other pair compares as text, so "10" comes before "9"
// when either Id fails to parse as an integer.
int JsonRsrc::compareTo(const JsonRsrc& other) const {
  if (!id || !other.id) return -1;
  auto a = intTryParseInt(std::string_view(*id));
  auto b = intTryParseInt(std::string_view(*other.id));
  if (a && b) return *a < *b ? -1 : (*a > *b ? 1 : 0);
  int c = id->compare(*other.id);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Two records without Ids match by URL. A record with an Id never matches one without.
bool JsonRsrc::sameIdentity(const JsonRsrc& other) const {
  if (!id && !other.id) return url == other.url;
  return id && other.id && *id == *other.id;
}

// Every record without an Id gets the same constant hash. This stays consistent with sameIdentity,
// since Id-less records that match by URL then hash equal.
size_t JsonRsrc::identityHash() const {
  return id ? std::hash<std::string>{}(*id) : size_t{0x9e3779b9};
}

// ---- JsonAction -----------------------------------------------------------------------------

const FieldList<JsonAction>& JsonAction::fields() {
  static const FieldList<JsonAction> f{
      inherit<JsonRsrc>(),
      field("Commands", &JsonAction::commands, Presence::Required),
      field("Command", &JsonAction::command, Presence::Optional)};
  return f;
}

// ---- Diagnostics ----------------------------------------------------------------------------

const FieldList<JsonDiagIssue>& JsonDiagIssue::fields() {
  static const FieldList<JsonDiagIssue> f{
      field("Key", &JsonDiagIssue::key, Presence::Required),
      field("Message", &JsonDiagIssue::message, Presence::Required),
      field("Timestamp", &JsonDiagIssue::timestamp, Presence::Optional)};
  return f;
}

// ---- Small records --------------------------------------------------------------------------

const FieldList<JsonVersion>& JsonVersion::fields() {
  static const FieldList<JsonVersion> f{
      field("Major", &JsonVersion::major, Presence::Always),
      field("Minor", &JsonVersion::minor, Presence::Always),
      field("Patch", &JsonVersion::patch, Presence::Always),
      field("BldType", &JsonVersion::bldType, Presence::Always),
      field("Changeset", &JsonVersion::changeset, Presence::Always),
      field("Version", &JsonVersion::version, Presence::Always)};
  return f;
}

const FieldList<JsonRegisterClient>& JsonRegisterClient::fields() {
  static const FieldList<JsonRegisterClient> f{
      inherit<JsonData>(),
      field("ClientType", &JsonRegisterClient::clientType, Presence::Required),
      field("ProductId", &JsonRegisterClient::productId, Presence::Required),
      field("ProductName", &JsonRegisterClient::productName, Presence::Required)};
  return f;
}

const FieldList<JsonRegisteredClient>& JsonRegisteredClient::fields() {
  static const FieldList<JsonRegisteredClient> f{
      inherit<JsonData>(),
      field("ClientId", &JsonRegisteredClient::clientId, Presence::Always),
      field("ClientSecret", &JsonRegisteredClient::clientSecret, Presence::Always)};
  return f;
}

const FieldList<JsonSystemRsrc>& JsonSystemRsrc::fields() {
  static const FieldList<JsonSystemRsrc> f{
      inherit<JsonRsrc>(),
      field("OsType", &JsonSystemRsrc::osType, Presence::Optional),
      field("OsName", &JsonSystemRsrc::osName, Presence::Optional),
      field("OsVersion", &JsonSystemRsrc::osVersion, Presence::Optional),
      field("ProdVersion", &JsonSystemRsrc::prodVersion, Presence::Optional),
      field("QueryParamSupport", &JsonSystemRsrc::queryParamSupport, Presence::Optional)};
  return f;
}

const FieldList<JsonRoot>& JsonRoot::fields() {
  static const FieldList<JsonRoot> f{
      inherit<JsonRsrc>(),
      field("Name", &JsonRoot::name, Presence::Always),
      field("Version", &JsonRoot::version, Presence::Always),
      field("Systems", &JsonRoot::systems, Presence::Optional, Trim::Empty)};
  return f;
}

// Builds a new record holding one status entry. The settings functions return it as their error,
// and return nullptr for success.
std::shared_ptr<JsonData> restStsCreate(std::string message, JsonStsSev sev,
                                        std::optional<JsonStsId> id) {
  auto d = std::make_shared<JsonData>();
  d->addSts(std::move(message), sev, id);
  return d;
}

}  // namespace orv

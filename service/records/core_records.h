#pragma once
// The records every other record builds on: status entries, resources, actions, collections,
// diagnostic issues, and the small records of the API root and client registration.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "records/record.h"

namespace orv {

enum class JsonStsSev { info, warning, error, critical, alert };
template <>
struct EnumTable<JsonStsSev> {
  static constexpr std::string_view names[] = {"info", "warning", "error", "critical", "alert"};
};

enum class JsonStsId {
  apiNotFound, sysNotFound, pcieNotFound, mpdNotFound, devNotFound,
  insufficientPrivilege,  // 403: the user's role does not allow the request
  resourceChanged         // 412: the record changed since the client read it
};
template <>
struct EnumTable<JsonStsId> {
  static constexpr std::string_view names[] = {"apiNotFound", "sysNotFound", "pcieNotFound",
                                               "mpdNotFound", "devNotFound",
                                               "insufficientPrivilege", "resourceChanged"};
};

enum class JsonActionCmd {
  reset, start, restart, stop, suspend, resume, download, upload, cancel, update, status, exec,
  save, del  // wire name "delete"
};
template <>
struct EnumTable<JsonActionCmd> {
  static constexpr std::string_view names[] = {"reset",  "start",    "restart", "stop",   "suspend",
                                               "resume", "download", "upload",  "cancel", "update",
                                               "status", "exec",     "save",    "delete"};
};

enum class JsonDiagKey {
  smbSigning, kextApproval, kextReboot, profileChanged, rebootRequired, pciWidth, pciSpeed,
  tbtSpeed, overTemp, perfMode, netManager, tuningService, mpPsStatus
};
template <>
struct EnumTable<JsonDiagKey> {
  static constexpr std::string_view names[] = {
      "smbSigning", "kextApproval", "kextReboot", "profileChanged", "rebootRequired",
      "pciWidth",   "pciSpeed",     "tbtSpeed",   "overTemp",       "perfMode",
      "netManager", "tuningService", "mpPsStatus"};
};

enum class JsonOsType { windows, linux, macos };
template <>
struct EnumTable<JsonOsType> {
  static constexpr std::string_view names[] = {"windows", "linux", "macos"};
};
// The value whose name equals `name` exactly (case matters).
std::optional<JsonOsType> jsonOsTypeFromString(std::string_view name);

class JsonSts;
using JsonStsList = std::vector<std::shared_ptr<JsonSts>>;

// Base of every record that carries status entries; a bare JsonData is the error body of a
// failed request.
class JsonData {
 public:
  JsonData() = default;
  JsonData(const JsonData&) = default;
  JsonData& operator=(const JsonData&) = default;
  virtual ~JsonData() = default;

  std::optional<JsonStsList> status;

  // Writes the record; most records trim themselves first (see each record's kTrimOnWrite).
  virtual Json toJson();
  // Trims empty optional containers in place.
  virtual void minimize();
  // True when a nested record of this kind should be dropped by its holder's trimming.
  virtual bool isEmptyForTrim() { return false; }
  virtual bool isRsrc() const { return false; }
  void afterDecode() {}

  JsonData& addSts(std::string message, JsonStsSev sev = JsonStsSev::error,
                   std::optional<JsonStsId> id = std::nullopt);
  void mergeSts(const JsonData* other);
  void mergeSts(const std::shared_ptr<JsonData>& other) { mergeSts(other.get()); }
  void mergeStsList(const std::optional<JsonStsList>& list);

  bool hasErrorSts() const { return hasSev(JsonStsSev::error); }
  bool hasAlertSts() const { return hasSev(JsonStsSev::alert); }
  bool hasCriticalSts() const { return hasSev(JsonStsSev::critical); }
  bool hasAnyErrorSts() const { return hasErrorSts() || hasAlertSts() || hasCriticalSts(); }

  static const FieldList<JsonData>& fields();
  static std::shared_ptr<JsonData> fromJson(const Json& j);

 private:
  bool hasSev(JsonStsSev sev) const;
};

class JsonSts : public Rec<JsonSts, JsonData> {
 public:
  static constexpr bool kTrimOnWrite = false;
  JsonSts() = default;
  JsonSts(std::string msg, JsonStsSev sev, std::optional<JsonStsId> i)
      : message(std::move(msg)), severity(sev), id(i) {}
  std::string message;
  JsonStsSev severity = JsonStsSev::error;
  std::optional<JsonStsId> id;
  static const FieldList<JsonSts>& fields();
};

using QueryParamMap = nlohmann::ordered_map<std::string, std::vector<std::string>>;

// An addressable resource. Identity is its "Id" (or its "Url" when neither side has an id).
class JsonRsrc : public Rec<JsonRsrc, JsonData> {
 public:
  static constexpr bool kTrimOnWrite = false;
  JsonRsrc() : queryParams(QueryParamMap{}) {}
  explicit JsonRsrc(std::string u, std::optional<std::string> i = std::nullopt)
      : url(std::move(u)), id(std::move(i)), queryParams(QueryParamMap{}) {}

  std::string url;
  std::optional<std::string> id;
  std::optional<QueryParamMap> queryParams;

  bool isRsrc() const override { return true; }
  // -1, 0 or 1; -1 whenever either id is absent. Integral ids compare as numbers.
  int compareTo(const JsonRsrc& other) const;
  bool sameIdentity(const JsonRsrc& other) const;
  size_t identityHash() const;

  static const FieldList<JsonRsrc>& fields();
};

// A resource that accepts commands.
class JsonAction : public Rec<JsonAction, JsonRsrc> {
 public:
  static constexpr bool kTrimOnWrite = false;
  JsonAction() = default;
  JsonAction(std::string u, std::vector<JsonActionCmd> cmds, std::optional<std::string> i = std::nullopt)
      : Rec(std::move(u), std::move(i)), commands(std::move(cmds)) {}
  std::vector<JsonActionCmd> commands;
  std::optional<JsonActionCmd> command;
  static const FieldList<JsonAction>& fields();
};

// Insertion-ordered set of resources by identity: adding an equal one keeps the first.
template <class T>
class RsrcSet {
 public:
  RsrcSet() = default;
  RsrcSet(std::initializer_list<std::shared_ptr<T>> items) {
    for (const auto& i : items) add(i);
  }
  bool add(std::shared_ptr<T> item) {
    for (const auto& e : items_)
      if (e->sameIdentity(*item)) return false;
    items_.push_back(std::move(item));
    return true;
  }
  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  void clear() { items_.clear(); }
  auto begin() { return items_.begin(); }
  auto end() { return items_.end(); }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }
  const std::vector<std::shared_ptr<T>>& items() const { return items_; }

 private:
  std::vector<std::shared_ptr<T>> items_;
};

template <class T>
struct Codec<RsrcSet<T>> {
  static bool absent(const RsrcSet<T>&) { return false; }
  static Json write(RsrcSet<T>& s) {
    Json a = Json::array();
    auto& arr = a.get_ref<Json::array_t&>();
    arr.reserve(s.size());
    for (const auto& e : s) arr.push_back(e->toJson());
    return a;
  }
  static void read(const Json& j, RsrcSet<T>& s) {
    if (!j.is_array()) decodeFail("an array");
    s.clear();
    for (const auto& e : j) s.add(T::fromJson(e));
  }
  static void reset(RsrcSet<T>& s) { s.clear(); }
  static bool empty(const RsrcSet<T>& s) { return s.empty(); }
};

// A collection resource with link records and member records. A concrete collection is
//   class JsonFooCollection : public JsonRsrcCollection<JsonFooCollection, JsonRsrc, JsonFoo> {
//    public: using JsonRsrcCollection::JsonRsrcCollection; };
template <class Derived, class L, class M>
class JsonRsrcCollection : public Rec<Derived, JsonData> {
 public:
  using LinkSet = RsrcSet<L>;
  using MemberSet = RsrcSet<M>;
  JsonRsrcCollection() = default;
  explicit JsonRsrcCollection(std::optional<std::string> u, std::optional<LinkSet> l = LinkSet{},
                              std::optional<MemberSet> m = MemberSet{})
      : url(std::move(u)), urls(std::move(l)), members(std::move(m)) {}

  std::optional<std::string> url;
  std::optional<LinkSet> urls;
  std::optional<MemberSet> members;

  void addUrl(std::shared_ptr<L> link) {
    if (!urls) urls.emplace();
    urls->add(std::move(link));
  }
  void addMember(std::shared_ptr<M> member) {
    if (!members) members.emplace();
    members->add(std::move(member));
  }
  // Trims, then tells whether URL, links and members are all absent.
  bool isEmpty() {
    this->minimize();
    return !url && !urls && !members;
  }
  bool isEmptyForTrim() override { return isEmpty(); }

  static const FieldList<Derived>& fields() {
    static const FieldList<Derived> f{
        inherit<JsonData>(),
        field("Url", &JsonRsrcCollection::url, Presence::Optional),
        field("Urls", &JsonRsrcCollection::urls, Presence::Optional, Trim::Empty),
        field("Members", &JsonRsrcCollection::members, Presence::Optional, Trim::Empty)};
    return f;
  }
};

template <class C>
std::shared_ptr<C> notEmptyOrNull(std::shared_ptr<C> c) {
  return (c && !c->isEmpty()) ? c : nullptr;
}

class JsonDiagIssue : public Rec<JsonDiagIssue, JsonData> {
 public:
  static constexpr bool kTrimOnWrite = false;
  JsonDiagIssue() = default;
  JsonDiagIssue(JsonDiagKey k, std::string msg) : key(k), message(std::move(msg)) {}
  JsonDiagKey key = JsonDiagKey::smbSigning;
  std::string message;
  std::optional<std::string> timestamp;
  static const FieldList<JsonDiagIssue>& fields();
};

class JsonProfileSts;

// Mixin of resource records that report diagnostic issues. Records place
// field("DiagIssues", &X::diagIssues, Presence::Optional, Trim::Empty) where their table says.
class JsonDiagIssues {
 public:
  std::optional<std::vector<std::shared_ptr<JsonDiagIssue>>> diagIssues;
  void diagAdd(std::shared_ptr<JsonDiagIssue> issue) {
    if (!diagIssues) diagIssues.emplace();
    diagIssues->push_back(std::move(issue));
  }
  void diagMinimize() {
    if (diagIssues && diagIssues->empty()) diagIssues.reset();
  }
  // The description word used in issue messages: "system" or "adapter".
  virtual std::string diagDesc() const { return "adapter"; }
  // Adds the profile issues of a tuning state (profileChanged, rebootRequired).
  void diagFromProfileSts(const JsonProfileSts* sts);
  virtual ~JsonDiagIssues() = default;
};

class JsonVersion : public Rec<JsonVersion, JsonData> {
 public:
  static constexpr bool kTrimOnWrite = false;
  JsonVersion() = default;
  JsonVersion(int64_t ma, int64_t mi, int64_t pa, int64_t bt, std::string cs, std::string v)
      : major(ma), minor(mi), patch(pa), bldType(bt), changeset(std::move(cs)), version(std::move(v)) {}
  int64_t major = 0;
  int64_t minor = 0;
  int64_t patch = 0;
  int64_t bldType = 0;
  std::string changeset;
  std::string version;
  const std::string& toString() const { return version; }
  static const FieldList<JsonVersion>& fields();
};

class JsonRegisterClient : public Rec<JsonRegisterClient, JsonData> {
 public:
  std::string clientType;
  std::string productId;
  std::string productName;
  static const FieldList<JsonRegisterClient>& fields();
};

class JsonRegisteredClient : public Rec<JsonRegisteredClient, JsonData> {
 public:
  static constexpr bool kTrimOnWrite = false;
  JsonRegisteredClient() = default;
  JsonRegisteredClient(std::string cid, std::string secret)
      : clientId(std::move(cid)), clientSecret(std::move(secret)) {}
  std::string clientId;
  std::string clientSecret;
  static const FieldList<JsonRegisteredClient>& fields();
};

// Summary of a computer system: the link record of the systems collection.
class JsonSystemRsrc : public Rec<JsonSystemRsrc, JsonRsrc> {
 public:
  static constexpr bool kTrimOnWrite = false;
  using Rec::Rec;
  std::optional<JsonOsType> osType;
  std::optional<std::string> osName;
  std::optional<std::string> osVersion;
  std::shared_ptr<JsonVersion> prodVersion;
  std::optional<bool> queryParamSupport;
  static const FieldList<JsonSystemRsrc>& fields();
};

// The systems collection. Its members are full system records (JsonSystem and below), written
// polymorphically with their own trimming writer; it is never read back.
class JsonSystemCollection
    : public JsonRsrcCollection<JsonSystemCollection, JsonSystemRsrc, JsonSystemRsrc> {
 public:
  using JsonRsrcCollection::JsonRsrcCollection;
};

// The answer of GET /api/v1.
class JsonRoot : public Rec<JsonRoot, JsonRsrc> {
 public:
  static constexpr bool kTrimOnWrite = true;
  JsonRoot() = default;
  JsonRoot(std::string u, std::string n, std::shared_ptr<JsonVersion> v)
      : Rec(std::move(u)), name(std::move(n)), version(std::move(v)) {}
  std::string name;
  std::shared_ptr<JsonVersion> version;
  std::shared_ptr<JsonSystemCollection> systems;
  static const FieldList<JsonRoot>& fields();
};

// A bare JsonData holding one status entry.
std::shared_ptr<JsonData> restStsCreate(std::string message, JsonStsSev sev = JsonStsSev::error,
                                        std::optional<JsonStsId> id = std::nullopt);

}  // namespace orv

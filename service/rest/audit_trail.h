#pragma once
// The audit trail: one entry for every request that changes something, every token grant, every
// failed sign-in, every refusal for lack of privilege, and the first successful sign-in of a
// (user, address) within kAuditSigninInterval.
//
// Each entry goes to three places, each on its own:
//   - a bounded file of the service's own (audit.jsonl in the state folder, one JSON object a
//     line, appended with one write and flushed to disk before the request is answered; at
//     kAuditFileEntries entries it becomes audit.jsonl.1, replacing the older one). A crash during
//     a write leaves at most a partial last line, which readers skip and the next write starts
//     after; a write that fails (full disk) is cut back to where it began, so earlier entries
//     stay as they were. The trail therefore holds between kAuditFileEntries and twice that.
//   - the journal, as a structured entry with its own message id and ORVANES_AUDIT_* fields,
//     where the journal's socket exists;
//   - the kernel's audit subsystem (USYS_CONFIG for changes, USER_LOGIN for sign-ins), where
//     the process may write audit records.
// Never a password, token, client secret or key: callers hand over names, addresses, paths,
// statuses and the values of settings only.
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace orv {

inline constexpr size_t kAuditFileEntries = 2000;
inline constexpr std::chrono::seconds kAuditSigninInterval{3600};
// The journal's message id of audit entries.
inline constexpr std::string_view kAuditMessageId = "5f6a3c1e8b2d4e7a9c0b1d2e3f4a5b6c";
// The most entries one page of the audit log route answers.
inline constexpr size_t kAuditPageMax = 500;

struct AuditChange {
  std::string key;  // where in the record, "Parameters/LinkSpeed/CurrVal"
  std::string oldValue;
  std::string newValue;
};

struct AuditFirmware {
  std::string file;
  uint64_t size = 0;
  std::string sha256;
  std::string versionBefore;
  std::string versionAfter;
};

struct AuditEntry {
  int64_t time = 0;    // seconds since the epoch
  std::string event;   // change, token, signin, signin-failed, refused
  std::string user;    // the user, or the name tried
  std::string role;    // empty when there is none (a failed sign-in)
  std::string address; // the peer
  std::string method;
  std::string path;
  int status = 0;
  std::string message;  // the answer's first status message
  std::vector<AuditChange> changes;
  std::optional<AuditFirmware> firmware;
  std::string profile;
  std::string reason;  // signin-failed: bad_credentials, invalid_token, client_mismatch, locked_out

  nlohmann::ordered_json toJson() const;
  static std::optional<AuditEntry> fromJson(const nlohmann::ordered_json& j);
  // success (2xx), refused (403 and 412), failure (every other answer)
  std::string_view outcome() const;
};

struct AuditPage {
  std::vector<AuditEntry> entries;  // newest first
  size_t total = 0;                 // entries that matched the filter
};

class AuditTrail {
 public:
  struct Options {
    std::string dir;                   // the state folder; empty: no file
    size_t fileEntries = kAuditFileEntries;
    std::string journalSocket = "/run/systemd/journal/socket";  // empty: no journal
    bool kernelAudit = true;
  };
  explicit AuditTrail(Options options);
  ~AuditTrail();
  AuditTrail(const AuditTrail&) = delete;
  AuditTrail& operator=(const AuditTrail&) = delete;

  // Records the entry in every place that takes it; true when the file took it (or there is no
  // file). The time is set here when the entry has none.
  bool record(AuditEntry entry);
  // A successful sign-in: recorded only the first time for (user, address) within the interval.
  void signedIn(const std::string& user, const std::string& role, const std::string& address,
                const std::string& method, const std::string& path);

  // Entries newest first, after `skip`, at most `top`, of `user` (empty: anyone) whose path
  // starts with `pathPrefix`.
  AuditPage read(size_t skip, size_t top, std::string_view user, std::string_view pathPrefix) const;

  std::string filePath() const;

 private:
  bool appendToFile(const std::string& line);
  void sendToJournal(const AuditEntry& e) const;
  void sendToKernel(const AuditEntry& e);

  Options options_;
  mutable std::mutex mutex_;
  size_t fileCount_ = 0;       // entries in the current file
  bool fileCounted_ = false;
  int auditFd_ = -1;
  std::map<std::pair<std::string, std::string>, std::chrono::steady_clock::time_point> signins_;
};

// Where two encoded records differ: the changed leaves, keyed by their place in the record. An
// element of a list that has a "Key", "Id" or "Name" member is keyed by it, not by its index. Members in
// `ignore` (live readings) are left out.
std::vector<AuditChange> auditDiff(const nlohmann::ordered_json& before,
                                   const nlohmann::ordered_json& after);

// The members of a record that are readings rather than settings: they change without anyone
// changing anything, so neither an entity tag nor the audit's list of changes covers them.
bool isLiveReading(std::string_view key);

// The SHA-256 of `data` in lower-case hex.
std::string sha256Hex(std::string_view data);

// The counts /metrics shows.
struct AuditCounts {
  uint64_t success = 0, failure = 0, refused = 0;
  std::map<std::string, uint64_t> signinFailures;  // by reason
};
AuditCounts auditCounts();
void auditCountsReset();

}  // namespace orv

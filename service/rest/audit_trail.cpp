/*
 * Builds audit entries, turns them to and from one-line JSON, and sends each one to up to three
 * places: a rotated file, the journal's datagram socket and the kernel audit subsystem. record is
 * the single entry point. It stamps the time and bumps the process-wide outcome counts. Then,
 * under the trail's mutex, it appends to the file, sends to the journal and sends to the kernel,
 * in that order. read loads both file generations back through fromJson and pages them newest
 * first, while auditDiff walks two JSON records in step to list the changed leaves that change
 * entries carry, leaving out the keys isLiveReading names.
 */
#include "rest/audit_trail.h"

#include <fcntl.h>
#include <libaudit.h>
#include <openssl/sha.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>

namespace orv {

using OJson = nlohmann::ordered_json;

namespace {

// Name of the current generation inside options_.dir; the older generation is this name with ".1"
// appended.
constexpr std::string_view kFileName = "audit.jsonl";

// Guards gCounts, which every AuditTrail instance shares; record updates it and auditCounts copies
// it out under the same lock.
std::mutex gCountsMutex;
AuditCounts gCounts;

// Formats whole seconds as UTC with a trailing Z, the exact form fromIsoTime accepts; 0 gives
// 1970-01-01T00:00:00Z.
std::string isoTime(int64_t t) {
  std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  std::array<char, 32> buf{};
  std::strftime(buf.data(), buf.size(), "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf.data();
}

// Inverse of isoTime: strptime must consume the whole text, so trailing characters or a missing Z
// reject it, and timegm reads the fields as UTC rather than local time.
std::optional<int64_t> fromIsoTime(const std::string& text) {
  std::tm tm{};
  const char* end = strptime(text.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm);
  if (end == nullptr || *end != '\0') return std::nullopt;
  return static_cast<int64_t>(timegm(&tm));
}

// A missing member or a non-string one yields an empty string, so every optional text field of an
// entry reads back as empty.
std::string str(const OJson& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Writes all of `data`; false on any failure.
bool writeAll(int fd, std::string_view data) {
  // A short write consumes only its prefix and the loop writes the rest; EINTR retries, while a
  // zero return counts as failure so the loop cannot spin forever.
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// The lines of a trail file (a partial last line, or any line that is not an entry, is skipped).
void readEntries(const std::string& path, std::vector<AuditEntry>& out) {
  std::ifstream in(path);
  std::string line;
  // getline still succeeds on a last line without a newline but sets eof, which the check below
  // catches; a line ending in a newline never sets it.
  while (std::getline(in, line)) {
    if (in.eof()) break;  // no newline: a write that did not finish
    // Non-throwing parse: a garbled line becomes a discarded value and is skipped, as is valid
    // JSON that fromJson rejects.
    auto j = OJson::parse(line, nullptr, false);
    if (j.is_discarded()) continue;
    if (auto e = AuditEntry::fromJson(j)) out.push_back(std::move(*e));
  }
}

// Counts newline bytes, so a partial last line is not counted and a missing file reads as 0.
size_t countLines(const std::string& path) {
  std::ifstream in(path);
  return static_cast<size_t>(std::count(std::istreambuf_iterator<char>(in),
                                        std::istreambuf_iterator<char>(), '\n'));
}

// One journal field in the native protocol: KEY=value, or the length-prefixed form for a value
// with a newline.
void journalField(std::string& out, std::string_view key, std::string_view value) {
  // Plain form when the value has no newline, e.g. PRIORITY=6.
  if (value.find('\n') == std::string_view::npos) {
    out.append(key).append("=").append(value).append("\n");
    return;
  }
  out.append(key).append("\n");
  // Length as 8 bytes, least significant first: a 3-byte value gives 03 00 00 00 00 00 00 00, then
  // the value and a closing newline.
  uint64_t n = value.size();
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
  out.append(value).append("\n");
}

// Strings are shown without quotes; numbers, booleans and containers use their JSON text, so 8
// shows as "8" and true as "true".
std::string leafText(const OJson& v) {
  return v.is_string() ? v.get<std::string>() : v.dump();
}

void diffInto(const OJson& a, const OJson& b, const std::string& at,
              std::vector<AuditChange>& out);

// Takes the first of Key, Id, Name that is a string or number, so an element keeps its place in
// the change key when the list is reordered; other elements fall back to their index, e.g.
// {"Id":7} gives "7" and a plain value at position 2 gives "2".
std::string elementKey(const OJson& element, size_t index) {
  if (element.is_object()) {
    for (const char* k : {"Key", "Id", "Name"}) {
      auto it = element.find(k);
      if (it != element.end() && (it->is_string() || it->is_number())) return leafText(*it);
    }
  }
  return std::to_string(index);
}

void diffInto(const OJson& a, const OJson& b, const std::string& at,
              std::vector<AuditChange>& out) {
  // Paths join with "/"; at the root the key stands alone.
  auto join = [&at](const std::string& k) { return at.empty() ? k : at + "/" + k; };
  // Objects: every member of a first, then members found only in b, with an absent member passed
  // as null; live-reading keys are skipped at every level.
  if (a.is_object() && b.is_object()) {
    for (const auto& [k, v] : a.items()) {
      if (isLiveReading(k)) continue;
      auto it = b.find(k);
      diffInto(v, it == b.end() ? OJson() : *it, join(k), out);
    }
    for (const auto& [k, v] : b.items())
      if (!isLiveReading(k) && !a.contains(k)) diffInto(OJson(), v, join(k), out);
    return;
  }
  if (a.is_array() && b.is_array()) {
    // emplace keeps the first element under a key, so a later element with the same key is not
    // compared.
    std::map<std::string, const OJson*> left;
    // Elements are matched by key, not position, and std::map visits keys in sorted order, so
    // changes come out in key order rather than list order.
    for (size_t i = 0; i < a.size(); ++i) left.emplace(elementKey(a[i], i), &a[i]);
    std::map<std::string, const OJson*> right;
    for (size_t i = 0; i < b.size(); ++i) right.emplace(elementKey(b[i], i), &b[i]);
    for (const auto& [k, v] : left) {
      auto it = right.find(k);
      diffInto(*v, it == right.end() ? OJson() : *it->second, join(k), out);
    }
    for (const auto& [k, v] : right)
      if (!left.contains(k)) diffInto(OJson(), *v, join(k), out);
    return;
  }
  // A container that disappeared is compared with an empty one of its kind, so each of its leaves
  // gets its own change with an empty new value instead of one change holding the whole dump.
  if (a.is_structured() && b.is_null()) {
    diffInto(a, a.is_object() ? OJson::object() : OJson::array(), at, out);
    return;
  }
  if (a.is_null() && b.is_structured()) {
    diffInto(b.is_object() ? OJson::object() : OJson::array(), b, at, out);
    return;
  }
  // Leaf case, also reached when the two kinds differ, with null shown as empty text. Trace:
  // before {"Ports":[{"Id":1,"Speed":8}]} and after the same with Speed 16 give key Ports/1/Speed,
  // old "8", new "16".
  if (a != b) out.push_back({at, a.is_null() ? "" : leafText(a), b.is_null() ? "" : leafText(b)});
}

}  // namespace

// Exact names from the list, or any name longer than five characters ending in Stats other than
// ResetStats; Stats alone is not a reading.
bool isLiveReading(std::string_view key) {
  // Status entries, temperatures, diagnostic findings, link and discovery states, device counts
  // and a report's progress.
  static constexpr std::string_view kLive[] = {
      "Status",       "TempSensors",  "Temperature",    "DiagIssues",        "SystemReport",
      "PortState",    "PortStateNum", "PhyState",       "PhyStateNum",       "DiscoveryState",
      "DiscoveryStateNum", "NumDevices"};
  for (auto k : kLive)
    if (key == k) return true;
  // Counters: PciStats, FcStats, SasStats, NetStats.
  return key.size() > 5 && key.ends_with("Stats") && key != "ResetStats";
}

// Hex of the 32-byte digest, high nibble first, so the result is always 64 lower-case characters.
std::string sha256Hex(std::string_view data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : digest) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xf]);
  }
  return out;
}

// Starts at an empty path, so top-level keys appear bare; equal records give an empty list.
std::vector<AuditChange> auditDiff(const OJson& before, const OJson& after) {
  std::vector<AuditChange> out;
  diffInto(before, after, "", out);
  return out;
}

// ---- entries ------------------------------------------------------------------------------

OJson AuditEntry::toJson() const {
  // Empty strings, status 0, no changes, no firmware and an empty profile are all left out, so
  // fromJson's defaults bring back the same entry; Time and Event are always written.
  OJson j;
  j["Time"] = isoTime(time);
  j["Event"] = event;
  if (!user.empty()) j["User"] = user;
  if (!role.empty()) j["Role"] = role;
  if (!address.empty()) j["Address"] = address;
  if (!method.empty()) j["Method"] = method;
  if (!path.empty()) j["Path"] = path;
  if (status != 0) j["Status"] = status;
  if (!message.empty()) j["Message"] = message;
  if (!reason.empty()) j["Reason"] = reason;
  if (!changes.empty()) {
    OJson list = OJson::array();
    // Changes become an array of {Key, Old, New} objects in the order they were diffed.
    for (const auto& c : changes) list.push_back({{"Key", c.key}, {"Old", c.oldValue}, {"New", c.newValue}});
    j["Changes"] = std::move(list);
  }
  if (firmware) {
    OJson f;
    f["File"] = firmware->file;
    f["Size"] = firmware->size;
    f["Sha256"] = firmware->sha256;
    if (!firmware->versionBefore.empty()) f["VersionBefore"] = firmware->versionBefore;
    if (!firmware->versionAfter.empty()) f["VersionAfter"] = firmware->versionAfter;
    j["Firmware"] = std::move(f);
  }
  if (!profile.empty()) j["Profile"] = profile;
  return j;
}

// Returns nothing for a non-object or a missing or unparseable Time; every other field is
// optional, and a value of the wrong JSON type falls back to its default.
std::optional<AuditEntry> AuditEntry::fromJson(const OJson& j) {
  if (!j.is_object()) return std::nullopt;
  auto t = fromIsoTime(str(j, "Time"));
  if (!t) return std::nullopt;
  AuditEntry e;
  e.time = *t;
  e.event = str(j, "Event");
  e.user = str(j, "User");
  e.role = str(j, "Role");
  e.address = str(j, "Address");
  e.method = str(j, "Method");
  e.path = str(j, "Path");
  if (auto it = j.find("Status"); it != j.end() && it->is_number_integer()) e.status = it->get<int>();
  e.message = str(j, "Message");
  e.reason = str(j, "Reason");
  if (auto it = j.find("Changes"); it != j.end() && it->is_array()) {
    for (const auto& c : *it)
      if (c.is_object()) e.changes.push_back({str(c, "Key"), str(c, "Old"), str(c, "New")});
  }
  if (auto it = j.find("Firmware"); it != j.end() && it->is_object()) {
    AuditFirmware f;
    f.file = str(*it, "File");
    // Size is taken only as a non-negative integer; anything else leaves 0.
    if (auto s = it->find("Size"); s != it->end() && s->is_number_unsigned()) f.size = s->get<uint64_t>();
    f.sha256 = str(*it, "Sha256");
    f.versionBefore = str(*it, "VersionBefore");
    f.versionAfter = str(*it, "VersionAfter");
    e.firmware = std::move(f);
  }
  e.profile = str(j, "Profile");
  return e;
}

// Order matters: refused wins over everything, so a 403 on a change counts as refused, and a
// failed sign-in is a failure even with status 0; otherwise status 0 or any 2xx is success.
std::string_view AuditEntry::outcome() const {
  if (event == "refused" || status == 403 || status == 412) return "refused";
  if (event == "signin-failed") return "failure";
  if (status == 0 || (status >= 200 && status < 300)) return "success";
  return "failure";
}

// Returns a copy, so callers read a consistent snapshot without holding the lock.
AuditCounts auditCounts() {
  std::lock_guard lock(gCountsMutex);
  return gCounts;
}

void auditCountsReset() {
  std::lock_guard lock(gCountsMutex);
  gCounts = AuditCounts{};
}

// ---- the trail ----------------------------------------------------------------------------

AuditTrail::AuditTrail(Options options) : options_(std::move(options)) {
  if (options_.kernelAudit) {
    // Fails where the process may not write audit records (no CAP_AUDIT_WRITE, a container, a
    // kernel without audit): the other places still take every entry.
    auditFd_ = audit_open();
    // Any negative return becomes -1, the value sendToKernel and the destructor test.
    if (auditFd_ < 0) auditFd_ = -1;
  }
}

AuditTrail::~AuditTrail() {
  if (auditFd_ >= 0) audit_close(auditFd_);
}

// Empty when there is no state folder; record calls appendToFile only when dir is set.
std::string AuditTrail::filePath() const {
  return options_.dir.empty() ? std::string() : options_.dir + "/" + std::string(kFileName);
}

bool AuditTrail::appendToFile(const std::string& line) {
  const std::string path = filePath();
  std::error_code ec;
  // Errors are ignored here: if the folder cannot be made, open below fails and reports it.
  std::filesystem::create_directories(options_.dir, ec);
  // Counted once per trail from what is on disk, then kept by incrementing after each good write.
  if (!fileCounted_) {
    fileCount_ = countLines(path);
    fileCounted_ = true;
  }
  // When rename fails the count stays, so this file keeps growing and the rename is tried again on
  // the next append.
  if (fileCount_ >= options_.fileEntries) {
    // The current file becomes the older generation in one step; the new file starts empty.
    if (::rename(path.c_str(), (path + ".1").c_str()) == 0) fileCount_ = 0;
  }
  // O_APPEND puts each write at the end; mode 0600 applies only when the file is created.
  int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0;
  // start is where this append begins, the point a failed write is cut back to.
  const off_t start = ok ? st.st_size : 0;
  std::string data;
  if (ok && start > 0) {
    // A write that a crash cut short leaves a last line without its newline: start after it.
    char last = '\n';
    if (::pread(fd, &last, 1, start - 1) == 1 && last != '\n') data.push_back('\n');
  }
  data += line;
  data.push_back('\n');
  // The entry counts as written only once the data has been flushed to the disk.
  ok = ok && writeAll(fd, data) && ::fdatasync(fd) == 0;
  if (!ok) {
    // Full disk or an I/O error: cut what did get written back off, so the file keeps only
    // whole entries.
    if (::ftruncate(fd, start) == 0) ::fdatasync(fd);
  }
  ::close(fd);
  // The count advances only on success, so a truncated attempt does not bring rotation closer.
  if (ok) ++fileCount_;
  return ok;
}

void AuditTrail::sendToJournal(const AuditEntry& e) const {
  // An empty socket path turns the journal copy off.
  if (options_.journalSocket.empty()) return;
  std::string msg;
  std::string text = "audit: " + e.event + " by " + (e.user.empty() ? "-" : e.user) + " from " +
                     (e.address.empty() ? "-" : e.address);
  if (!e.method.empty()) text += ": " + e.method + " " + e.path;
  if (e.status != 0) text += " -> " + std::to_string(e.status);
  if (!e.message.empty()) text += " (" + e.message + ")";
  journalField(msg, "MESSAGE", text);
  journalField(msg, "MESSAGE_ID", kAuditMessageId);
  // Syslog levels: 6 is informational for successes, 5 is notice for refusals and failures.
  journalField(msg, "PRIORITY", e.outcome() == "success" ? "6" : "5");
  journalField(msg, "SYSLOG_IDENTIFIER", "orvanesd");
  journalField(msg, "ORVANES_AUDIT_EVENT", e.event);
  journalField(msg, "ORVANES_AUDIT_OUTCOME", e.outcome());
  if (!e.user.empty()) journalField(msg, "ORVANES_AUDIT_USER", e.user);
  if (!e.role.empty()) journalField(msg, "ORVANES_AUDIT_ROLE", e.role);
  if (!e.address.empty()) journalField(msg, "ORVANES_AUDIT_ADDRESS", e.address);
  if (!e.method.empty()) journalField(msg, "ORVANES_AUDIT_METHOD", e.method);
  if (!e.path.empty()) journalField(msg, "ORVANES_AUDIT_PATH", e.path);
  if (e.status != 0) journalField(msg, "ORVANES_AUDIT_STATUS", std::to_string(e.status));
  if (!e.reason.empty()) journalField(msg, "ORVANES_AUDIT_REASON", e.reason);
  // Structured details go as one compact JSON field holding only Changes, Firmware and Profile,
  // taken from toJson so the shape matches the file.
  if (!e.changes.empty() || e.firmware || !e.profile.empty()) {
    OJson detail = e.toJson();
    OJson keep;
    for (const char* k : {"Changes", "Firmware", "Profile"})
      if (detail.contains(k)) keep[k] = detail[k];
    journalField(msg, "ORVANES_AUDIT_DETAIL", keep.dump());
  }
  // A fresh datagram socket per entry; nothing stays open between records.
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Only a path shorter than sun_path is used, leaving room for the terminating zero from the
  // zeroed address; a longer path sends nothing.
  if (options_.journalSocket.size() < sizeof(addr.sun_path)) {
    std::memcpy(addr.sun_path, options_.journalSocket.data(), options_.journalSocket.size());
    // Best effort: a host without a journal, or one that is busy, loses only this copy.
    (void)::sendto(fd, msg.data(), msg.size(), MSG_NOSIGNAL | MSG_DONTWAIT,
                   reinterpret_cast<const sockaddr*>(&addr), sizeof(addr));
  }
  ::close(fd);
}

void AuditTrail::sendToKernel(const AuditEntry& e) {
  if (auditFd_ < 0) return;
  // The audit result field: 1 for success, 0 for refused or failure.
  const int result = e.outcome() == "success" ? 1 : 0;
  const char* addr = e.address.empty() ? nullptr : e.address.c_str();
  int rc;
  // Sign-ins and token grants go out as login account messages; everything else as a configuration
  // message.
  if (e.event == "signin" || e.event == "signin-failed" || e.event == "token") {
    rc = audit_log_acct_message(auditFd_, AUDIT_USER_LOGIN, "orvanesd", "login",
                                e.user.empty() ? "?" : e.user.c_str(), -1, nullptr, addr,
                                nullptr, result);
  } else {
    std::string text = "op=" + e.event + " user=" + (e.user.empty() ? "?" : e.user) +
                       " method=" + e.method + " path=" + e.path +
                       " status=" + std::to_string(e.status);
    // Untrusted text goes through the library's own encoding of field values.
    char* path = audit_encode_nv_string("path", e.path.c_str(), 0);
    if (path != nullptr) {
      text = "op=" + e.event + " method=" + e.method + " " + path +
             " status=" + std::to_string(e.status);
      free(path);
    }
    // acct is appended only when its encoding succeeds.
    char* acct = audit_encode_nv_string("acct", (e.user.empty() ? "?" : e.user).c_str(), 0);
    if (acct != nullptr) {
      text += std::string(" ") + acct;
      free(acct);
    }
    rc = audit_log_user_message(auditFd_, AUDIT_USYS_CONFIG, text.c_str(), nullptr, addr,
                                nullptr, result);
  }
  if (rc <= 0) {
    // Refused (no permission, no audit daemon): stop trying.
    audit_close(auditFd_);
    auditFd_ = -1;
  }
}

bool AuditTrail::record(AuditEntry entry) {
  // A caller may set its own time; 0 means now, in whole seconds.
  if (entry.time == 0)
    entry.time = std::chrono::duration_cast<std::chrono::seconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
  {
    // Counts are updated first, whether or not the file write later succeeds.
    std::lock_guard lock(gCountsMutex);
    const auto outcome = entry.outcome();
    if (outcome == "success") ++gCounts.success;
    else if (outcome == "refused") ++gCounts.refused;
    else ++gCounts.failure;
    if (entry.event == "signin-failed") ++gCounts.signinFailures[entry.reason];
  }
  // Held across all three places, so concurrent records reach file, journal and kernel in the same
  // order, and fileCount_ and auditFd_ change one at a time.
  std::lock_guard lock(mutex_);
  bool ok = true;
  // The return value reflects only the file; journal and kernel are best effort.
  if (!options_.dir.empty()) ok = appendToFile(entry.toJson().dump());
  sendToJournal(entry);
  sendToKernel(entry);
  return ok;
}

void AuditTrail::signedIn(const std::string& user, const std::string& role,
                          const std::string& address, const std::string& method,
                          const std::string& path) {
  // Steady clock, so wall-clock changes neither repeat nor hide sign-ins.
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(mutex_);
    auto key = std::make_pair(user, address);
    auto it = signins_.find(key);
    if (it != signins_.end() && now - it->second < kAuditSigninInterval) return;
    // Bounded: the oldest half of the remembered sign-ins is forgotten when it grows large.
    if (signins_.size() >= 4096) {
      // First drops every pair whose interval has passed; if that frees too little, all are
      // forgotten, which at worst records a repeat sign-in.
      for (auto i = signins_.begin(); i != signins_.end();)
        i = now - i->second >= kAuditSigninInterval ? signins_.erase(i) : std::next(i);
      if (signins_.size() >= 4096) signins_.clear();
    }
    // Stamped before recording, and record runs only after the lock is released, because record
    // takes mutex_ itself and std::mutex is not recursive.
    signins_[key] = now;
  }
  AuditEntry e;
  e.event = "signin";
  e.user = user;
  e.role = role;
  e.address = address;
  e.method = method;
  e.path = path;
  record(std::move(e));
}

AuditPage AuditTrail::read(size_t skip, size_t top, std::string_view user,
                           std::string_view pathPrefix) const {
  std::vector<AuditEntry> all;
  {
    std::lock_guard lock(mutex_);
    const std::string path = filePath();
    if (!path.empty()) {
      // Older generation first, so all ends up ordered oldest to newest.
      readEntries(path + ".1", all);
      readEntries(path, all);
    }
  }
  AuditPage page;
  // Walking backwards gives newest first. total counts every match, while entries takes matches
  // from index skip for at most top of them: with skip 2 and top 3, matches 0 and 1 are passed
  // over, 2 to 4 are kept, and total still counts the rest.
  for (auto it = all.rbegin(); it != all.rend(); ++it) {
    if (!user.empty() && it->user != user) continue;
    // An empty prefix matches every entry, including ones without a path.
    if (!it->path.starts_with(pathPrefix)) continue;
    if (page.total >= skip && page.entries.size() < top) page.entries.push_back(std::move(*it));
    ++page.total;
  }
  return page;
}

}  // namespace orv

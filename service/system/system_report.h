#pragma once
// Diagnostics settings and the system report of the system resource.
//
// Diagnostics settings: the set of diagnostic issue keys the client hides, kept as
// "DiagHiddenKeys" in config.json.
//
// System report: "start" runs the report script (diag/getreport.sh beside the executable) on a
// background worker to create /tmp/tarvik_report_<time stamp>.tgz; the generation is tracked in
// the locked state file sysreport.json ("FilePath", "InProgress", "DeleteWhenDone") so that
// every worker and the completion agree; "cancel" drops a ready archive or marks a running
// generation for deletion; "download" streams the archive. Archives that are cancelled, failed
// or superseded are deleted.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/db_file.h"
#include "records/settings_records.h"
#include "rest/http_types.h"
#include "rest/rsrc_path.h"

namespace orv {

class IsoDispatch;

// The report state as read from the state file.
struct RptState {
  bool inProgress = false;              // "InProgress" when a boolean
  std::optional<std::string> filePath;  // "FilePath" when a string
  bool deleteWhenDone = false;          // "DeleteWhenDone" when a boolean
};

// The decoded "NewHiddenKeys" of a diagnostics request: names as sent (repeats dropped, first
// seen order), including names that are no diagnostic key.
struct DiagMgtRequest {
  std::optional<JsonActionCmd> command;
  std::vector<std::string> newHiddenKeys;
};

// What a report command answers: a record (or a status record), or a file to download.
struct ReportAnswer {
  std::shared_ptr<JsonData> data;
  // download: the archive as opened and checked (regular file of this user, no link); the
  // answer is streamed from this descriptor, never by reopening the path.
  std::shared_ptr<OpenFile> file;
  uint64_t size = 0;  // download: its length in bytes
};

class SystemReport {
 public:
  SystemReport();
  ~SystemReport();
  SystemReport(const SystemReport&) = delete;
  SystemReport& operator=(const SystemReport&) = delete;

  // The report script; default: pathToLibrary() (diag/getreport.sh beside the executable).
  void setScriptPath(std::string path) { scriptPath_ = std::move(path); }
  const std::string& scriptPath() const { return scriptPath_; }

  // Called on the owning worker when a background generation has fully ended (state updated,
  // archive deleted when asked), with the archive path and whether the script succeeded.
  using RunEnded = std::function<void(const std::string& reportPath, bool succeeded)>;
  void setRunEnded(RunEnded f) { runEnded_ = std::move(f); }

  // ---- request parsing (outside input; never throws) --------------------------------------
  // The report command record of a POST body; null when the body is unusable.
  static std::shared_ptr<JsonSystemFile> parseReportRequest(std::string_view body);
  // The diagnostics command of a POST body; absent when the body is unusable.
  static std::optional<DiagMgtRequest> parseDiagRequest(std::string_view body);

  // ---- diagnostics ------------------------------------------------------------------------
  // These run on a worker: a busy settings file is waited for on a timer, the worker serves on.
  asio::awaitable<std::shared_ptr<JsonDiagMgt>> _getDiagMgtAsync(
      std::shared_ptr<const RestRsrcSystem> system) const;
  // The settings record read afresh, or a status record.
  asio::awaitable<std::shared_ptr<JsonData>> _actDiagMgtAsync(
      std::shared_ptr<const RestRsrcSystem> system, DiagMgtRequest request) const;

  // ---- system report ----------------------------------------------------------------------
  asio::awaitable<std::shared_ptr<JsonSystemFile>> _getSystemReportAsync(
      std::shared_ptr<const RestRsrcSystem> system) const;
  // Runs a report command; "start" leaves the generation running on the current executor.
  asio::awaitable<ReportAnswer> _actSystemReport(std::shared_ptr<RestRsrcSystem> system,
                                                 const JsonSystemFile& request);

  static RptState _rptState(const JsonObj& object);
  // pathToTemp("tarvik_report_<pathTimestamp>.tgz").
  static std::string _rptDefFilePath();
  // True when `path` has the form _rptDefFilePath gives: directly inside the temporary
  // directory, a name starting with "tarvik_report_" and ending with ".tgz".
  static bool isReportPath(const std::string& path);
  // Deletes the report archive at `path` (only a path of the report form); errors are ignored.
  static void _rptFileDelete(const std::optional<std::string>& path);

  // Start-up: forgets the report of an earlier process. Deletes the archive the state file
  // names (when it has the report form), then the state file itself, without the lock.
  static void forgetEarlierReport();

 private:
  IsoDispatch& dispatch(const asio::any_io_executor& ex);

  std::string scriptPath_;
  RunEnded runEnded_;
  std::shared_ptr<IsoDispatch> dispatch_;
};

}  // namespace orv

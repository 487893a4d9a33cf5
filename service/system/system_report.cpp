#include "system/system_report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <cerrno>
#include <system_error>

#include "host/iso_dispatch.h"
#include "host/iso_dispatch_asio.h"  // isoPostTo
#include "host/parse.h"
#include "host/paths.h"
#include "host/shell.h"

namespace orv {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRptPrefix = "tarvik_report_";
constexpr std::string_view kRptSuffix = ".tgz";

std::vector<JsonActionCmd> reportCmds() {
  return {JsonActionCmd::start, JsonActionCmd::download, JsonActionCmd::cancel};
}

std::string subUrl(const RestRsrcSystem& system, const std::string& node) {
  return system.copy(node)->toString();
}

// Parses outside input without exceptions; absent unless it is a JSON object.
std::optional<Json> parseObject(std::string_view body) {
  Json j = Json::parse(body.begin(), body.end(), nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  return j;
}

// Removes whatever is at `path` (a symbolic link is removed itself, never followed).
void unlinkQuietly(const std::string& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

// The background part of a generation: runs the script with the archive path as its only
// argument and checks that the archive exists afterwards. Self-contained: runs on its own thread.
bool runReportScript(const std::string& script, const std::string& reportPath, bool debug) {
  ShellOptions opts;
  if (debug) opts.extraEnv.emplace_back("DEBUG_DIAG", "1");
  // Collecting the report may take minutes; a script that hangs is killed and the run failed.
  opts.timeout = std::chrono::minutes(10);
  const ShellResult r = shellExec(script, {reportPath}, opts);
  if (r.exitCode != 0) return false;
  struct stat st {};
  return ::lstat(reportPath.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Records the end of a background run in the state file and deletes the archive when the state
// asks for it. Runs on the worker that accepted the start; a busy state file is waited for on a
// timer, not by blocking the worker.
asio::awaitable<void> completeGeneration(std::string reportPath, bool succeeded,
                                         SystemReport::RunEnded runEnded) {
  bool deleteArchive = false;
  const DbFileJson stateFile = sysRptCfgFile();
  const bool locked = co_await stateFile.lockAndExecOpAsync([&](JsonObj& data) {
    const RptState st = SystemReport::_rptState(data);
    if (st.filePath == reportPath) {
      if (!succeeded || st.deleteWhenDone) {
        data["FilePath"] = nullptr;
        deleteArchive = true;
      }
      data["InProgress"] = false;
      data["DeleteWhenDone"] = false;
      return true;
    }
    // The state names another archive by now: this run's archive is not wanted.
    deleteArchive = true;
    return true;
  });
  if (locked && deleteArchive) SystemReport::_rptFileDelete(reportPath);
  if (runEnded) runEnded(reportPath, succeeded);
}

}  // namespace

SystemReport::SystemReport() : scriptPath_(pathToLibrary()) {}
SystemReport::~SystemReport() = default;

IsoDispatch& SystemReport::dispatch(const asio::any_io_executor& ex) {
  // One dispatcher per worker: created on first use, its completions run on that worker.
  if (!dispatch_) dispatch_ = std::make_shared<IsoDispatch>(isoPostTo(ex));
  return *dispatch_;
}

// ---- request parsing ------------------------------------------------------------------------

std::shared_ptr<JsonSystemFile> SystemReport::parseReportRequest(std::string_view body) {
  auto j = parseObject(body);
  if (!j) return nullptr;
  return JsonSystemFile::tryFromJson(*j);
}

std::optional<DiagMgtRequest> SystemReport::parseDiagRequest(std::string_view body) {
  auto j = parseObject(body);
  if (!j) return std::nullopt;
  // The hidden keys are kept as names: a client may hide keys that this service does not know
  // yet, and they are stored as sent. The rest of the record is decoded as usual.
  DiagMgtRequest out;
  auto it = j->find("NewHiddenKeys");
  if (it != j->end()) {
    if (!it->is_null()) {
      if (!it->is_array()) return std::nullopt;
      ValueSet<std::string> names;
      for (const auto& e : *it) {
        if (!e.is_string()) return std::nullopt;
        names.add(e.get<std::string>());
      }
      out.newHiddenKeys = names.items();
    }
    j->erase(it);
  }
  auto rec = JsonDiagMgt::tryFromJson(*j);
  if (!rec) return std::nullopt;
  out.command = rec->command;
  return out;
}

// ---- diagnostics ----------------------------------------------------------------------------

asio::awaitable<std::shared_ptr<JsonDiagMgt>> SystemReport::_getDiagMgtAsync(
    std::shared_ptr<const RestRsrcSystem> system) const {
  auto rec = std::make_shared<JsonDiagMgt>(std::vector<JsonActionCmd>{JsonActionCmd::update},
                                           subUrl(*system, "Diagnostics"));
  auto saved = co_await miscCfgFile().getValAsync<JsonObj>("DiagHiddenKeys");
  if (saved.ok && saved.value && saved.value->is_array()) {
    for (const auto& e : *saved.value) {
      if (!e.is_string()) continue;
      if (auto key = enumFromString<JsonDiagKey>(e.get_ref<const std::string&>()))
        rec->savedHiddenKeys->add(*key);
    }
  }
  co_return rec;
}

asio::awaitable<std::shared_ptr<JsonData>> SystemReport::_actDiagMgtAsync(
    std::shared_ptr<const RestRsrcSystem> system, DiagMgtRequest request) const {
  if (request.command != JsonActionCmd::update)
    co_return restStsCreate("Unsupported diagnostic command.");
  JsonObj list = JsonObj::array();
  for (const auto& name : request.newHiddenKeys) list.push_back(name);
  if (!co_await miscCfgFile().setValAsync("DiagHiddenKeys", std::move(list)))
    co_return restStsCreate("Failed to save diagnostic settings.");
  co_return co_await _getDiagMgtAsync(std::move(system));
}

// ---- system report --------------------------------------------------------------------------

RptState SystemReport::_rptState(const JsonObj& object) {
  RptState st;
  if (!object.is_object()) return st;
  if (auto it = object.find("InProgress"); it != object.end() && it->is_boolean())
    st.inProgress = it->get<bool>();
  if (auto it = object.find("FilePath"); it != object.end() && it->is_string())
    st.filePath = it->get<std::string>();
  if (auto it = object.find("DeleteWhenDone"); it != object.end() && it->is_boolean())
    st.deleteWhenDone = it->get<bool>();
  return st;
}

std::string SystemReport::_rptDefFilePath() {
  return pathToTemp(std::string(kRptPrefix) + pathTimestamp() + std::string(kRptSuffix));
}

bool SystemReport::isReportPath(const std::string& path) {
  const fs::path tmp = fs::path(pathToTemp(""));
  const std::string dir = tmp.string();
  // pathToTemp("") ends with a separator; the name is everything after it.
  if (dir.empty() || dir.back() != '/') return false;
  if (path.size() <= dir.size() || path.compare(0, dir.size(), dir) != 0) return false;
  const std::string_view name = std::string_view(path).substr(dir.size());
  if (name.find('/') != std::string_view::npos || name.find('\0') != std::string_view::npos)
    return false;
  if (name.size() < kRptPrefix.size() + kRptSuffix.size()) return false;
  return name.substr(0, kRptPrefix.size()) == kRptPrefix &&
         name.substr(name.size() - kRptSuffix.size()) == kRptSuffix;
}

void SystemReport::_rptFileDelete(const std::optional<std::string>& path) {
  if (!path || !isReportPath(*path)) return;
  unlinkQuietly(*path);
}

void SystemReport::forgetEarlierReport() {
  DbFileJson stateFile = sysRptCfgFile();
  if (stateFile.unsafeReadFile()) _rptFileDelete(_rptState(stateFile.cache()).filePath);
  stateFile.unsafeDeleteFile();
}

asio::awaitable<std::shared_ptr<JsonSystemFile>> SystemReport::_getSystemReportAsync(
    std::shared_ptr<const RestRsrcSystem> system) const {
  auto rec = std::make_shared<JsonSystemFile>(reportCmds(), "tgz", subUrl(*system, "Report"));
  rec->enabled = true;
  rec->inProg = false;
  const bool locked = co_await sysRptCfgFile().lockAndExecOpAsync([&](JsonObj& data) {
    const RptState st = _rptState(data);
    if (!st.deleteWhenDone) {
      rec->filePath = st.filePath;
      rec->inProg = st.inProgress;
    }
    return false;  // a read never rewrites the state
  });
  rec->enabled = locked;
  co_return rec;
}

asio::awaitable<ReportAnswer> SystemReport::_actSystemReport(std::shared_ptr<RestRsrcSystem> system,
                                                             const JsonSystemFile& request) {
  ReportAnswer answer;
  const DbFileJson stateFile = sysRptCfgFile();

  if (request.command == JsonActionCmd::start) {
    bool started = false;
    std::optional<std::string> previousPath;
    std::string reportPath;
    const bool locked = co_await stateFile.lockAndExecOpAsync([&](JsonObj& data) {
      const RptState st = _rptState(data);
      previousPath = st.filePath;
      data["DeleteWhenDone"] = false;
      // A running generation is not started twice; a pending cancel of it is withdrawn.
      if (st.inProgress) return st.deleteWhenDone;
      reportPath = _rptDefFilePath();
      data["FilePath"] = reportPath;
      data["InProgress"] = true;
      started = true;
      return true;
    });
    if (!locked) {
      answer.data = restStsCreate("Failed to start system report creation.");
      co_return answer;
    }
    if (started) {
      // The previous archive is superseded; whatever else lies at the new path is not ours.
      _rptFileDelete(previousPath);
      unlinkQuietly(reportPath);
      auto ex = co_await asio::this_coro::executor;
      std::function<bool()> task = [script = scriptPath_, reportPath, debug = pathIsInRepo()] {
        return runReportScript(script, reportPath, debug);
      };
      // The request does not wait: the completion runs later on this worker. An error of the
      // background run counts as a failed generation.
      dispatch(ex).run<bool>(std::move(task),
                             [ex, reportPath, runEnded = runEnded_](IsoResult<bool> r) {
                               const bool succeeded = r.ok() && r.value.value_or(false);
                               auto done = completeGeneration(reportPath, succeeded, runEnded);
                               asio::co_spawn(ex, std::move(done), asio::detached);
                             });
    }
    answer.data = co_await _getSystemReportAsync(system);
    co_return answer;
  }

  if (request.command == JsonActionCmd::download) {
    if (!request.filePath) {
      answer.data = restStsCreate("No report specified.");
      co_return answer;
    }
    const std::string& path = *request.filePath;
    if (!isReportPath(path)) {
      answer.data = restStsCreate("Report does not exist.");
      co_return answer;
    }
    // Only the archive this service recorded is handed out.
    std::optional<std::string> recorded;
    const bool locked = co_await stateFile.lockAndExecOpAsync([&](JsonObj& data) {
      recorded = _rptState(data).filePath;
      return false;
    });
    if (!locked) {
      answer.data = restStsCreate("Error reading report.");
      co_return answer;
    }
    if (recorded != path) {
      answer.data = restStsCreate("Report does not exist.");
      co_return answer;
    }
    // The checks apply to the descriptor that is then streamed, so a file swapped in at the
    // path after the checks is never what goes out. O_NOFOLLOW: a link is no report archive.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
      answer.data = restStsCreate(errno == ENOENT  ? "Report does not exist."
                                  : errno == ELOOP ? "Report does not exist."
                                                   : "Error reading report.");
      co_return answer;
    }
    auto held = std::make_shared<OpenFile>(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      answer.data = restStsCreate("Error reading report.");
      co_return answer;
    }
    // Anything but a regular file of this service's user is not a report archive.
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
      answer.data = restStsCreate("Report does not exist.");
      co_return answer;
    }
    answer.file = std::move(held);
    answer.size = static_cast<uint64_t>(st.st_size);
    co_return answer;
  }

  if (request.command == JsonActionCmd::cancel) {
    bool deleteArchive = false;
    const bool locked = co_await stateFile.lockAndExecOpAsync([&](JsonObj& data) {
      const RptState st = _rptState(data);
      if (st.filePath != request.filePath) return true;
      if (st.inProgress) {
        // The completion deletes the archive.
        const bool was = st.deleteWhenDone;
        data["DeleteWhenDone"] = true;
        return !was;
      }
      data["FilePath"] = nullptr;
      data["InProgress"] = false;
      deleteArchive = true;
      return true;
    });
    if (!locked) {
      answer.data = restStsCreate("Failed to cancel system report creation.");
      co_return answer;
    }
    if (deleteArchive) _rptFileDelete(request.filePath);
    answer.data = co_await _getSystemReportAsync(system);
    co_return answer;
  }

  answer.data = restStsCreate("Unsupported report command.");
  co_return answer;
}

}  // namespace orv

#pragma once
// Line-oriented settings files of name=value entries (interface configuration files). A change
// touches only the entry it is about; comments, blank lines, unknown entries and their order stay
// as they were. Every change is one locked read-modify-write (see DbFile).
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/db_file.h"

namespace orv {

// The record of one locked operation on a line file. Records made with copyWith share one list
// of lines, so several entry changes of one operation act on the same text.
struct DbFileOpIni : DbFileOp {
  std::shared_ptr<std::vector<std::string>> lines = std::make_shared<std::vector<std::string>>();
  std::string key;
  std::optional<std::string> val;      // absent: no entry (read) or remove the entry (write)
  std::optional<std::string> section;  // always absent here: entries before the first section

  DbFileOpIni copyWith(std::string k, std::optional<std::string> v = std::nullopt) const;
};

class DbFileIni : public DbFile {
 public:
  using DbFile::DbFile;

  // One locked operation (a missing file and its directories are created): read the file with
  // readFile; when that succeeds run `action`; when the action returns true write the file with
  // writeFile and give its result, otherwise give true. A failed read gives false.
  bool lockedBatchOp(DbFileOpIni& op, const std::function<bool(DbFileOpIni&)>& action);

  // `lines` = the file's lines without terminators.
  virtual bool readFile(DbFileOpIni& op);
  // Every line followed by "\n", replacing the whole content.
  virtual bool writeFile(DbFileOpIni& op);

  // Area of the entries: [first, end) line indexes. Without a section: every line before the
  // first section header ("[name]"), or all lines.
  static std::pair<size_t, size_t> getSection(const DbFileOpIni& op);
  // getSection; a missing named section is appended (blank line and header).
  static std::pair<size_t, size_t> createSection(DbFileOpIni& op);
  // The last entry line in the area whose trimmed name equals `key`: (index, trimmed value).
  static std::pair<std::optional<size_t>, std::optional<std::string>> findValue(
      const DbFileOpIni& op);
  // op.val = the entry's value, absent when there is none.
  static void getVal(DbFileOpIni& op);
  // Sets (or with an absent val removes) the entry `key`; gives whether the lines changed. A new
  // entry goes after the last non-empty line of the area.
  static bool setVal(DbFileOpIni& op);

  // Line patterns: a section header gives its trimmed name; an entry its trimmed name and value.
  static std::optional<std::string> matchSection(const std::string& line);
  static std::optional<std::pair<std::string, std::string>> matchEntry(const std::string& line);
};

}  // namespace orv

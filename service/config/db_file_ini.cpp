/*
 * Edits name=value line files in place. One locked operation reads all lines into a list that is
 * shared by every record copied from the first. Static helpers then find the entry area and set,
 * insert or erase single lines, and the whole list is written back. Other lines keep their text
 * and order, apart from a header that createSection may append.
 */
#include "config/db_file_ini.h"

#include "host/parse.h"

namespace orv {

DbFileOpIni DbFileOpIni::copyWith(std::string k, std::optional<std::string> v) const {
  DbFileOpIni op;
  op.handle = handle;
  // The list is shared through its pointer, so edits made through the copy show in the original's
  // lines. The path is not carried over.
  op.lines = lines;
  op.key = std::move(k);
  op.val = std::move(v);
  op.section = section;
  return op;
}

bool DbFileIni::lockedBatchOp(DbFileOpIni& op, const std::function<bool(DbFileOpIni&)>& action) {
  return lockAndExecFileOp(op, Mode::append, [this, &action](DbFileOp& base) {
    // The cast holds because the only record handed to lockAndExecFileOp is op, which is a
    // DbFileOpIni.
    auto& o = static_cast<DbFileOpIni&>(base);
    if (!readFile(o)) return false;
    // An action that changes nothing skips the write and still counts as success.
    if (!action(o)) return true;
    return writeFile(o);
  });
}

bool DbFileIni::readFile(DbFileOpIni& op) {
  auto lines = readAsLines(op.handle);
  if (!lines) return false;
  *op.lines = std::move(*lines);
  return true;
}

bool DbFileIni::writeFile(DbFileOpIni& op) {
  std::string text;
  for (const auto& l : *op.lines) {
    text += l;
    text += '\n';
  }
  return writeString(op.handle, text);
}

std::optional<std::string> DbFileIni::matchSection(const std::string& line) {
  std::string_view t = trim(line);
  if (t.size() < 2 || t.front() != '[' || t.back() != ']') return std::nullopt;
  std::string_view inner = trim(t.substr(1, t.size() - 2));
  if (inner.empty()) return std::nullopt;
  return std::string(inner);
}

std::optional<std::pair<std::string, std::string>> DbFileIni::matchEntry(const std::string& line) {
  size_t eq = line.find('=');
  // A line with no '=' or with '=' first has no name, so it is not an entry.
  if (eq == std::string::npos || eq == 0) return std::nullopt;
  return std::make_pair(std::string(trim(std::string_view(line).substr(0, eq))),
                        std::string(trim(std::string_view(line).substr(eq + 1))));
}

std::pair<size_t, size_t> DbFileIni::getSection(const DbFileOpIni& op) {
  const auto& lines = *op.lines;
  std::optional<size_t> start = 0;
  std::optional<size_t> end;
  for (size_t i = 0; i < lines.size(); ++i) {
    auto name = matchSection(lines[i]);
    if (!name) continue;
    if (op.section && *name == *op.section) {
      start = i + 1;
    } else if (start && !end) {
      end = i;
    }
  }
  // Without a section, start stays 0 and end becomes the first header. For ["A=1", "[x]", "B=2"]
  // the area is [0, 1).
  return {*start, end.value_or(lines.size())};
}

std::pair<size_t, size_t> DbFileIni::createSection(DbFileOpIni& op) {
  auto area = getSection(op);
  if (!op.section) return area;
  for (const auto& l : *op.lines)
    if (matchSection(l) == op.section) return area;
  op.lines->emplace_back();
  op.lines->push_back("[" + *op.section + "]");
  return {op.lines->size(), op.lines->size()};
}

std::pair<std::optional<size_t>, std::optional<std::string>> DbFileIni::findValue(
    const DbFileOpIni& op) {
  auto [start, end] = getSection(op);
  std::pair<std::optional<size_t>, std::optional<std::string>> hit;
  for (size_t i = start; i < end && i < op.lines->size(); ++i) {
    auto e = matchEntry((*op.lines)[i]);
    // A later line overrides an earlier one, so a repeated name reports, and setVal changes, only
    // its last entry.
    if (e && e->first == op.key) hit = {i, e->second};
  }
  return hit;
}

void DbFileIni::getVal(DbFileOpIni& op) {
  op.val = findValue(op).second;
}

bool DbFileIni::setVal(DbFileOpIni& op) {
  auto [start, end] = createSection(op);
  auto [index, old] = findValue(op);
  auto& lines = *op.lines;
  if (!op.val) {
    if (!index) return false;
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(*index));
    return true;
  }
  std::string line = op.key + "=" + *op.val;
  if (index) {
    bool changed = lines[*index] != line;
    lines[*index] = std::move(line);
    return changed;
  }
  size_t at = end;
  while (at > start && lines[at - 1].empty()) --at;
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), std::move(line));
  return true;
}

}  // namespace orv

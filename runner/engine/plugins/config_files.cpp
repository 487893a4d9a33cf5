/*
 * Keeps the runner's files in one folder under the user's configuration directory. read() reports
 * three outcomes: the file is absent (exists false, no error), it is present but unusable (exists
 * true with an error), or it returns its text. write(), remove() and keepAside() report through
 * the returned string.
 */
#include <glib.h>
#include <glib/gstdio.h>

#include <cerrno>
#include <cstring>

#include "engine/plugins/plugins.h"

namespace orv::engine::config {

namespace {

std::string folder() {
  g_autofree char* dir = g_build_filename(g_get_user_config_dir(), "orvanes-desktop", nullptr);
  return dir;
}

}  // namespace

std::string path(const std::string& name) {
  g_autofree char* p = g_build_filename(folder().c_str(), name.c_str(), nullptr);
  return p;
}

ReadResult read(const std::string& name, size_t maxBytes) {
  ReadResult out;
  std::string file = path(name);
  GStatBuf st;
  // A missing file is not an error: exists stays false and error stays empty, which callers take
  // to mean that nothing is kept yet.
  if (g_stat(file.c_str(), &st) != 0) {
    if (errno != ENOENT) out.error = file + ": " + std::strerror(errno);
    return out;
  }
  out.exists = true;
  // The size is checked before reading, so an oversized file is never loaded whole.
  if (static_cast<size_t>(st.st_size) > maxBytes) {
    out.error = file + " is larger than " + std::to_string(maxBytes) + " bytes";
    return out;
  }
  g_autofree char* data = nullptr;
  gsize len = 0;
  g_autoptr(GError) error = nullptr;
  if (!g_file_get_contents(file.c_str(), &data, &len, &error)) {
    out.error = error->message;
    return out;
  }
  // The length is checked again after reading because the file may have grown since the stat.
  if (len > maxBytes) {
    out.error = file + " is larger than " + std::to_string(maxBytes) + " bytes";
    return out;
  }
  out.text.assign(data, len);
  return out;
}

std::string write(const std::string& name, const std::string& text) {
  std::string dir = folder();
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) return dir + ": " + std::strerror(errno);
  g_autoptr(GError) error = nullptr;
  // A temporary file beside it, flushed to disk, then renamed over the old one: a crash leaves
  // the old file or the new one, never half of either.
  if (!g_file_set_contents_full(path(name).c_str(), text.data(), static_cast<gssize>(text.size()),
                                G_FILE_SET_CONTENTS_CONSISTENT, 0600, &error))
    return error->message;
  return {};
}

std::string remove(const std::string& name) {
  std::string file = path(name);
  // ENOENT counts as success, so removing a file that was never written returns empty.
  if (g_unlink(file.c_str()) != 0 && errno != ENOENT) return file + ": " + std::strerror(errno);
  return {};
}

std::string keepAside(const std::string& name) {
  std::string from = path(name);
  std::string to = from + ".damaged";
  // A failed rename gives empty rather than a reason, and callers then word their warning without
  // a new path.
  if (g_rename(from.c_str(), to.c_str()) != 0) return {};
  return to;
}

}  // namespace orv::engine::config

// The registry of the running Windows system. Built on Windows only; everything that turns
// registry values into records is in win_pcie_nic.cpp and runs everywhere.
#ifdef _WIN32

#include <windows.h>

#include <string>
#include <vector>

#include "pcie/win_pcie_nic.h"

namespace orv {

namespace {

// Converts UTF-8 to UTF-16 in two passes, the first only measuring. Because MB_ERR_INVALID_CHARS
// is set, invalid UTF-8 gives an empty string.
std::wstring widen(const std::string& s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), static_cast<int>(s.size()),
                              nullptr, 0);
  if (n <= 0) return {};
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), static_cast<int>(s.size()), w.data(),
                      n);
  return w;
}

// Converts UTF-16 to UTF-8 the same way: one pass to measure, one to write.
std::string narrow(const std::wstring& w) {
  if (w.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr,
                              nullptr);
  if (n <= 0) return {};
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr,
                      nullptr);
  return s;
}

// Owns the opened HKEY and closes it when destroyed.
class OsRegKey : public WinRegKey {
 public:
  explicit OsRegKey(HKEY key) : key_(key) {}
  ~OsRegKey() override { RegCloseKey(key_); }

  std::optional<std::string> getStr(const std::string& name) override {
    const std::wstring wname = widen(name);
    DWORD type = 0, bytes = 0;
    // The first query only learns the type and size. Only REG_SZ values are accepted, so DWORD or
    // expandable-string values read as absent.
    if (RegQueryValueExW(key_, wname.c_str(), nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS ||
        type != REG_SZ)
      return std::nullopt;
    // One spare wchar is allocated and the terminator is written at bytes/2, because a stored
    // string need not end in a null. For example, 10 bytes gives 6 slots and slot 5 is cleared.
    std::vector<wchar_t> buf(bytes / sizeof(wchar_t) + 1, L'\0');
    if (RegQueryValueExW(key_, wname.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buf.data()),
                         &bytes) != ERROR_SUCCESS ||
        type != REG_SZ)
      return std::nullopt;
    buf[bytes / sizeof(wchar_t)] = L'\0';
    return narrow(std::wstring(buf.data()));
  }

  bool setStr(const std::string& name, const std::string& value) override {
    const std::wstring wname = widen(name), wvalue = widen(value);
    // The size counts the closing null: "1500" is 5 wchars, so 10 bytes are written.
    const DWORD bytes = static_cast<DWORD>((wvalue.size() + 1) * sizeof(wchar_t));
    return RegSetValueExW(key_, wname.c_str(), 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(wvalue.c_str()), bytes) == ERROR_SUCCESS;
  }

 private:
  HKEY key_;
};

class OsPlatform : public WinPlatform {
 public:
  std::unique_ptr<WinRegKey> regOpen(const std::string& path) override {
    // The Enum branch is read-only even for administrators; the driver key can be written.
    HKEY key = nullptr;
    const std::wstring wpath = widen(path);
    // Read-write access is tried first, then read-only. Keys that refuse writing still open, but
    // setStr on them fails.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, wpath.c_str(), 0, KEY_READ | KEY_SET_VALUE, &key) !=
            ERROR_SUCCESS &&
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, wpath.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
      return nullptr;
    return std::make_unique<OsRegKey>(key);
  }
};

}  // namespace

std::shared_ptr<WinPlatform> winOsPlatform() {
  return std::make_shared<OsPlatform>();
}

}  // namespace orv

#endif  // _WIN32

#pragma once
// Where the service's companion files lie: beside the running executable (as installed, and as
// staged in build/bin), or in the development tree when the service runs from there.
#include <string>
#include <string_view>

namespace orv {

// Directory of the running executable (from /proc/self/exe).
std::string exeDir();
// Tests may point the companion-file lookup at another directory; empty restores the default.
void setExeDirOverride(std::string dir);

// exeDir() joined with `relative`, normalised.
std::string pathRelativeToExe(std::string_view relative);

// True when ../../../packages and ../../../shared exist relative to the executable.
bool pathIsInRepo();

// The native adapter library libpelk.so and its tool pelk.
std::string pathToPluginLib();
std::string pathToPluginExe();

// The interrupt affinity script set_tarvik_affinity.sh.
std::string pathToPkg();
// The report script getreport.sh.
std::string pathToLibrary();
// Folder of the vendor tools: ../bldout when it exists, else the executable's directory.
std::string pathToTools();
// The PKCS#12 certificate file server.p12 beside the executable.
std::string pathToServerP12();

// The temporary directory (ORVANES_TMP_DIR, default /tmp) joined with `name`.
std::string pathToTemp(std::string_view name);

// The machine name as `uname -m` prints it, with i386 to i686 reading i386.
std::string machineName();

}  // namespace orv

#pragma once
// Host facts of the system record: CPU frequency governor, processor type, hyper-threading.
// Kernel files are read under the host root (ORVANES_HOST_ROOT); tools are found through PATH.
#include <optional>
#include <string>

#include "records/system_records.h"

namespace orv {

// The current CPU frequency governor: the trimmed output of the first successful `cat` of
// /sys/devices/system/cpu/cpu[0-9]*/cpufreq/scaling_governor, in directory listing order.
// Absent when no such file exists or none can be read.
std::optional<std::string> lnxGetCpuGovernor();

// The processor type from `lscpu` output: "<Model name> (x<CPU(s)>)"; absent when either is
// missing.
std::optional<std::string> cpuTypeFromLscpu(const std::string& lscpuOutput);
// True when "Thread(s) per core" of `lscpu` output is a decimal integer greater than 1.
bool hyperThreadingFromLscpu(const std::string& lscpuOutput);

// Fills "PerformanceMode" (governor is "performance"; unset without a governor), "CpuType"
// and "HyperThreading" (from `lscpu`; false when lscpu fails).
void lnxGetSystemInfo(JsonCmptrSystem& record);

}  // namespace orv

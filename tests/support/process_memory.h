#pragma once

#include <fstream>
#include <optional>
#include <string>

// A field of this process's /proc status in KiB, such as "VmRSS" (resident
// now) or "VmHWM" (peak resident); nothing where the system has no such file.
inline std::optional<long> ProcessMemoryKiB(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return std::nullopt;
}

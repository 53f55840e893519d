#pragma once

#include <fstream>
#include <string>

// A field of this process's /proc status in KiB, such as "VmRSS" (resident
// now) or "VmHWM" (peak resident); -1 where there is none.
inline long ProcessMemoryKiB(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

#pragma once

// Xft.dpi on an X server, set as a desktop session sets it, so that its X11
// clients draw at that scale.

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/desktop/child_process.h"

namespace window {

// Merges "Xft.dpi: `dpi`" into the resources of the X server that
// `environment` (PATH, DISPLAY, XAUTHORITY) reaches, through `file`, until
// it holds: a desktop's own start-up scripts may merge their resources at
// the same moment and write the property over ours. False unless it holds
// within `limit`.
inline bool SetXftDpi(const std::vector<std::string>& environment, long dpi,
                      const std::string& file, std::chrono::seconds limit) {
  const std::string line = "Xft.dpi:\t" + std::to_string(dpi) + "\n";
  std::ofstream(file) << "Xft.dpi: " << dpi << "\n";
  const auto deadline = child::Clock::now() + limit;
  const auto holds = [&] {
    const auto resources = child::Output({"xrdb", "-query"}, environment, deadline);
    return resources && resources->find(line) != std::string::npos;
  };
  while (child::Clock::now() < deadline) {
    if (!child::Output({"xrdb", "-nocpp", "-merge", file}, environment, deadline)) return false;
    // Held twice, a moment apart: a merge that raced ours is over.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (holds()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      if (holds()) return true;
    }
  }
  return false;
}

}  // namespace window

#pragma once

// The built program a real-window test starts, named by the test's first
// argument.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace window {

inline std::string& ProgramUnderTest() {
  static std::string program;
  return program;
}

// GoogleTest's main for such a test.
inline int RunProgramTests(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PROGRAM\n", argv[0]);
    return 2;
  }
  ProgramUnderTest() = argv[1];
  return RUN_ALL_TESTS();
}

}  // namespace window

// The entry of every test program that has no entry of its own.
#include "tests/support/test_exit.h"

int main(int argc, char** argv) {
  EndAtOnceOnCrash();
  testing::InitGoogleTest(&argc, argv);
  return TestExitCode(RUN_ALL_TESTS());
}

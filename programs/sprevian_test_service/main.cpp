// Local test service of the kit's tests (see Sprevian/tests/support/test_service.h).
// Usage: sprevian_test_service SCRIPT RECORD [CERT KEY]
// Prints "port N" once listening; serves until its standard input closes.
#include <atomic>
#include <cstdio>
#include <iostream>
#include <thread>

#include "test_service.h"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 5) {
    std::fprintf(stderr, "usage: %s SCRIPT RECORD [CERT KEY]\n", argv[0]);
    return 2;
  }
  sprevian::testing::ServiceOptions o;
  o.script_path = argv[1];
  o.record_path = argv[2];
  if (argc == 5) {
    o.cert_path = argv[3];
    o.key_path = argv[4];
  }
  std::atomic<bool> stop{false};
  std::thread watcher([&stop] {
    char c;
    while (std::cin.get(c)) {
    }
    stop = true;
  });
  const int rc = sprevian::testing::runTestService(
      o,
      [](uint16_t port) {
        std::printf("port %u\n", port);
        std::fflush(stdout);
      },
      stop);
  if (rc != 0) {
    std::fprintf(stderr, "cannot listen\n");
    std::_Exit(rc);
  }
  watcher.join();
  return 0;
}

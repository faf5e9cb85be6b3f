// Local test service of the kit's tests (see Sprevian/tests/support/test_service.h).
// Usage: sprevian_test_service SCRIPT RECORD [CERT KEY]
// Prints "port N" once listening; serves until its standard input closes.
#include <atomic>
#include <cstdio>
#include <iostream>
#include <thread>

#include "program_support/usage.h"
#include "test_service.h"

int main(int argc, char** argv) {
  const pev::programs::Usage usage("sprevian_test_service",
                                   "usage: sprevian_test_service SCRIPT RECORD [CERT KEY]\n"
                                   "  Serves the kit tests' HTTP/HTTPS and WebSocket routes on 127.0.0.1, prints\n"
                                   "  \"port N\" once listening and stops when its standard input closes.\n");
  if (pev::programs::Usage::help_asked(argc, argv)) return usage.help();
  for (int i = 1; i < argc; ++i) {
    if (pev::programs::is_option(argv[i])) return usage.unknown_option(argv[i]);
  }
  // argc counts the program's name too: 3 means the two files, 5 adds the TLS pair. A certificate
  // without its key makes 4 and is refused.
  if (argc != 3 && argc != 5) return usage.refuse("needs SCRIPT and RECORD, and CERT and KEY for TLS");
  sprevian::testing::ServiceOptions o;
  o.script_path = argv[1];
  o.record_path = argv[2];
  if (argc == 5) {
    o.cert_path = argv[3];
    o.key_path = argv[4];
  }
  std::atomic<bool> stop{false};
  // Discards input until it closes, then sets the flag the service was given; atomic, since two
  // threads share it.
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
        // Output into a pipe is buffered, so without this a waiting parent would not see the port
        // while the service runs.
        std::fflush(stdout);
      },
      stop);
  if (rc != 0) {
    std::fprintf(stderr, "cannot listen\n");
    // The watcher may still be blocked on standard input. Joining it could wait without end, and
    // returning would destroy a joinable thread, which calls std::terminate.
    std::_Exit(rc);
  }
  watcher.join();
  return 0;
}

// A host may end its process at any moment: the kit's threads (requests,
// the cloud loop, queues) stop and are joined before the process tears down
// what they use (the TLS library, the kit's and the engine's memory). Each
// case runs a host program over the whole kit and the engine against the
// local test service and has it return from main at one moment of a pushed
// cloud take.
#include <gtest/gtest.h>

#include <string>

#include "host_process.h"
#include "kit_fixture.h"

namespace sprevian {
namespace testing {
namespace {

using nlohmann::json;

class ProcessExit : public KitTest {
 public:
  // Runs the cloud host program until it ends; its wait status.
  int runHost(const std::string& moment, const std::string& home, const ServiceProcess& service,
              const std::string& records) {
    return waitHost(spawnHost({programFrom("SPREVIAN_EXIT_HOST"), moment, home, service.host(), cert_.cert, records}));
  }

  Certificate cert_;
};

TEST_F(ProcessExit, AHostReturnsFromMainAtAnyMomentOfAPushedCloudTake) {
  // Before: a host returning while the take's token request was on its way
  // crashed at exit (a request's completion started a TLS connection on the
  // cloud loop as the TLS library was shut down, and a retried request
  // started a new thread during the exit).
  const json token = json::array({{{"token", json::object()}}});
  // The start-up's token expires within the hour: the take asks for another.
  const json slowToken =
      json::array({{{"token", {{"expire_in", 1800}}}}, {{"delay_ms", 4000}, {"token", json::object()}}});
  struct Case {
    const char* moment;  // where exit_host returns (see its usage)
    json script;         // the test service's script
    int runs;            // the crash itself depended on the threads' timing (five of six runs)
  };
  const Case cases[] = {
      {"token", {{"/auth/v2/createToken/app-1", slowToken}}, 3},
      {"starting", {{"/auth/v2/createToken/app-1", token}, {"ws", {{{"on_start", json::array()}}}}}, 1},
      {"streaming", {{"/auth/v2/createToken/app-1", token}, {"ws", {json::object()}}}, 1},
      {"result",
       {{"/auth/v2/createToken/app-1", token},
        {"ws", {{{"on_stop", {{{"wait_ms", 4000}}, {{"send", "result"}}, {{"send", "completed"}}}}}}}},
       1},
  };
  cert_ = makeCertificate(path("/tls"), "service");
  for (const Case& c : cases) {
    for (int run = 0; run < c.runs; ++run) {
      SCOPED_TRACE(std::string(c.moment) + ", run " + std::to_string(run + 1));
      const std::string dir = path(std::string("/") + c.moment + std::to_string(run));
      ServiceProcess service(dir + "/svc", c.script, &cert_);
      const int status = runHost(c.moment, dir + "/home", service, dir + "/svc/service-record.jsonl");
      ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
      EXPECT_EQ(WEXITSTATUS(status), 0) << "3: the moment never came; 4: kit threads left at exit; 1: the sanitizer";
    }
  }
}

}  // namespace
}  // namespace testing
}  // namespace sprevian

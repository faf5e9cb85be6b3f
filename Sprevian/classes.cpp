// Registers the kit's client classes in the process-wide table, so the
// facade finds the offline client under its class name.
#include "Sprevian.h"

#include "Offline/Code/OfflineEvaluate.h"

namespace sprevian {

void registerKitClasses() {
  static const bool registered = [] {
    ClientFactory::shared()->registerOffline(ClientFactory::kOffline,
                                             [] { return std::make_shared<OfflineEvaluate>(); });
    return true;
  }();
  (void)registered;
}

}  // namespace sprevian

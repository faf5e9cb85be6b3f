// Registers the kit's client classes in the process-wide table, so the
// facade finds the offline and the cloud client under their class names.
#include "Sprevian.h"

#include "Offline/Code/OfflineEvaluate.h"
#include "Online/Code/OnlineEvaluate.h"

namespace sprevian {

void registerKitClasses() {
  static const bool registered = [] {
    ClientFactory::shared()->registerOffline(ClientFactory::kOffline,
                                             [] { return std::make_shared<OfflineEvaluate>(); });
    ClientFactory::shared()->registerOnline(ClientFactory::kOnline,
                                            [] { return std::make_shared<OnlineEvaluation>(); });
    return true;
  }();
  (void)registered;
}

}  // namespace sprevian

/*
 * Keeps two tables of maker functions under one mutex, one for cloud and one for on-device
 * clients, and builds a client by class name on request. A name must be registered before it can
 * be made; without an entry the result is null.
 */
#include "Base/Common/Protocols.h"

namespace sprevian {

std::shared_ptr<ClientFactory> ClientFactory::shared() {
  static auto* f = new std::shared_ptr<ClientFactory>(std::make_shared<ClientFactory>());  // never destroyed
  return *f;
}

void ClientFactory::registerOnline(const std::string& name, OnlineMaker maker) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Registering a name again replaces its earlier maker.
  online_[name] = std::move(maker);
}

void ClientFactory::registerOffline(const std::string& name, OfflineMaker maker) {
  std::lock_guard<std::mutex> lock(mutex_);
  offline_[name] = std::move(maker);
}

void ClientFactory::remove(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  online_.erase(name);
  offline_.erase(name);
}

bool ClientFactory::canGetObjectFromClassString(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return online_.count(name) > 0 || offline_.count(name) > 0;
}

std::shared_ptr<OnlineProtocol> ClientFactory::makeOnline(const std::string& name) const {
  // The maker is copied under the lock but run after its release, so it may use this factory
  // itself without deadlocking.
  OnlineMaker m;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = online_.find(name);
    if (it == online_.end()) return nullptr;
    m = it->second;
  }
  return m();
}

std::shared_ptr<OfflineProtocol> ClientFactory::makeOffline(const std::string& name) const {
  OfflineMaker m;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = offline_.find(name);
    if (it == offline_.end()) return nullptr;
    m = it->second;
  }
  return m();
}

}  // namespace sprevian

#include "startup.h"

namespace velandra {

// Placeholder until the service exists: waits for a stop signal.
base::Status RunService(const config::Config&, const base::LoggerPtr& log,
                        const base::ContextPtr& root) {
  log->info("velandra iniciado");
  root->wait();
  log->info("velandra detenido");
  return {};
}

}  // namespace velandra

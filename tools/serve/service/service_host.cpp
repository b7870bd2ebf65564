#include "service/service_host.h"

#include "platform/serve_platform.h"

namespace serve {

// From a console nobody but the console is told: main says it all there.
std::string ServiceHost::SettingsFolder() { return ProgramFolder(); }
void ServiceHost::Failed(StartFailure, const std::string&) {}
void ServiceHost::Running(const std::string&, std::function<void()>) {}
void ServiceHost::Stopping() {}
void ServiceHost::Warned(const std::string&) {}

}  // namespace serve

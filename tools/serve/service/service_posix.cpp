/*
 * Calls the run on the caller's own thread; its host reports nothing.
 */
#include "service/service_host.h"

namespace serve {

int RunHosted(int argc, char** argv, const std::function<int(int, char**, ServiceHost&)>& run) {
  ServiceHost console;
  return run(argc, argv, console);
}

}  // namespace serve

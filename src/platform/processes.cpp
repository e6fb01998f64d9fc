#include "platform/processes.h"

namespace platform {

const ProcessLister& SystemProcessLister() {
  static const std::unique_ptr<ProcessLister> lister = NewSystemProcessLister();
  return *lister;
}

}  // namespace platform

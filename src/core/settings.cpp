/*
 * Sets the compiled-in service address; other fields keep their declared defaults.
 */
#include "settings.h"

namespace tovrin {

ServiceSettings defaultServiceSettings() {
  ServiceSettings s;
  s.base = TOVRIN_SERVICE_BASE;
  return s;
}

}  // namespace tovrin

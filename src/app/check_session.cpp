#include "app/check_session.h"

namespace tovrin::app {

Result<catalog::VerifyReport> runCheckSession(const std::string& folder,
                                              catalog::CheckObserver& observer,
                                              const StopToken& stop) {
  auto opened = catalog::Catalog::openToCheck(
      folder, {[&observer] { observer.onEvent(catalog::CheckWaiting{}); }});
  if (!opened) {
    observer.onEvent(catalog::CheckRefused{opened.error()});
    return opened.error();
  }
  bool started = false;
  auto report = catalog::verifyFiles(
      *opened->catalog,
      [&](const catalog::VerifyProgress& progress) {
        if (!started) observer.onEvent(catalog::CheckStarted{progress.files});
        started = true;
        observer.onEvent(progress);
      },
      stop);
  if (!report) {
    observer.onEvent(catalog::CheckFailed{report.error()});
  } else {
    observer.onEvent(catalog::CheckFinished{report.value(), !opened->readOnly});
  }
  return report;
}

}  // namespace tovrin::app

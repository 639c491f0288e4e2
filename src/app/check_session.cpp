/*
 * Checks a home's files in three steps, finding the catalogue, opening it and verifying; the first
 * to fail tells the observer why and returns its error.
 */
#include "app/check_session.h"

#include <unistd.h>

#include <cerrno>

namespace tovrin::app {

Result<catalog::VerifyReport> runCheckSession(const std::string& folder,
                                              catalog::CheckObserver& observer,
                                              const StopToken& stop) {
  // Said in the user's words rather than as the file the system did not find.
  const std::string path = catalog::catalogPath(folder);
  // Any other failure, such as EACCES, goes on to openToCheck.
  if (::access(path.c_str(), F_OK) != 0 && errno == ENOENT) {
    observer.onEvent(catalog::CheckNeverBackedUp{});
    // ENOENT is spelled out because the observer's call may have changed errno.
    return systemError(path, ENOENT);
  }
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
        // The file count arrives with the first progress, so a check that breaks off before it
        // tells CheckFailed without CheckStarted.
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

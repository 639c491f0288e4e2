#include "app/dry_run_session.h"

#include <unistd.h>

#include <cerrno>
#include <map>
#include <utility>
#include <vector>

#include "catalog/catalog.h"

namespace tovrin::app {
namespace {

// The files the catalogue knew when it was read, as an incremental run asks for them.
class RecordSnapshot final : public job::SavedRecord {
 public:
  explicit RecordSnapshot(std::map<std::string, std::vector<job::RecordedFile>, std::less<>> files)
      : files_(std::move(files)) {}
  std::vector<job::RecordedFile> filesOf(const std::string& postID) const override {
    auto it = files_.find(postID);
    return it == files_.end() ? std::vector<job::RecordedFile>{} : it->second;
  }
  void forEachFile(const std::function<void(const std::string& postID,
                                            const job::RecordedFile& file)>& f) const override {
    for (const auto& [postID, files] : files_) {
      for (const job::RecordedFile& file : files) f(postID, file);
    }
  }

 private:
  std::map<std::string, std::vector<job::RecordedFile>, std::less<>> files_;
};

// What the catalogue of the home knows, read and closed again before the list is asked for: the
// dry run holds nothing of the home while it waits for the service. An error when there is a
// catalogue that cannot be read; none (and no record) when the home has none.
Result<std::optional<RecordSnapshot>> readRecord(const std::string& folder,
                                                 job::Observer& frontEnd) {
  const std::string path = catalog::catalogPath(folder);
  if (::access(path.c_str(), F_OK) != 0 && errno == ENOENT) {
    return std::optional<RecordSnapshot>();
  }
  auto opened = catalog::Catalog::openToRead(
      folder, {[&frontEnd] { frontEnd.onEvent(job::CatalogWaiting{}); }});
  if (!opened) return opened.error();
  return std::optional<RecordSnapshot>(RecordSnapshot(opened->catalog->recordedFiles()));
}

}  // namespace

Result<DryRunReport> runDryRunSession(const DryRunOptions& options, job::Observer& frontEnd) {
  DryRunReport report;
  std::optional<RecordSnapshot> record;
  if (auto read = readRecord(options.folder, frontEnd)) {
    record = std::move(read.value());
  } else {
    report.catalogUnread = read.error();
  }
  const job::JobContext ctx{frontEnd, options.service, options.stop, record ? &*record : nullptr};
  auto plan = job::planBackup({options.homeID, options.cookie, options.folder, true}, ctx);
  if (!plan) return plan.error();
  // The extension hands over this word when the user logs out of the service.
  if (options.cookie.empty() || options.cookie == "logout") frontEnd.onEvent(job::NotLoggedIn{});
  report.plan = std::move(plan.value());
  return report;
}

}  // namespace tovrin::app

#include "app/backup_session.h"

#include <unistd.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

#include "album/album_writer.h"
#include "album/thumbnail_maker.h"
#include "analytics/run_reports.h"
#include "app/run_notice.h"
#include "catalog/catalog_writer.h"
#include "catalog/run_log.h"
#include "job/job.h"
#include "messages/log_text.h"
#include "messages/messages.h"
#include "notify/whole_backup_record.h"
#include "sidecar/sidecar_writer.h"

namespace tovrin::app {
namespace {

// Hears whether the service knew the home: the folder made for one it does not know goes again.
struct HomeNotFound final : job::Observer {
  bool heard = false;  // on the job's thread, which also reads it once the run is over
  void onEvent(const job::Event& event) override {
    if (const auto* finished = std::get_if<job::RunFinished>(&event)) {
      heard = finished->summary.homeNotFound;
    }
  }
};

// Tells the front end, just before it hears that the list is complete, that the run has no
// login: heard first, it goes on the stream ahead of the list's total.
// What the front end is told, and the kept log of an unattended run with it. The job's threads
// tell their events at once: the log hears them one at a time, in the front end's own order, so
// that it keeps the lines as they were shown.
class FrontEnd final : public job::Observer {
 public:
  explicit FrontEnd(bool inOneOrder) : inOneOrder_(inOneOrder) {}
  void add(job::Observer& observer) { list_.add(observer); }
  void onEvent(const job::Event& event) override {
    if (!inOneOrder_) return list_.onEvent(event);
    std::lock_guard lock(mutex_);
    list_.onEvent(event);
  }

 private:
  const bool inOneOrder_;
  std::mutex mutex_;
  job::ObserverList list_;
};

struct LoginNotice final : job::Observer {
  LoginNotice(bool hasLogin, job::Observer& tell) : loggedIn(hasLogin), frontEnd(tell) {}
  void onEvent(const job::Event& event) override {
    if (!loggedIn && std::holds_alternative<job::ListComplete>(event)) {
      frontEnd.onEvent(job::NotLoggedIn{});
    }
  }
  const bool loggedIn;
  job::Observer& frontEnd;
};

// The log lines of an event as the front ends show them, each one line.
void logLinesOf(const job::Event& event, std::vector<std::string>& lines) {
  struct Sink final : messages::LineSink {
    explicit Sink(std::vector<std::string>& into) : lines(into) {}
    void logLine(std::string line) override { lines.push_back(messages::oneLogLine(line)); }
    void diagnostic(std::string_view, messages::Diagnostic) override {}
    std::vector<std::string>& lines;
  } sink(lines);
  messages::render(event, sink);
  // The posts not saved close the run's account, as on the terminal.
  if (const auto* finished = std::get_if<job::RunFinished>(&event)) {
    for (std::string& line : messages::notSavedLines(finished->summary)) {
      sink.logLine(std::move(line));
    }
  }
}

// The home's catalogue, opened before the run: null when it cannot be used, and the run then
// saves the media without it; an error when it refuses the run.
Result<std::unique_ptr<catalog::CatalogWriter>> openCatalogue(const std::string& folder,
                                                              job::Observer& frontEnd) {
  auto opened =
      catalog::Catalog::open(folder, {[&frontEnd] { frontEnd.onEvent(job::CatalogWaiting{}); }});
  if (!opened) {
    if (catalog::refusesRun(opened.error())) {
      frontEnd.onEvent(job::CatalogRefused{opened.error()});
      return opened.error();
    }
    frontEnd.onEvent(job::CatalogUnusable{opened.error()});
    return std::unique_ptr<catalog::CatalogWriter>();
  }
  frontEnd.onEvent(job::CatalogOpened{opened->setAside});
  // An earlier run was asked for a wait that has not passed: asking now would only be refused
  // again, and would tell the service that the program does not listen.
  if (const auto until = opened->catalog->serviceWait()) {
    const std::chrono::system_clock::time_point at{std::chrono::milliseconds(*until)};
    if (at > std::chrono::system_clock::now()) {
      frontEnd.onEvent(job::StillWaiting{at});
      return Error{ErrorKind::busy, "the service asked for no request of the home until then"};
    }
  }
  return std::make_unique<catalog::CatalogWriter>(std::move(opened->catalog));
}

// What a run keeps besides its media, each a listener of the run.
struct Keepers {
  std::unique_ptr<catalog::CatalogWriter> catalogue;
  std::optional<sidecar::SidecarWriter> sidecars{};
  std::optional<album::AlbumWriter> album{};
};

// The steps once the job has returned: the catalogue's last writes, then what the run could not
// keep told; an unattended run's log, which holds those words too, kept last before the catalogue
// is closed.
void afterRun(Keepers& keepers, const std::string& folder, bool removeFolder,
              job::Observer& frontEnd, const catalog::RunLog* log) {
  catalog::Catalog* settled = nullptr;
  if (keepers.catalogue) {
    settled = keepers.catalogue->settle();
    if (auto failure = keepers.catalogue->failure()) {
      frontEnd.onEvent(job::CatalogFailing{*failure});
    }
  }
  if (keepers.sidecars && keepers.sidecars->failures() > 0) {
    frontEnd.onEvent(job::SidecarsFailed{keepers.sidecars->failures(),
                                         keepers.sidecars->firstFailure().value_or("")});
  }
  if (log && settled) {
    if (Status kept = log->keepIn(*settled); !kept) {
      frontEnd.onEvent(job::CatalogFailing{kept.error().message});
    }
  }
  if (keepers.catalogue) keepers.catalogue->finish();
  if (removeFolder) job::removeFolderOfUnknownHome(folder);
}

// What the run leaves for the runs after it to tell: a whole backup recorded as the home's
// last, then the notice, when asked for. The record only feeds the notices, so a record that
// cannot be written is not told: the next whole backup writes it anew.
void noteEnding(const RunEnding& ending, const BackupOptions& options,
                std::optional<notify::Clock::time_point> lastWhole) {
  if (notify::isWholeBackup(ending.outcome())) {
    (void)notify::recordWholeBackup(options.folder, notify::Clock::now());
  }
  if (options.notices) {
    sendRunNotice(ending, options.homeID, lastWhole, {.stop = options.stop});
  }
}

}  // namespace

Status runBackupSession(const BackupOptions& options, analytics::Analytics& reporter,
                        job::Observer& shown) {
  // An unattended run's log hears whatever the front end is told, in the same order.
  std::optional<catalog::RunLog> log;
  FrontEnd frontEnd(options.unattended);
  if (options.unattended) frontEnd.add(log.emplace(logLinesOf));
  frontEnd.add(shown);
  if (options.keptLoginTrouble) frontEnd.onEvent(*options.keptLoginTrouble);
  // A folder that cannot be made is the job's own failure to tell, in its first step.
  const bool folderExisted = ::access(options.folder.c_str(), F_OK) == 0;
  // Read before the run, which may record a new one.
  const auto lastWhole = notify::readLastWholeBackup(options.folder);
  // The extension hands over this word when the user logs out of the service.
  const bool loggedIn = !options.cookie.empty() && options.cookie != "logout";
  RunEnding ending(loggedIn);
  Keepers keepers;
  if (job::makeFolders(options.folder, job::kFolderMode)) {
    frontEnd.onEvent(job::FolderReady{options.folder});
    auto opened = openCatalogue(options.folder, frontEnd);
    if (!opened) {
      ending.onEvent(job::CatalogRefused{opened.error()});
      noteEnding(ending, options, lastWhole);
      return opened.error();
    }
    keepers.catalogue = std::move(opened.value());
  }
  if (options.sidecars) keepers.sidecars.emplace(options.service.base, options.folder);
  if (options.album && keepers.catalogue) {
    keepers.album.emplace(*keepers.catalogue, options.homeID, album::installedDecoder(),
                          options.stop, frontEnd);
  }

  analytics::RunReports reports(reporter);
  HomeNotFound notFound;
  LoginNotice login(loggedIn, frontEnd);
  job::ObserverList listeners{&reports};
  if (keepers.catalogue) listeners.add(*keepers.catalogue);
  if (keepers.sidecars) listeners.add(*keepers.sidecars);
  if (keepers.album) listeners.add(*keepers.album);
  listeners.add(login);
  listeners.add(frontEnd);
  listeners.add(notFound);
  listeners.add(ending);
  const job::JobContext ctx{listeners, options.service, options.stop, keepers.catalogue.get(),
                            keepers.catalogue.get()};
  Status result =
      job::runBackup({options.homeID, options.cookie, options.folder, options.skipExisting}, ctx);
  afterRun(keepers, options.folder, !folderExisted && notFound.heard, frontEnd,
           log ? &*log : nullptr);
  noteEnding(ending, options, lastWhole);
  return result;
}

}  // namespace tovrin::app

/*
 * Runs one backup against the fake service and hands back what it reported. The folder is seeded
 * first, the run's events gather in a locked recorder, and the summary is then taken from the
 * RunFinished event among them.
 */
#include "support/recorded_run.h"

#include <sys/mount.h>

#include <fstream>
#include <mutex>

#include "job/job.h"

namespace tovrin::test {
namespace {

class Recorder final : public job::Observer {
 public:
  void onEvent(const job::Event& event) override {
    if (std::holds_alternative<job::BytesReceived>(event)) return;
    std::lock_guard lock(mutex_);
    events.push_back(event);
  }
  std::mutex mutex_;
  std::vector<job::Event> events;
};

}  // namespace

RecordedRun recordEveryOutcome(FakeService& service, TempDir& dir) {
  RecordedRun run;
  const std::string folder = (dir.path() / "h").string();
  // Mounted before the folder is made inside it, because a later mount would hide the folder and
  // the file seeded there.
  run.diskFull = ::mount("tovrin-test", dir.path().c_str(), "tmpfs", 0, "size=256k") == 0;
  std::vector<FakePost> posts = {
      {"saved"}, {"before"}, {"http404-gone"}, {"http500-err"}, {"flash", "swf"}};
  if (run.diskFull) posts.push_back({"kb400-big"});
  service.setPosts("h", posts);
  (void)job::makeFolders(folder, job::kFolderMode);
  // The name ends in the id of the post "before", which is how the incremental run comes to find
  // that one saved.
  std::ofstream(folder + "/h-19700101-000000-before.png") << "saved before";

  Recorder recorder;
  const job::JobContext ctx{recorder, {service.base(), {}, {}}, {}};
  (void)job::runBackup({"h", "", folder, true}, ctx);
  if (run.diskFull) ::umount2(dir.path().c_str(), MNT_DETACH);
  run.events = std::move(recorder.events);
  for (const job::Event& e : run.events) {
    if (const auto* finished = std::get_if<job::RunFinished>(&e)) run.summary = finished->summary;
  }
  return run;
}

}  // namespace tovrin::test

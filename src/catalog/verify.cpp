#include "catalog/verify.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "core/media_file.h"

namespace tovrin::catalog {
namespace {

// A few readers keep the disk and the cores busy while one waits for a read; more only make a
// spinning disk seek between files.
constexpr unsigned kReaders = 4;

// How often the progress is told: often enough to look live, rarely enough to cost nothing.
constexpr auto kProgressEvery = std::chrono::milliseconds(100);

std::int64_t nowMillis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// The files of the home's folder that a run may have saved: neither hidden (the catalogue's
// folder), a sidecar, the album's page nor a temporary file.
std::size_t mediaIn(const std::string& folder) {
  std::size_t count = 0;
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    const std::string name = entries->path().filename().string();
    if (entries->is_regular_file(error) && !name.starts_with(".") && !name.ends_with(".xmp") &&
        name != "index.html" && !isTemporaryName(name)) {
      ++count;
    }
  }
  return count;
}

struct Shared {
  const std::vector<FileRecord>& files;
  const std::string folder;
  std::vector<CheckResult> results;
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> filesDone{0};
  std::atomic<std::uint64_t> bytesDone{0};
  StopToken stop;
  std::mutex mutex;
  std::condition_variable allDone;
};

// `read` adds up the bytes read of the file.
CheckResult check(Shared& s, const FileRecord& file, std::uint64_t& read) {
  const std::string path = s.folder + file.name;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return CheckResult::missing;
  if (static_cast<std::uint64_t>(st.st_size) != file.bytes) return CheckResult::changed;
  auto digest = hashFile(path, file.digest.algorithm, [&](std::size_t bytes) {
    s.bytesDone += bytes;
    read += bytes;
  });
  if (!digest) return CheckResult::missing;  // there, but it cannot be read
  return digest.value() == file.digest ? CheckResult::whole : CheckResult::changed;
}

void read(Shared& s) {
  for (;;) {
    if (s.stop.stop_requested()) break;
    const std::size_t i = s.next.fetch_add(1);
    if (i >= s.files.size()) break;
    std::uint64_t readOfFile = 0;
    s.results[i] = check(s, s.files[i], readOfFile);
    // A file not read to its end (missing, of another size) counts whole in the progress.
    s.bytesDone += s.files[i].bytes - std::min(s.files[i].bytes, readOfFile);
    if (++s.filesDone == s.files.size()) {
      std::lock_guard lock(s.mutex);
      s.allDone.notify_all();
    }
  }
  std::lock_guard lock(s.mutex);
  s.allDone.notify_all();
}

}  // namespace

Result<VerifyReport> verifyFiles(Catalog& catalog,
                                 const std::function<void(const VerifyProgress&)>& progress,
                                 StopToken stop) {
  auto files = catalog.files();
  if (!files) return files.error();
  auto unconfirmed = catalog.unconfirmedFiles();
  if (!unconfirmed) return unconfirmed.error();
  Shared s{files.value(), catalog.homeFolder() + "/", {}, {}, {}, {}, stop, {}, {}};
  s.results.assign(s.files.size(), CheckResult::missing);
  VerifyProgress shown{s.files.size(), 0, 0, 0};
  for (const FileRecord& f : s.files) shown.bytes += f.bytes;
  {
    const unsigned readers = std::clamp<unsigned>(std::thread::hardware_concurrency(), 1, kReaders);
    std::vector<JThread> threads;
    for (unsigned r = 0; r < std::min<std::size_t>(readers, s.files.size()); ++r) {
      threads.emplace_back([&s] { read(s); });
    }
    std::unique_lock lock(s.mutex);
    while (s.filesDone < s.files.size() && !stop.stop_requested()) {
      if (progress) {
        shown.filesDone = s.filesDone;
        shown.bytesDone = std::min(shown.bytes, s.bytesDone.load());
        lock.unlock();
        progress(shown);
        lock.lock();
      }
      s.allDone.wait_for(lock, kProgressEvery,
                         [&] { return s.filesDone == s.files.size() || stop.stop_requested(); });
    }
  }  // joins the readers
  if (stop.stop_requested()) return Error{ErrorKind::stopped, "stopped"};
  if (progress) progress({s.files.size(), s.files.size(), shown.bytes, shown.bytes});

  VerifyReport report;
  report.files = s.files.size();
  if (report.files == 0) report.unknownMedia = mediaIn(catalog.homeFolder());
  const std::int64_t now = nowMillis();
  for (std::size_t i = 0; i < s.files.size(); ++i) {
    CheckResult result = s.results[i];
    if (Status recorded = catalog.setChecked(s.files[i], result, now); !recorded) {
      return recorded.error();
    }
    // Reading it back proves nothing of such a file: its bytes may still come from the cache.
    if (result == CheckResult::whole &&
        unconfirmed->contains({s.files[i].postID, s.files[i].name})) {
      result = CheckResult::unconfirmed;
    }
    switch (result) {
      case CheckResult::whole:
        ++report.whole;
        continue;
      case CheckResult::missing:
        ++report.missing;
        break;
      case CheckResult::changed:
        ++report.changed;
        break;
      case CheckResult::unconfirmed:
        ++report.unconfirmed;
        break;
    }
    report.problems.push_back({s.files[i].postID, s.files[i].name, result});
  }
  if (Status committed = catalog.commit(); !committed) return committed.error();
  return report;
}

}  // namespace tovrin::catalog

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/download.h"
#include "core/media_file.h"
#include "core/partial_transfer.h"
#include "support/failing_locks.h"
#include "support/sample_bytes.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;

// The records of kept parts, in memory, as the catalogue keeps them.
class Parts final : public PartialTransfers {
 public:
  bool keep(const PartialRecord& record) override {
    std::lock_guard lock(mutex_);
    records_[{record.postID, record.kind}] = record;
    ++kept;
    return true;
  }
  std::optional<PartialRecord> find(const std::string& postID, MediaKind kind) override {
    std::lock_guard lock(mutex_);
    auto it = records_.find({postID, kind});
    if (it == records_.end()) return std::nullopt;
    return it->second;
  }
  void forget(const std::string& postID, MediaKind kind) override {
    std::lock_guard lock(mutex_);
    records_.erase({postID, kind});
  }
  std::vector<PartialRecord> all() override {
    std::lock_guard lock(mutex_);
    std::vector<PartialRecord> found;
    for (const auto& [key, record] : records_) found.push_back(record);
    return found;
  }
  int kept = 0;

 private:
  std::mutex mutex_;
  std::map<std::pair<std::string, MediaKind>, PartialRecord> records_;
};

struct Asked {
  std::string range;
  std::string ifRange;
};

using Answer = std::function<void(const httplib::Request&, httplib::Response&)>;

// The whole of `bytes`, as a 200 with the validator `tag`.
Answer whole(const std::string& bytes, const std::string& tag) {
  return [bytes, tag](const httplib::Request&, httplib::Response& res) {
    res.set_header("ETag", tag);
    res.set_content(bytes, "image/jpeg");
  };
}

// Its first half, with the whole length announced, and then the connection dropped.
Answer firstHalf(const std::string& bytes, const std::string& tag) {
  return [bytes, tag](const httplib::Request&, httplib::Response& res) {
    res.set_header("ETag", tag);
    res.set_content_provider(bytes.size(), "image/jpeg",
                             [half = bytes.substr(0, bytes.size() / 2)](
                                 std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               if (offset > 0) return false;
                               sink.write(half.data(), half.size());
                               return true;
                             });
  };
}

Answer refuse(int status) {
  return [status](const httplib::Request&, httplib::Response& res) { res.status = status; };
}

// A 206 of `bytes` from `first`, saying its range is `first`-`last`/`total`.
Answer range(const std::string& bytes, std::size_t first, std::size_t last, std::size_t total,
             const std::string& tag) {
  return [=](const httplib::Request&, httplib::Response& res) {
    res.status = 206;
    res.set_header("ETag", tag);
    res.set_header("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) +
                                        "/" + std::to_string(total));
    res.set_content(bytes.substr(first, last + 1 - first), "image/jpeg");
  };
}

// A large photo whose first transfer breaks off half-way, and the retry that follows, answered in
// turn as each case says.
class ResumeTest : public ::testing::Test, public TransferObserver {
 protected:
  void SetUp() override {
    server_.routes().Get("/m/p.jpg", [this](const httplib::Request& req, httplib::Response& res) {
      // The server's library would answer a range itself, sliced from whatever body it is given:
      // here each case chooses the bytes and the range it says they are.
      const_cast<httplib::Request&>(req).ranges.clear();
      Answer answer;
      {
        std::lock_guard lock(mutex_);
        asked_.push_back({req.get_header_value("Range"), req.get_header_value("If-Range")});
        answer = turns_.at(std::min(asked_.size(), turns_.size()) - 1);
      }
      answer(req, res);
    });
    server_.start();
    settings_.base = server_.base();
    settings_.retry.retries = 1;
    settings_.retry.wait = [](std::chrono::milliseconds, const StopToken&) { return true; };
    folder_ = dir_.folder();
  }

  MediaOutcome download(std::vector<Answer> turns) {
    {
      std::lock_guard lock(mutex_);
      turns_ = std::move(turns);
      asked_.clear();
    }
    ServiceClient api("h", settings_);
    Downloader downloader(api, folder_, this);
    downloader.keepPartsIn(&parts_);
    Post post;
    post.homeID = "h";
    post.id = "p";
    post.summary.image = server_.base() + "/m/p.jpg";
    return downloader.downloadPhoto(post);
  }
  std::vector<Asked> asked() {
    std::lock_guard lock(mutex_);
    return asked_;
  }

  void transferStarted(const Post&, MediaKind) override {}
  void bytesReceived(const Post&, MediaKind, std::size_t) override {}
  void resumeRefused(const Post&, MediaKind) override { ++restarts_; }

  test::TestServer server_;
  ServiceSettings settings_;
  test::TempDir dir_;
  std::string folder_;
  Parts parts_;
  int restarts_ = 0;
  std::mutex mutex_;
  std::vector<Answer> turns_;
  std::vector<Asked> asked_;
};

const std::string kSaved = "h-19700101-000000-p.jpg";

TEST_F(ResumeTest, TheRetryOfALargePhotoAsksForTheRestOnly) {
  const std::string bytes = test::sampleBytes(9u << 20, 1);
  const std::string other = test::sampleBytes(9u << 20, 2);
  const std::size_t half = bytes.size() / 2;
  const std::size_t total = bytes.size();
  struct Case {
    const char* name;
    std::vector<Answer> turns;  // the retry's answer, after the first half
    std::string saved;          // empty: nothing saved
    std::size_t requests;       // all told, the whole file asked for again at once included
    int restarts;
  } cases[] = {
      {"206 from the end of the part",
       {range(bytes, half, total - 1, total, "\"v1\"")},
       bytes,
       2,
       0},
      {"Range ignored: 200", {whole(bytes, "\"v1\"")}, bytes, 2, 1},
      {"another start",
       {range(bytes, half - 1, total - 1, total, "\"v1\""), whole(bytes, "\"v1\"")},
       bytes,
       3,
       1},
      {"another total",
       {range(bytes + "x", half, total, total + 1, "\"v1\""), whole(bytes, "\"v1\"")},
       bytes,
       3,
       1},
      {"another validator on the 206",
       {range(bytes, half, total - 1, total, "\"v2\""), whole(bytes, "\"v2\"")},
       bytes,
       3,
       1},
      {"the ETag changed: 200 of other bytes", {whole(other, "\"v2\"")}, other, 2, 1},
      {"the range not satisfiable", {refuse(416), whole(bytes, "\"v1\"")}, bytes, 3, 1},
      {"shorter than announced", {range(bytes, half, total - 2, total, "\"v1\"")}, "", 2, 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;  // a folder of the case's own
    folder_ = dir.folder();
    restarts_ = 0;
    std::vector<Answer> turns{firstHalf(bytes, "\"v1\"")};
    turns.insert(turns.end(), c.turns.begin(), c.turns.end());
    const MediaOutcome outcome = download(std::move(turns));

    const auto seen = asked();
    ASSERT_EQ(seen.size(), c.requests);
    EXPECT_EQ(seen[0].range, "");
    EXPECT_EQ(seen[1].range, "bytes=" + std::to_string(half) + "-");
    EXPECT_EQ(seen[1].ifRange, "\"v1\"");
    if (c.requests > 2) {
      EXPECT_EQ(seen[2].range, "");
    }
    EXPECT_EQ(restarts_, c.restarts);
    if (c.saved.empty()) {
      ASSERT_TRUE(failureOf(outcome));
      EXPECT_EQ(failureOf(outcome)->kind, ErrorKind::badAnswer);
      EXPECT_EQ(dir.files(), std::vector<std::string>{});
    } else {
      const auto* saved = std::get_if<SavedFile>(&outcome);
      ASSERT_TRUE(saved) << whyNotSaved(outcome);
      EXPECT_EQ(dir.files(), std::vector<std::string>{kSaved});
      EXPECT_TRUE(test::readFile(dir.path() / kSaved) == c.saved);
      EXPECT_EQ(saved->bytes, c.saved.size());
      // The hash is the whole file's, the kept part's bytes included.
      EXPECT_EQ(saved->digest, hashFile((dir.path() / kSaved).string(), kSavedFileHash).value());
    }
    EXPECT_TRUE(parts_.all().empty());
  }
}

TEST_F(ResumeTest, ASmallPhotoIsFetchedWholeAgain) {
  const std::string bytes = test::sampleBytes(1u << 20, 3);
  const MediaOutcome outcome = download({firstHalf(bytes, "\"v1\""), whole(bytes, "\"v1\"")});
  ASSERT_TRUE(std::holds_alternative<SavedFile>(outcome)) << whyNotSaved(outcome);
  const auto seen = asked();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].range, "");
  EXPECT_EQ(seen[1].ifRange, "");
  EXPECT_EQ(parts_.kept, 0);
  EXPECT_EQ(restarts_, 0);
  EXPECT_TRUE(test::readFile(dir_.path() / kSaved) == bytes);
}

// A run that gives up (its retries spent) keeps the part and its record for the next one, which
// goes on from it.
TEST_F(ResumeTest, ALaterRunGoesOnFromTheKeptPart) {
  settings_.retry.retries = 0;
  const std::string bytes = test::sampleBytes(9u << 20, 4);
  const MediaOutcome cut = download({firstHalf(bytes, "\"v1\"")});
  ASSERT_TRUE(failureOf(cut));
  const auto records = parts_.all();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].address, server_.base() + "/m/p.jpg");
  EXPECT_EQ(records[0].validator, "\"v1\"");
  EXPECT_EQ(records[0].length, bytes.size());
  EXPECT_TRUE(isPartFileName(records[0].partName));
  EXPECT_TRUE(isTemporaryName(records[0].partName));
  EXPECT_EQ(fs::file_size(dir_.path() / records[0].partName), bytes.size() / 2);
  // The clean-up at a run's start leaves a fresh part alone.
  removeAbandonedTempFiles(dir_.folder());
  ASSERT_TRUE(fs::exists(dir_.path() / records[0].partName));

  const std::size_t half = bytes.size() / 2;
  const MediaOutcome resumed =
      download({range(bytes, half, bytes.size() - 1, bytes.size(), "\"v1\"")});
  ASSERT_TRUE(std::holds_alternative<SavedFile>(resumed)) << whyNotSaved(resumed);
  ASSERT_EQ(asked().size(), 1u);
  EXPECT_EQ(asked()[0].range, "bytes=" + std::to_string(half) + "-");
  EXPECT_TRUE(test::readFile(dir_.path() / kSaved) == bytes);
  EXPECT_EQ(dir_.files(), std::vector<std::string>{kSaved});
  EXPECT_TRUE(parts_.all().empty());
}

// A part nobody writes is left for a later run to go on from, with locks or without, until it has
// gone unchanged for a week; the part a run is writing stays whatever its age.
TEST(KeptParts, TheCleanUpLeavesThemForAWeek) {
  constexpr std::time_t kDay = 24 * 60 * 60;
  struct Case {
    const char* name;
    bool locks;
    std::time_t unchangedFor;
    bool removed;
  } cases[] = {
      {"locked by nobody, six days", true, 6 * kDay, false},
      {"locked by nobody, eight days", true, 8 * kDay, true},
      {"no locks, two days", false, 2 * kDay, false},
      {"no locks, eight days", false, 8 * kDay, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    std::optional<test::FailingLocks> noLocks;
    if (!c.locks) noLocks.emplace(ENOLCK);
    const std::string name = partFileName("p", MediaKind::video);
    std::ofstream(dir.path() / name) << "the first half";
    const std::time_t now = std::time(nullptr);
    const timespec times[2] = {{now, 0}, {now - c.unchangedFor, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (dir.path() / name).c_str(), times, 0), 0);

    removeAbandonedTempFiles(dir.folder());
    EXPECT_EQ(dir.files().empty(), c.removed);
  }
}

}  // namespace
}  // namespace tovrin

/*
 * Turns the events a job reports into a record that a test can read or wait on. Each event enters
 * through onEvent, which adds byte counts to a sum per post and turns the rest into a word through
 * describe, stored next to the event itself. Those that arrive wake waitFor, which tests a
 * condition on the words so far. One mutex guards the words, the events and the sums, so a test
 * may read them while the job's threads are still reporting.
 */
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "job/events.h"

namespace tovrin::test {

// A run's events as short words, from any thread, in the order they came:
//   "listed:ID,ID", "total:N", "start:ID", "transfer:photo:ID",
//   "photo:ID:saved" / ":skipped" / ":refused:<status>" / ":failed:<kind>", "done:ID",
//   "cut:first:<status>" / "cut:later:<status>" / "cut:later:<kind>", "diskFull", "already:ID",
//   "synced" or "unconfirmed:<posts>", "finished:<saved>/<skipped>/<failed>",
//   "failed:folder:<kind>", "stopped"; and of what the session around the job says: "folder",
//   "catalog:opened" (":setAside"), "catalog:unusable:<kind>", "catalog:refused:<kind>",
//   "catalog:waiting", "catalog:failing", "sidecars:<count>", "album:start:<thumbnails>",
//   "album:progress", "album:built", "album:failed".
// Bytes are not listed; they are added up per post.
class RecordingObserver final : public job::Observer {
 public:
  void onEvent(const job::Event& event) override {
    std::lock_guard lock(mutex_);
    // Byte counts return early: they add no word and wake no waiter, so a condition given to
    // waitFor cannot rely on them to be checked again.
    if (const auto* bytes = std::get_if<job::BytesReceived>(&event)) {
      bytesByPost_[bytes->postID] += bytes->bytes;
      return;
    }
    // Word and event are added under the same lock, so words_[i] describes events_[i].
    words_.push_back(describe(event));
    events_.push_back(event);
    changed_.notify_all();
  }

  // Returns a copy made under the lock, so the caller can go through it while new events arrive.
  std::vector<std::string> words() const {
    std::lock_guard lock(mutex_);
    return words_;
  }
  std::vector<job::Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::uint64_t bytesOf(const std::string& postID) const {
    std::lock_guard lock(mutex_);
    // Uses find because operator[] would insert an entry and cannot be called in a const method. A
    // post with no bytes reported gives 0.
    auto it = bytesByPost_.find(postID);
    return it == bytesByPost_.end() ? 0 : it->second;
  }
  // Whether `done` holds for the words before the deadline.
  bool waitFor(const std::function<bool(const std::vector<std::string>&)>& done,
               std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
    // The condition is checked before the first wait, so words that came earlier count too. It
    // runs with mutex_ held and must use only the list it is given: calling words(), events() or
    // bytesOf() from it would lock the same mutex twice. At the deadline the result is whatever
    // the condition says then.
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, deadline, [&] { return done(words_); });
  }

 private:
  static const char* mediaName(MediaKind kind) {
    return kind == MediaKind::photo ? "photo" : "video";
  }
  static std::string describe(const job::Event& event) {
    // The return type is spelled out because some branches give a string literal and others a
    // std::string, which could not be deduced as one type.
    return std::visit(
        [](const auto& e) -> std::string {
          using E = std::decay_t<decltype(e)>;
          // The decayed type drops const and the reference, so it can match the plain event types.
          // With if constexpr only the matching branch is compiled for each type, which lets a
          // branch use members that other events lack.
          if constexpr (std::is_same_v<E, job::PageListed>) {
            std::string ids;
            // The comma goes in front of each ID once the string has text, so posts 1 and 2 give
            // "listed:1,2" and an empty page gives "listed:".
            for (const auto& p : e.posts) ids += (ids.empty() ? "" : ",") + p.id;
            return "listed:" + ids;
          } else if constexpr (std::is_same_v<E, job::ListCutShort>) {
            // An error takes precedence over the status: a first page cut with status 503 and no
            // error gives "cut:first:503", and with an error the kind's name stands there instead.
            return std::string("cut:") + (e.firstPage ? "first:" : "later:") +
                   (e.error ? kindName(e.error->kind) : std::to_string(e.status));
          } else if constexpr (std::is_same_v<E, job::ListTooLong>) {
            return "tooLong:" + std::to_string(e.limit);
          } else if constexpr (std::is_same_v<E, job::WritesStopped>) {
            // The kind's name is the whole word, with no prefix.
            return kindName(e.kind);
          } else if constexpr (std::is_same_v<E, job::ServiceUnreachable>) {
            return "unreachable:" + std::to_string(e.postsInRow);
          } else if constexpr (std::is_same_v<E, job::ListComplete>) {
            return "total:" + std::to_string(e.total);
          } else if constexpr (std::is_same_v<E, job::AlreadySaved>) {
            return "already:" + e.postID;
          } else if constexpr (std::is_same_v<E, job::PostStarted>) {
            return "start:" + e.postID;
          } else if constexpr (std::is_same_v<E, job::TransferStarted>) {
            return std::string("transfer:") + mediaName(e.kind) + ":" + e.postID;
          } else if constexpr (std::is_same_v<E, job::MediaFinished>) {
            std::string word = std::string(mediaName(e.kind)) + ":" + e.postID + ":";
            if (std::holds_alternative<SavedFile>(e.outcome)) return word + "saved";
            if (std::holds_alternative<Skipped>(e.outcome)) return word + "skipped";
            if (const auto* refused = std::get_if<Refused>(&e.outcome)) {
              return word + "refused:" + std::to_string(refused->status);
            }
            // Reached only once saved, skipped and refused are ruled out, which matters because
            // the result of failureOf is dereferenced without a check.
            return word + "failed:" + kindName(failureOf(e.outcome)->kind);
          } else if constexpr (std::is_same_v<E, job::PostFinished>) {
            return "done:" + e.postID;
          } else if constexpr (std::is_same_v<E, job::FilesSynced>) {
            // The number counts the unconfirmed posts and appears only when a failure is set.
            return e.failure ? "unconfirmed:" + std::to_string(e.unconfirmed.size()) : "synced";
          } else if constexpr (std::is_same_v<E, job::RunFinished>) {
            return "finished:" + std::to_string(e.summary.saved) + "/" +
                   std::to_string(e.summary.skipped) + "/" + std::to_string(e.summary.failed);
          } else if constexpr (std::is_same_v<E, job::RunFailed>) {
            // Any step other than folder is written as "listing".
            return std::string("failed:") +
                   (e.step == job::RunStep::folder ? "folder:" : "listing:") +
                   kindName(e.error.kind);
          } else if constexpr (std::is_same_v<E, job::RunStopped>) {
            return "stopped";
          } else if constexpr (std::is_same_v<E, job::FolderReady>) {
            return "folder";
          } else if constexpr (std::is_same_v<E, job::NotLoggedIn>) {
            return "notLoggedIn";
          } else if constexpr (std::is_same_v<E, job::CatalogWaiting>) {
            return "catalog:waiting";
          } else if constexpr (std::is_same_v<E, job::CatalogOpened>) {
            return e.setAside.empty() ? "catalog:opened" : "catalog:opened:setAside";
          } else if constexpr (std::is_same_v<E, job::CatalogUnusable>) {
            return std::string("catalog:unusable:") + kindName(e.error.kind);
          } else if constexpr (std::is_same_v<E, job::CatalogRefused>) {
            return std::string("catalog:refused:") + kindName(e.error.kind);
          } else if constexpr (std::is_same_v<E, job::CatalogFailing>) {
            return "catalog:failing";
          } else if constexpr (std::is_same_v<E, job::SidecarsFailed>) {
            return "sidecars:" + std::to_string(e.count);
          } else if constexpr (std::is_same_v<E, job::AlbumStarted>) {
            return "album:start:" + std::to_string(e.thumbnails);
          } else if constexpr (std::is_same_v<E, job::AlbumProgressed>) {
            return "album:progress";
          } else if constexpr (std::is_same_v<E, job::AlbumBuilt>) {
            return "album:built";
          } else if constexpr (std::is_same_v<E, job::AlbumFailed>) {
            return "album:failed";
          } else if constexpr (std::is_same_v<E, job::SlowDownAsked>) {
            return "slow:" + std::to_string(e.wait.count());
          } else if constexpr (std::is_same_v<E, job::WaitTooLong>) {
            return "wait";
          } else if constexpr (std::is_same_v<E, job::StillWaiting>) {
            return "still waiting";
          } else {
            // Taken by an event type that has no branch above. BytesReceived would end here too,
            // but onEvent returns before describing it.
            return "bytes";
          }
        },
        event);
  }

  // Mutable so that the const readers can lock it.
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> words_;
  std::vector<job::Event> events_;
  std::map<std::string, std::uint64_t> bytesByPost_;
};

}  // namespace tovrin::test

#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "job/events.h"

namespace tovrin::catalog {

// Hears an unattended run and keeps it in the home's catalogue once it has ended: its start and
// end, how it ended and its counts, and its log lines as the front end shows them. Nobody watches
// such a run, so this is where its user reads later what it said.
class RunLog final : public job::Observer {
 public:
  // The log lines of one event, each ending with "\n", appended to `lines`.
  using LinesOf = std::function<void(const job::Event& event, std::vector<std::string>& lines)>;

  // At most this many lines of one run are kept; a run that says more keeps its first ones, and
  // the count of the rest.
  static constexpr std::size_t kMostLines = 2000;

  // The run starts now.
  explicit RunLog(LinesOf linesOf);

  void onEvent(const job::Event& event) override;
  // The run as heard so far, ended now.
  KeptRun run() const;
  // Keeps the run in `catalog`.
  Status keepIn(Catalog& catalog) const;

 private:
  const LinesOf linesOf_;
  mutable std::mutex mutex_;  // the events come from the job's threads
  KeptRun run_;
};

}  // namespace tovrin::catalog

/*
 * Gathers a run's events into one KeptRun: the log lines they yield, and the counts and result
 * carried by the event that ends the run. The constructor stamps the start, onEvent() fills the
 * record under the mutex, and run() copies it and stamps the end on the copy. keepIn() stores such
 * a copy, so what is heard after it is not in the catalogue.
 */
#include "catalog/run_log.h"

#include <type_traits>
#include <variant>

namespace tovrin::catalog {
namespace {

std::int64_t nowMillis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

void count(KeptRun& run, const job::RunSummary& summary) {
  run.posts = summary.posts;
  run.saved = summary.saved;
  run.skipped = summary.skipped;
  run.notSaved = summary.failed;
}

}  // namespace

RunLog::RunLog(LinesOf linesOf) : linesOf_(std::move(linesOf)) {
  run_.startedAt = nowMillis();
}

void RunLog::onEvent(const job::Event& event) {
  if (std::holds_alternative<job::BytesReceived>(event)) return;  // no line, and very many
  std::vector<std::string> lines;
  // Called before the lock is taken, so threads do not wait for each other's formatting;
  // `linesOf_` may therefore run on several threads at once.
  linesOf_(event, lines);
  std::lock_guard lock(mutex_);
  if (const auto* finished = std::get_if<job::RunFinished>(&event)) {
    const job::RunSummary& s = finished->summary;
    count(run_, s);
    // As the exit status of tovrin-cli tells it.
    run_.result = s.failed > 0 || s.listCutShort || s.unconfirmed ? KeptRunResult::incomplete
                                                                  : KeptRunResult::saved;
  } else if (std::holds_alternative<job::RunFailed>(event)) {
    run_.result = KeptRunResult::failed;
  } else if (const auto* stopped = std::get_if<job::RunStopped>(&event)) {
    if (stopped->soFar) count(run_, *stopped->soFar);
    run_.result = KeptRunResult::stopped;
  }
  for (std::string& line : lines) {
    if (run_.lines.size() < kMostLines) {
      run_.lines.push_back(std::move(line));
    } else {
      // A run of 2,003 lines keeps the first 2,000 and counts 3 here.
      ++run_.linesLeftOut;
    }
  }
}

KeptRun RunLog::run() const {
  std::lock_guard lock(mutex_);
  KeptRun run = run_;
  run.endedAt = nowMillis();
  return run;
}

Status RunLog::keepIn(Catalog& catalog) const {
  return catalog.keepRun(run());
}

}  // namespace tovrin::catalog

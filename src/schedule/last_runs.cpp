/*
 * Pairs each home of a plan, in the plan's order, with its last kept run, or with the error that
 * left its folder unknown and empty; one home's failure does not stop the rest.
 */
#include "job/job.h"
#include "schedule/schedule.h"

namespace tovrin::schedule {

std::vector<HomeRuns> lastRunsOf(const Plan& plan) {
  std::vector<HomeRuns> homes;
  for (const std::string& home : plan.homes) {
    HomeRuns runs{.homeID = home, .folder = {}};
    auto folder = plan.output ? Result<std::string>(job::homeFolderUnder(*plan.output, home))
                              : job::homeFolder(home);
    if (!folder) {
      runs.last = folder.error();
    } else {
      runs.folder = folder.value();
      runs.last = catalog::Catalog::lastKeptRun(runs.folder);
    }
    homes.push_back(std::move(runs));
  }
  return homes;
}

}  // namespace tovrin::schedule

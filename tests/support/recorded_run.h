#pragma once

// One backup run of every kind of media outcome, recorded, so that each front end can be shown
// the very same run and be held to the same counts.

#include <string>
#include <vector>

#include "job/events.h"
#include "support/fake_service.h"
#include "support/temp_dir.h"

namespace tovrin::test {

struct RecordedRun {
  std::vector<job::Event> events;  // in the order they were heard, bytes received left out
  job::RunSummary summary;
  bool diskFull = false;  // the run had a small file system of its own, and filled it
};

// A home "h" whose posts end every way a medium can: saved, found saved before, refused with
// 404, failed with 500, Flash, and (where the test may mount a small file system) written onto
// a full disk. The run is incremental, in `dir`.
RecordedRun recordEveryOutcome(FakeService& service, TempDir& dir);

}  // namespace tovrin::test

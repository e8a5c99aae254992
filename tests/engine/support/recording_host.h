// A JobHost for tests: answers from fixed control values and logs every call, in order, as a
// readable line such as "readText(FindText)" or "visible(Progress,1)". Used by the test's own
// thread only.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "job/replace_job.h"

const char* controlName(tarnwick::JobControl control);

struct RecordingHost {
  // Control values; a text or check not set here reads as empty or unchecked.
  std::map<tarnwick::JobControl, std::string> texts;
  std::map<tarnwick::JobControl, bool> checks;

  // Every call in order. The wait cursor is logged as "waitCursor", and restoring it as
  // "restoreCursor(kept)", or "restoreCursor(other)" for any token the host did not hand out.
  std::vector<std::string> log;

  // The logged call that throws std::bad_alloc once it is logged; empty for none.
  std::string throwAt;
  // When set, answers stopRequested (not logged); given how often it was asked before.
  std::function<bool(int queriesBefore)> stopRequested;
  int stopQueries = 0;

  tarnwick::JobHost host();
  // The logged calls that start with the prefix, e.g. "progress(".
  std::vector<std::string> calls(const std::string& prefix) const;

 private:
  void record(std::string call);
};

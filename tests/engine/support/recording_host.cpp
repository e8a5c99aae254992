// The recording JobHost: every call becomes one line of the log.
#include "recording_host.h"

#include <new>

using tarnwick::CursorToken;
using tarnwick::JobControl;

namespace {
// The token handed out by showWaitCursor, so that restoreCursor shows whether it got it back.
int KeptCursor;
}  // namespace

// These names become part of the log lines, so expected lines and throwAt in tests must spell them
// the same way. A value outside the listed ones gives "?".
const char* controlName(JobControl control) {
  switch (control) {
    case JobControl::None: return "None";
    case JobControl::SourceString: return "SourceString";
    case JobControl::ModeText: return "ModeText";
    case JobControl::FindText: return "FindText";
    case JobControl::BeginText: return "BeginText";
    case JobControl::EndText: return "EndText";
    case JobControl::InputFile: return "InputFile";
    case JobControl::ReplaceValue: return "ReplaceValue";
    case JobControl::OutputFile: return "OutputFile";
    case JobControl::RewriteOutput: return "RewriteOutput";
    case JobControl::Unchanged: return "Unchanged";
    case JobControl::Ring: return "Ring";
    case JobControl::Include: return "Include";
    case JobControl::Go: return "Go";
    case JobControl::StayOnTop: return "StayOnTop";
    case JobControl::Progress: return "Progress";
  }
  return "?";
}

void RecordingHost::record(std::string call) {
  // Logged before throwing, so the failing call is still seen in the log. The comparison uses
  // log.back() because `call` has been moved from. throwAt stays set, so an identical later call
  // throws again.
  log.push_back(std::move(call));
  if (!throwAt.empty() && log.back() == throwAt) throw std::bad_alloc();
}

// The callbacks capture `this`, so the RecordingHost must outlive the returned host and stay at
// the same address. texts and checks are looked up at each call, so changes made after host()
// still count.
tarnwick::JobHost RecordingHost::host() {
  tarnwick::JobHost host;
  host.readText = [this](JobControl control) {
    record(std::string("readText(") + controlName(control) + ")");
    auto found = texts.find(control);
    return found == texts.end() ? std::string() : found->second;
  };
  host.isChecked = [this](JobControl control) {
    record(std::string("isChecked(") + controlName(control) + ")");
    auto found = checks.find(control);
    return found != checks.end() && found->second;
  };
  host.showError = [this](const char* message) { record(std::string("showError(") + message + ")"); };
  host.focusControl = [this](JobControl control) { record(std::string("focus(") + controlName(control) + ")"); };
  host.setVisible = [this](JobControl control, bool shown) {
    record(std::string("visible(") + controlName(control) + (shown ? ",1)" : ",0)"));
  };
  host.setEnabled = [this](JobControl control, bool enabled) {
    record(std::string("enabled(") + controlName(control) + (enabled ? ",1)" : ",0)"));
  };
  host.setProgress = [this](int position) { record("progress(" + std::to_string(position) + ")"); };
  host.showWaitCursor = [this]() -> CursorToken {
    record("waitCursor");
    return &KeptCursor;
  };
  host.restoreCursor = [this](CursorToken cursor) {
    record(cursor == &KeptCursor ? "restoreCursor(kept)" : "restoreCursor(other)");
  };
  // Tested once, here: set stopRequested before calling host(), or the JobHost's own member stays
  // as constructed. The first query passes 0, the next 1, and the count runs on across hosts made
  // from the same object.
  if (stopRequested) {
    host.stopRequested = [this] { return stopRequested(stopQueries++); };
  }
  return host;
}

// An empty prefix returns the whole log, and a logged call shorter than the prefix doesn't match.
std::vector<std::string> RecordingHost::calls(const std::string& prefix) const {
  std::vector<std::string> found;
  for (const std::string& call : log) {
    if (call.compare(0, prefix.size(), prefix) == 0) found.push_back(call);
  }
  return found;
}

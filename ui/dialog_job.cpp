// The job as the dialog runs it: JobHost on top of the main dialog's controls, the thread
// procedure around the engine's run, and the stop when the program closes.
#include "dialog_job.h"

#include <atomic>
#include <string>

#include "main_window.h"
#include "job/replace_job.h"
#include "resource_ids.h"

namespace {

using tarnwick::JobControl;

struct ControlBinding {
  JobControl control;
  int id;
};

// The controls the job knows by name, and the dialog's ids for them.
constexpr ControlBinding kControlIds[] = {
    {JobControl::SourceString, IDC_SOURCE_STRING},
    {JobControl::ModeText, IDC_MODE_TEXT},
    {JobControl::FindText, IDC_FIND_TEXT},
    {JobControl::BeginText, IDC_BEGIN_TEXT},
    {JobControl::EndText, IDC_END_TEXT},
    {JobControl::InputFile, IDC_INPUT_FILE},
    {JobControl::ReplaceValue, IDC_REPLACE_VALUE},
    {JobControl::OutputFile, IDC_OUTPUT_FILE},
    {JobControl::RewriteOutput, IDC_OUT_REWRITE},
    {JobControl::Unchanged, IDC_UNCHANGED},
    {JobControl::Ring, IDC_RING},
    {JobControl::Include, IDC_INCLUDE},
    {JobControl::Go, IDOK},
    {JobControl::StayOnTop, IDC_STAY_ON_TOP},
    {JobControl::Progress, IDC_PROGRESS},
};

// Set by WM_CLOSE. From then on the dialog is going or gone, so the host touches no window:
// a call into it could wait for a thread that no longer handles messages.
std::atomic<bool> Closing{false};
// Jobs whose thread has been started and has not yet finished; at most one by "Go!".
std::atomic<int> RunningJobs{0};

// The job may go on for a moment after WM_CLOSE (to the end of its current line); this is
// how long the program lets it finish before the process ends regardless.
constexpr DWORD kStopBoundMs = 2000;

int controlId(JobControl control) {
  for (const ControlBinding& binding : kControlIds)
    if (binding.control == control) return binding.id;
  return 0;
}

HWND controlWindow(JobControl control) { return GetDlgItem(MainWindow, controlId(control)); }

std::string readText(JobControl control) {
  if (Closing) return {};
  const HWND window = controlWindow(control);
  std::string text(static_cast<std::size_t>(GetWindowTextLengthA(window)) + 1, '\0');
  text.resize(static_cast<std::size_t>(GetWindowTextA(window, &text[0], static_cast<int>(text.size()))));
  return text;
}

bool isChecked(JobControl control) {
  return !Closing && IsDlgButtonChecked(MainWindow, controlId(control)) == BST_CHECKED;
}

// Shown on the job's thread; the owner is disabled while the box is open.
void showError(const char* message) {
  if (!Closing) MessageBoxA(MainWindow, message, nullptr, MB_ICONERROR);
}

void focusControl(JobControl control) {
  if (!Closing) SendMessageA(MainWindow, UM_FOCUSCONTROL, reinterpret_cast<WPARAM>(controlWindow(control)), 0);
}

void setVisible(JobControl control, bool shown) {
  if (!Closing) ShowWindow(controlWindow(control), shown ? SW_SHOW : SW_HIDE);
}

void setEnabled(JobControl control, bool enabled) {
  if (!Closing) EnableWindow(controlWindow(control), enabled);
}

void setProgress(int position) {
  if (!Closing) SendMessageA(MainWindow, UM_PROGRESS, static_cast<WPARAM>(position), 0);
}

tarnwick::CursorToken showWaitCursor() { return SetCursor(LoadCursorA(nullptr, IDC_WAIT)); }

void restoreCursor(tarnwick::CursorToken cursor) { SetCursor(static_cast<HCURSOR>(cursor)); }

bool stopRequested() { return Closing; }

tarnwick::JobHost dialogHost() {
  tarnwick::JobHost host;
  host.readText = readText;
  host.isChecked = isChecked;
  host.showError = showError;
  host.focusControl = focusControl;
  host.setVisible = setVisible;
  host.setEnabled = setEnabled;
  host.setProgress = setProgress;
  host.showWaitCursor = showWaitCursor;
  host.restoreCursor = restoreCursor;
  host.stopRequested = stopRequested;
  return host;
}

void runJob() {
  // The dialog stores JobThread before it handles another message, so once this round trip
  // returns the handle is there. Keeping this thread's own copy means that a run started
  // the moment the clean-up enables "Go!" again never has its handle closed by this one.
  SendMessageA(MainWindow, WM_NULL, 0, 0);
  const HANDLE ownThread = JobThread;
  tarnwick::runReplaceJob(dialogHost(), tarnwick::JobOptions{});
  CloseHandle(ownThread);
}

}  // namespace

void StartJob() {
  const HWND go = GetDlgItem(MainWindow, IDOK);
  if (!IsWindowEnabled(go)) return;  // a job is running: its clean-up enables "Go!" again
  EnableWindow(go, FALSE);
  ++RunningJobs;
  JobThread = CreateThread(nullptr, 0, ReplaceJob, nullptr, 0, &JobThreadId);
  if (!JobThread) {
    --RunningJobs;
    EnableWindow(go, TRUE);
  }
}

void RequestJobStop() { Closing = true; }

void WaitForJobEnd() {
  const DWORD start = GetTickCount();
  while (RunningJobs > 0 && GetTickCount() - start < kStopBoundMs) {
    // Messages the job sent before it saw Closing are answered here, for a window that is gone.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
  }
}

DWORD WINAPI ReplaceJob(LPVOID) {
  runJob();  // everything with a destructor ends inside, before the thread does
  --RunningJobs;
  ExitThread(0);
}

// The job as the dialog runs it: the start from "Go!", the thread procedure around the
// engine's run, the dialog's job host, and the orderly stop when the program closes.
// StartJob, RequestJobStop and WaitForJobEnd are called on the user-interface thread only;
// ReplaceJob is the job thread's procedure.
#pragma once

#include <windows.h>

// Disables "Go!" here, before the thread exists, so a second press cannot start a second job.
void StartJob();
// From WM_CLOSE on, the running job ends after its current line and the host does nothing.
void RequestJobStop();
// After the dialog has gone: lets a stopping job close its files, answering the calls it may
// still make to the vanished window; gives up after a short bound so the program always ends.
void WaitForJobEnd();

DWORD WINAPI ReplaceJob(LPVOID);

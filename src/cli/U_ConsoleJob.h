#pragma once

#include <QString>

namespace vantrel {

class TJob;
class TConsoleSink;

enum EExitCode : int {
    ecSuccess = 0,      // every item went through and nothing failed
    ecFailed = 1,       // something failed: a counted error or a stop for a reason
    ecUsage = 2,        // bad arguments or a failed start check; nothing was written
    ecInterrupted = 130 // Ctrl+C cancelled the job
};

// Runs a job on its own thread to its end: redraws the progress five times a second,
// cancels the job on Ctrl+C (and ends a running ExifTool), then writes the end-of-job
// summary to the log. Returns the exit status.
int RunJobInConsole(TJob& AJob, TConsoleSink& ASink);

// Reports a failed start check on stderr as the window's warning; returns ecUsage.
int FailStart(const QString& AText);
// Reports bad arguments on stderr with a pointer to the command's help; returns ecUsage.
int FailUsage(const QString& ACommand, const QString& AText);

} // namespace vantrel

// SIGINT and SIGTERM ask the command to stop rather than kill it: a sweep
// takes no new frame, finishes the frames in flight, writes what is done and
// the command exits with 128 + the signal (130, 143). A second signal stops
// it at once, removing its temporary files and the empty folders it made.
#pragma once

namespace dravelon::tool {

void InstallStopHandlers();

// The signal that asked to stop, or 0. Safe from any thread.
int StopSignal();

// "SIGINT", "SIGTERM"
const char* SignalName(int signal);

}  // namespace dravelon::tool

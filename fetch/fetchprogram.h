#ifndef FETCHPROGRAM_H
#define FETCHPROGRAM_H

#include "fetchsettings.h"

// The whole run of the helper: streams, command line, environment, body,
// request and report. Returns the exit status (0 done, 1 failed, 2 usage).
int runFetchProgram(int argc, char **argv, const FetchSettings &settings);

#endif

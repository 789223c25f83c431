#ifndef PERFORMFETCH_H
#define PERFORMFETCH_H

#include "fetchrequest.h"
#include "fetchsettings.h"

// Makes the one request of a run and returns the final response or an error
// text. Blocks the calling thread; the network work runs on a thread of its own.
FetchOutcome performFetch(const FetchRequest &request, const FetchSettings &settings = FetchSettings());

#endif

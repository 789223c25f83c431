#ifndef SERVICEURL_H
#define SERVICEURL_H

#include <QString>

// The service's base URL, to which every request path is appended.
// It lives in a library of its own so that end-to-end test programs can
// link their own definition, pointing at a stand-in service; the app
// always links this one.
QString serviceBaseUrl();

#endif

#include "serviceurl.h"

#include <QtGlobal>

// Test builds only: the stand-in service's address comes from the test.
QString serviceBaseUrl()
{
    return QString::fromUtf8(qgetenv("VANTEL_TEST_SERVICE_URL"));
}

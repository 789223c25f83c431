#include "serviceurl.h"

#include "deployment.h"

QString serviceBaseUrl()
{
    return QStringLiteral("https://") + QLatin1String(Deployment::serviceHost) + QStringLiteral("/api/v2");
}

// Places along challenge routes: listing, collecting, reporting found.
#include "api.h"

QVariantMap normalisePoi(const QVariantMap &poi, const QString &routeName)
{
    Q_UNUSED(poi)
    Q_UNUSED(routeName)
    return QVariantMap();
}

void Api::fetchPois(qlonglong challengeId)
{
    Q_UNUSED(challengeId)
}

void Api::collectHere(double latitude, double longitude)
{
    Q_UNUSED(latitude)
    Q_UNUSED(longitude)
}

void Api::markPoiFound(qlonglong poiId)
{
    Q_UNUSED(poiId)
}

double Api::metresBetween(double lat1, double lon1, double lat2, double lon2)
{
    Q_UNUSED(lat1)
    Q_UNUSED(lon1)
    Q_UNUSED(lat2)
    Q_UNUSED(lon2)
    return 0.0;
}

void Api::handlePois(const PendingRequest &entry, const QVariantMap &answer)
{
    Q_UNUSED(entry)
    Q_UNUSED(answer)
}

void Api::handlePoiCollect(const PendingRequest &entry, const QVariantMap &answer)
{
    Q_UNUSED(entry)
    Q_UNUSED(answer)
}

void Api::handlePoiFound(const PendingRequest &entry, const QVariantMap &answer)
{
    Q_UNUSED(entry)
    Q_UNUSED(answer)
}

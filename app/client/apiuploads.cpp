// Bikes, ride upload with its queue, track upload and remote ride changes.
#include "api.h"

#include "ridestore.h"
#include "utctext.h"

void Api::uploadRide(const QString &rideId)
{
    Q_UNUSED(rideId)
}

void Api::uploadPending()
{
}

void Api::saveBike(const QVariantMap &bike)
{
    Q_UNUSED(bike)
}

void Api::deleteBike(qlonglong bikeId)
{
    Q_UNUSED(bikeId)
}

void Api::uploadTrack(const QString &rideId)
{
    Q_UNUSED(rideId)
}

void Api::updateRemoteRide(qlonglong remoteId, const QVariantMap &felder)
{
    Q_UNUSED(remoteId)
    Q_UNUSED(felder)
}

void Api::deleteRemoteRide(qlonglong remoteId)
{
    Q_UNUSED(remoteId)
}

qlonglong Api::bikeIdFor(const QString &bikeName) const
{
    Q_UNUSED(bikeName)
    return 0;
}

void Api::uploadTrackFor(const QString &rideId, qlonglong remoteId)
{
    Q_UNUSED(rideId)
    Q_UNUSED(remoteId)
}

void Api::handleBikes(const PendingRequest &entry, const QVariantMap &answer)
{
    Q_UNUSED(entry)
    Q_UNUSED(answer)
}

void Api::handleBikeSave(const PendingRequest &entry, const QVariantMap &answer)
{
    Q_UNUSED(entry)
    Q_UNUSED(answer)
}

void Api::handleBikeDelete(const PendingRequest &entry, const QVariantMap &answer)
{
    Q_UNUSED(entry)
    Q_UNUSED(answer)
}

void Api::handleRideSave(const PendingRequest &entry, const QVariantMap &answer)
{
    Q_UNUSED(entry)
    Q_UNUSED(answer)
}

void Api::handleTrackSave(const PendingRequest &entry, const QVariantMap &answer)
{
    Q_UNUSED(entry)
    Q_UNUSED(answer)
}

void Api::handleRideUpdate(const PendingRequest &entry, const QVariantMap &answer)
{
    Q_UNUSED(entry)
    Q_UNUSED(answer)
}

void Api::handleRideDelete(const PendingRequest &entry, const QVariantMap &answer)
{
    Q_UNUSED(entry)
    Q_UNUSED(answer)
}

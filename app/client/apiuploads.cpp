// Bikes, ride upload with its queue, track upload and remote ride changes.
#include "api.h"

#include "deployment.h"
#include "machinetext.h"
#include "ride.h"
#include "ridestore.h"
#include "track.h"
#include "utctext.h"

namespace {
constexpr double kMetresPerKilometre = 1000.0;
constexpr int kTrackUploaded = 1;
constexpr int kTrackUploadFailed = 2;

const QString kId = QStringLiteral("id");
const QString kName = QStringLiteral("name");
const QString kRideId = QStringLiteral("rideId");

// The service reads these fields as texts: a missing one goes out as an
// empty text, not as null.
QString textOf(const QString &text)
{
    return text.isNull() ? QStringLiteral("") : text;
}

// The body of a RideSave for a stored ride and the bike chosen for it.
QVariantMap rideBody(const Ride &ride, qlonglong bikeId)
{
    QVariantMap body{
        {QStringLiteral("bikeId"), bikeId},
        {QStringLiteral("date"), MachineText::day(ride.start.toLocalTime().date())},
        {QStringLiteral("description"), textOf(ride.title.isEmpty() ? ride.note : ride.title)},
        // The service counts whole metres; the store keeps fractions.
        {QStringLiteral("altitude"), qRound(float(ride.ascent))},
        {QStringLiteral("distance"), ride.distance / kMetresPerKilometre},
    };
    if (ride.totalSeconds > 0) {
        body.insert(QStringLiteral("timeStart"), utcText(ride.start));
        body.insert(QStringLiteral("timeEnd"), utcText(ride.start.addSecs(ride.totalSeconds)));
        body.insert(QStringLiteral("pauseTime"), qMax(0, ride.totalSeconds - ride.movingSeconds));
    }
    return body;
}

QVariantMap pointBody(const TrackPoint &point)
{
    return {
        {QStringLiteral("latitude"), point.latitude},
        {QStringLiteral("longitude"), point.longitude},
        {QStringLiteral("speed"), point.hasSpeed() ? point.speed : 0.0},
        {QStringLiteral("altitude"), point.hasAltitude() ? point.altitude : 0.0},
        {QStringLiteral("timestamp"), utcText(point.time)},
    };
}
}

void Api::uploadRide(const QString &rideId)
{
    if (!loggedIn()) {
        setLastError(tr("Not signed in"));
        emit rideUploaded(rideId, false, lastError);
        return;
    }
    // Already on its way, in this session or one before: a second copy
    // would stay on the service, counted, where the app cannot reach it.
    // Its own answer settles it.
    if (rideOnItsWay(rideId))
        return;
    const QVariantMap stored = rideStore->ride(rideId);
    if (stored.isEmpty()) {
        emit rideUploaded(rideId, false, tr("Ride is gone"));
        return;
    }
    const Ride ride = Ride::fromMap(stored);
    const qlonglong bikeId = bikeIdFor(ride.bike);
    if (bikeId <= 0) {
        // Waits at the front for the bike list; one list serves every
        // waiting ride, so only one request is ever out. One asked for in
        // an ended session brings nothing.
        if (!uploadQueue.contains(rideId))
            uploadQueue.prepend(rideId);
        if (!bikesRequested || !inFlight(RequestKind::Bikes)) {
            bikesRequested = true;
            sendGet(RequestKind::Bikes, QStringLiteral("/bikes"));
        }
        return;
    }
    sendJson(RequestKind::RideSave, QStringLiteral("POST"), QStringLiteral("/ride/save"), rideBody(ride, bikeId),
             rideId);
}

void Api::uploadPending()
{
    const QList<Ride> waiting = rideStore->pendingRides();
    for (const Ride &ride : waiting) {
        if (!uploadQueue.contains(ride.id))
            uploadQueue.append(ride.id);
    }
    uploadNextWaiting();
}

void Api::saveBike(const QVariantMap &bike)
{
    if (!loggedIn())
        return;
    QVariantMap body{
        {kName, textOf(bike.value(kName).toString())},
        {QStringLiteral("isEbike"), bike.value(QStringLiteral("isEbike")).toBool()},
        {QStringLiteral("isMain"), bike.value(QStringLiteral("isMain")).toBool()},
    };
    const qlonglong id = bike.value(kId).toLongLong();
    if (id > 0)
        body.insert(kId, id);
    const QString entryType = bike.value(QStringLiteral("entryType")).toString();
    body.insert(QStringLiteral("entryType"), entryType.isEmpty() ? QStringLiteral("DISTANCE") : entryType);
    sendJson(RequestKind::BikeSave, QStringLiteral("POST"), QStringLiteral("/bike/save"), body);
}

void Api::deleteBike(qlonglong bikeId)
{
    if (!loggedIn() || bikeId <= 0)
        return;
    sendJson(RequestKind::BikeDelete, QStringLiteral("DELETE"), QStringLiteral("/bike/delete"), {{kId, bikeId}});
}

void Api::uploadTrack(const QString &rideId)
{
    if (!loggedIn()) {
        setLastError(tr("Not signed in"));
        return;
    }
    const QVariantMap ride = rideStore->ride(rideId);
    if (ride.isEmpty())
        return;
    uploadTrackFor(rideId, ride.value(QStringLiteral("remoteId")).toLongLong());
}

void Api::updateRemoteRide(qlonglong remoteId, const QVariantMap &felder)
{
    if (!loggedIn() || remoteId <= 0)
        return;
    QVariantMap body = felder;
    body.insert(kRideId, remoteId);
    sendJson(RequestKind::RideUpdate, QStringLiteral("POST"), QStringLiteral("/ride/update"), body);
}

void Api::deleteRemoteRide(qlonglong remoteId)
{
    if (!loggedIn() || remoteId <= 0)
        return;
    sendJson(RequestKind::RideDelete, QStringLiteral("DELETE"), QStringLiteral("/ride/delete"), {{kRideId, remoteId}});
}

qlonglong Api::bikeIdFor(const QString &bikeName) const
{
    if (!bikeName.isEmpty()) {
        for (const QVariant &bike : bikeList) {
            const QVariantMap record = bike.toMap();
            if (record.value(kName).toString() == bikeName)
                return record.value(kId).toLongLong();
        }
    }
    for (const QVariant &bike : bikeList) {
        const QVariantMap record = bike.toMap();
        if (record.value(QStringLiteral("isMain")).toBool())
            return record.value(kId).toLongLong();
    }
    return bikeList.isEmpty() ? 0 : bikeList.constFirst().toMap().value(kId).toLongLong();
}

bool Api::inFlight(RequestKind kind) const
{
    for (const PendingRequest &request : pending) {
        if (request.kind == kind && isLive(request))
            return true;
    }
    return false;
}

bool Api::rideOnItsWay(const QString &rideId) const
{
    for (const PendingRequest &request : pending) {
        if (request.kind == RequestKind::RideSave && request.context == rideId && !request.rideRemoved)
            return true;
    }
    return false;
}

// A ride removed from the store since it joined the queue is skipped, not
// reported: the queue goes on with the rides behind it.
QString Api::takeWaitingRide()
{
    while (!uploadQueue.isEmpty()) {
        const QString rideId = uploadQueue.takeFirst();
        if (!rideOnItsWay(rideId) && !rideStore->ride(rideId).isEmpty())
            return rideId;
    }
    return QString();
}

void Api::uploadNextWaiting()
{
    const QString next = takeWaitingRide();
    if (!next.isEmpty())
        uploadRide(next);
}

// The service's ride id is not part of the request: the points alone are sent.
void Api::uploadTrackFor(const QString &rideId, qlonglong remoteId)
{
    Q_UNUSED(remoteId)
    Track track;
    if (!rideStore->loadTrack(rideId, &track) || track.points().isEmpty())
        return;
    QVariantList points;
    points.reserve(track.points().size());
    for (const TrackPoint &point : track.points())
        points.append(pointBody(point));
    sendJsonList(RequestKind::TrackSave, QStringLiteral("PUT"), QStringLiteral("/ride/track/save"), points, rideId);
}

void Api::handleBikes(const PendingRequest &entry, const QVariantMap &answer)
{
    bikesRequested = false;
    bikes.clear();
    bikeList.clear();

    const QVariant data = answer.value(QStringLiteral("data"));
    QVariantList listed = asList(data);
    if (listed.isEmpty())
        listed = asList(data.toMap().value(QStringLiteral("bikes")));
    for (int i = 0; i < listed.size(); ++i) {
        const QVariantMap record = listed.at(i).toMap();
        const QString name = record.value(kName).toString();
        bikes.append(name.isEmpty() ? tr("Bike %1").arg(i + 1) : name);
        bikeList.append(record);
    }
    emit bikesChanged();
    // A handler signed out: the queue waits for the next session.
    if (!goesOn(entry))
        return;

    const QString rideId = takeWaitingRide();
    if (rideId.isEmpty())
        return;
    const auto noBike = [] {
        return tr("Das Konto hat kein Rad. Bitte lege auf der Website %1 oder unter „Meine Räder“ ein Rad an.")
            .arg(QLatin1String(Deployment::serviceHost));
    };
    if (bikeList.isEmpty()) {
        uploadQueue.clear();
        emit rideUploaded(rideId, false, noBike());
        return;
    }
    // A list that still gives this ride no bike id would only send it back
    // to wait for the next list, and ask for one, without end.
    const QVariantMap stored = rideStore->ride(rideId);
    if (!stored.isEmpty() && bikeIdFor(Ride::fromMap(stored).bike) <= 0) {
        emit rideUploaded(rideId, false, noBike());
        return;
    }
    uploadRide(rideId);
}

void Api::handleBikeSave(const PendingRequest &entry, const QVariantMap &answer)
{
    Q_UNUSED(entry)
    Q_UNUSED(answer)
    sendGet(RequestKind::Bikes, QStringLiteral("/bikes"));
}

void Api::handleBikeDelete(const PendingRequest &entry, const QVariantMap &answer)
{
    handleBikeSave(entry, answer);
}

qlonglong Api::remoteRideId(const QVariantMap &answer)
{
    const QVariantMap data = answer.value(QStringLiteral("data")).toMap();
    const qlonglong remoteId = data.value(kRideId).toLongLong();
    return remoteId != 0 ? remoteId : data.value(QStringLiteral("activityId")).toLongLong();
}

void Api::reportRide(const PendingRequest &entry, bool ok, const QString &text, qlonglong remoteId)
{
    if (entry.rideRemoved)
        return;
    if (entry.kind == RequestKind::RideSave) {
        if (ok) {
            rideStore->markUploaded(entry.context, remoteId);
            // Uploaded now, it is no longer waiting, wherever it was queued.
            uploadQueue.removeAll(entry.context);
        }
        emit rideUploaded(entry.context, ok, text);
    } else if (entry.kind == RequestKind::TrackSave) {
        rideStore->setTrackState(entry.context, ok ? kTrackUploaded : kTrackUploadFailed);
        emit trackUploaded(entry.context, ok, text);
    }
}

// A ride entered again takes the same id; the answer for the removed one
// must not reach it, nor keep its own upload from going out.
void Api::forgetRemovedRides(int first, int last)
{
    for (int row = first; row <= last; ++row) {
        const QString rideId = rideStore->data(rideStore->index(row), RideStore::RideIdRole).toString();
        for (PendingRequest &request : pending) {
            if ((request.kind == RequestKind::RideSave || request.kind == RequestKind::TrackSave)
                && request.context == rideId)
                request.rideRemoved = true;
        }
    }
}

// The scene hears of the ride first and may sign out in its handler, or
// in that of the track's outcome: what follows goes only while the ride's
// session still runs.
void Api::handleRideSave(const PendingRequest &entry, const QVariantMap &answer)
{
    const qlonglong remoteId = remoteRideId(answer);
    reportRide(entry, true, answer.value(QStringLiteral("message")).toString(), remoteId);
    if (!goesOn(entry))
        return;
    uploadTrackFor(entry.context, remoteId);
    if (!goesOn(entry))
        return;
    uploadNextWaiting();
}

void Api::handleTrackSave(const PendingRequest &entry, const QVariantMap &answer)
{
    reportRide(entry, true, answer.value(QStringLiteral("message")).toString());
}

void Api::handleRideUpdate(const PendingRequest &entry, const QVariantMap &answer)
{
    Q_UNUSED(entry)
    Q_UNUSED(answer)
    fetchTimeline();
    sendGet(RequestKind::Dashboard, QStringLiteral("/dashboard"));
}

void Api::handleRideDelete(const PendingRequest &entry, const QVariantMap &answer)
{
    handleRideUpdate(entry, answer);
}

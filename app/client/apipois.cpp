// Places along challenge routes: listing, collecting, reporting found.
#include "api.h"

#include "json.h"
#include "machinetext.h"
#include "trackpoint.h"

#include <QUrl>

namespace {
// An offer farther than this from where the user stands is not reported.
constexpr double kNearMetres = 1000.0;
// More offers than this at once do not look like a place in front of the user.
constexpr int kMostOffers = 5;
constexpr int kCoordinateDecimals = 6;

QString coordinate(double degrees)
{
    // The 'f' format keeps fixed notation, so 8.5 becomes "8.500000" and a tiny value never comes
    // out in exponent form.
    return QString::number(degrees, 'f', kCoordinateDecimals);
}

// A bare coordinate: no altitude, accuracy, speed or time.
TrackPoint pointAt(double latitude, double longitude)
{
    // All other TrackPoint fields keep their default values.
    TrackPoint point;
    point.latitude = latitude;
    point.longitude = longitude;
    return point;
}

QString joinedNames(const QStringList &names)
{
    return names.join(QStringLiteral(", "));
}
}

// This copies the place, adds flat latitude and longitude, hasPosition, routeName and collected,
// and drops geometry.
QVariantMap normalisePoi(const QVariantMap &poi, const QString &routeName)
{
    QVariantMap result = poi;
    // GeoJSON order: longitude first.
    const QVariant coordinates = Json::valueAt(poi, QStringLiteral("geometry/coordinates"));
    // Anything that is not a list, such as missing geometry, counts as no position.
    const QVariantList position = coordinates.type() == QVariant::List ? coordinates.toList() : QVariantList();
    const bool hasPosition = position.size() >= 2;
    // Without a position, 0.0 is stored for both coordinates, so hasPosition must be checked
    // before any distance is measured.
    result.insert(QStringLiteral("longitude"), hasPosition ? position.at(0).toDouble() : 0.0);
    result.insert(QStringLiteral("latitude"), hasPosition ? position.at(1).toDouble() : 0.0);
    result.insert(QStringLiteral("hasPosition"), hasPosition);
    result.insert(QStringLiteral("routeName"), routeName);

    // A true singleAlreadyCollected decides it. Otherwise a collectedAt that is present and not
    // null means collected, and a missing collectedAt leaves it false.
    bool collected = poi.value(QStringLiteral("singleAlreadyCollected")).toBool();
    if (!collected && poi.contains(QStringLiteral("collectedAt")))
        collected = !poi.value(QStringLiteral("collectedAt")).isNull();
    result.insert(QStringLiteral("collected"), collected);

    // Removed only after the coordinates have been read from it.
    result.remove(QStringLiteral("geometry"));
    return result;
}

void Api::fetchPois(qlonglong challengeId)
{
    if (!loggedIn() || challengeId < 1)
        return;
    // Remembered before the request, so handlePoiFound can refetch the same challenge.
    poiChallengeId = challengeId;
    sendGet(RequestKind::Pois, QStringLiteral("/pois?challengeId=") + QString::number(challengeId), challengeId);
}

void Api::collectHere(double latitude, double longitude)
{
    if (!loggedIn())
        return;
    // The service takes a box; both corners on the position ask for what lies there.
    const QString position = coordinate(latitude) + QLatin1Char(',') + coordinate(longitude);
    // For 52.520000,13.405000 this gives "[52.520000,13.405000],[52.520000,13.405000]", with
    // latitude first, unlike GeoJSON.
    const QString boundary = QLatin1Char('[') + position + QStringLiteral("],[") + position + QLatin1Char(']');
    // handlePoiCollect measures from this position. A second collectHere before the answer arrives
    // overwrites it.
    collectLatitude = latitude;
    collectLongitude = longitude;
    // Brackets and commas stay literal, and digits, '.' and '-' are unreserved, so the boundary
    // goes out unchanged.
    sendGet(RequestKind::PoiCollect, QStringLiteral("/pois/collect?found=false&boundary=")
                                         + QString::fromLatin1(QUrl::toPercentEncoding(boundary, "[],")));
}

void Api::markPoiFound(qlonglong poiId)
{
    if (!loggedIn() || poiId < 1)
        return;
    // Each request marks exactly one place, with an empty family list and the local time.
    const QVariantMap body{
        {QStringLiteral("poiIds"), QVariantList{poiId}},
        {QStringLiteral("familyMemberIds"), QVariantList()},
        {QStringLiteral("datetime"), MachineText::format(localNow(), MachineText::kDayAndTime)},
    };
    sendJson(RequestKind::PoiFound, QStringLiteral("PUT"), QStringLiteral("/pois/markasfound"), body);
}

double Api::metresBetween(double lat1, double lon1, double lat2, double lon2)
{
    return pointAt(lat1, lon1).distanceTo(pointAt(lat2, lon2));
}

void Api::handlePois(const PendingRequest &, const QVariantMap &answer)
{
    const QVariantMap data = asMap(answer.value(QStringLiteral("data")));
    // Both lists are rebuilt from scratch on every answer.
    poiRoutes.clear();
    pois.clear();

    const QVariantList routes = asList(data.value(QStringLiteral("routes")));
    for (const QVariant &element : routes) {
        const QVariantMap route = asMap(element);
        const QString name = route.value(QStringLiteral("name")).toString();
        const QVariantList listed = asList(route.value(QStringLiteral("pois")));
        QVariantList places;
        for (const QVariant &place : listed) {
            const QVariantMap normalised = normalisePoi(asMap(place), name);
            places << normalised;
            // Each place appears both in its route and in the flat pois list that handlePoiCollect
            // searches.
            pois << normalised;
        }
        poiRoutes << QVariantMap{
            {QStringLiteral("id"), route.value(QStringLiteral("id"))},
            {QStringLiteral("name"), name},
            {QStringLiteral("description"), route.value(QStringLiteral("description"))},
            {QStringLiteral("pois"), places},
            {QStringLiteral("count"), places.size()},
        };
    }
    // Places listed outside any route get an empty routeName.
    const QVariantList outside = asList(data.value(QStringLiteral("pois")));
    for (const QVariant &place : outside)
        pois << normalisePoi(asMap(place), QString());

    // A fresh list clears the message left by an earlier collect.
    poiMessage.clear();
    emit poisChanged();
}

// The service offers what lies near a position but has been seen to offer
// places far away; only the near ones are reported as found.
void Api::handlePoiCollect(const PendingRequest &, const QVariantMap &answer)
{
    const QVariantList offers = asList(asMap(answer.value(QStringLiteral("data"))).value(QStringLiteral("pois")));
    if (offers.isEmpty()) {
        poiMessage = tr("Kein Ort in Reichweite");
        emit poisChanged();
        return;
    }
    // Six offers, for example, are refused with their count shown, and none of them is marked.
    if (offers.size() > kMostOffers) {
        poiMessage = tr("%1 Orte auf einmal angeboten – das sieht nicht nach einem Ort vor der Nase aus, "
                        "es wurde nichts eingetragen.")
                         .arg(offers.size());
        emit poisChanged();
        return;
    }

    QStringList near;
    QStringList far;
    for (const QVariant &offer : offers) {
        const QVariantMap place = normalisePoi(asMap(offer), QString());
        const qlonglong id = place.value(QStringLiteral("id")).toLongLong();
        // An offer without a usable id is skipped; it counts as neither near nor far.
        if (id < 1)
            continue;
        const QString name = place.value(QStringLiteral("name")).toString();
        double latitude = place.value(QStringLiteral("latitude")).toDouble();
        double longitude = place.value(QStringLiteral("longitude")).toDouble();
        bool measurable = place.value(QStringLiteral("hasPosition")).toBool();
        // An offer without a position may be one of the challenge's places.
        for (int i = 0; !measurable && i < pois.size(); ++i) {
            // The id is looked up in the last fetched pois, and the loop stops at the first match
            // that has a position.
            const QVariantMap known = pois.at(i).toMap();
            if (known.value(QStringLiteral("id")).toLongLong() == id
                && known.value(QStringLiteral("hasPosition")).toBool()) {
                latitude = known.value(QStringLiteral("latitude")).toDouble();
                longitude = known.value(QStringLiteral("longitude")).toDouble();
                measurable = true;
            }
        }
        // An offer still without a position cannot be measured, so it counts as near and is
        // marked.
        if (measurable && metresBetween(collectLatitude, collectLongitude, latitude, longitude) > kNearMetres) {
            far << name;
            continue;
        }
        near << name;
        // This sends one request per near offer, and each answer reaches handlePoiFound, which
        // refetches the places.
        markPoiFound(id);
    }

    // Near names always win. Far names are shown only when nothing was near, and when every offer
    // was skipped for its id the "nothing in range" text appears.
    if (!near.isEmpty())
        poiMessage = joinedNames(near);
    else if (far.isEmpty())
        poiMessage = tr("Kein Ort in Reichweite");
    else
        poiMessage = tr("Der Dienst bot einen Ort an, der weit weg liegt (%1) – nichts eingetragen.").arg(joinedNames(far));
    emit poisChanged();
}

void Api::handlePoiFound(const PendingRequest &, const QVariantMap &answer)
{
    const QVariantList found = asList(asMap(answer.value(QStringLiteral("data"))).value(QStringLiteral("pois")));
    // An empty answer leaves the message as it was and sends no signal, but the refetch below
    // still happens.
    if (!found.isEmpty()) {
        poiMessage = tr("%1 Ort(e) eingesammelt").arg(found.size());
        emit poisChanged();
    }
    // poiChallengeId is 0 before any fetchPois and after emptyAccount, so then nothing is
    // refetched.
    if (poiChallengeId >= 1)
        fetchPois(poiChallengeId);
}

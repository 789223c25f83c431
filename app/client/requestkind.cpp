/*
 * Maps each RequestKind to the name the request log writes, using a table indexed by the enum's
 * value.
 */
#include "requestkind.h"

namespace {
// One name per kind, in the enum's order.
const char *const kNames[kRequestKindCount] = {
    "Login", "Person", "Bikes", "Dashboard", "RideSave", "TrackSave", "BikeSave", "BikeDelete",
    "Friends", "Organisations", "ShareUrl", "Timeline", "Trophies", "Search", "FriendAction",
    "Challenges", "ChallengeAction", "CyclingDay", "PersonUpdate", "RideUpdate", "RideDelete",
    "News", "Sponsors", "Notifications", "Goals", "GoalAction", "JourneyLogs", "JourneyLogAction",
    "Pois", "PoiCollect", "PoiFound", "OrganisationSearch", "OrganisationSave",
};
}

QString requestKindName(RequestKind kind)
{
    const int index = int(kind);
    // A value outside the enum, such as 40, is written as its number.
    if (index < 0 || index >= kRequestKindCount)
        return QString::number(index);
    return QString::fromLatin1(kNames[index]);
}

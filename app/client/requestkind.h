#ifndef REQUESTKIND_H
#define REQUESTKIND_H

#include <QString>

// Every request the client sends, by what its answer is for. The values
// keep their places: the request log and the handlers depend on them.
enum class RequestKind : int {
    Login,
    Person,
    Bikes,
    Dashboard,
    RideSave,
    TrackSave,
    BikeSave,
    BikeDelete,
    Friends,
    Organisations,
    ShareUrl,
    Timeline,
    Trophies,
    Search,
    FriendAction,
    Challenges,
    ChallengeAction,
    CyclingDay, // never sent
    PersonUpdate,
    RideUpdate,
    RideDelete,
    News,
    Sponsors,
    Notifications,
    Goals,
    GoalAction,
    JourneyLogs,
    JourneyLogAction,
    Pois,
    PoiCollect,
    PoiFound,
    OrganisationSearch,
    OrganisationSave,
};

constexpr int kRequestKindCount = int(RequestKind::OrganisationSave) + 1;

// The kind as the request log writes it, e.g. "RideSave".
QString requestKindName(RequestKind kind);

// One request in flight, kept under its tag. The default entry is what an
// unknown tag yields.
struct PendingRequest
{
    RequestKind kind = RequestKind::Login;
    QString context;      // local ride id of RideSave and TrackSave
    qint64 challengeId = 0; // of JourneyLogs, JourneyLogAction and Pois
    // The token it carried (empty for none) and the session it was sent in
    // (Api::sessionEpoch).
    QString token{};
    int epoch = 0;
    // Of a Login: the sign-in attempt it belongs to (Api::signInAttempt).
    int attempt = 0;
    // Its ride was removed while it was on its way (RideSave, TrackSave).
    bool rideRemoved = false;
};

#endif

/*
 * Gives the tests static forwarders into Api's private senders, reply dispatch, token storage and
 * fields, each taking the Api as its first argument. Calls pass straight through, so a test that
 * uses send or dispatchReply runs the same code the public methods reach. The reference-returning
 * accessors let a test plant private state before a call as well as read it afterwards.
 */
#ifndef APITESTACCESS_H
#define APITESTACCESS_H

#include "api.h"

// What the tests reach inside Api besides its scene interface. Api names
// this struct as a friend; add what a test needs.
struct ApiTestAccess
{
    static void send(Api &api, RequestKind kind, const QString &method, const QString &path,
                     const QByteArray &body, const QString &context = QString(), qint64 challengeId = 0)
    {
        api.send(kind, method, path, body, context, challengeId);
    }
    static void sendJson(Api &api, RequestKind kind, const QString &method, const QString &path,
                         const QVariantMap &body, const QString &context = QString(), qint64 challengeId = 0)
    {
        api.sendJson(kind, method, path, body, context, challengeId);
    }
    static void sendJsonList(Api &api, RequestKind kind, const QString &method, const QString &path,
                             const QVariantList &body, const QString &context = QString())
    {
        api.sendJsonList(kind, method, path, body, context);
    }
    static void dispatchReply(Api &api, const PendingRequest &entry, const QVariantMap &answer)
    {
        api.dispatchReply(entry, answer);
    }
    static void setLastError(Api &api, const QString &text) { api.setLastError(text); }
    static void appendHistory(Api &api, const QString &line) { api.appendHistory(line); }
    static void storeToken(Api &api, const QString &token) { api.storeToken(token); }
    static qlonglong bikeIdFor(const Api &api, const QString &name) { return api.bikeIdFor(name); }

    // These return references into the Api, so a test can write a value, such as a pending entry
    // or the relogin flag, as well as read it. A reference is only good while the Api it came from
    // is alive.
    static QString &sessionToken(Api &api) { return api.sessionToken; }
    static QHash<int, PendingRequest> &pending(Api &api) { return api.pending; }
    static QStringList &uploadQueue(Api &api) { return api.uploadQueue; }
    static bool &bikesRequested(Api &api) { return api.bikesRequested; }
    static QString &loginUser(Api &api) { return api.loginUser; }
    static QString &loginPassword(Api &api) { return api.loginPassword; }
    static bool &reloginInProgress(Api &api) { return api.reloginInProgress; }
    static qlonglong &poiChallengeId(Api &api) { return api.poiChallengeId; }
    static double &collectLatitude(Api &api) { return api.collectLatitude; }
    static double &collectLongitude(Api &api) { return api.collectLongitude; }
    static bool &searching(Api &api) { return api.searching; }
    static QVariantList &foundPeople(Api &api) { return api.foundPeople; }
    static bool &searchingOrganisations(Api &api) { return api.searchingOrganisations; }
    static QVariantList &foundOrganisations(Api &api) { return api.foundOrganisations; }
    // Unlike the accessors above, these return copies, so a test can watch the tag counter and
    // busy count but cannot move them.
    static int nextTag(const Api &api) { return api.nextTag; }
    static int busyCount(const Api &api) { return api.busyCount; }
    static Http *transport(const Api &api) { return api.transport; }
    // The clock is a plain function pointer, not a functor, so only a captureless lambda or free
    // function fits. ApiFixture::setNow therefore keeps its time in a static and passes a lambda
    // that reads it.
    static void setClock(Api &api, QDateTime (*now)()) { api.localNow = now; }
};

#endif

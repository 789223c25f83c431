#ifndef APIFIXTURE_H
#define APIFIXTURE_H

#include "api.h"
#include "apitestaccess.h"
#include "json.h"
#include "recordinghttp.h"
#include "settings.h"

#include <QDateTime>

// A signed-in client on a recording transport, for the tests of the request
// families. Answers are written as the service writes them and delivered to
// the request they answer, named as f.sent() names it ("GET /dashboard").
class ApiFixture
{
public:
    static QString token() { return QStringLiteral("session-token-1"); }

    ApiFixture()
        : http(new RecordingHttp)
        , api(http, &settings, nullptr)
    {
        settings.setToken(QString());
        ApiTestAccess::storeToken(api, token());
    }

    void signOut() { ApiTestAccess::storeToken(api, QString()); }

    // Puts the client's clock at a fixed local time.
    void setNow(const QDateTime &now)
    {
        fixedNow() = now;
        ApiTestAccess::setClock(api, [] { return fixedNow(); });
    }

    // Answers the latest open request to the path of "METHOD /path"; false
    // when there is none. The method is there for the reader: f.sent()
    // checks it.
    bool answer(const QString &request, const QByteArray &body, int status = 200)
    {
        return http->answerLatest(request.section(QLatin1Char(' '), 1), status, body);
    }

    // An accepted answer carrying data, given as JSON text.
    bool accept(const QString &request, const QByteArray &data)
    {
        return answer(request, QByteArray(R"({"success":true,"data":)") + data + '}');
    }

    bool refuse(const QString &request, const QByteArray &message = "refused here")
    {
        return answer(request, QByteArray(R"({"success":false,"message":")") + message + "\"}");
    }

    QStringList sent() const { return http->paths(); }
    QByteArray lastBody() const { return http->requests.isEmpty() ? QByteArray() : http->requests.last().body; }

    static QVariant json(const QByteArray &text) { return Json::parse(text); }

    Settings settings;
    RecordingHttp *http; // owned by api
    Api api;

private:
    static QDateTime &fixedNow()
    {
        static QDateTime now;
        return now;
    }
};

#endif

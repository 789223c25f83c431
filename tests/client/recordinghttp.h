#ifndef RECORDINGHTTP_H
#define RECORDINGHTTP_H

#include "http.h"

#include <QCoreApplication>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QTimer>

// A test transport: records every request and answers it with a canned
// reply from its queue, or leaves it open to be answered by hand.
//
//   RecordingHttp *http = new RecordingHttp;      // Api takes it over
//   Api api(http, &settings, &store);
//   http->queueReply(200, R"({"success":true,"data":{}})");
//   api.refresh();
//   http->settle();                                // deliver queued replies
//   QCOMPARE(http->requests.at(0).path, "/dashboard");
//
// Queued replies are delivered from the event loop, as the helper's are;
// with `immediate` set they come inside request(), as a missing helper's do.
class RecordingHttp : public Http
{
public:
    struct Request
    {
        int tag = 0;
        QString method;
        QString url;
        QString path; // the URL after "/api/v2", query included
        QByteArray body;
        QStringList headers; // flat name/value pairs

        QString header(const QString &name) const
        {
            for (int i = 0; i + 1 < headers.size(); i += 2) {
                if (headers.at(i) == name)
                    return headers.at(i + 1);
            }
            return QString();
        }
    };

    struct Reply
    {
        int status = 0;
        QByteArray body;
        QString error;
        QList<QPair<QString, QString>> cookies;
    };

    QList<Request> requests; // every request, in order
    QList<int> open;         // tags not answered yet
    bool immediate = false;

    void queueReply(int status, const QByteArray &body, const QList<QPair<QString, QString>> &cookies = {})
    {
        replies << Reply{status, body, QString(), cookies};
    }
    void queueFailure(const QString &error) { replies << Reply{0, QByteArray(), error, {}}; }
    int queuedReplies() const { return replies.size(); }

    void request(int tag, const QString &method, const QString &url, const QByteArray &body,
                 const QStringList &headers) override
    {
        const int apiAt = url.indexOf(QLatin1String("/api/v2"));
        const QString path = apiAt < 0 ? url : url.mid(apiAt + 7);
        requests << Request{tag, method, url, path, body, headers};
        open << tag;
        if (replies.isEmpty())
            return;
        const Reply reply = replies.takeFirst();
        if (immediate) {
            deliver(tag, reply);
            return;
        }
        ++posted;
        QPointer<RecordingHttp> self(this);
        QTimer::singleShot(0, this, [self, tag, reply] {
            if (self) {
                --self->posted;
                self->deliver(tag, reply);
            }
        });
    }

    // Answers an open request by hand.
    void answer(int tag, int status, const QByteArray &body, const QList<QPair<QString, QString>> &cookies = {})
    {
        deliver(tag, Reply{status, body, QString(), cookies});
    }
    void fail(int tag, const QString &error) { deliver(tag, Reply{0, QByteArray(), error, {}}); }
    // Answers the latest open request to a path; false when there is none.
    bool answerLatest(const QString &path, int status, const QByteArray &body,
                      const QList<QPair<QString, QString>> &cookies = {})
    {
        for (int i = requests.size() - 1; i >= 0; --i) {
            if (requests.at(i).path == path && open.contains(requests.at(i).tag)) {
                answer(requests.at(i).tag, status, body, cookies);
                return true;
            }
        }
        return false;
    }

    // Runs the event loop until every queued reply that has a request has
    // been delivered, follow-up requests included.
    void settle()
    {
        for (int round = 0; posted > 0 && round < 1000; ++round)
            QCoreApplication::processEvents();
    }

    QStringList paths() const
    {
        QStringList out;
        for (const Request &r : requests)
            out << r.method + QLatin1Char(' ') + r.path;
        return out;
    }

private:
    void deliver(int tag, const Reply &reply)
    {
        open.removeOne(tag);
        for (const auto &c : reply.cookies)
            emit cookie(c.first, c.second);
        emit finished(tag, reply.status, reply.body, reply.error);
    }

    QList<Reply> replies;
    int posted = 0;
};

#endif

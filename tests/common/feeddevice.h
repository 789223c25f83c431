#ifndef FEEDDEVICE_H
#define FEEDDEVICE_H

#include <QIODevice>
#include <QTimer>

#include <cstring>

// A sequential device that a test writes NMEA sentences into, for Qt's
// NMEA source in real-time mode: each write arrives as readyRead from the
// event loop, as bytes from a receiver would.
class FeedDevice : public QIODevice
{
public:
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return m_data.size() + QIODevice::bytesAvailable(); }
    bool canReadLine() const override { return m_data.contains('\n') || QIODevice::canReadLine(); }

protected:
    qint64 readData(char *data, qint64 size) override
    {
        const qint64 n = qMin<qint64>(size, m_data.size());
        std::memcpy(data, m_data.constData(), size_t(n));
        m_data.remove(0, int(n));
        return n;
    }
    qint64 writeData(const char *data, qint64 size) override
    {
        m_data.append(data, int(size));
        QTimer::singleShot(0, this, [this] { emit readyRead(); });
        return size;
    }

private:
    QByteArray m_data;
};

#endif

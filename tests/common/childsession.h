#ifndef CHILDSESSION_H
#define CHILDSESSION_H

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <functional>
#include <iostream>
#include <string>

// A second process of the test program, as a second start of the app
// would be: the test sends it one command a line and reads one answer line
// back, so that it can act between the child's steps.
class ChildSession
{
public:
    // Starts the test program itself with `args` (which tell its main to
    // serve commands) in the given environment; or `program`, a tool that
    // starts it with those arguments.
    bool start(const QStringList &args, const QProcessEnvironment &env,
               const QString &program = QCoreApplication::applicationFilePath())
    {
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.setReadChannel(QProcess::StandardOutput);
        process.start(program, args);
        return process.waitForStarted(kWaitMs);
    }

    // Sends a command without waiting for the answer, so that two children
    // can act at once. QProcess would hold it back until it waits on this
    // child; it goes out now.
    void send(const QString &command)
    {
        process.write(command.toUtf8() + '\n');
        process.waitForBytesWritten(kWaitMs);
    }

    // The answer line to the command sent last; "!" and what went wrong
    // when none came.
    QString answer()
    {
        while (!process.canReadLine()) {
            if (!process.waitForReadyRead(kWaitMs))
                return QStringLiteral("! no answer: ") + QString::fromLocal8Bit(process.readAllStandardError());
        }
        return QString::fromUtf8(process.readLine()).chopped(1);
    }

    QString ask(const QString &command)
    {
        send(command);
        return answer();
    }

    // The child's process id, for signals from the test.
    qint64 processId() const { return process.processId(); }

    // Closes its input, which ends it; true when it ended well.
    bool finish()
    {
        process.closeWriteChannel();
        return process.waitForFinished(kWaitMs) && process.exitStatus() == QProcess::NormalExit
            && process.exitCode() == 0;
    }

    ~ChildSession()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(kWaitMs);
        }
    }

    // The child's side: answers each line of its standard input with the
    // handler's text, until the input ends.
    static int serve(const std::function<QString(const QStringList &words)> &handler)
    {
        std::string line;
        while (std::getline(std::cin, line)) {
            const QString answer = handler(QString::fromStdString(line).split(QLatin1Char(' ')));
            std::fputs(answer.toUtf8().append('\n').constData(), stdout);
            std::fflush(stdout);
        }
        return 0;
    }

private:
    static constexpr int kWaitMs = 60000;
    QProcess process;
};

#endif

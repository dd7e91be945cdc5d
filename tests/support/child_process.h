#pragma once
// Starting a program of the project as a child process, shared by tests and benchmarks.
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace tavix::test {

// Starts program with args in p, on the offscreen platform and the given board, with the rest
// of this process's environment; its standard error goes to this process's unless channels
// says otherwise.
inline void start_child(QProcess& p, const QString& program, const QStringList& args,
                        const QString& board = QStringLiteral("sim"),
                        QProcess::ProcessChannelMode channels = QProcess::ForwardedErrorChannel) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("TAVIX_BOARD"), board);
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(channels);
    p.start(program, args);
}

} // namespace tavix::test

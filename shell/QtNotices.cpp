/*
 * Turns Qt's messages into program log lines. Until the log is open they wait in g_held, and
 * FlushQtNotices later writes them in order of arrival. One lock covers both the log check and the
 * list, since Qt may call the handler from several threads.
 */
#include "QtNotices.h"
#include "ProgramLog.h"

#include <QtGlobal>
#include <QString>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace {

std::mutex g_lock;
std::vector<std::string> g_held;   // notices from before the log opened

void WriteNotice(const std::string& line) {
    std::lock_guard<std::mutex> g(g_lock);
    if (!_logFp) {
        // Beyond 100 held notices, later ones are dropped.
        if (g_held.size() < 100) g_held.push_back(line);
        return;
    }
    LogMsgAlways(line.c_str());
}

void Handler(QtMsgType type, const QMessageLogContext& ctx, const QString& msg) {
    const std::string text = msg.toLocal8Bit().toStdString();
    std::string line = "Qt: ";
    if (ctx.category && std::string(ctx.category) != "default") line += std::string(ctx.category) + ": ";
    line += text;
    WriteNotice(line);
    if (type == QtCriticalMsg || type == QtFatalMsg) {
        std::fprintf(stderr, "%s\n", text.c_str());
        // Qt ends the program after a fatal message.
        std::fflush(stderr);
    }
}

}  // namespace

void RouteQtNotices() { qInstallMessageHandler(Handler); }

void FlushQtNotices() {
    std::lock_guard<std::mutex> g(g_lock);
    if (!_logFp) return;
    for (const std::string& line : g_held) LogMsgAlways(line.c_str());
    g_held.clear();
}

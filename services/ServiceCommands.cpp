#include "ServiceCommands.h"

#include "HttpClient.h"
#include "HttpServer.h"
#include "Keyword.h"
#include "ProgramLog.h"
#include "SocketLayer.h"
#include "TcpCmds.h"
#include "UdpCmds.h"

void BindServiceCommands() {
    // The program's copy of the socket layer logs through the program's log.
    SocketLayerHooks hooks;
    hooks.logMsg = LogMsg;
    hooks.logMsg2 = LogMsg2;
    hooks.logAlways = LogMsgAlways;
    hooks.rawLog = RawLog;
    SetSocketLayerHooks(hooks);

    // Each command family adds its rows: {"Keyword(", kw::Make<TagCommand>}.
    BindKeywordMakers({
        // TCP
        {"TcpOpen(", kw::MakeIn<TagTcpOpen>},
        {"TcpServer(", kw::MakeIn<TagTcpServer>},
        {"TcpAccept(", kw::MakeIn<TagTcpAccept>},
        {"TcpClose(", kw::MakeIn<TagTcpClose>},
        {"TcpCloseAll(", kw::MakeIn<TagTcpCloseAll>},
        {"TcpWrite(", kw::MakeIn<TagTcpWrite>},
        {"TcpRead(", kw::MakeIn<TagTcpRead>},
        {"TcpTest(", kw::MakeIn<TagTcpTest>},
        // HTTP client and server
        {"Http(", kw::MakeIn<TagHttp>},
        {"HttpServerOpen(", kw::MakeIn<TagHttpServerOpen>},
        {"HttpServerRecv(", kw::MakeIn<TagHttpServerRecv>},
        {"HttpServerSend(", kw::MakeIn<TagHttpServerSend>},
        {"HttpServerClose(", kw::MakeIn<TagHttpServerClose>},
        // UDP
        {"UdpOpen(", kw::MakeIn<TagUdpOpen>},
        {"UdpClose(", kw::MakeIn<TagUdpClose>},
        {"UdpSend(", kw::MakeIn<TagUdpSend>},
        {"UdpRecv(", kw::MakeIn<TagUdpRecv>},
        {"UdpTest(", kw::MakeIn<TagUdpTest>},
    });
}

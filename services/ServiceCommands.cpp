#include "ServiceCommands.h"

#include "DbCommands.h"
#include "DirCmds.h"
#include "EngineHost.h"
#include "FileCmds.h"
#include "HttpClient.h"
#include "HttpServer.h"
#include "Keyword.h"
#include "PageScript.h"
#include "PlugInCmds.h"
#include "ProcessCmds.h"
#include "ProgramLog.h"
#include "SocketLayer.h"
#include "TcpCmds.h"
#include "TextFileCmds.h"
#include "UdpCmds.h"

namespace {
// Each command family adds its rows: {"Keyword(", kw::Make<TagCommand>}.
// clang-format off
constexpr CommandBinding kServiceCommands[] = {
    // databases
    {"DbOpen(", kw::MakeIn<TagDbOpen>},
    {"DbExec(", kw::MakeIn<TagDbExec>},
    {"DbExecMap(", kw::MakeIn<TagDbExecMap>},
    {"DbRows(", kw::MakeIn<TagDbRows>},
    {"DbGetField(", kw::MakeIn<TagDbGetField>},
    {"DbSetField(", kw::MakeIn<TagDbSetField>},
    {"DbClose(", kw::MakeIn<TagDbClose>},
    {"DbCloseAll(", kw::MakeIn<TagDbCloseAll>},
    {"DbSetDebug(", kw::MakeIn<TagDbSetDebug>},
    // files and folders
    {"FileMove(", kw::Make<TagFileMove>},
    {"FileCopy(", kw::Make<TagFileCopy>},
    {"FileLenTime(", kw::Make<TagFileLenTime>},
    {"GetFileList(", kw::Make<TagGetFileList>},
    {"GetDiskSpace(", kw::Make<TagGetDiskSpace>},
    {"GetMemInfo(", kw::Make<TagGetMemInfo>},
    // text files by handle and shared append files
    {"FileOpen(", kw::MakeIn<TagFileOpen>},
    {"FileClose(", kw::MakeIn<TagFileClose>},
    {"FileCloseAll(", kw::MakeIn<TagFileCloseAll>},
    {"FileRead(", kw::MakeIn<TagFileRead>},
    {"FileReadLine(", kw::MakeIn<TagFileReadLine>},
    {"FileReadLines(", kw::MakeIn<TagFileReadLines>},
    {"FileMapLines(", kw::MakeIn<TagFileMapLines>},
    {"FileSeek(", kw::MakeIn<TagFileSeek>},
    {"FileWrite(", kw::MakeIn<TagFileWrite>},
    {"TextFileAppend(", kw::MakeIn<TagTextFileAppend>},
    {"TextFileClose(", kw::Make<TagTextFileClose>},
    // processes
    {"Exec(", kw::MakeIn<TagExec>},
    // plug-ins
    {"DllLoad(", kw::MakeIn<TagDllLoad>},
    {"DllFunction(", kw::MakeIn<TagDllFunction>},
    {"DllFree(", kw::MakeIn<TagDllFree>},
    {"DllFreeAll(", kw::MakeIn<TagDllFreeAll>},
    // folders and the current folder
    {"IsDirExist(", kw::Make<TagIsDirExist>},
    {"MakeDir(", kw::Make<TagMakeDir>},
    {"RemoveDir(", kw::Make<TagRemoveDir>},
    {"GetCurWorkDir(", kw::Make<TagGetCurWorkDir>},
    {"SetCurWorkDir(", kw::Make<TagSetCurWorkDir>},
    // page-script converter
    {"PlsToHbs(", kw::MakeIn<TagRunPls>},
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
};
// clang-format on
constexpr CommandTable kServiceTable = MakeCommandTable("services", kServiceCommands);
}  // namespace

const CommandTable& ServiceCommands() { return kServiceTable; }

void BindServiceCommands() {
    // The program's copy of the socket layer logs through the program's log.
    SocketLayerHooks hooks;
    hooks.logMsg = LogMsg;
    hooks.logMsg2 = LogMsg2;
    hooks.logAlways = LogMsgAlways;
    hooks.rawLog = RawLog;
    SetSocketLayerHooks(hooks);

    InstallCommandTables({kServiceTable});
    // Every flow's part of the services: the plug-in functions its line declared.
    SetFlowServicesFactory(MakeFlowServiceParts);
}

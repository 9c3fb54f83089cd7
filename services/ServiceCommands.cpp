/*
 * Ties the script keywords of the services to the classes that run them and connects the services
 * to the rest of the program. The constant rows pair each keyword, opening bracket included, with
 * a function that makes its command, and MakeCommandTable turns them into one table named
 * "services". BindServiceCommands then hands over the log functions, the table and the per-flow
 * factory. "DllFunction(" goes through kw::MakeIn, since its constructor also takes the flow, in
 * whose line it declares the function.
 */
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
    {"DbOpen(", kw::Make<TagDbOpen>},
    {"DbExec(", kw::Make<TagDbExec>},
    {"DbExecMap(", kw::Make<TagDbExecMap>},
    {"DbRows(", kw::Make<TagDbRows>},
    {"DbGetField(", kw::Make<TagDbGetField>},
    {"DbSetField(", kw::Make<TagDbSetField>},
    {"DbClose(", kw::Make<TagDbClose>},
    {"DbCloseAll(", kw::Make<TagDbCloseAll>},
    {"DbSetDebug(", kw::Make<TagDbSetDebug>},
    // files and folders
    {"FileMove(", kw::Make<TagFileMove>},
    {"FileCopy(", kw::Make<TagFileCopy>},
    {"FileLenTime(", kw::Make<TagFileLenTime>},
    {"GetFileList(", kw::Make<TagGetFileList>},
    {"GetDiskSpace(", kw::Make<TagGetDiskSpace>},
    {"GetMemInfo(", kw::Make<TagGetMemInfo>},
    // text files by handle and shared append files
    {"FileOpen(", kw::Make<TagFileOpen>},
    {"FileClose(", kw::Make<TagFileClose>},
    {"FileCloseAll(", kw::Make<TagFileCloseAll>},
    {"FileRead(", kw::Make<TagFileRead>},
    {"FileReadLine(", kw::Make<TagFileReadLine>},
    {"FileReadLines(", kw::Make<TagFileReadLines>},
    {"FileMapLines(", kw::Make<TagFileMapLines>},
    {"FileSeek(", kw::Make<TagFileSeek>},
    {"FileWrite(", kw::Make<TagFileWrite>},
    {"TextFileAppend(", kw::Make<TagTextFileAppend>},
    {"TextFileClose(", kw::Make<TagTextFileClose>},
    // processes
    {"Exec(", kw::Make<TagExec>},
    // plug-ins
    {"DllLoad(", kw::Make<TagDllLoad>},
    {"DllFunction(", kw::MakeIn<TagDllFunction>},
    {"DllFree(", kw::Make<TagDllFree>},
    {"DllFreeAll(", kw::Make<TagDllFreeAll>},
    // folders and the current folder
    {"IsDirExist(", kw::Make<TagIsDirExist>},
    {"MakeDir(", kw::Make<TagMakeDir>},
    {"RemoveDir(", kw::Make<TagRemoveDir>},
    {"GetCurWorkDir(", kw::Make<TagGetCurWorkDir>},
    {"SetCurWorkDir(", kw::Make<TagSetCurWorkDir>},
    // page-script converter
    {"PlsToHbs(", kw::Make<TagRunPls>},
    // TCP
    {"TcpOpen(", kw::Make<TagTcpOpen>},
    {"TcpServer(", kw::Make<TagTcpServer>},
    {"TcpAccept(", kw::Make<TagTcpAccept>},
    {"TcpClose(", kw::Make<TagTcpClose>},
    {"TcpCloseAll(", kw::Make<TagTcpCloseAll>},
    {"TcpWrite(", kw::Make<TagTcpWrite>},
    {"TcpRead(", kw::Make<TagTcpRead>},
    {"TcpTest(", kw::Make<TagTcpTest>},
    // HTTP client and server
    {"Http(", kw::Make<TagHttp>},
    {"HttpServerOpen(", kw::Make<TagHttpServerOpen>},
    {"HttpServerRecv(", kw::Make<TagHttpServerRecv>},
    {"HttpServerSend(", kw::Make<TagHttpServerSend>},
    {"HttpServerClose(", kw::Make<TagHttpServerClose>},
    // UDP
    {"UdpOpen(", kw::Make<TagUdpOpen>},
    {"UdpClose(", kw::Make<TagUdpClose>},
    {"UdpSend(", kw::Make<TagUdpSend>},
    {"UdpRecv(", kw::Make<TagUdpRecv>},
    {"UdpTest(", kw::Make<TagUdpTest>},
};
// clang-format on
constexpr CommandTable kServiceTable = MakeCommandTable("services", kServiceCommands);
}  // namespace

// The table is a constant with static storage, so the reference stays valid for the whole run and
// can be used before BindServiceCommands is called.
const CommandTable& ServiceCommands() { return kServiceTable; }

// Log hooks come first, then the keywords, then the factory. The table covers only names fixed at
// build time; a plug-in function's name is known once a script declares it, so it is found through
// the parts the factory makes for a flow.
void BindServiceCommands() {
    // The program's copy of the socket layer logs through the program's log.
    SocketLayerHooks hooks;
    hooks.logMsg = LogMsg;
    hooks.logMsg2 = LogMsg2;
    hooks.logAlways = LogMsgAlways;
    hooks.rawLog = RawLog;
    // The four functions are set together in one call, after the struct is filled.
    SetSocketLayerHooks(hooks);

    InstallCommandTables({kServiceTable});
    // Every flow's part of the services: the plug-in functions its line declared.
    SetFlowServicesFactory(MakeFlowServiceParts);
}

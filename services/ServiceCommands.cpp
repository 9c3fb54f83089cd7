#include "ServiceCommands.h"

#include "DbCommands.h"
#include "DirCmds.h"
#include "EngineHost.h"
#include "FileCmds.h"
#include "Keyword.h"
#include "PageScript.h"
#include "PlugInCmds.h"
#include "ProcessCmds.h"
#include "TextFileCmds.h"

void BindServiceCommands() {
    // Each command family adds its rows: {"Keyword(", kw::Make<TagCommand>}.
    BindKeywordMakers({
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
    });
    // Every flow's part of the services: the plug-in functions its line declared.
    SetFlowServicesFactory(MakeFlowServiceParts);
}

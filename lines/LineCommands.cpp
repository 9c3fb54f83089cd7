#include "LineCommands.h"

#include "AcdCmds.h"
#include "Keyword.h"
#include "MsgCmds.h"
#include "SharedVarCmds.h"
#include "SysInfoCmds.h"

void BindLineCommands() {
    // Each command family adds its rows: {"Keyword(", kw::Make<TagCommand>}.
    BindKeywordMakers({
        // messages between lines
        {"SendMsg(", kw::MakeIn<TagSendMsg>},
        {"RecvMsg(", kw::MakeIn<TagRecvMsg>},
        {"RecvMsgForType(", kw::MakeIn<TagRecvMsgForType>},
        {"RecvMsgForField(", kw::MakeIn<TagRecvMsgForField>},
        {"RecvMsgFor2Field(", kw::MakeIn<TagRecvMsgFor2Field>},
        {"ClearMsg(", kw::MakeIn<TagClearMsg>},
        {"ClearMsgFrom(", kw::MakeIn<TagClearMsgFrom>},
        {"ClearMsgForType(", kw::MakeIn<TagClearMsgForType>},
        {"ClearMsgForField(", kw::MakeIn<TagClearMsgForField>},
        {"GetMsgNum(", kw::MakeIn<TagGetMsgNum>},
        {"GetMsgNumForType(", kw::MakeIn<TagGetMsgNumForType>},
        {"GetMsgNumForField(", kw::MakeIn<TagGetMsgNumForField>},
        {"CountMsg(", kw::MakeIn<TagCountMsg>},
        {"ReadMsg(", kw::MakeIn<TagReadMsg>},
        {"ReadMsgFor(", kw::MakeIn<TagReadMsgFor>},
        {"WriteMsg(", kw::MakeIn<TagWriteMsg>},
        {"SetMsgOrderBy(", kw::MakeIn<TagSetMsgOrderBy>},
        {"SetMsgField(", kw::MakeIn<TagSetMsgField>},
        {"GetMsgField(", kw::MakeIn<TagGetMsgField>},
        {"GetMsgFieldVal(", kw::MakeIn<TagGetMsgFieldVal>},
        // call distribution
        {"AcdListSend(", kw::MakeIn<TagAcdListSend>},
        {"AcdListNum(", kw::MakeIn<TagAcdListNum>},
        {"AcdListRead(", kw::MakeIn<TagAcdListRead>},
        {"AcdListRecv(", kw::MakeIn<TagAcdListRecv>},
        {"AcdListClear(", kw::MakeIn<TagAcdListClear>},
        {"AcdListWrite(", kw::MakeIn<TagAcdListWrite>},
        // shared variables
        {"GetShareMem(", kw::MakeIn<TagGetShareMem>},
        {"SetShareMem(", kw::MakeIn<TagSetShareMem>},
        {"ClearShareMem(", kw::MakeIn<TagClearShareMem>},
        {"IncShareMem(", kw::MakeIn<TagIncShareMem>},
        {"DecShareMem(", kw::MakeIn<TagDecShareMem>},
        {"AccShareMem(", kw::MakeIn<TagAccShareMem>},
        {"FindShareMem(", kw::MakeIn<TagFindShareMem>},
        // system information
        {"GetSysInfo(", kw::MakeIn<TagGetSysInfo>},
        {"GetSysInfoVal(", kw::MakeIn<TagGetSysInfoVal>},
    });
}

// The tables a line keeps for its flows: message lists, shared variables, database handles,
// sockets, plug-ins, text files, play-to-file and speech settings. Owned by the line's main
// flow; its script functions and "RunHbs(" children use the main flow's record.
#pragma once
#include <atomic>
#include <memory>

struct DbHandleTable;   // services/db/DbHandles.h
struct LineFiles;       // services/LineFiles.h
struct LineSipState;    // lines/sip/SipCallbacks.h
struct LineVoice;       // lines/voice/VoiceSettings.h
class NetSocketTable;   // services/NetSockets.h
struct LineExchange;    // lines/exchange/LineExchange.h
struct LineSpeech;      // lines/speech/LineSpeech.h

struct LineResources {
    std::shared_ptr<DbHandleTable> db;   // database handles
    std::shared_ptr<LineFiles> files;    // text files and plug-in slots
    std::shared_ptr<LineSipState> sip;   // registrar callbacks this line registered
    std::shared_ptr<LineVoice> voice;    // play-to-file
    std::shared_ptr<NetSocketTable> net; // TCP, UDP and HTTP-server sockets
    std::shared_ptr<LineExchange> exchange;   // message queues, shared variables
    // exchange's object once it is made (it stays while the record lives): the line's commands
    // read it without the lock that guards making it.
    std::atomic<LineExchange*> ownExchange{nullptr};
    std::shared_ptr<LineSpeech> speech;       // speech mode, parameters and file speaker
};

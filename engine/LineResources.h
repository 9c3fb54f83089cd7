// The tables a line keeps for its flows: message lists, shared variables, database handles,
// sockets, plug-ins, text files, play-to-file and speech settings. Owned by the line's main
// flow; its script functions and "RunHbs(" children use the main flow's record.
#pragma once
#include <memory>

struct LineFiles;
class NetSocketTable;  // services/NetSockets.h

struct LineResources {
    std::shared_ptr<LineFiles> files;   // text files and plug-in slots (services/LineFiles.h)
    std::shared_ptr<NetSocketTable> net;  // TCP, UDP and HTTP-server sockets
};

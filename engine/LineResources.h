// The tables a line keeps for its flows: message lists, shared variables, database handles,
// sockets, plug-ins, text files, play-to-file and speech settings. Owned by the line's main
// flow; its script functions and "RunHbs(" children use the main flow's record.
#pragma once
#include <memory>

struct LineFiles;
struct LineExchange;

struct LineResources {
    std::shared_ptr<LineFiles> files;   // text files and plug-in slots (services/LineFiles.h)
    std::shared_ptr<LineExchange> exchange;   // message queues, shared variables (lines/LineExchange.h)
};

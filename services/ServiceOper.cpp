/*
 * Tells the service commands whether their flow must stop, and gives them the line's files,
 * created by the first command that asks for them.
 */
#include "ServiceOper.h"

#include "HbCall.h"
#include "LineFiles.h"
#include "TelBasic.h"

bool FlowStopRequested(TagTelBasic* lineFlow) {
    if (!lineFlow) return false;
    if (lineFlow->run.stopFlag.load()) return true;
    return lineFlow->pHbCall && lineFlow->pHbCall->IsStopped();
}

LineFiles* FilesOf(TagTelBasic* lineFlow) {
    LineResources* res = lineFlow ? lineFlow->Resources() : nullptr;
    if (!res) return nullptr;
    if (!res->files) res->files = std::make_shared<LineFiles>();
    return res->files.get();
}

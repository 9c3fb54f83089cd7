#include "ServiceOper.h"

#include "HbCall.h"
#include "LineFiles.h"
#include "TelBasic.h"

template <int N>
TagServiceOper<N>::TagServiceOper(const std::vector<TagVar*>& args, TagTelBasic* flow)
    : TagFuncOper<N>(args), flow_(TagTelBasic::LineFlow(flow)) {}

template class TagServiceOper<0>;
template class TagServiceOper<1>;
template class TagServiceOper<2>;
template class TagServiceOper<3>;
template class TagServiceOper<4>;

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

#include "RunContext.h"

namespace runctx {
thread_local constinit TagTelBasic* t_flow [[gnu::tls_model("initial-exec")]] = nullptr;
thread_local constinit const VarFrame* t_frame [[gnu::tls_model("initial-exec")]] = nullptr;
}  // namespace runctx

// Public interface of libHbrSipApi.so: the sip_* family, plain C functions.
#pragma once

#ifdef __cplusplus
#define HBR_SIP_API extern "C" __attribute__((visibility("default")))
#else
#define HBR_SIP_API __attribute__((visibility("default")))
#endif

// The exported functions are declared below as HBR_SIP_API int sip_...(...);

// Public interface of libHbrMsrpApi.so: the HbrMsrp* family, plain C functions.
#pragma once

#ifdef __cplusplus
#define HBR_MSRP_API extern "C" __attribute__((visibility("default")))
#else
#define HBR_MSRP_API __attribute__((visibility("default")))
#endif

// The exported functions are declared below as HBR_MSRP_API int HbrMsrp...(...);

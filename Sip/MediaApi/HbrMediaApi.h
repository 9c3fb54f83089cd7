// Public interface of libHbrMediaApi.so: the ms_* family, plain C functions.
#pragma once

#ifdef __cplusplus
#define HBR_MEDIA_API extern "C" __attribute__((visibility("default")))
#else
#define HBR_MEDIA_API __attribute__((visibility("default")))
#endif

// The exported functions are declared below as HBR_MEDIA_API int ms_...(...);

// Constant tables of the iLBC 30 ms encoder (see IlbcTables.cpp for their sources).
#pragma once

namespace ilbc {

extern const float kHpZero[3];
extern const float kHpPole[3];
extern const float kStateSq3[8];
extern const float kStateScale[64];
extern const float kCbFilter[8];
extern const float kGainSq3[8];
extern const float kGainSq4[16];
extern const float kGainSq5[32];
extern const float kLsfMean[10];
extern const float kLsfCb[64 * 3 + 128 * 3 + 128 * 4];

}  // namespace ilbc

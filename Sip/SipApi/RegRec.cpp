/*
 * Stamps a record with the current tick and derives its age.
 */
#include "RegRec.h"

#include "Clock.h"

void TagRegRec::Touch() { refreshTick = plat::GetTickCount(); }

// Unsigned subtraction stays right when the tick wraps past zero.
uint32_t TagRegRec::AgeSeconds() const { return (plat::GetTickCount() - refreshTick) / 1000; }

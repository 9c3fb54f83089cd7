// Test signals, measures and ports shared by the media tests.
#pragma once
#include <vector>

// n samples of a sine of freq Hz at 8000 Hz, amplitude amp.
std::vector<short> Tone(int n, double freq, double amp);
// Share of the signal's energy at freq (Goertzel over the whole block): 0 to 1.
double ToneShare(const short* s, int n, double freq);

// A base port b = first + k * span (k < blocks, chosen at random) whose ports b to b + span - 1
// are all free for UDP (checked by binding); 0 when none was found.
int FreeUdpPortBlock(int first, int blocks, int span);

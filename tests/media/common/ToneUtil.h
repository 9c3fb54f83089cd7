// Test signals, measures and ports shared by the media tests.
#pragma once
#include <functional>
#include <vector>

// n samples of a sine of freq Hz at 8000 Hz, amplitude amp.
std::vector<short> Tone(int n, double freq, double amp);
// Share of the signal's energy at freq (Goertzel over the whole block): 0 to 1.
double ToneShare(const short* s, int n, double freq);

// A base port b = first + k * span (k < blocks, chosen at random) whose ports b to b + span - 1
// are all free for UDP (checked by binding); 0 when none was found.
int FreeUdpPortBlock(int first, int blocks, int span);

// Asks done() every millisecond until it holds (true) or ms milliseconds passed (false): for a
// positive check on what the network or another thread delivers, without a fixed sleep.
bool WaitFor(const std::function<bool()>& done, int ms = 2000);

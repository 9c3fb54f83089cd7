// The keypad digits a call has received and how a collection takes them: one bounded buffer fed
// by SIP INFO, RFC 2833 events and in-band tones, and the end-key rules of a collection.
#pragma once
#include <string>

// Keys a line holds at most; more are dropped (the caller logs it).
constexpr size_t kKeyCapacity = 1027;

// Appends the digits of text that are keys (0-9, *, #, A-D; others skipped when onlyKeys) up
// to the capacity. Returns how many were dropped for want of room.
size_t AppendKeys(std::string& buffer, const std::string& text, bool onlyKeys);

// Whether key ends a collection whose end key is term (0: none). "#" ends any collection with
// an end key; "*" and "." are one end key.
bool IsEndKey(char key, char term);

// One pass of a collection over the buffer: on an end key (kept in out unless it is "#") or on
// reaching maxLen keys (maxLen 0 or below: the first key), out receives the keys, they leave the
// buffer and the count is returned. Otherwise out is untouched and -1 says "not yet".
int TakeCollectedKeys(std::string& buffer, std::string& out, int maxLen, char term);

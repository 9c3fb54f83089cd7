#pragma once

// Standard Base64 with '=' padding; out gets 4 characters per started group of 3 bytes and a
// NUL. Returns the characters written.
int Base64Encode(char* out, const unsigned char* bytes, int count);
// Bytes decoded, or -1 when length is not a multiple of 4. Characters outside the alphabet
// decode as 0; out is not NUL-terminated and holds length / 4 * 3 bytes.
int Base64Decode(unsigned char* out, const char* text, int length);

// The engine log ("log/HbrMediaLog.txt"): made by the first driver, deleted by ms_exit. Lines
// are written only while it exists.
#pragma once

void OpenMediaLog();
void CloseMediaLog();
bool MediaLogOpen();
// Formats one line and writes it with its tag.
void MediaLog(const char* tag, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

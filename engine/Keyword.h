// Keyword records and the program-wide keyword registry.
#pragma once
#include <cstdint>
#include <string>

struct RecKeyword {
    char text[28];
    char kind;
    int32_t group;
    int32_t argCount;   // -1: no argument list is split
    int32_t length;     // filled at start
    int16_t index;      // filled at start
};

// The stored table, ended by a record with empty text.
extern RecKeyword kKeywordTable[];

// Indexes the compiler dispatches on.
enum KeywordIndex : int {
    kKwElseIf = 0, kKwIf = 1, kKwElse = 2, kKwOpen = 3, kKwClose = 4, kKwWhile = 5, kKwSwitch = 6,
    kKwCase = 7, kKwDefault = 8, kKwBreak = 9, kKwContinue = 10, kKwCloseHandler = 11,
    kKwFunction = 12, kKwReturn = 13, kKwInclude = 14, kKwFor = 15, kKwConst = 16,
    kKwIsSysQuit = 17, kKwExit = 18, kKwOnDisconn = 19, kKwOnSysQuit = 20,
    kKwFirstSystemFunction = 24, kKwEval = 45, kKwPrint = 272, kKwSetPrintTo = 273,
    kKeywordCount = 282
};

class TagKeyword {
public:
    TagKeyword();
    int Count() const { return count_; }
    // Reads the head of a source line (leading blanks skipped, comments removed).
    const RecKeyword* FindStatement(const char* line, int* consumed) const;
    // Exact match among the records from "Type(" on.
    const RecKeyword* FindSystemFunction(const std::string& text) const;
    const RecKeyword* Find(const std::string& text, int from = 0) const;
    const RecKeyword& At(int index) const { return kKeywordTable[index]; }

private:
    int count_ = 0;
};

const TagKeyword& Keywords();

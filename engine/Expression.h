// The compiler of general expressions: tokens, a precedence parser and one calculation step per
// operator, intermediate results in "__m%d" temporaries.
#pragma once
#include "Calculate.h"

#include <string>
#include <vector>

class TagTelBasic;

struct TagToken {
    std::string text;
    int kind = 2;   // 1 operator, 2 operand
};

// How deep parentheses and brackets may nest in one expression (each level is parsed on the
// line thread's stack).
constexpr int kMaxExprNesting = 40;

class TagComplexExpre {
public:
    // Tokenizing only (sets the pure-sum flag).
    explicit TagComplexExpre(const std::string& text);
    // Compiles text into steps whose last writes resultName. Success leaves err empty.
    TagComplexExpre(const std::string& text, TagTelBasic* flow, const std::string& resultName,
                    std::vector<CalcStep>& steps, std::string& err, std::string& warn);

    bool PureSum() const { return pureSum_; }
    int TokenCount() const { return (int)tokens_.size(); }
    const std::vector<TagToken>& Tokens() const { return tokens_; }

private:
    int Tokenize(const std::string& text, std::string* warn);
    void Advance();
    bool IsOp(const char* t) const { return curKind_ == 1 && cur_ == t; }
    std::string ParseOr();
    std::string ParseBit();
    std::string ParseCmp();
    std::string ParseShift();
    std::string ParseAdd();
    std::string ParseMul();
    std::string ParseUnary();
    std::string ParseIndex();
    std::string ParsePrimary();
    // Whether one more level of parentheses or brackets would pass kMaxExprNesting (an error).
    bool TooDeep();
    std::string MakeStep(const std::string& left, const std::string& op, const std::string& right);
    std::string MakeStep(const std::string& stepText);

    std::vector<TagToken> tokens_;
    int pos_ = -1;
    std::string cur_;
    int curKind_ = 0;
    TagTelBasic* flow_ = nullptr;
    std::vector<CalcStep>* steps_ = nullptr;
    std::string* err_ = nullptr;
    int parenDepth_ = 0;
    int bracketDepth_ = 0;
    bool pureSum_ = false;
};

// The distinct names a command's source text mentions (debugger's related variables).
int ScanExprTokens(const std::string& text, std::vector<std::string>& names);

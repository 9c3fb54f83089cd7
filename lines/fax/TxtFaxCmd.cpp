#include "TxtFaxCmd.h"

#include "TextServices.h"
#include "TxtCvtFax.h"
#include "Var.h"

int TagTxt2FaxFile::Run() {
    // Big5 texts are drawn with the simplified GBK glyphs.
    const Big5ToGbk big5 = [](std::string_view text, std::string& gbk) {
        const std::string t(text);
        if (!IsBig5Text(t)) return false;
        gbk = Big5ToGbkSimplified(t);
        return true;
    };
    TagTxtCvtFax conv(a_[2]->Text(), a_[0]->Text(), a_[1]->Text(), big5);
    return conv.Result();
}

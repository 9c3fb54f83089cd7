#include "TxtFaxCmd.h"

#include "TxtCvtFax.h"
#include "Var.h"

int TagTxt2FaxFile::Run() {
    // Big5 texts are drawn as GBK until a Big5 converter is attached here.
    TagTxtCvtFax conv(a_[2]->Text(), a_[0]->Text(), a_[1]->Text(), Big5ToGbk{});
    return conv.Result();
}

#include "ServiceCommands.h"

#include "Keyword.h"

void BindServiceCommands() {
    // Each command family adds its rows: {"Keyword(", kw::Make<TagCommand>}.
    BindKeywordMakers({});
}

#include "LineCommands.h"

#include "Keyword.h"

void BindLineCommands() {
    // Each command family adds its rows: {"Keyword(", kw::Make<TagCommand>}.
    BindKeywordMakers({});
}

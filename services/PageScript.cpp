/*
 * Turns a page file into a flow script file plus a map of the page's literal text. The script
 * prints those pieces by number, so the map's keys must match the numbering PageScriptOf uses.
 */
#include "PageScript.h"

#include "FileName.h"
#include "MapObject.h"
#include "PageScriptText.h"
#include "TelBasic.h"
#include "TextFile.h"

int ConvertPageScript(const std::string& pagePath, const std::string& scriptPath, TagVar* map, std::string& error) {
    auto page = TextFile::Open(plat::ResolvePath(pagePath), "r");
    if (!page) {
        error = "Open error";
        return -1;
    }
    std::string text;
    if (page->Read(0, text) <= 0) {
        error = "Read error";
        return -2;
    }
    // The text is already in memory, so the page is closed before the script file is opened for
    // writing.
    page.reset();
    auto out = TextFile::Open(plat::ResolvePath(scriptPath), "w");
    if (!out) {
        error = "Open Out-File error";
        return -3;
    }
    std::vector<std::string> pieces;
    if (out->Write(PageScriptOf(ScanPage(text), pieces), true) != 0) {
        error = "Open Out-File error";
        return -3;
    }
    out.reset();
    // Filled only after the script is written. A missing or read-only map is skipped and the
    // conversion still counts as done.
    if (map && !map->readOnly && map->EnsureMap()) {
        for (size_t n = 0; n < pieces.size(); ++n) {
            TagVar key, value;
            key.SetInt((int32_t)n);
            value.SetStrLen(pieces[n].data(), pieces[n].size());
            map->UpdateItem(key, [&](TagVar& item) { item.Assign(value); });
        }
    }
    return 0;
}

int TagRunPls::Run() {
    if (a_[0]->type != kVarStr || a_[1]->type != kVarStr) return -1;
    std::string error;
    int r = ConvertPageScript(std::string(a_[0]->StrView()), std::string(a_[1]->StrView()), a_[2].get(), error);
    if (r < 0 && Flow()) {
        if (!Flow()->Line().stdOut.IsOpen()) Flow()->Line().stdOut.Open("_stdout" + std::to_string(Flow()->lineNo) + ".txt");
        Flow()->Line().stdOut.Print(Flow()->lineNo, error);
    }
    return r;
}

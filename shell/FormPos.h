// The window-position store on FormPos.dat: "key = value" lines, keys compared with case and
// kept in key order; read from the start folder before the window exists, written at exit.
#pragma once
#include <map>
#include <string>

class TagMapCfg {
public:
    explicit TagMapCfg(std::string fileName) : fileName_(std::move(fileName)) {}
    // Reads the file (a missing file leaves the store empty); a later line with a key wins.
    void Load();
    // Writes every entry as "%s = %s\n" in key order: the count, or -1 when the file cannot be
    // created.
    int Save() const;
    // The value of key as an int, or -1 when the key is missing.
    int GetInt(const std::string& key) const;
    void SetInt(const std::string& key, int value);
    const std::string& FileName() const { return fileName_; }

private:
    std::string fileName_;
    std::map<std::string, std::string> map_;
};

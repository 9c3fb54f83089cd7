#include "BlackList.h"

#include "MsgText.h"
#include "SipLogLine.h"

using msgtext::Has;

TagBlackListCtrl& BlackList() {
    static TagBlackListCtrl list;
    return list;
}

bool TagBlackListCtrl::IsListed(const std::string& ip) const {
    std::lock_guard<std::mutex> g(lock_);
    return ips_.count(ip) != 0;
}

void TagBlackListCtrl::Add(const std::string& ip) {
    {
        std::lock_guard<std::mutex> g(lock_);
        if (!ips_.insert(ip).second) return;
        order_.push_back(ip);
        if (order_.size() > capacity_) {
            ips_.erase(order_.front());
            order_.pop_front();
        }
    }
    SipLogLine("Add to BlackList", ip);
}

int TagBlackListCtrl::CheckUserAgent(const std::string& ip, const std::string& ua) {
    if (Has(ua, "hBrookSip") || Has(ua, "eyeBeam") || Has(ua, "X-Lite") || Has(ua, "VOS"))
        return 1;
    if (Has(ua, "scan") || Has(ua, "sundayddr")) {
        Add(ip);
        return -1;
    }
    return 0;
}

int TagBlackListCtrl::CheckFrom(const std::string& ip, const std::string& from) {
    if (!Has(from, "unknown@")) return 0;
    Add(ip);
    return -1;
}

size_t TagBlackListCtrl::Size() const {
    std::lock_guard<std::mutex> g(lock_);
    return ips_.size();
}

std::string TextWithoutConnectionLines(const std::string& raw) {
    std::string out;
    out.reserve(raw.size());
    size_t pos = 0;
    while (pos < raw.size()) {
        size_t end = raw.find('\n', pos);
        end = end == std::string::npos ? raw.size() : end + 1;
        if (raw.compare(pos, 2, "c=") != 0) out.append(raw, pos, end - pos);
        pos = end;
    }
    return out;
}

#include "InfoDtmf.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "Clock.h"
#include "SipMsg.h"
#include "SipLogLine.h"
#include "SipTimer.h"

char TagInfoDtmf::ReadDigit(const TagSipMsg& msg) {
    if (!msg.HasBody() || msg.bodyOffset < 10) return 0;
    const std::string body = msg.Body();
    if (body.empty()) return 0;
    const size_t sig = body.find("Signal");
    if (sig == std::string::npos) return body[0];
    const size_t eq = body.find('=', sig);
    if (eq == std::string::npos || eq + 1 >= body.size()) return 0;
    const char* p = body.c_str() + eq + 1;
    const long n = std::strtol(p, nullptr, 10);
    if (n == 10 || *p == '*') return '*';
    if (n == 11 || *p == '#') return '#';
    if (n >= 12 && n <= 15) return static_cast<char>('A' + (n - 12));
    return *p;
}

char TagInfoDtmf::OnInfo(const TagSipMsg& info) {
    const std::string branch = info.fields.GetParam("Via", "branch", true);
    if (seen_.count(branch)) return 0;
    const uint32_t now = plat::GetTickCount();
    if (order_.size() >= kMaxBranches) {
        seen_.erase(order_.front().branch);
        order_.pop_front();
    }
    order_.push_back({branch, now});
    seen_[branch] = now;
    const char d = ReadDigit(info);
    if (!d) return 0;
    if (digits_.size() >= kMaxDigits) {
        // The first drop and then every hundredth: a flood must not flood the log as well.
        if (droppedDigits_++ % 100 == 0)
            SipLogLine("InfoDtmf", "digit buffer full, " + std::to_string(droppedDigits_) +
                                       " digit(s) dropped");
        return 0;
    }
    digits_ += d;
    return d;
}

int TagInfoDtmf::Take(char* out, int cap) {
    if (!out || cap < 1) return 0;
    const int n = std::min<int>(cap - 1, static_cast<int>(digits_.size()));
    std::memcpy(out, digits_.data(), static_cast<size_t>(n));
    out[n] = 0;
    digits_.erase(0, static_cast<size_t>(n));
    return n;
}

void TagInfoDtmf::Clear() {
    digits_.clear();
    order_.clear();
    seen_.clear();
    droppedDigits_ = 0;
}

void TagInfoDtmf::Purge() {
    const uint32_t now = plat::GetTickCount();
    while (!order_.empty() && now - order_.front().tick > siptime::kTimeout) {
        seen_.erase(order_.front().branch);
        order_.pop_front();
    }
}

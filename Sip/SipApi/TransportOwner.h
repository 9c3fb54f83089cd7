// What the transport needs of the driver that owns it, and of the TCP connection pool.
#pragma once
#include <cstdint>
#include <set>
#include <string>

class TagRawMsg;

class ISipTransportOwner {
public:
    virtual ~ISipTransportOwner() = default;
    virtual bool IsRunning() const = 0;
    virtual void StopRunning() = 0;
    virtual std::string LocalIp() const = 0;
    virtual int UdpPort() const = 0;
    virtual int TcpPort() const = 0;
    // Appends a copy of a received message to the receive queue.
    virtual void PushRawMsg(const TagRawMsg& msg) = 0;
    // True when the application firewall is on and ip is black-listed.
    virtual bool IsBlocked(const std::string& ip) { (void)ip; return false; }
    // A CR LF CR LF keep-alive from ip:port (refreshes its registration when there is one).
    virtual void RefreshRegistration(const std::string& ip, int port) { (void)ip; (void)port; }
    // A CR LF keep-alive: stores the tick in the application's stamp when one is registered.
    virtual void KeepAliveSeen(uint32_t tick) { (void)tick; }
    // Adds the keys of the TCP connections that a call in progress or a registration still
    // needs. The connection pool asks before it closes an idle accepted connection, without
    // holding its own lock.
    virtual void ConnectionsInUse(std::set<std::string>& keys) { (void)keys; }
};

class ISipTcpSender {
public:
    virtual ~ISipTcpSender() = default;
    // Sends over the connection named by the message's address; writes the connection key
    // into its source text.
    virtual int Send(TagRawMsg& msg) = 0;
};

#pragma once

// An IPv4 or IPv6 address as the socket layer connects to it: the address itself, and for IPv6
// the scope (an interface name or number) written after '%'. A plain value, no system calls;
// the socket engine turns a scope name into the system's interface index.

#include <QString>
#include <QtGlobal>

#include <array>

class HostAddress {
public:
    enum class Family { None, IPv4, IPv6 };
    using IPv6Bytes = std::array<quint8, 16>;

    // The null address: neither IPv4 nor IPv6.
    HostAddress() = default;

    // ipv4 in host byte order (127.0.0.1 is 0x7f000001).
    static HostAddress FromIPv4(quint32 ipv4);
    // An IPv4-mapped IPv6 address stays IPv6.
    static HostAddress FromIPv6(const IPv6Bytes& bytes, const QString& scopeId = {});
    static HostAddress LocalHost() { return FromIPv4(0x7f000001); }

    // Reads text as a literal address, or returns the null address when it is none. Surrounding
    // white space is ignored. IPv6 is eight groups of up to four hex digits with at most one
    // "::", the last two groups possibly as dotted decimal, then '%' and a scope. IPv4 is one to
    // four numbers separated by dots, each decimal, octal (leading 0), hexadecimal (0x) or binary
    // (0b), the last one filling the bytes that are left (127.1 is 127.0.0.1). Text for text what
    // QHostAddress::setAddress of Qt 6.4 reads, so an address means what it does to Qt's own
    // socket classes (tst_hostaddress holds the two together).
    static HostAddress FromText(const QString& text);

    Family GetFamily() const { return family_; }
    bool IsNull() const { return family_ == Family::None; }
    // Host byte order; 0 unless IPv4.
    quint32 ToIPv4() const { return ipv4_; }
    // All zeros unless IPv6.
    const IPv6Bytes& ToIPv6() const { return ipv6_; }
    // Empty unless IPv6 with a scope.
    QString ScopeId() const { return scopeId_; }

    friend bool operator==(const HostAddress&, const HostAddress&) = default;

private:
    Family family_ = Family::None;
    quint32 ipv4_ = 0;
    IPv6Bytes ipv6_{};
    QString scopeId_;
};

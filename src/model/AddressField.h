#pragma once

// What the IP Address and port fields accept before Connect starts anything. Each refusal is an
// EMessageError (platform/ErrorReporter.h) whose text names the field and quotes what it holds.

#include <QString>

// A port field's text as a port number; the invalid-integer error when it holds none, and
// the same kind of error, naming the range, when it lies outside 1 to 65535. Either names the
// field.
int PortFromText(const QString& text, const QString& field);

// Text of ASCII digits and dots only is never a host name (no top-level domain is all
// digits), so it can only be meant as an IPv4 address. It must then be four decimal numbers
// from 0 to 255: anything else (999.1.1.1, 1.2.3.4.5) would go to the resolver and from there
// to the network's name server. The short forms (127.1) and leading zeros are refused too:
// the address parser reads 010 as octal 8, which is not what a dotted-decimal 010 says.
bool LooksLikeIPv4(const QString& text);
bool IsDottedDecimal(const QString& text);

// The host both connections go to, from the IP Address field's text. A host name never holds a
// colon, so text with one is an IPv6 address or nothing the resolver should see: an IPv6
// address in brackets is taken without them, and an address followed by a port is refused, as
// the port has its own fields.
QString HostFromAddress(const QString& address);

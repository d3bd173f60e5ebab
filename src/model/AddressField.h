#pragma once

// What the IP Address and port fields accept before Connect starts anything. Each refusal is an
// EMessageError (platform/ErrorReporter.h) whose text names the field and quotes what it holds.

#include <QString>

// A port field's text as a port number; the invalid-integer error when it holds none, and
// the same kind of error, naming the range, when it lies outside 1 to 65535. Either names the
// field.
int PortFromText(const QString& text, const QString& field);

// The host both connections go to, from the IP Address field's text. A host name never holds a
// colon, so text with one is an IPv6 address or nothing the resolver should see: an IPv6
// address in brackets is taken without them, and an address followed by a port is refused, as
// the port has its own fields. Text of digits and dots alone must be a dotted-decimal IPv4
// address.
QString HostFromAddress(const QString& address);

#pragma once
#include <QString>

// A percent-encoded copy of a string for a query value: UTF-8, with every
// byte except the unreserved characters A-Z a-z 0-9 - . _ ~ written as %XX
// (a space becomes "%20").
QString URLEncodedString(const QString& string);

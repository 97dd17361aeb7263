#pragma once

#include <QString>

#include <string>

// A file name's bytes as text: the system code page is UTF-8, and a name that is not shows
// replacement characters.
QString FromLocal(const std::string& Bytes);

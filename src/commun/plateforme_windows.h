// What the Windows files of the system layer share. Windows builds only.
#pragma once

#include <string>

namespace velk::plateforme {

// UTF-8 to the UTF-16 of the wide functions.
std::wstring large(const std::string& utf8);

}  // namespace velk::plateforme
